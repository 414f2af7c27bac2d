// Soak run of the panel: a supervisor stand-in that sends random packets of
// every command, junk, bursts split at random points, reconnects and client
// take-overs, and now and then drives the panel to a known screen and checks
// the mode it reports. The panel must live through all of it with flat
// memory and no descriptor left behind.
//
//   frontview_soak [--seconds N] [--seed N] [--memory-check 0|1]
//
// Exit status 0 when every check held; the figures go to standard output.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

struct Figures {
    qint64 packets = 0;
    qint64 bytes = 0;
    qint64 junkBursts = 0;
    int reconnects = 0;
    int takeovers = 0;
    int modeChecks = 0;
    long rssStartKb = 0;
    long rssPeakKb = 0;
    long rssEndKb = 0;
    int fdsStart = 0;
    int fdsEnd = 0;
};

QByteArray packet(quint16 cmd, const QByteArray &data, int lengthField = -1)
{
    const quint16 len = lengthField < 0 ? quint16(data.size()) : quint16(lengthField);
    QByteArray p;
    p.append(char(cmd & 0xff)).append(char(cmd >> 8)).append(char(len & 0xff)).append(char(len >> 8));
    return p + data;
}

long statusField(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        QFile::copy(src, dst);
        QFile(dst).setPermissions(QFile(src).permissions() | QFile::WriteOwner);
    }
}

class Soak
{
public:
    Soak(quint32 seed, int seconds, bool memoryCheck) : rng(seed), seconds(seconds), memoryCheck(memoryCheck) {}
    ~Soak()
    {
        if (alive()) {
            panel.kill();
            panel.waitForFinished(5000);
        }
    }
    int run();

private:
    bool startPanel();
    bool connectClient();
    void drainReplies();
    QByteArray randomPacket();
    QByteArray junk();
    void sendSplit(const QByteArray &bytes);
    bool checkMode(const QByteArray &drive, int expected, const char *what);
    bool checkEveryMode();
    bool alive() const { return panel.state() == QProcess::Running; }
    bool fail(const QString &why);

    QRandomGenerator rng;
    int seconds;
    bool memoryCheck;
    QTemporaryDir root;
    QProcess panel;
    quint16 port = 0;
    std::unique_ptr<QTcpSocket> client;
    QByteArray replies;
    int lastMode = -1;
    QStringList mediaFiles;
    Figures fig;
};

bool Soak::fail(const QString &why)
{
    fprintf(stderr, "frontview_soak: FAILED: %s\n", qPrintable(why));
    if (!alive())
        fprintf(stderr, "frontview_soak: panel ended, status %d (%s)\n", panel.exitCode(),
                panel.exitStatus() == QProcess::CrashExit ? "crashed" : "exited");
    QFile log(root.path() + "/panel.log");
    const QByteArray err = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    fprintf(stderr, "---- panel output (last 4000 bytes)\n%s\n----\n", err.right(4000).constData());
    return false;
}

bool Soak::startPanel()
{
    const QString source = qEnvironmentVariable("KESTRA_SOURCE_DIR", QStringLiteral("."));
    copyTree(source + "/tools/demo/unit-root", root.path());
    for (const QString &f : QDir(source + "/tests/tags/fixtures").entryList({"*.mp3", "*.flac", "*.ogg", "*.opus"}))
        mediaFiles << source + "/tests/tags/fixtures/" + f;
    mediaFiles << root.path() + "/missing.mp3" << QString();

    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("UNIT_ROOT", root.path());
        env.insert("UNIT_NET_IF", "lo");
        env.insert("FRONTVIEW_PORT", QString::number(port));
        panel.setProcessEnvironment(env);
        // To a file: a pipe nobody reads would stop the panel at its first
        // 64 KiB of warnings.
        panel.setStandardOutputFile(root.path() + "/panel.log", QIODevice::Append);
        panel.setStandardErrorFile(root.path() + "/panel.log", QIODevice::Append);
        // Threshold 5: no diagnostics, so a long run writes no log; a
        // sanitizer's report still reaches standard error.
        panel.start(qEnvironmentVariable("KESTRA_BIN_DIR", QStringLiteral("build/bin")) + "/frontview", {"5"});
        if (!panel.waitForStarted(10000))
            return fail("frontview did not start: " + panel.errorString());
        if (connectClient())
            return true;
        panel.kill();
        panel.waitForFinished(5000);
    }
    return fail(QStringLiteral("no connection to the panel on any port tried"));
}

