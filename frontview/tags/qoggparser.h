#ifndef QOGGPARSER_H
#define QOGGPARSER_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

// Ogg Vorbis reader: walks pages and packets from the start of the file
// until the Vorbis comment header is decoded. Never yields a picture.
class QOggParser : public QObject
{
    Q_OBJECT
  public:
    explicit QOggParser(QObject *parent = nullptr);
    // Reads the file at once; the getters hold the results on return.
    QOggParser(QString strPath, QObject *parent);

    void setFilePath(QString strPath);
    void ReadFile();
    bool OggTagParser();

    QString GetTitle() const { return m_title; }
    QString GetArtist() const { return m_artist; }
    QString GetAlbum() const { return m_album; }
    QPixmap GetPicture() const { return m_picture; }

  private:
    struct Page {
        bool found = false;     // "OggS" in the 27 header bytes
        bool headerOnly = true; // granule position 0: no audio on the page
        QList<qint64> packetSizes;
        bool endsInPacket = false; // last packet goes on in the next page
    };
    enum class Step { NextPage, Stop, Failed };

    Page readPage();
    Step readPackets(const Page &page);

    QString m_path;
    QFile m_file;
    QString m_title;
    QString m_artist;
    QString m_album;
    QPixmap m_picture;
};

#endif // QOGGPARSER_H
