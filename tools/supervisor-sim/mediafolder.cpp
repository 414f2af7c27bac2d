/*
 * Finds the media files of a folder and works out for each how long it plays and how loud it is
 * over time. analyseTrack() has sox decode a file to raw samples, takes the length from their
 * number and passes them to envelopeOf() for one level per 100 ms. If sox fails, a made-up track
 * takes the place of the real one, so callers always get something playable.
 */
#include "mediafolder.h"
#include "simpackets.h"

#include <QDir>
#include <QProcess>
#include <QtMath>
#include <cmath>

namespace supsim {

namespace {

const int kAnalysisRate = 8000;
const int kStandInMs = 30000;
const int kSoxTimeoutMs = 20000;

// The amplitude drifts between 0.2 and 0.9 at most, so the RMS values stay within 1600 to 7200.
// For 30000 ms this makes 300 levels.
QVector<quint8> syntheticEnvelope(int durationMs)
{
    QVector<quint8> env;
    for (int t = 0; t < durationMs; t += kEnvelopeStepMs) {
        const double phase = t / 1000.0;
        const double amp = 0.55 + 0.35 * qSin(phase * 2.1) * qSin(phase * 0.7 + 1.0);
        env.append(levelFromRms(int(amp * 8000)));
    }
    return env;
}

} // namespace

quint8 Track::levelAt(int positionMs) const
{
    const int i = positionMs / kEnvelopeStepMs;
    // Position 250 reads entry 2; a position past the end gives silence.
    return i >= 0 && i < envelope.size() ? envelope.at(i) : 0;
}

QStringList mediaFiles(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.mp3"), QStringLiteral("*.flac"),
                                             QStringLiteral("*.ogg"), QStringLiteral("*.oga")},
                                            QDir::Files | QDir::Readable, QDir::Name);
    QStringList paths;
    for (const QString &n : names)
        paths.append(dir.absoluteFilePath(n));
    return paths;
}

QVector<quint8> envelopeOf(const QByteArray &samples, int sampleRate)
{
    // At 8000 Hz this is 800 samples per level.
    const int perStep = sampleRate * kEnvelopeStepMs / 1000;
    const int count = samples.size() / 2;
    QVector<quint8> env;
    for (int start = 0; start < count; start += perStep) {
        double sum = 0;
        const int end = std::min(count, start + perStep);
        for (int i = start; i < end; ++i) {
            // Low byte first; the cast brings back the sign, so FF FF becomes -1.
            const qint16 s = qint16(quint8(samples.at(2 * i)) | (quint8(samples.at(2 * i + 1)) << 8));
            sum += double(s) * s;
        }
        // Divides by the real number of samples, as the last step may be shorter.
        env.append(levelFromRms(int(std::sqrt(sum / (end - start)))));
    }
    return env;
}

Track analyseTrack(const QString &path, QString *error)
{
    Track t;
    t.path = path;
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-q"), path, QStringLiteral("-t"), QStringLiteral("raw"),
                                      QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"),
                                      QStringLiteral("16"), QStringLiteral("-L"), QStringLiteral("-c"),
                                      QStringLiteral("1"), QStringLiteral("-r"), QString::number(kAnalysisRate),
                                      QStringLiteral("-")});
    QString why;
    if (!sox.waitForStarted())
        why = QStringLiteral("cannot run sox: %1").arg(sox.errorString());
    else if (!sox.waitForFinished(kSoxTimeoutMs))
        why = QStringLiteral("sox took longer than %1 s").arg(kSoxTimeoutMs / 1000);
    else if (sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
        why = QStringLiteral("sox could not decode it: %1")
                  .arg(QString::fromLocal8Bit(sox.readAllStandardError()).simplified());
    if (!why.isEmpty()) {
        // Needed after a timeout, when sox is still running; the wait lets it end before the
        // QProcess is destroyed.
        sox.kill();
        sox.waitForFinished(1000);
        if (error)
            *error = why;
        t.durationMs = kStandInMs;
        t.envelope = syntheticEnvelope(kStandInMs);
        return t;
    }
    const QByteArray pcm = sox.readAllStandardOutput();
    // Widened first: in an int, the product would overflow after about 268 s of sound. 240000
    // samples give 30000 ms.
    t.durationMs = int(qint64(pcm.size() / 2) * 1000 / kAnalysisRate);
    t.envelope = envelopeOf(pcm, kAnalysisRate);
    t.analysed = true;
    return t;
}

} // namespace supsim