bool Soak::connectClient()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && alive()) {
        auto next = std::make_unique<QTcpSocket>();
        next->connectToHost(QHostAddress::LocalHost, port);
        if (next->waitForConnected(1000)) {
            client = std::move(next);
            replies.clear();
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void Soak::drainReplies()
{
    if (!client)
        return;
    client->waitForReadyRead(0);
    replies += client->readAll();
    // Mode answers are command 13 with one byte; anything else is skipped.
    while (replies.size() >= 4) {
        const int cmd = quint8(replies[0]) | quint8(replies[1]) << 8;
        const int len = quint8(replies[2]) | quint8(replies[3]) << 8;
        if (replies.size() < 4 + len)
            break;
        if (cmd == 13 && len == 1)
            lastMode = quint8(replies[4]);
        replies.remove(0, 4 + len);
    }
}

QByteArray Soak::randomPacket()
{
    static const quint8 keys[] = {1, 2, 3, 4, 5, 6, 7, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x08, 0x00};
    const quint16 cmds[] = {1, 2, 3, 4, 5, 5, 5, 6, 7, 7, 8, 10, 11, 11, 11, 13, 14, 15, 16, 17, 0, 9, 12, 18, 0xffff};
    const quint16 cmd = cmds[rng.bounded(int(sizeof cmds / sizeof cmds[0]))];
    auto byte = [&] { return QByteArray(1, char(rng.bounded(256))); };
    QByteArray data;
    switch (cmd) {
    case 1: data = mediaFiles.value(rng.bounded(mediaFiles.size())).toUtf8(); break;
    case 2: data = QStringLiteral("%1:%2:%3").arg(rng.bounded(100)).arg(rng.bounded(60)).arg(rng.bounded(60)).toLatin1(); break;
    case 5: data = QByteArray(1, char(keys[rng.bounded(int(sizeof keys))])); break;
    case 7: data = QByteArray(1, char(rng.bounded(4) == 0 ? rng.bounded(256) : 1 << rng.bounded(5))); break;
    case 8: data = QByteArray(256, 'T').append("http://127.0.0.1/stream"); break;
    case 10: data = QByteArray(4 + rng.bounded(8), char(rng.bounded(256))); break;
    case 11: data = QByteArray(1, char(rng.bounded(-4, 5))); break;
    case 13: data = QByteArray(1, char(rng.bounded(4) == 0 ? rng.bounded(256) : 8)); break;
    case 16: data = QByteArray("upgrade ").append(QByteArray::number(rng.bounded(100))).append('%'); break;
    default: data = byte(); break;
    }
    if (rng.bounded(20) == 0)
        data += QByteArray(rng.bounded(1, 300), char(rng.bounded(256))); // wrong length for its command
    const int lengthField = rng.bounded(50) == 0 ? rng.bounded(65536) : -1;
    ++fig.packets;
    return packet(cmd, data, lengthField);
}

QByteArray Soak::junk()
{
    QByteArray b(rng.bounded(1, 2000), Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    ++fig.junkBursts;
    return b;
}

// One burst, handed to the socket in random pieces so packets straddle reads.
void Soak::sendSplit(const QByteArray &bytes)
{
    int pos = 0;
    while (pos < bytes.size() && client) {
        const int n = rng.bounded(4) == 0 ? rng.bounded(1, 8) : bytes.size() - pos;
        client->write(bytes.mid(pos, n));
        client->waitForBytesWritten(2000);
        pos += n;
    }
    fig.bytes += bytes.size();
}

// Drives the panel with `drive`, then asks for the mode until it reads
// `expected`; state changes are taken after the batch that caused them, so
// the first answers may still name the old screen, and a flooded panel
// may be seconds behind.
//
// Every answer counted must answer a request sent after the drive: the
// random packets hold mode requests too, and one answered late could name
// the expected mode while the drive did nothing. So the check takes the link
// over with a fresh connection first: the panel drops the old one with all
// it had not yet read, and answers on the new one only what comes on it.
bool Soak::checkMode(const QByteArray &drive, int expected, const char *what)
{
    std::unique_ptr<QTcpSocket> old = std::move(client);
    if (!connectClient())
        return fail(QStringLiteral("take-over before checking %1 refused").arg(what));
    old->disconnectFromHost();
    // The link has no sync mark: a junk header left in the panel's queue can
    // take the next bytes as its data, up to its 16-bit length. More zero
    // bytes (no command) than any length can cover keep the driving packet
    // out of its reach.
    sendSplit(QByteArray(4 + 65535 + 1, '\0') + drive);
    const QByteArray request = packet(13, QByteArray(1, 8));
    QElapsedTimer t;
    t.start();
    lastMode = -1;
    while (t.elapsed() < 15000) {
        QThread::msleep(30);
        client->write(request);
        client->waitForBytesWritten(2000);
        QThread::msleep(30);
        drainReplies();
        if (lastMode == expected) {
            ++fig.modeChecks;
            return true;
        }
        if (!alive())
            break;
    }
    return fail(QStringLiteral("after %1 the panel reports mode %2, expected %3").arg(what).arg(lastMode).arg(expected));
}

bool Soak::checkEveryMode()
{
    const QByteArray usb = packet(7, QByteArray(1, 0x01));
    const QByteArray ir = packet(7, QByteArray(1, 0x08));
    const QByteArray aoe = packet(7, QByteArray(1, 0x10));
    const QByteArray longSelect = packet(5, QByteArray(1, char(0x86)));
    const QByteArray select = packet(5, QByteArray(1, 0x06));
    return checkMode(usb, 1, "USB") && checkMode(aoe, 2, "USB, then network audio") &&
           checkMode(usb + ir, 4, "USB, then radio") && checkMode(select, 3, "radio, then SELECT") &&
           checkMode(usb, 1, "station list, then USB") && checkMode(longSelect, 0, "USB, then long SELECT") &&
           checkMode(usb, 1, "menu, then USB");
}

int Soak::run()
{
    if (!root.isValid() || !startPanel())
        return 1;
    if (!checkEveryMode())
        return 1;
    const qint64 pid = panel.processId();
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(seconds) * 1000;
    qint64 nextSample = 0;
    qint64 nextCheck = 2000;
    bool baseline = false;
    while (clock.elapsed() < total) {
        if (!alive())
            return fail(QStringLiteral("the panel ended during the run")), 1;
        const int pick = rng.bounded(1000);
        if (clock.elapsed() >= nextCheck) {
            nextCheck += 2000;
            if (!checkEveryMode())
                return 1;
        } else if (pick < 750) {
            QByteArray burst;
            const int n = rng.bounded(1, 60);
            for (int i = 0; i < n; ++i)
                burst += randomPacket();
            sendSplit(burst);
        } else if (pick < 970) {
            sendSplit(junk());
        } else if (pick < 990) {
            client->disconnectFromHost();
            client.reset();
            if (!connectClient())
                return fail(QStringLiteral("reconnect refused")), 1;
            ++fig.reconnects;
        } else {
            // A second supervisor connection takes the link over.
            std::unique_ptr<QTcpSocket> old = std::move(client);
            if (!connectClient())
                return fail(QStringLiteral("take-over refused")), 1;
            old->disconnectFromHost();
            ++fig.takeovers;
        }
        drainReplies();
        if (clock.elapsed() >= nextSample) {
            nextSample += 1000;
            const long rss = statusField(pid, "VmRSS:");
            // The first fifth of the run fills caches (pictures, fonts,
            // tags); memory is measured from there on.
            if (!baseline && clock.elapsed() >= total / 5) {
                baseline = true;
                fig.rssStartKb = rss;
                fig.fdsStart = openDescriptors(pid);
            }
            fig.rssPeakKb = std::max(fig.rssPeakKb, rss);
        }
    }
    if (!checkEveryMode())
        return 1;
    client->disconnectFromHost();
    client.reset();
    QThread::msleep(300);
    fig.rssEndKb = statusField(pid, "VmRSS:");
    fig.fdsEnd = openDescriptors(pid);
    if (!baseline) {
        fig.rssStartKb = fig.rssEndKb;
        fig.fdsStart = fig.fdsEnd;
    }
    printf("frontview soak: %d s, %lld packets, %lld junk bursts, %lld bytes, %d reconnects, %d take-overs, "
           "%d mode checks\n",
           seconds, fig.packets, fig.junkBursts, fig.bytes, fig.reconnects, fig.takeovers, fig.modeChecks);
    QFile panelLog(root.path() + "/panel.log");
    const QByteArray firstLine = panelLog.open(QIODevice::ReadOnly) ? panelLog.readLine(200).trimmed() : QByteArray();
    printf("frontview soak: panel wrote %lld bytes of diagnostics at threshold 5%s%s\n", panelLog.size(),
           firstLine.isEmpty() ? "" : ", the first: ", firstLine.constData());
    printf("frontview soak: memory %ld kB after warm-up, %ld kB at the end (peak %ld kB); descriptors %d -> %d\n",
           fig.rssStartKb, fig.rssEndKb, fig.rssPeakKb, fig.fdsStart, fig.fdsEnd);
    const long growthLimitKb = 8 * 1024 + fig.rssStartKb / 10;
    if (memoryCheck && fig.rssEndKb - fig.rssStartKb > growthLimitKb)
        return fail(QStringLiteral("memory grew by %1 kB (limit %2 kB)").arg(fig.rssEndKb - fig.rssStartKb).arg(growthLimitKb)), 1;
    // The closed client may still be in the panel's hands for a moment.
    if (fig.fdsEnd > fig.fdsStart + 1)
        return fail(QStringLiteral("descriptors grew from %1 to %2").arg(fig.fdsStart).arg(fig.fdsEnd)), 1;
    panel.terminate();
    if (!panel.waitForFinished(10000))
        return fail(QStringLiteral("the panel did not end on SIGTERM")), 1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    bool memoryCheck = true;
    quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--seed")
            seed = args[i + 1].toUInt();
        else if (args[i] == "--memory-check")
            memoryCheck = args[i + 1] != "0";
    }
    printf("frontview soak: seed %u (replay with --seed %u)\n", seed, seed);
    fflush(stdout);
    return Soak(seed, seconds, memoryCheck).run();
}
