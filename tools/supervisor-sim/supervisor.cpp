/*
 * Holds one TCP link to the panel and plays the supervisor on it. Three timers drive it after
 * start: one retries the connection, one moves the USB player or the meter, and one asks for the
 * mode. Packets sent while the link is down are counted and dropped, not queued, so onConnected
 * tells the source again. Requests and user actions draw from one serial counter, and a mode
 * answer may change the source only if its request is no older than the latest action.
 */
#include "supervisor.h"

#include <QTcpSocket>
#include <QFileInfo>
#include <QtMath>

namespace supsim {

namespace {
const int kTickMs = 100;
const int kReconnectMs = 300;
} // namespace

// The player gets send as its way out, so its packets pass the same link check and counters as the
// others. Nothing connects or ticks before start.
Supervisor::Supervisor(const Options &options, QObject *parent)
    : QObject(parent)
    , opts(options)
    , usb(options.tracks, [this](const QByteArray &p) { send(p); }, options.shuffleSeed)
{
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &Supervisor::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &Supervisor::onDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &Supervisor::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) {
                // A failed attempt never reached the connected state, so no disconnected signal
                // would start the retry. A countdown already running is left alone.
                if (socket->state() != QAbstractSocket::ConnectedState && !reconnectTimer.isActive())
                    reconnectTimer.start();
            });
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setInterval(kReconnectMs);
    connect(&reconnectTimer, &QTimer::timeout, this, &Supervisor::tryConnect);
    tickTimer.setInterval(kTickMs);
    connect(&tickTimer, &QTimer::timeout, this, &Supervisor::onTick);
    // With pollMs at 0 the 1000 is only a placeholder, as start leaves this timer off.
    pollTimer.setInterval(opts.pollMs > 0 ? opts.pollMs : 1000);
    connect(&pollTimer, &QTimer::timeout, this, &Supervisor::onPoll);
}

Supervisor::~Supervisor()
{
    // Closing here lets onDisconnected run while the timers and other members still exist; the
    // socket itself is deleted later, as a child object.
    socket->abort();
}

void Supervisor::start()
{
    // Must run before the first tick, since onTick and ambientLevel read it.
    clock.start();
    tickTimer.start();
    if (opts.pollMs > 0)
        pollTimer.start();
    tryConnect();
}

QString Supervisor::endpoint() const
{
    return QStringLiteral("%1:%2").arg(opts.host).arg(opts.port);
}

bool Supervisor::isConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void Supervisor::tryConnect()
{
    // connectToHost needs an idle socket, so an attempt still under way is dropped first.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->connectToHost(opts.host, opts.port);
}

void Supervisor::onConnected()
{
    // The packets are a few bytes each; this has them sent at once instead of gathered.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Half a packet from the old link would spoil the first answer of the new one, and the old
    // requests will get no answer.
    reader = AnswerReader();
    pendingRequests.clear();
    emit event(QStringLiteral("link up: connected to frontview at %1").arg(endpoint()));
    // A panel that (re)started knows nothing yet: tell it the source again.
    if (currentSource != SrcNone) {
        const int src = currentSource;
        // Set to none first so that selectSource sees a change and reports it. linkUp follows
        // later, so what its listeners send comes after the source.
        currentSource = SrcNone;
        selectSource(src);
    }
    emit linkUp();
}

void Supervisor::onDisconnected()
{
    emit event(QStringLiteral("link down: frontview at %1 closed the connection").arg(endpoint()));
    emit linkDown();
    reconnectTimer.start();
}

void Supervisor::onReadyRead()
{
    const QList<int> modes = reader.feed(socket->readAll());
    for (int m : modes) {
        // Answers carry no serial, so they are matched to requests in the order sent. A mode
        // nobody asked for gets 0.
        const quint64 s = pendingRequests.isEmpty() ? 0 : pendingRequests.dequeue();
        seen.insert(m);
        if (m != lastMode)
            emit event(QStringLiteral("panel: %1 (mode %2)").arg(modeName(m)).arg(m));
        lastMode = m;
        emit modeAnswered(m, s);
        // With a request 5 and a key press 6, the answer to 5 shows the panel before the key and
        // is not followed; otherwise it could switch the source back. The test comes after
        // modeAnswered, so an action taken directly in a slot counts too.
        if (s >= actionSerial)
            followPanel(m);
    }
}

void Supervisor::send(const QByteArray &packet)
{
    if (!isConnected()) {
        ++dropped;
        return;
    }
    socket->write(packet);
    ++sent;
}

void Supervisor::userAction()
{
    actionSerial = ++serial;
}

quint64 Supervisor::requestMode()
{
    // A serial is used up even without a link, but then no answer will carry it. The queue must
    // hold only requests that were really sent.
    const quint64 s = ++serial;
    if (isConnected()) {
        pendingRequests.enqueue(s);
        send(modeRequestPacket());
    }
    return s;
}

void Supervisor::onPoll()
{
    if (isConnected())
        requestMode();
}

void Supervisor::press(quint8 code)
{
    userAction();
    // The player takes the keys only while its source is chosen and the disk is in. Otherwise the
    // switch gets 0 and the default branch sends the code to the panel, as it does for keys the
    // player has no use for.
    const bool playerKey = currentSource == SrcUsbFront && diskPresent && diskAnnounced;
    switch (playerKey ? code : 0) {
    case KeyNext:
        usb.next();
        break;
    case KeyPrev:
        usb.prev();
        break;
    case KeyPlayPause:
        usb.playPause();
        break;
    case KeyStop:
        usb.stop();
        break;
    case KeyMode:
        usb.cycleRange();
        emit event(QStringLiteral("usb: play mode %1").arg(usb.mode().describe()));
        break;
    case KeyMode | kLongPress:
        usb.toggleShuffle();
        emit event(QStringLiteral("usb: play mode %1").arg(usb.mode().describe()));
        break;
    default:
        send(keyPacket(code));
        break;
    }
    announceTrackIfChanged();
}

