/*
 * Prepares a reader for a file, emptying the old fields before opening so that a failed open
 * leaves no earlier tags behind.
 */
#include "tagfilereader.h"

#include "debug.h"

TagFileReader::TagFileReader(QObject *parent)
    : QObject(parent)
{
}

bool TagFileReader::reopen(const char *logPrefix)
{
    m_title = QString::fromLatin1("");
    m_artist = QString::fromLatin1("");
    m_album = QString::fromLatin1("");
    m_picture = QPixmap();

    // Needed on reuse: QFile cannot be renamed while open.
    m_file.close();
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        DPRINTF(DBG_ERROR, "%s %s", logPrefix, m_file.errorString().toUtf8().constData());
        return false;
    }
    return true;
}
