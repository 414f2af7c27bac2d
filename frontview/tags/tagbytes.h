#ifndef TAGBYTES_H
#define TAGBYTES_H

// Bounded byte access shared by the tag readers. Every offset and length in
// a tag comes from the file, so nothing here trusts them: reads past the end
// give fewer (or no) bytes, never memory outside the buffer or the file.

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace tagbytes {

// Up to len bytes of data from pos; empty when pos lies outside data.
QByteArray slice(const QByteArray &data, qint64 pos, qint64 len);

// The first min(size, 4) bytes as an unsigned number; an empty array gives 0.
quint32 toUInt(const QByteArray &bytes, bool bigEndian);

// Reads at most len bytes, never more than the device still holds, so a
// length field larger than the file cannot make us allocate its value.
QByteArray readAtMost(QIODevice &device, qint64 len);

// UTF-8 text up to the first zero byte.
QString utf8UpToZero(const QByteArray &bytes);

// Largest album art decoded: 4096 x 4096 pixels, 64 MB as 32-bit pixels.
const qint64 kMaxAlbumArtPixels = qint64(4096) * 4096;

// Loads a picture of any supported format and scales it to 100 x 100 with
// fast scaling, ignoring the aspect ratio; null when it cannot be loaded or
// declares more than kMaxAlbumArtPixels.
QPixmap albumArt(const QByteArray &imageData);

struct CommentFields {
    QString title;
    QString artist;
    QString album;
};

enum class CommentResult { Ok, CountTooLarge };

// Decodes a Vorbis comment structure (vendor length, vendor, count,
// length-prefixed KEY=value entries) that starts at `start` in `block`.
// `tag` is the log prefix ("[FLAC]" or "[OGG]"), `vendorPrefix` what goes
// before the vendor text on its log line. Matching keys overwrite fields in `out`.
CommentResult decodeVorbisComment(const QByteArray &block, qint64 start, const char *tag,
                                  const char *vendorPrefix, CommentFields &out);

} // namespace tagbytes

#endif // TAGBYTES_H
