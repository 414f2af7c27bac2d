#ifndef QFLACPARSER_H
#define QFLACPARSER_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPixmap>
#include <QString>

// FLAC reader: walks the metadata blocks, then decodes the last
// VORBIS_COMMENT and the last PICTURE block. Audio frames are never read.
class QFLACparser : public QObject
{
    Q_OBJECT
  public:
    explicit QFLACparser(QObject *parent = nullptr);
    // Reads the file at once; the getters hold the results on return.
    QFLACparser(QString strPath, QObject *parent);

    void setFilePath(QString strPath);
    void ReadFile();
    bool FLACTagParser();

    QString GetTitle() const { return m_title; }
    QString GetArtist() const { return m_artist; }
    QString GetAlbum() const { return m_album; }
    QPixmap GetPicture() const { return m_picture; }

  private:
    enum class Walk { Done, Failed };
    Walk walkBlocks(QByteArray &comment, QByteArray &picture);
    QByteArray firstBlockNextHeader(QByteArray head, quint32 firstLength);
    bool decodePicture(const QByteArray &block);

    QString m_path;
    QFile m_file;
    QString m_title;
    QString m_artist;
    QString m_album;
    QPixmap m_picture;
};

#endif // QFLACPARSER_H
