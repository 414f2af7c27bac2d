#ifndef SUPSIM_MEDIAFOLDER_H
#define SUPSIM_MEDIAFOLDER_H

#include <QString>
#include <QStringList>
#include <QVector>

namespace supsim {

// One playable file as the USB player knows it: its length and a level
// envelope, one level byte per envelope step.
struct Track {
    QString path;
    int durationMs = 0;
    QVector<quint8> envelope;
    bool analysed = false;  // false: length and levels are stand-ins

    quint8 levelAt(int positionMs) const;
};

const int kEnvelopeStepMs = 100;

// Media files of one folder (not its subfolders) in name order.
QStringList mediaFiles(const QString &folder);

// Decodes the file with sox into 16-bit mono at 8 kHz and takes the RMS level of
// every envelope step. On failure returns a stand-in track (30 s, a slow
// synthetic level) and says why in *error.
Track analyseTrack(const QString &path, QString *error);

// Envelope of raw 16-bit little-endian mono samples.
QVector<quint8> envelopeOf(const QByteArray &samples, int sampleRate);

} // namespace supsim

#endif
