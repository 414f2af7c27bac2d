/*
 * Turns a file path into one tag record. setFile opens the file and emits sgFileRead; the
 * connected slot tests the first ten bytes, closes the file and hands the path to the matching
 * reader, which opens it again. The reader's results land in m_info, which is emitted through
 * sgTagInfoUpdated.
 */
#include "qtagparser.h"

#include "debug.h"
#include "qflacparser.h"
#include "qmp3parser.h"
#include "qoggparser.h"

namespace {
const int kHeadSize = 10;
}

QTagParser::QTagParser(QObject *parent)
    : QObject(parent)
{
    registerTagInfomation();
    InitConnection();
}

void QTagParser::InitConnection()
{
    connect(this, SIGNAL(sgFileRead()), this, SLOT(TagParsing()));
}

bool QTagParser::setFile(QString strPath)
{
    m_path = strPath;
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        DPRINTF(DBG_ERROR, "%s", m_file.errorString().toUtf8().constData());
        return false;
    }
    // Connected directly: the tags are read and sent before this returns.
    emit sgFileRead();
    return true;
}

void QTagParser::TagParsing()
{
    m_info.title = QString::fromLatin1("");
    m_info.artist = QString::fromLatin1("");
    m_info.album = QString::fromLatin1("");
    m_info.picture = QPixmap();

    const int format = GetFileFormat(m_file.read(kHeadSize));
    // Closed before the dispatch, so the next setFile can open this QFile again; a QFile that is
    // still open refuses.
    m_file.close();

    switch (format) {
    case FormatID3: ID3parser(); break;
    case FormatFLAC: FLACparser(); break;
    case FormatOgg: OGGparser(); break;
    // RIFF lands here too: it is recognised but has no reader.
    default:
        DPRINTF(DBG_WARN, "FILE-Tag is failed to initialize");
        m_info.title = GetMP3FileName();
        break;
    }
    // Catches files whose reader found no title; artist, album and picture stay as read.
    if (m_info.title.length() < 1) {
        DPRINTF(DBG_WARN, "FILE-Tag is failed to initialize");
        m_info.title = GetMP3FileName();
    }
    emit sgTagInfoUpdated(m_info);
}

int QTagParser::GetFileFormat(QByteArray head)
{
    // Searched anywhere in the head, in this order: a FLAC or Ogg file behind
    // an ID3v2 tag goes to the ID3 reader.
    if (head.contains("ID3"))
        return FormatID3;
    if (head.contains("Ogg"))
        return FormatOgg;
    if (head.contains("fLaC"))
        return FormatFLAC;
    if (head.contains("RIFF"))
        return FormatRIFF;
    return FormatOther;
}

QString QTagParser::GetMP3FileName()
{
    // Shortens m_path itself, so this must run after the reader has used the path.
    // "/music/a.b.mp3" becomes "/music/a.b" and gives "a.b".
    const int dot = m_path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        DPRINTF(DBG_WARN, "This File is not mp3 ");
    else
        m_path.truncate(dot);
    QString name = m_path;
    name.remove(0, name.lastIndexOf(QLatin1Char('/')) + 1);
    return name;
}

// Reader needs a (path, parent) constructor that has read the file by the time it returns.
template <class Reader> void QTagParser::runReader()
{
    Reader reader(m_path, nullptr);
    m_info.title = reader.GetTitle();
    m_info.artist = reader.GetArtist();
    m_info.album = reader.GetAlbum();
    m_info.picture = reader.GetPicture();
}

void QTagParser::ID3parser()
{
    runReader<QMP3Parser>();
}

void QTagParser::FLACparser()
{
    runReader<QFLACparser>();
}

void QTagParser::OGGparser()
{
    runReader<QOggParser>();
}
