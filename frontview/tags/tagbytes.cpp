/*
 * Extracts numbers, text and pictures from tag data whose stated lengths may be wrong.
 * decodeVorbisComment walks a block through slice, so an offset past the end becomes an empty
 * array and then a zero or an empty text instead of an error. albumArt is a separate path for
 * picture bytes. No state is kept between calls.
 */
#include "tagbytes.h"

#include "debug.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QIODevice>
#include <QStringList>

namespace tagbytes {

QByteArray slice(const QByteArray &data, qint64 pos, qint64 len)
{
    if (pos < 0 || len <= 0 || pos >= data.size())
        return QByteArray();
    // Comparing len with the remainder avoids computing pos + len, which could overflow. With 10
    // bytes, pos 8 and len 4 give the last 2.
    const qint64 avail = data.size() - pos;
    return data.mid(int(pos), int(qMin(len, avail)));
}

quint32 toUInt(const QByteArray &bytes, bool bigEndian)
{
    const int n = qMin(bytes.size(), 4);
    quint32 value = 0;
    for (int i = 0; i < n; ++i) {
        const quint32 b = quint8(bytes.at(i));
        // Big-endian shifts depend on n, so short input is not padded: bytes 01 02 give 258
        // big-endian and 513 little-endian.
        const int shift = bigEndian ? (n - 1 - i) * 8 : i * 8;
        value |= b << shift;
    }
    return value;
}

QByteArray readAtMost(QIODevice &device, qint64 len)
{
    if (len <= 0)
        return QByteArray();
    const qint64 left = device.size() - device.pos();
    if (left <= 0)
        return QByteArray();
    return device.read(qMin(len, left));
}

QString utf8UpToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

QPixmap albumArt(const QByteArray &imageData)
{
    if (imageData.isEmpty())
        return QPixmap();
    QBuffer buffer;
    buffer.setData(imageData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A few bytes of header can declare a picture of gigabytes; the size is
    // checked before anything is decoded.
    const QSize declared = reader.size();
    // Multiplied in 64 bits, since 65536 x 65536 would wrap in 32. A format that cannot tell its
    // size beforehand gives an invalid QSize and goes on to the decoder.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxAlbumArtPixels) {
        DPRINTF(DBG_WARN, "album art of %d x %d pixels is too large to show", declared.width(),
                declared.height());
        return QPixmap();
    }
    QImage image;
    if (!reader.read(&image))
        return QPixmap();
    return QPixmap::fromImage(image.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

namespace {

quint32 le32At(const QByteArray &block, qint64 pos)
{
    return toUInt(slice(block, pos, 4), false);
}

void applyComment(const QString &comment, const char *tag, CommentFields &out)
{
    // Keeping empty parts lets "TITLE=" count as a key with an empty value, which clears the
    // field; text without '=' is ignored.
    const QStringList parts = comment.split(QLatin1Char('='), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return;
    const QString &key = parts.at(0);
    const QString &value = parts.at(1);
    const char *name = nullptr;
    QString *field = nullptr;
    if (key.compare(QLatin1String("TITLE"), Qt::CaseInsensitive) == 0) {
        name = "TITLE";
        field = &out.title;
    } else if (key.compare(QLatin1String("ARTIST"), Qt::CaseInsensitive) == 0) {
        name = "ARTIST";
        field = &out.artist;
    } else if (key.compare(QLatin1String("ALBUM"), Qt::CaseInsensitive) == 0) {
        name = "ALBUM";
        field = &out.album;
    }
    if (!field)
        return;
    *field = value;
    DPRINTF(DBG_INFO, "%s %s - %s", tag, name, value.toLatin1().constData());
}

} // namespace

CommentResult decodeVorbisComment(const QByteArray &block, qint64 start, const char *tag,
                                  const char *vendorPrefix, CommentFields &out)
{
    const qint64 size = block.size();
    // Held in 64 bits so that adding a length near 4294967295 to an offset cannot wrap.
    const qint64 vendorLength = le32At(block, start);
    const QString vendor = utf8UpToZero(slice(block, start + 4, vendorLength));
    DPRINTF(DBG_INFO, "%s%s", vendorPrefix, vendor.toUtf8().constData());

    const qint64 count = le32At(block, start + 4 + vendorLength);
    // Each entry needs at least its 4-byte length, so a larger count cannot
    // be genuine; it is refused before any entry is read.
    const qint64 bound = (size - 8) / 4;
    // The 8 bytes taken off are the vendor length and the count: a 48-byte block allows at most 10
    // entries.
    if (count > bound) {
        DPRINTF(DBG_WARN, "%s Vorbis size error %lld > %lld", tag, count, bound);
        return CommentResult::CountTooLarge;
    }

    // With start 4 and a 6-byte vendor, the count sits at 14 and the first entry at 18.
    qint64 pos = start + 8 + vendorLength;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 length = le32At(block, pos);
        const QString comment = utf8UpToZero(slice(block, pos + 4, length));
        pos += 4 + length;
        // An entry running past the block is dropped whole, while earlier ones stay applied and
        // the result is still Ok. Ending exactly at size is valid.
        if (pos > size)
            break;
        applyComment(comment, tag, out);
    }
    return CommentResult::Ok;
}

} // namespace tagbytes