void Supervisor::turn(int steps)
{
    userAction();
    send(encoderPacket(steps));
}

void Supervisor::selectSource(int bits)
{
    userAction();
    const bool changed = bits != currentSource;
    // Set before the track is announced, because announceTrackIfChanged does nothing for another
    // source.
    currentSource = bits;
    send(devicePacket(quint8(bits)));
    if (bits == SrcUsbFront) {
        // The first choice of USB inserts the disk; later ones only have the player announce
        // itself again.
        if (diskPresent && !diskAnnounced) {
            diskAnnounced = true;
            usb.insertDisk();
        } else if (diskPresent) {
            usb.announce();
        }
        if (usb.trackCount() == 0)
            emit event(QStringLiteral("usb: the media folder holds no playable file"));
        // Forgets the last track reported, so the current one is reported even if it is the same.
        announcedTrack = -1;
        announceTrackIfChanged();
    } else if (bits == SrcAoe) {
        send(aoeStatPacket(AoeOk));
    } else if (bits == SrcRadio && !opts.stationUrl.isEmpty()) {
        send(stationPacket(opts.stationTitle, opts.stationUrl));
    }
    if (changed)
        emit event(QStringLiteral("source: %1").arg(bits == SrcUsbFront ? QStringLiteral("USB")
                                                   : bits == SrcAoe     ? QStringLiteral("network audio")
                                                   : bits == SrcRadio   ? QStringLiteral("internet radio")
                                                                        : QStringLiteral("none")));
}

void Supervisor::followPanel(int mode)
{
    // The modes list and radio both belong to the radio source. Modes such as menu or setup give
    // -1 and leave the source as it is.
    const int wanted = mode == 1 ? SrcUsbFront : mode == 2 ? SrcAoe : (mode == 3 || mode == 4) ? SrcRadio : -1;
    // Without the second test each poll would select the same source again and resend its packets.
    if (wanted >= 0 && wanted != currentSource) {
        emit event(QStringLiteral("panel picked %1 in its menu: following").arg(modeName(mode)));
        selectSource(wanted);
    }
}

void Supervisor::announceTrackIfChanged()
{
    const Track *t = usb.track();
    // Covers an empty track list as well as a track already reported.
    if (!t || currentSource != SrcUsbFront || usb.index() == announcedTrack)
        return;
    announcedTrack = usb.index();
    emit event(QStringLiteral("usb: track %1/%2 %3%4")
                   .arg(usb.index() + 1)
                   .arg(usb.trackCount())
                   .arg(QFileInfo(t->path).fileName())
                   .arg(t->analysed ? QString() : QStringLiteral(" (length and level not known)")));
}

void Supervisor::sendStation(const QString &title, const QString &url)
{
    userAction();
    send(stationPacket(title, url));
}

// Does not count as a user action, so answers to earlier requests are still followed.
void Supervisor::sendAoeStat(AoeStat stat) { send(aoeStatPacket(stat)); }
void Supervisor::sendDisk(bool ready)
{
    userAction();
    // No change of disk: only the state is sent again, and the player is left alone.
    if (ready == diskPresent) {
        send(diskStatPacket(ready));
        return;
    }
    diskPresent = ready;
    if (ready) {
        // Marks the disk as known, so choosing USB later does not insert it a second time.
        diskAnnounced = true;
        usb.insertDisk();
        announcedTrack = -1;
        announceTrackIfChanged();
    } else {
        usb.removeDisk();
        emit event(QStringLiteral("usb: disk removed"));
    }
}
void Supervisor::sendUpgradeStart() { send(upgradePacket(true)); }
void Supervisor::sendUpgradeFail() { send(upgradePacket(false)); }
void Supervisor::sendUpgradeMessage(const QString &text) { send(upgradeMessagePacket(text)); }
void Supervisor::sendDhcpDone() { send(dhcpDonePacket()); }

void Supervisor::sendRaw(const QByteArray &bytes)
{
    // The bytes may hold any command, so earlier requests no longer tell the panel's present mode.
    userAction();
    if (!isConnected()) {
        ++dropped;
        return;
    }
    socket->write(bytes);
    ++sent;
}

quint8 Supervisor::ambientLevel()
{
    // Radio and network audio play elsewhere; a slow swell keeps the meter alive.
    const double t = clock.elapsed() / 1000.0;
    // The sum stays between 0.05 and 0.95, so the RMS runs from about 400 to 7600 and the level
    // byte from about 12 to 237.
    const double amp = 0.5 + 0.3 * qSin(t * 2.3) + 0.15 * qSin(t * 7.1);
    return levelFromRms(int(qBound(0.0, amp, 1.0) * 8000));
}

void Supervisor::onTick()
{
    const qint64 now = clock.elapsed();
    // Uses the time really passed, not kTickMs, so late ticks do not slow the player down.
    const int elapsed = int(now - lastTickMs);
    // Updated before the link check, so time spent without a link is not handed to the player in
    // one jump.
    lastTickMs = now;
    if (!isConnected())
        return;
    if (currentSource == SrcUsbFront && diskPresent && diskAnnounced) {
        usb.tick(elapsed);
        announceTrackIfChanged();
    } else if ((currentSource == SrcAoe || currentSource == SrcRadio) && ambientMoving) {
        // With the meter set to still, no level packets go out for these sources.
        send(levelPacket(ambientLevel()));
    }
}

} // namespace supsim
