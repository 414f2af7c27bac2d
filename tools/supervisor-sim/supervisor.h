#ifndef SUPSIM_SUPERVISOR_H
#define SUPSIM_SUPERVISOR_H

#include "usbplayer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QTimer>

class QTcpSocket;

namespace supsim {

// The supervisor as the panel sees it: one TCP client of frontview that
// reports sources, keys and the USB player, asks for the current mode and
// follows the panel when the user picks a mode in its menu.
class Supervisor : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 5000;
        QVector<Track> tracks;
        QString stationTitle;
        QString stationUrl;
        int pollMs = 1000;  // 0: ask for the mode only when told to
        quint32 shuffleSeed = 1;
    };

    explicit Supervisor(const Options &options, QObject *parent = nullptr);
    ~Supervisor() override;

    void start();

    void press(quint8 keyCode);
    void turn(int steps);
    void selectSource(int sourceBits);
    void sendStation(const QString &title, const QString &url);
    void sendAoeStat(AoeStat stat);
    void sendDisk(bool ready);
    void sendUpgradeStart();
    void sendUpgradeFail();
    void sendUpgradeMessage(const QString &text);
    void sendDhcpDone();
    void sendRaw(const QByteArray &bytes);
    // The radio's and network audio's stand-in meter; off, a screen can be
    // watched with nothing on it changing.
    void setAmbientMeter(bool moving) { ambientMoving = moving; }
    // Asks for the mode; returns the serial that its answer will carry.
    quint64 requestMode();

    bool isConnected() const;
    int source() const { return currentSource; }
    bool diskReady() const { return diskPresent; }
    int panelMode() const { return lastMode; }
    QSet<int> modesSeen() const { return seen; }
    const UsbPlayer &player() const { return usb; }
    quint64 packetsSent() const { return sent; }
    quint64 packetsDropped() const { return dropped; }
    QString endpoint() const;

signals:
    void linkUp();
    void linkDown();
    void modeAnswered(int mode, quint64 serial);
    void event(const QString &text);

private slots:
    void tryConnect();
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onTick();
    void onPoll();

private:
    void send(const QByteArray &packet);
    void userAction();
    void followPanel(int mode);
    void announceTrackIfChanged();
    quint8 ambientLevel();

    Options opts;
    QTcpSocket *socket = nullptr;
    QTimer reconnectTimer;
    QTimer tickTimer;
    QTimer pollTimer;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    UsbPlayer usb;
    // The demo's disk is in from the start; the panel hears of it when the
    // USB source is first chosen.
    bool diskPresent = true;
    bool diskAnnounced = false;
    bool ambientMoving = true;
    int currentSource = SrcNone;
    int lastMode = -1;
    int announcedTrack = -1;
    QSet<int> seen;
    AnswerReader reader;
    // Serial of each unanswered request, and of the latest user action: an
    // answer to a request older than the action says nothing about now.
    QQueue<quint64> pendingRequests;
    quint64 serial = 0;
    quint64 actionSerial = 0;
    quint64 sent = 0;
    quint64 dropped = 0;
};

} // namespace supsim

#endif
