#ifndef QOGGPARSER_H
#define QOGGPARSER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "tagfilereader.h"

// Ogg Vorbis reader: walks pages and packets from the start of the file
// until the Vorbis comment header is decoded. Never yields a picture.
class QOggParser : public TagFileReader
{
    Q_OBJECT
  public:
    explicit QOggParser(QObject *parent = nullptr);
    // Reads the file at once; the getters hold the results on return.
    QOggParser(QString strPath, QObject *parent);

    void ReadFile();
    bool OggTagParser();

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
};

#endif // QOGGPARSER_H
