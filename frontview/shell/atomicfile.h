#ifndef ATOMICFILE_H
#define ATOMICFILE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// A file that replaces its target only as a whole. Power can fail at any
// moment on the unit, so the new content goes to a temporary file in the
// target's folder, is flushed to the disk and renamed over the target, and
// the folder is flushed so that the rename itself is kept. A reader, or the
// unit after a power cut, finds the old content or the new, never a torn
// file. The target's permissions are kept.
class AtomicFile : public QSaveFile
{
public:
    explicit AtomicFile(const QString &name);

    // Replaces the target with what was written; false, with the target
    // untouched and the temporary file gone, when any step failed.
    // errorString() then says which and why.
    bool commit();
};

// Replaces path with bytes as above; false (and the reason in *error when
// given) when the old content was kept.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

#endif // ATOMICFILE_H
