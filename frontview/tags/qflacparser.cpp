/*
 * Reads title, artist, album and cover art from a FLAC file. ReadFile opens the file and starts
 * the parse, which runs in two stages: the block walk moves through m_file and gathers raw comment
 * and picture blocks, then decoding works on those byte arrays alone. Text is decoded before the
 * picture, so a bad picture leaves the text fields in place. A failed parse is only logged by
 * ReadFile.
 */
#include "qflacparser.h"

#include "debug.h"
#include "tagbytes.h"

using tagbytes::slice;
using tagbytes::toUInt;

namespace {

const int kHeadSize = 10;
const int kBlockHeaderSize = 4;
const int kTypeVorbisComment = 4;
const int kTypePicture = 6;

quint32 be32At(const QByteArray &block, qint64 pos)
{
    return toUInt(slice(block, pos, 4), true);
}

} // namespace

QFLACparser::QFLACparser(QObject *parent)
    : TagFileReader(parent)
{
}

QFLACparser::QFLACparser(QString strPath, QObject *parent)
    : TagFileReader(parent)
{
    m_path = strPath;
    ReadFile();
}

void QFLACparser::ReadFile()
{
    if (!reopen("[FLAC]"))
        return;
    if (!FLACTagParser())
        DPRINTF(DBG_WARN, "[FLAC] FILE-Tag is failed to initialize");
}

// Reads from the current position of m_file, so the file has to be open and at its start. True
// also covers a file with neither block.
bool QFLACparser::FLACTagParser()
{
    QByteArray comment;
    QByteArray picture;
    if (walkBlocks(comment, picture) == Walk::Failed)
        return false;

    // Four bytes or fewer hold at most one length field, so there is nothing to decode.
    if (comment.size() > 4) {
        tagbytes::CommentFields fields{m_title, m_artist, m_album};
        const auto result = tagbytes::decodeVorbisComment(comment, 0, "[FLAC]", "", fields);
        // Copied back before the result is checked, so a rejected comment count still keeps
        // whatever fields were filled. That rejection also skips the picture.
        m_title = fields.title;
        m_artist = fields.artist;
        m_album = fields.album;
        if (result == tagbytes::CommentResult::CountTooLarge)
            return false;
    }
    if (picture.size() > 4)
        return decodePicture(picture);
    return true;
}

// Collects the last comment and picture blocks. The header of the block
// after STREAMINFO is found from the fixed head positions; the rest follow
// their length fields.
QFLACparser::Walk QFLACparser::walkBlocks(QByteArray &comment, QByteArray &picture)
{
    const QByteArray head = m_file.read(kHeadSize);
    if (!head.contains("fLaC")) {
        DPRINTF(DBG_WARN, "[FLAC] Not found fLaC");
        return Walk::Failed;
    }
    const quint8 firstHeader = head.size() > 4 ? quint8(head.at(4)) : 0;
    const quint32 firstLength = toUInt(slice(head, 5, 3), true);
    QByteArray header = firstBlockNextHeader(head, firstLength);
    // The top bit marks the last metadata block. If the first block has it, no tags follow and the
    // header just fetched is ignored.
    if (firstHeader & 0x80)
        return Walk::Done;

    const qint64 fileSize = m_file.size();
    bool last = false;
    while (!last) {
        // Byte 0 holds the last-block flag in bit 7 and the type below it: 0x84 is a final block
        // of type 4.
        const int type = header.isEmpty() ? 0 : (quint8(header.at(0)) & 0x7F);
        // Taken before the block is read, so the final block is still stored before the loop ends.
        last = !header.isEmpty() && (quint8(header.at(0)) & 0x80);
        const quint32 length = toUInt(slice(header, 1, 3), true);
        if (length == 0) {
            DPRINTF(DBG_ERROR, "Not found tag information [1]");
            return Walk::Failed;
        }
        // Unlike a zero length, an impossible length keeps the blocks collected so far and lets
        // them be decoded.
        if (length >= fileSize) {
            DPRINTF(DBG_ERROR, "[FLAC] Not found tag information [2]");
            break;
        }
        const QByteArray block = tagbytes::readAtMost(m_file, length);
        if (type == kTypeVorbisComment)
            comment = block;
        else if (type == kTypePicture)
            picture = block;
        // Blocks lie back to back, so the next header starts where the block read stopped.
        header = m_file.read(kBlockHeaderSize);
    }
    return Walk::Done;
}

// Skips the rest of the first block (STREAMINFO) and returns the next block
// header. Skipping seeks instead of reading, so a bogus first length costs
// nothing and never pulls audio data into memory.
QByteArray QFLACparser::firstBlockNextHeader(QByteArray head, quint32 firstLength)
{
    // The marker and block header take 8 bytes. With a length of 34 the block ends at 42; 10 bytes
    // are already read, so 32 are skipped.
    const qint64 end = qint64(firstLength) + 8;
    if (head.size() < end) {
        m_file.seek(qMin(m_file.pos() + (end - head.size()), m_file.size()));
        return m_file.read(kBlockHeaderSize);
    }
    // A first block of 2 bytes or less ends inside head, so the leftover bytes begin the next
    // header and only the missing ones are read.
    head.remove(0, int(end));
    if (head.size() < kBlockHeaderSize)
        head += m_file.read(kBlockHeaderSize - head.size());
    return head.left(kBlockHeaderSize);
}

// Field checks of the PICTURE block. Lengths are 32-bit values from the file;
// the sums are formed in 64 bits so that a huge length cannot wrap around
// and pass a check.
bool QFLACparser::decodePicture(const QByteArray &block)
{
    const qint64 s = block.size();
    if (s < 5)
        return true;
    struct Check {
        bool ok;
        const char *failure;
    };
    auto fail = [](const char *message) {
        DPRINTF(DBG_WARN, "%s", message);
        return false;
    };

    if (!(s > 7))
        return fail("[FLAC] Inappropriate MIME-length information");
    // Each length is read only after a check has shown that its four bytes lie inside the block.
    const qint64 m = be32At(block, 4);
    if (!(s >= m + 8))
        return fail("[FLAC] Inappropriate MIME-data information");
    if (!(s > m + 11))
        return fail("[FLAC] Inappropriate description-length information");
    const qint64 d = be32At(block, m + 8);
    // Offset just past the description, where the fixed fields begin. A 10-byte MIME type and no
    // description give w = 22, the picture length at 38 and the data at 42.
    const qint64 w = m + d + 12;
    const Check fixed[] = {
        {s >= w, "[FLAC] Inappropriate description-data information"},
        {s > w + 3, "[FLAC] Inappropriate picture-width information"},
        {s > w + 7, "[FLAC] Inappropriate picture-height information"},
        {s > w + 11, "[FLAC] Inappropriate color-depth information"},
        {s > w + 15, "[FLAC] Inappropriate indexed-color information"},
        {s > w + 19, "[FLAC] Inappropriate picture-length information"},
    };
    for (const Check &check : fixed) {
        if (!check.ok)
            return fail(check.failure);
    }
    const qint64 p = be32At(block, w + 16);
    if (!(s >= w + 20 + p))
        return fail("[FLAC] Inappropriate picture-data information");

    // Reached only when every check has passed, so a malformed block never replaces m_picture.
    m_picture = tagbytes::albumArt(slice(block, w + 20, p));
    return true;
}
