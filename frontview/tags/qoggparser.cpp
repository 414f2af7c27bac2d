#include "qoggparser.h"

#include "debug.h"
#include "tagbytes.h"

namespace {

const int kPageHeaderSize = 27;
const int kSegmentCountAt = 26;
const int kGranuleAt = 6;
const qint64 kMinFileSize = 100;
const QByteArray kCommentSignature = QByteArray("\x03vorbis", 7);

} // namespace

QOggParser::QOggParser(QObject *parent)
    : TagFileReader(parent)
{
}

QOggParser::QOggParser(QString strPath, QObject *parent)
    : TagFileReader(parent)
{
    m_path = strPath;
    ReadFile();
}

void QOggParser::ReadFile()
{
    if (!reopen("[OGG]"))
        return;
    if (!OggTagParser())
        DPRINTF(DBG_WARN, "[OGG] FILE-Tag is failed to initialize");
}

// The walk runs as a loop over pages and ends once the comment header has
// been decoded, at the first page that carries audio, at a packet that runs
// on into the next page, or at the end of the file. Only a fault on the
// first page counts as failure.
bool QOggParser::OggTagParser()
{
    if (m_file.size() < kMinFileSize) {
        DPRINTF(DBG_WARN, "[OGG] parser error");
        return false;
    }
    bool firstPage = true;
    for (;;) {
        const Page page = readPage();
        if (!page.found) {
            DPRINTF(DBG_WARN, "[OGG] Not found OggS");
            return !firstPage;
        }
        if (!firstPage && !page.headerOnly)
            return true;
        const Step step = readPackets(page);
        if (step == Step::Failed)
            return !firstPage;
        if (step == Step::Stop)
            return true;
        firstPage = false;
    }
}

QOggParser::Page QOggParser::readPage()
{
    Page page;
    const QByteArray header = m_file.read(kPageHeaderSize);
    page.found = header.contains("OggS");
    if (!page.found)
        return page;
    page.headerOnly = tagbytes::slice(header, kGranuleAt, 8).count('\0') == 8;
    const int segments = header.size() > kSegmentCountAt ? quint8(header.at(kSegmentCountAt)) : 0;
    const QByteArray table = m_file.read(segments);
    qint64 sum = 0;
    for (char lacing : table) {
        sum += quint8(lacing);
        if (quint8(lacing) != 255) {
            page.packetSizes.append(sum);
            sum = 0;
        }
    }
    // A packet still open at the end of the table goes on in the next page;
    // its bytes are left unread.
    page.endsInPacket = !table.isEmpty() && quint8(table.at(table.size() - 1)) == 255;
    return page;
}

QOggParser::Step QOggParser::readPackets(const Page &page)
{
    for (qint64 size : page.packetSizes) {
        const QByteArray packet = m_file.read(size);
        if (packet.isEmpty()) {
            DPRINTF(DBG_WARN, "[OGG] PacketSize error");
            return Step::Failed;
        }
        const int at = packet.indexOf(kCommentSignature);
        if (at < 0)
            continue;
        tagbytes::CommentFields fields{m_title, m_artist, m_album};
        const auto result = tagbytes::decodeVorbisComment(packet, qint64(at) + 7, "[OGG]", "[OGG] ", fields);
        m_title = fields.title;
        m_artist = fields.artist;
        m_album = fields.album;
        return result == tagbytes::CommentResult::Ok ? Step::Stop : Step::Failed;
    }
    // Without packets, or with one left open, the next header cannot be
    // found where the walk would look for it.
    if (page.packetSizes.isEmpty() || page.endsInPacket)
        return Step::Stop;
    return Step::NextPage;
}
