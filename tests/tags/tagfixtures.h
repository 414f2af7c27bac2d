#ifndef TAGFIXTURES_H
#define TAGFIXTURES_H

// Shared by the tag tests: fixture paths, captured log lines, and builders
// for the malformed files that no tool writes.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace fixtures {

QString dir();
QString path(const QString &name);
QStringList allFiles();

// Log lines captured from the diagnostic output, prefix stripped; each entry
// is "<level>|<text>" with level 2..4, or "1|<text>" for unprefixed lines.
void startCapture();
QStringList captured();
void stopCapture();

// Checks each expectation against the captured lines: "3|text" needs that
// exact line at that level, a trailing "*" makes it a prefix, "!|text" means
// no line contains text. Returns the first unmet expectation, or empty.
QString unmetLogExpectation(const QStringList &expected, const QStringList &lines);

QByteArray le32(quint32 value);
QByteArray be32(quint32 value);
QByteArray be24(quint32 value);

// FLAC
QByteArray flacBlock(int type, const QByteArray &data, bool last);
QByteArray flacFile(const QList<QByteArray> &blocks); // STREAMINFO added first
QByteArray vorbisComment(const QStringList &comments);
QByteArray flacPicture(const QByteArray &mime, const QByteArray &description, const QByteArray &data);

// ID3v2.3 frame and tag
QByteArray id3Frame(const char *id, const QByteArray &body);
QByteArray id3Tag(const QByteArray &frames, quint32 declaredSize);
QByteArray id3Tag(const QByteArray &frames); // declares its real size

// A PNG that declares width x height pixels but holds almost no data.
QByteArray pngDeclaring(quint32 width, quint32 height);

// Ogg page with whole packets; granule 0 for header pages.
QByteArray oggPage(const QList<QByteArray> &packets, qint64 granule, int sequence);
QByteArray vorbisCommentPacket(const QStringList &comments);

} // namespace fixtures

#endif // TAGFIXTURES_H
