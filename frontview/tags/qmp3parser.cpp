#include "qmp3parser.h"

#include "debug.h"
#include "tagbytes.h"

#include <QTextCodec>
#include <QTextDecoder>

#include <memory>

using tagbytes::slice;

namespace {

const int kHeaderSize = 10;
const int kFrameHeaderSize = 10;
const int kId3v1Size = 128;
const int kId3v1FieldSize = 30;

struct TextEncoding {
    const char *codec;
    const char *logLabel;
};

// The encoding byte picks the codec. Byte 0 (nominally Latin-1) is read as
// EUC-KR because the unit's users tag Korean titles that way.
TextEncoding encodingFor(char first)
{
    switch (first) {
    case 0: return {"euc-kr", "( latin01 ) "};
    case 1: return {"UTF-16", "(utf-16)"};
    default: return {"UTF-8", "(utf-8)"};
    }
}

} // namespace

QMP3Parser::QMP3Parser(QObject *parent)
    : TagFileReader(parent)
{
}

QMP3Parser::QMP3Parser(QString strPath, QObject *parent)
    : TagFileReader(parent)
{
    ReadFilePath(strPath);
}

void QMP3Parser::ReadFilePath(QString strName)
{
    m_path = strName;
    if (!reopen("[ID3]"))
        return;
    if (Mp3TagParser(m_file.read(kHeaderSize)) == 0)
        DPRINTF(DBG_WARN, "[ID3] FILE-Tag is failed to initialize");
    m_file.close();
}

int QMP3Parser::Mp3TagParser(QByteArray header)
{
    if (header.contains("ID3"))
        return parseId3v2(header);
    return parseId3v1();
}

int QMP3Parser::parseId3v2(const QByteArray &header)
{
    // Positions 6..9 whatever the offset of "ID3"; version and flags are not
    // looked at.
    const int tagSize = GetTagSize(slice(header, 6, 4));
    const QByteArray body = tagbytes::readAtMost(m_file, tagSize);

    struct Frame {
        const char *id;
        const char *missing;
        QString *field;
    };
    const Frame frames[] = {
        {"TALB", "[ID3] not found TALB(album)", &m_album},
        {"TPE1", "[ID3] not found TPE1(artist)", &m_artist},
        {"TIT2", "[ID3] not found TIT2(title)", &m_title},
        {"APIC", "[ID3] The MP3-FILE is not include a APIC-DATA", nullptr},
    };
    for (const Frame &frame : frames) {
        // A plain search, not a walk over frame headers: the first match wins
        // even when it lies inside another frame's data.
        const int at = body.indexOf(frame.id);
        if (at < 0) {
            DPRINTF(DBG_WARN, "%s", frame.missing);
            continue;
        }
        // Read as an unsigned v2.3 size; v2.4 synchsafe sizes are read the
        // same way, and the body is cut at the end of the tag either way.
        const quint32 size = quint32(GetFrameSize(slice(body, at + 4, 4)));
        const QByteArray frameBody = slice(body, qint64(at) + kFrameHeaderSize, size);
        if (frame.field)
            *frame.field = GetText(frameBody);
        else
            m_picture = GetImage(frameBody);
    }
    return 1;
}

int QMP3Parser::parseId3v1()
{
    emit sgNoAPIC();
    DPRINTF(DBG_WARN, "[ID3] not found ID3v2");

    // A file shorter than the tag is searched whole rather than seeking
    // before its start.
    m_file.seek(qMax<qint64>(0, m_file.size() - kId3v1Size));
    const QByteArray tail = m_file.read(kId3v1Size);
    const int t = tail.indexOf("TAG");
    if (t < 0) {
        DPRINTF(DBG_WARN, "[ID3] ID3 find error");
        return 0;
    }
    DPRINTF(DBG_INFO, "[ID3] ID3v1");
    // Stored bytes as they are, padding included.
    m_title = QString::fromUtf8(slice(tail, t + 3, kId3v1FieldSize));
    m_artist = QString::fromUtf8(slice(tail, t + 33, kId3v1FieldSize));
    m_album = QString::fromUtf8(slice(tail, t + 63, kId3v1FieldSize));
    return 1;
}

QString QMP3Parser::GetText(QByteArray frame)
{
    if (frame.isEmpty())
        return QString::fromLatin1("");
    const TextEncoding encoding = encodingFor(frame.at(0));
    const QByteArray text = frame.mid(1);

    QString decoded;
    QTextCodec *codec = QTextCodec::codecForName(encoding.codec);
    if (codec) {
        std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());
        decoded = decoder->toUnicode(text);
    } else {
        // Qt always carries UTF-8 and UTF-16; only EUC-KR can be missing, and
        // Latin-1 then keeps the ASCII part readable.
        DPRINTF(DBG_WARN, "[ID3] text codec %s is not available, read as latin-1", encoding.codec);
        decoded = QString::fromLatin1(text);
    }
    DPRINTF(DBG_INFO, "[ID3] MP3 Tag %s[ %s ] ", encoding.logLabel, decoded.toUtf8().constData());
    return decoded;
}

QPixmap QMP3Parser::GetImage(QByteArray frame)
{
    // Fixed offsets: encoding byte, "image/jpeg\0" or "image/png\0" (or
    // "image/jpg\0"), picture type, empty description.
    int offset;
    if (frame.contains("jpeg"))
        offset = 14;
    else if (frame.contains("jpg") || frame.contains("png"))
        offset = 13;
    else
        return QPixmap();
    return tagbytes::albumArt(frame.mid(offset));
}

int QMP3Parser::GetFrameSize(QByteArray bytes)
{
    const int size = int(tagbytes::toUInt(bytes, true));
    DPRINTF(DBG_VERBOSE, "[ID3] MP3 Tag, Frame Size [ %d ]", size);
    return size;
}

int QMP3Parser::GetTagSize(QByteArray bytes)
{
    const QByteArray b = bytes.leftJustified(4, '\0', true);
    return (quint8(b.at(0)) & 0x7F) << 21 | (quint8(b.at(1)) & 0x7F) << 14 | (quint8(b.at(2)) & 0x7F) << 7 |
           (quint8(b.at(3)) & 0x7F);
}
