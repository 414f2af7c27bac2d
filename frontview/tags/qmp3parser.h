#ifndef QMP3PARSER_H
#define QMP3PARSER_H

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include "tagfilereader.h"

// ID3 reader: title, artist, album and album art from an ID3v2 tag at the
// start of a file, or the three text fields of an ID3v1 tag at its end.
class QMP3Parser : public TagFileReader
{
    Q_OBJECT
  public:
    explicit QMP3Parser(QObject *parent = nullptr);
    // Reads the file at once; the getters hold the results on return.
    QMP3Parser(QString strPath, QObject *parent);

    int Mp3TagParser(QByteArray header);
    QString GetText(QByteArray frame);
    QPixmap GetImage(QByteArray frame);
    int GetFrameSize(QByteArray bytes);
    int GetTagSize(QByteArray bytes);

  public slots:
    void ReadFilePath(QString strName);

  signals:
    void sgNoAPIC();

  private:
    int parseId3v2(const QByteArray &header);
    int parseId3v1();
};

#endif // QMP3PARSER_H
