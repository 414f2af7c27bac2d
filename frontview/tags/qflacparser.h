#ifndef QFLACPARSER_H
#define QFLACPARSER_H

#include <QByteArray>
#include <QString>

#include "tagfilereader.h"

// FLAC reader: walks the metadata blocks, then decodes the last
// VORBIS_COMMENT and the last PICTURE block. Audio frames are never read.
class QFLACparser : public TagFileReader
{
    Q_OBJECT
  public:
    explicit QFLACparser(QObject *parent = nullptr);
    // Reads the file at once; the getters hold the results on return.
    QFLACparser(QString strPath, QObject *parent);

    void ReadFile();
    bool FLACTagParser();

  private:
    enum class Walk { Done, Failed };
    Walk walkBlocks(QByteArray &comment, QByteArray &picture);
    QByteArray firstBlockNextHeader(QByteArray head, quint32 firstLength);
    bool decodePicture(const QByteArray &block);
};

#endif // QFLACPARSER_H
