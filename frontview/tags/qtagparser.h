#ifndef QTAGPARSER_H
#define QTAGPARSER_H

#include "taginfomation.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

// Front of the tag readers: takes the path of the file being played, picks
// the reader by the file's first bytes and emits one record per file.
class QTagParser : public QObject
{
    Q_OBJECT
  public:
    explicit QTagParser(QObject *parent = nullptr);

    int GetFileFormat(QByteArray head);
    QString GetMP3FileName();

    void ID3parser();
    void FLACparser();
    void OGGparser();

    enum FileFormat { FormatID3 = 0, FormatFLAC = 1, FormatOgg = 2, FormatRIFF = 3, FormatOther = 4 };

  public slots:
    bool setFile(QString strPath);

  private slots:
    void TagParsing();

  signals:
    void sgFileRead();
    void sgTagInfoUpdated(TagInfomation stTagInfo);

  private:
    void InitConnection();
    template <class Reader> void runReader();

    QFile m_file;
    QString m_path;
    TagInfomation m_info;
};

#endif // QTAGPARSER_H
