#include "atomicfile.h"

#include "debug.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString systemError(const char *step, int err)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QString::fromLocal8Bit(strerror(err)));
}
} // namespace

AtomicFile::AtomicFile(const QString &name) : QSaveFile(name)
{
}

bool AtomicFile::commit()
{
    // Not open, or a write already failed: QSaveFile discards and says why.
    if (!isOpen() || error() != QFileDevice::NoError)
        return QSaveFile::commit();
    // The data must be on the disk before the rename makes it the target;
    // otherwise a power cut can leave the new name on empty blocks.
    if (!flush() || ::fsync(handle()) != 0) {
        const QString why = error() != QFileDevice::NoError ? errorString() : systemError("fsync", errno);
        cancelWriting();
        QSaveFile::commit(); // removes the temporary file
        setErrorString(why);
        return false;
    }
    if (!QSaveFile::commit())
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName()).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        // The new content is in place and readers see it; only its survival
        // of a power cut in the next moments is not assured.
        DPRINTF(DBG_WARN, "%s [%s]", qUtf8Printable(fileName()),
                qUtf8Printable(systemError(dir < 0 ? "open folder" : "fsync folder", errno)));
    }
    if (dir >= 0)
        ::close(dir);
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    AtomicFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes); // a failed write is remembered and fails the commit
        if (file.commit())
            return true;
    }
    if (error != nullptr)
        *error = file.errorString();
    return false;
}
