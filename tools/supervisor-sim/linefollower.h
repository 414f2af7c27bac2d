#ifndef SUPSIM_LINEFOLLOWER_H
#define SUPSIM_LINEFOLLOWER_H

#include <QFile>
#include <QObject>
#include <QTimer>

namespace supsim {

// Reports each line appended to a text file, like "tail -f": here the radio
// player stand-in's log of the commands the station picker page handed over.
// Lines already in the file when following starts are skipped.
class LineFollower : public QObject {
    Q_OBJECT
public:
    explicit LineFollower(const QString &path, QObject *parent = nullptr);

signals:
    void line(const QString &text);

private slots:
    void poll();

private:
    QString path;
    qint64 offset = -1;
    QByteArray partial;
    QTimer timer;
};

} // namespace supsim

#endif
