/*
 * Builds test input byte by byte and collects the log lines the code under test prints. The
 * builders nest: integer helpers feed block, frame and page builders, which callers join into
 * whole files and then patch at known offsets. Capture works through two file-level variables, the
 * collected lines and the message handler that was installed before. startCapture has to come
 * first, and stopCapture has to follow before the next startCapture, or the saved handler would
 * become the collector itself.
 */
#include "tagfixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>

namespace fixtures {

QString dir()
{
    return qEnvironmentVariable("KESTRA_SOURCE_DIR") + QStringLiteral("/tests/tags/fixtures");
}

QString path(const QString &name)
{
    return dir() + QLatin1Char('/') + name;
}

QStringList allFiles()
{
    QStringList names = QDir(dir()).entryList(QDir::Files, QDir::Name);
    names.removeAll(QStringLiteral("make_fixtures.sh"));
    return names;
}

namespace {

QStringList g_lines;
QtMessageHandler g_previous = nullptr;

// Runs as the Qt message handler while capture is on. Non-debug messages, such as warnings, pass
// on to the previous handler and are not stored.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg) {
        g_previous(type, context, message);
        return;
    }
    static const QRegularExpression prefix(
        QStringLiteral("^\\[ \\x1b\\[\\d+m(INFO |WARN |ERROR)@frontview\\x1b\\[0m \\] "));
    const QRegularExpressionMatch m = prefix.match(message);
    if (!m.hasMatch()) {
        g_lines << QStringLiteral("1|") + message;
        return;
    }
    const QString name = m.captured(1);
    const char level = name == QLatin1String("INFO ") ? '2' : name == QLatin1String("WARN ") ? '3' : '4';
    // The pattern is anchored at the start, so its matched length is also where the text begins. A
    // WARN line with the text "abc" is stored as "3|abc".
    g_lines << QString(QLatin1Char(level)) + QLatin1Char('|') + message.mid(m.capturedLength());
}

} // namespace

void startCapture()
{
    g_lines.clear();
    g_previous = qInstallMessageHandler(collect);
}

QStringList captured()
{
    return g_lines;
}

void stopCapture()
{
    qInstallMessageHandler(g_previous);
}

QString unmetLogExpectation(const QStringList &expected, const QStringList &lines)
{
    for (const QString &want : expected) {
        if (want.startsWith(QLatin1String("!|"))) {
            const QString text = want.mid(2);
            for (const QString &line : lines) {
                // Dropping the level digit and the bar makes a "!|" expectation hold for lines of
                // every level.
                if (line.mid(2).contains(text))
                    return want;
            }
            continue;
        }
        bool met = false;
        for (const QString &line : lines) {
            if (want.endsWith(QLatin1Char('*')) ? line.startsWith(want.chopped(1)) : line == want) {
                met = true;
                break;
            }
        }
        if (!met)
            return want;
    }
    return QString();
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b = le32(v);
    std::reverse(b.begin(), b.end());
    return b;
}

QByteArray be24(quint32 v)
{
    // Drops the top byte of the four, so 34 becomes 00 00 22 and values above 0xffffff lose their
    // high bits.
    return be32(v).mid(1);
}

// The top bit of the type byte marks the last block: type 4 marked last starts with 0x84.
QByteArray flacBlock(int type, const QByteArray &data, bool last)
{
    return QByteArray(1, char(type | (last ? 0x80 : 0))) + be24(quint32(data.size())) + data;
}

// STREAMINFO is marked last only when no blocks follow. Otherwise the caller must set the flag on
// its own final block.
QByteArray flacFile(const QList<QByteArray> &blocks)
{
    // STREAMINFO is not interpreted by the reader; zeros will do. Some bytes
    // stand in for audio so the file is larger than any sane block.
    QByteArray file = QByteArray("fLaC") + flacBlock(0, QByteArray(34, '\0'), blocks.isEmpty());
    for (const QByteArray &block : blocks)
        file += block;
    return file + QByteArray(256, char(0xff));
}

QByteArray vorbisComment(const QStringList &comments)
{
    // Tests patch the comment count at offset 15, which is 4 length bytes plus these 11, so the
    // vendor's length must not change.
    const QByteArray vendor("test vendor");
    QByteArray out = le32(quint32(vendor.size())) + vendor + le32(quint32(comments.size()));
    for (const QString &c : comments) {
        const QByteArray text = c.toUtf8();
        out += le32(quint32(text.size())) + text;
    }
    return out;
}

QByteArray flacPicture(const QByteArray &mime, const QByteArray &description, const QByteArray &data)
{
    return be32(3) + be32(quint32(mime.size())) + mime + be32(quint32(description.size())) + description +
           be32(16) + be32(16) + be32(24) + be32(0) + be32(quint32(data.size())) + data;
}

QByteArray id3Frame(const char *id, const QByteArray &body)
{
    return QByteArray(id) + be32(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray id3Tag(const QByteArray &frames, quint32 declaredSize)
{
    QByteArray size(4, '\0');
    // Seven bits go into each byte, highest first: 300 becomes 00 00 02 2c. Bits above the 28th
    // are dropped.
    for (int i = 0; i < 4; ++i)
        size[3 - i] = char((declaredSize >> (7 * i)) & 0x7f);
    return QByteArray("ID3\x03\x00\x00", 6) + size + frames;
}

namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only then.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return be32(quint32(data.size())) + typed + be32(crc32(typed));
}

} // namespace

QByteArray pngDeclaring(quint32 width, quint32 height)
{
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + pngChunk("IEND", QByteArray());
}

QByteArray id3Tag(const QByteArray &frames)
{
    return id3Tag(frames, quint32(frames.size()));
}

QByteArray oggPage(const QList<QByteArray> &packets, qint64 granule, int sequence)
{
    QByteArray lacing;
    QByteArray body;
    for (const QByteArray &p : packets) {
        int left = p.size();
        // A length is stored as 255s plus a remainder below 255, which ends the packet: 510 gives
        // 255, 255, 0.
        while (left >= 255) {
            lacing += char(255);
            left -= 255;
        }
        lacing += char(left);
        body += p;
    }
    QByteArray granuleBytes = le32(quint32(granule)) + le32(quint32(quint64(granule) >> 32));
    // The segment count is a single byte, so the packets of a page may need at most 255 lacing
    // values.
    return QByteArray("OggS\0\0", 6) + granuleBytes + le32(0x1234) + le32(quint32(sequence)) + le32(0) +
           QByteArray(1, char(lacing.size())) + lacing + body;
}

QByteArray vorbisCommentPacket(const QStringList &comments)
{
    return QByteArray("\x03vorbis", 7) + vorbisComment(comments) + QByteArray(1, '\x01');
}

} // namespace fixtures
