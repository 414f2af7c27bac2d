/*
 * Checks, with Qt Test, a simulated supervisor that drives a display panel over TCP. The pure
 * parts (packet builders, the answer reader, the script and key parsers, the audio envelope) are
 * called directly and compared with exact bytes or values. The USB player is fed made-up tracks
 * and moved by explicit tick() calls, so its tests need no real time; what it sends lands in a
 * list. The link and script tests run a real Supervisor against a small server on the loopback
 * address. Both ends live in one thread, so nothing passes between them until a test waits and
 * lets the event loop run.
 */
#include "linefollower.h"
#include "mediafolder.h"
#include "scriptrunner.h"
#include "simpackets.h"
#include "stepscript.h"
#include "supervisor.h"
#include "terminalkeys.h"
#include "timerwait.h"
#include "usbplayer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace supsim;

// Packets the supervisor side records, for the player tests.
struct Recorder {
    QList<QByteArray> packets;
    UsbPlayer::Sink sink()
    {
        // The lambda keeps a pointer to this Recorder, so the Recorder must stay where it is and
        // outlive the player. The tests declare it before the player, which makes it the last of
        // the two to be destroyed.
        return [this](const QByteArray &p) { packets.append(p); };
    }
    QList<int> commands() const
    {
        QList<int> out;
        // The command number is the first two bytes, low byte first: 0a 00 gives 10. The quint8
        // casts keep a byte of 0x80 or more from turning negative. A packet shorter than two bytes
        // must not get here.
        for (const QByteArray &p : packets)
            out.append(quint8(p.at(0)) | (quint8(p.at(1)) << 8));
        return out;
    }
    int count(int cmd) const { return commands().count(cmd); }
};

Track fakeTrack(const QString &name, int ms)
{
    Track t;
    t.path = QStringLiteral("/media/usb/") + name;
    t.durationMs = ms;
    // One value for each envelope step, in whole steps: with the 100 ms step of the envelope test,
    // 5000 ms gives 50 values. They are all 40, so the level is constant and not silence.
    t.envelope = QVector<quint8>(ms / kEnvelopeStepMs, 40);
    t.analysed = true;
    return t;
}

QVector<Track> threeTracks()
{
    return {fakeTrack(QStringLiteral("a.mp3"), 5000), fakeTrack(QStringLiteral("b.flac"), 5000),
            fakeTrack(QStringLiteral("c.ogg"), 5000)};
}

// A stand-in panel: accepts the simulator and answers each mode request
// with the mode it is told to show.
class FakePanel : public QObject {
    Q_OBJECT
public:
    FakePanel()
    {
        // Port 0 lets the system pick a free port, so test runs do not collide; port() tells the
        // supervisor which one it became.
        server.listen(QHostAddress::LocalHost, 0);
        // The socket stays owned by the server, so nothing here deletes it. A second connection
        // would take the place of the first in client.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = client->readAll();
                received.append(bytes);
                // The same bytes that packets_data() expects from modeRequestPacket().
                const QByteArray request = QByteArray::fromHex("0d00010008");
                // TCP may deliver several requests in one read, so the search goes on behind every
                // match and writes one answer for each. With a negative answer the panel stays
                // silent, but the bytes have already been added to received.
                for (int i = bytes.indexOf(request); i >= 0; i = bytes.indexOf(request, i + 1))
                    if (answer >= 0)
                        client->write(makePacket(CmdRequest, QByteArray(1, char(answer))));
            });
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QTcpSocket *client = nullptr;
    QByteArray received;
    // The mode number to answer with; -1 means no answer. It is read when a request arrives, so a
    // test may change it until the event loop runs again.
    int answer = -1;
};

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending then runs once for every row. Players,
// panels and supervisors are local to each test, so no state passes from one test to the next.
class TstSupervisorSim : public QObject {
    Q_OBJECT
private slots:
    void packets_data();
    void packets();
    void stationTitleIsCutWholeAndZeroFilled();
    void answers_data();
    void answers();
    void durations_data();
    void durations();
    void scriptErrors_data();
    void scriptErrors();
    void scriptParsesEveryStep();
    void terminalKeys_data();
    void terminalKeys();
    void envelopeFollowsRms();
    void analyseDecodesRealAudio();
    void analyseFallsBackOnUndecodable();
    void insertDiskAnnouncesThenPlays();
    void timeIsSentOncePerSecond();
    void trackEnd_data();
    void trackEnd();
    void diskRemovalStopsThePlayer();
    void modeKeyCyclesRepeatModes();
    void prevRestartsAfterThreeSeconds();
    void shuffleNeverRepeatsTheTrack();
    void followerReportsOnlyNewWholeLines();
    void usbSourceSendsDeviceThenPlayer();
    void followsThePanelsMenuPick();
    void staleAnswerIsNotFollowed();
    void expectReportsMissesAndGoesOn();
    void stillMeterSendsNoLevels();
};

void TstSupervisorSim::packets_data()
{
    // The expected bytes are a command number and a payload length, two bytes each with the low
    // byte first, and then the payload. 0700010001 is command 7, length 1, payload 01.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("usb source") << devicePacket(SrcUsbFront) << QByteArray("0700010001");
    QTest::newRow("long select") << keyPacket(KeySelect | kLongPress) << QByteArray("0500010086");
    QTest::newRow("encoder -3") << encoderPacket(-3) << QByteArray("0b000100fd");
    // The step count travels as a signed byte: -3 is fd, and 300 is held at 127, which is 7f.
    QTest::newRow("encoder clamps") << encoderPacket(300) << QByteArray("0b0001007f");
    QTest::newRow("time 1:02:05") << timePacket(3725) << QByteArray("02000300010205");
    // Time is sent as decimal digits, two to a byte: 99 hours is the byte 0x99, not 0x63. 100 h 1
    // min 1 s has its hours held at 99, while minutes and seconds stay 01 and 01.
    QTest::newRow("time past 99 h") << timePacket(100 * 3600 + 61) << QByteArray("02000300990101");
    // Two 16-bit numbers, low byte first: 12 is 0c00 and 2 is 0200.
    QTest::newRow("disk info") << diskInfoPacket(12, 2) << QByteArray("0a0004000c000200");
    QTest::newRow("mode request") << modeRequestPacket() << QByteArray("0d00010008");
    // 0d is binary 1101: three bits are set when range 1, repeat and shuffle are given, and none
    // in the row below.
    QTest::newRow("repeat all shuffle") << playModePacket({1, true, true}) << QByteArray("030001000d");
    QTest::newRow("one, no repeat") << playModePacket({0, false, false}) << QByteArray("0300010000");
    // The length of 3 counts the two letters and the closing zero byte. The file name below has no
    // such zero.
    QTest::newRow("upgrade message") << upgradeMessagePacket(QStringLiteral("ok")) << QByteArray("100003006f6b00");
    QTest::newRow("disk removed") << diskStatPacket(false) << QByteArray("0600010003");
    QTest::newRow("aoe fail") << aoeStatPacket(AoeFail) << QByteArray("1100010002");
    // The length counts UTF-8 bytes, not characters: the name has 8 characters, but the Korean one
    // takes three bytes, which makes 10, or 0a.
    QTest::newRow("korean file name") << fileNamePacket(QStringLiteral("/m/\uac00.mp3"))
                                      << QByteArray("01000a002f6d2feab0802e6d7033");
}

void TstSupervisorSim::packets()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, hex);
    QCOMPARE(packet.toHex(), hex);
}

void TstSupervisorSim::stationTitleIsCutWholeAndZeroFilled()
{
    // 1 + 100 three-byte characters: 301 bytes, more than the field holds.
    const QString title = QStringLiteral("a") + QString(100, QChar(0xac00));
    // The payload is a title field of 256 bytes followed by the address; mid(4) below steps over
    // the command and the length.
    const QByteArray p = stationPacket(title, QStringLiteral("http://x/y"));
    const QByteArray data = p.mid(4);
    QCOMPARE(int(quint8(p.at(2)) | (quint8(p.at(3)) << 8)), data.size());
    const QByteArray field = data.left(256);
    const int end = field.indexOf('\0');
    // The letter and 84 Korean characters take 253 bytes. One more character would end at exactly
    // 256 and leave no room for the closing zero, so the cut falls here and not inside a
    // character.
    QCOMPARE(end, 1 + 84 * 3);
    QCOMPARE(QString::fromUtf8(field.left(end)), title.left(85));
    QCOMPARE(field.mid(end), QByteArray(256 - end, '\0'));
    // The address has 10 characters; the 11th byte is its closing zero, which the literal
    // supplies.
    QCOMPARE(data.mid(256), QByteArray("http://x/y", 11));
}

void TstSupervisorSim::answers_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("modes");
    auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("one answer") << QList<QByteArray>{hex("0d00010001")} << QList<int>{1};
    // The first read ends inside the length, so the reader has to keep those three bytes until the
    // rest comes.
    QTest::newRow("split answer") << QList<QByteArray>{hex("0d0001"), hex("0004")} << QList<int>{4};
    // ff00 begins no answer; the reader must find the real start two bytes later.
    QTest::newRow("junk in front") << QList<QByteArray>{hex("ff000d00010006")} << QList<int>{6};
    // The length of 2 covers 61 62. The 00 behind them belongs to neither packet, and the reader
    // must get past it to find 0d00010000.
    QTest::newRow("url packet skipped") << QList<QByteArray>{hex("0c0002006162000d00010000")} << QList<int>{0};
    QTest::newRow("two in one read") << QList<QByteArray>{hex("0d000100020d00010003")} << QList<int>{2, 3};
}

void TstSupervisorSim::answers()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, modes);
    AnswerReader reader;
    QList<int> got;
    for (const QByteArray &c : chunks)
        got += reader.feed(c);
    QCOMPARE(got, modes);
    // Nothing may be left waiting: skipped junk and foreign packets have to leave the buffer as
    // well.
    QCOMPARE(reader.pendingBytes(), 0);
}

void TstSupervisorSim::durations_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("ms");
    QTest::newRow("ms") << "250ms" << 250;
    QTest::newRow("seconds") << "2s" << 2000;
    QTest::newRow("fraction") << "1.5s" << 1500;
    // -1 is the answer for anything that is not a duration, so a bare number is refused and not
    // taken as seconds or ms. "-1s" gives the same -1, not -1000.
    QTest::newRow("no unit") << "3" << -1;
    QTest::newRow("negative") << "-1s" << -1;
    QTest::newRow("word") << "soon" << -1;
}

void TstSupervisorSim::durations()
{
    QFETCH(QString, word);
    QFETCH(int, ms);
    QCOMPARE(parseDuration(word), ms);
}

void TstSupervisorSim::scriptErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown step") << "wait 1s\n\njump 3\n" << "t.steps:3: unknown step \"jump\"";
    QTest::newRow("bad key") << "key select\nkey fly\n" << "t.steps:2: unknown key \"fly\"";
    QTest::newRow("bad mode") << "expect usb\nexpect lobby\n" << "t.steps:2: unknown mode";
    // 0 lies within the range the message gives, but it is refused as well.
    QTest::newRow("turn zero") << "turn 0\n" << "t.steps:1: turn takes -127..127 steps";
    QTest::newRow("open quote") << "say \"hello\n" << "t.steps:1: a quote is not closed";
    QTest::newRow("odd hex") << "raw 050\n" << "t.steps:1: raw takes an even number";
    QTest::newRow("bad meter") << "meter loud\n" << "t.steps:1: meter is \"still\" or \"moving\"";
    QTest::newRow("extra word") << "source usb aoe\n" << "t.steps:1: \"source\" takes 1 word(s)";
}

void TstSupervisorSim::scriptErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const Script s = parseScript(text, QStringLiteral("t.steps"));
    // The table holds just the start of each message, so the wording behind it may change without
    // breaking the test.
    QVERIFY2(s.error.startsWith(error), qPrintable(s.error));
    // One bad line empties the whole script: the valid "wait 1s" in the first row must not
    // survive, so a script never runs half way to its error.
    QVERIFY(s.steps.isEmpty());
}

void TstSupervisorSim::scriptParsesEveryStep()
{
    const Script s = parseScript(QStringLiteral("# tour\n"
                                                "wait 1.5s   # pause\n"
                                                "source radio\n"
                                                "key long-select\n"
                                                "turn -2\n"
                                                "expect dhcp within 4s\n"
                                                "station \"Harbour # FM\" http://h/1\n"
                                                "upgrade message \"50%\"\n"
                                                "raw 05 00 01 00 06\n"
                                                "wait 500ms\n"),
                                 QStringLiteral("t"));
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QCOMPARE(s.steps.size(), 9);
    // 1500 + 500 ms from the two waits. The 4 s of the expect step are a limit and are not added.
    QCOMPARE(s.totalWaitMs(), 2000);
    QCOMPARE(s.steps.at(1).value, int(SrcRadio));
    QCOMPARE(s.steps.at(2).value, int(KeySelect | kLongPress));
    QCOMPARE(s.steps.at(3).value, -2);
    QCOMPARE(s.steps.at(4).value, 7);
    QCOMPARE(s.steps.at(4).timeoutMs, 4000);
    // Inside quotes a # is text; outside, as after the first wait, it starts a comment.
    QCOMPARE(s.steps.at(5).text, QStringLiteral("Harbour # FM"));
    QCOMPARE(s.steps.at(5).line, 7);
    QCOMPARE(s.steps.at(6).text, QStringLiteral("50%"));
    QCOMPARE(s.steps.at(7).bytes.toHex(), QByteArray("0500010006"));
}

void TstSupervisorSim::terminalKeys_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("left arrow") << QByteArray("\x1b[D") << QStringList{"left"};
    QTest::newRow("app-mode arrow") << QByteArray("\x1bOC") << QStringList{"right"};
    // The arrows begin with this same byte, so the decoder can call it "esc" only when no arrow
    // sequence follows it in the bytes it was given.
    QTest::newRow("lone escape") << QByteArray("\x1b") << QStringList{"esc"};
    QTest::newRow("letter and enter") << QByteArray("n\r") << QStringList{"n", "enter"};
    QTest::newRow("two arrows") << QByteArray("\x1b[C\x1b[A") << QStringList{"right", "up"};
    QTest::newRow("backspace") << QByteArray("\x7f") << QStringList{"backspace"};
}

void TstSupervisorSim::terminalKeys()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QCOMPARE(TerminalKeys::decode(bytes), keys);
}

void TstSupervisorSim::envelopeFollowsRms()
{
    // 8 kHz: one envelope step is 800 samples. Loud square wave, then silence.
    QByteArray samples;
    // The samples alternate between 4000 and -4000, so their squares are all equal and the RMS is
    // exactly 4000. Samples are 16 bits, low byte first.
    for (int i = 0; i < 800; ++i) {
        const qint16 v = i % 2 ? 4000 : -4000;
        samples.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    // 1600 zero bytes are 800 samples, one full step of silence.
    samples.append(QByteArray(1600, '\0'));
    const QVector<quint8> env = envelopeOf(samples, 8000);
    QCOMPARE(env.size(), 2);
    // RMS 4000: one segment per significant bit, 4000 >> 5 = 125.
    QCOMPARE(env.at(0), quint8(125));
    QCOMPARE(env.at(1), quint8(0));
}

void TstSupervisorSim::analyseDecodesRealAudio()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    // Makes a 1.5 s tone of 440 Hz at half volume. sox must be installed: execute() returns a
    // negative number when the program cannot be started, and the test then fails here.
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"),
                                                     QStringLiteral("44100"), wav, QStringLiteral("synth"),
                                                     QStringLiteral("1.5"), QStringLiteral("sine"),
                                                     QStringLiteral("440"), QStringLiteral("vol"),
                                                     QStringLiteral("0.5")}),
             0);
    QString why;
    const Track t = analyseTrack(wav, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(t.analysed);
    QVERIFY(qAbs(t.durationMs - 1500) <= 10);
    // 1500 ms in steps of 100 ms.
    QCOMPARE(t.envelope.size(), 15);
    // A half-scale sine has an RMS of about 11600: every segment lit.
    QVERIFY(t.levelAt(700) >= 128);
}

void TstSupervisorSim::analyseFallsBackOnUndecodable()
{
    QTemporaryDir dir;
    const QString bogus = dir.filePath(QStringLiteral("not-audio.mp3"));
    QFile f(bogus);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("this is no audio");
    // Closing writes out what QFile still buffers; before that the analysis could find an empty
    // file.
    f.close();
    QString why;
    const Track t = analyseTrack(bogus, &why);
    QVERIFY(!t.analysed);
    QVERIFY(why.contains(QStringLiteral("sox")));
    // A file that cannot be decoded still gets a length of 30 s and a level above zero, so it can
    // be played like the others; analysed and the reason text tell the difference.
    QCOMPARE(t.durationMs, 30000);
    QVERIFY(t.levelAt(1000) > 0);
}

void TstSupervisorSim::insertDiskAnnouncesThenPlays()
{
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    p.insertDisk();
    // The order is part of the check: the disk is announced first, then its contents and the play
    // mode, and the track's name and time come last.
    QCOMPARE(rec.commands(), (QList<int>{CmdDiskStat, CmdDiskInfo, CmdPlayMode, CmdFileName, CmdTime}));
    QCOMPARE(rec.packets.at(1).toHex(), QByteArray("0a00040003000100"));
    QCOMPARE(rec.packets.at(3).mid(4), QByteArray("/media/usb/a.mp3"));
    QCOMPARE(p.state(), UsbPlayer::Playing);
}

void TstSupervisorSim::timeIsSentOncePerSecond()
{
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    p.insertDisk();
    // Drops the packets of the insertion, whose time packet for 00:00:00 would otherwise be
    // counted below.
    rec.packets.clear();
    // 25 ticks of 100 ms reach 2500 ms and so pass two full seconds, while a level goes out with
    // every tick.
    for (int i = 0; i < 25; ++i)
        p.tick(100);
    QCOMPARE(rec.count(CmdTime), 2);  // 00:00:01 and 00:00:02
    QCOMPARE(rec.count(CmdLevel), 25);
    p.playPause();
    rec.packets.clear();
    p.tick(2000);
    QVERIFY(rec.packets.isEmpty());  // paused: nothing moves
}

void TstSupervisorSim::trackEnd_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("endIndex");
    QTest::addColumn<int>("endState");
    // The first number is the range: 0 is one track, 1 all, 2 the folder. The three tracks lie in
    // the same folder, so folder and all move on alike here.
    QTest::newRow("all, repeat: wraps") << 1 << true << 2 << 0 << int(UsbPlayer::Playing);
    QTest::newRow("all, repeat: next") << 1 << true << 0 << 1 << int(UsbPlayer::Playing);
    QTest::newRow("all, no repeat: stops at the end") << 1 << false << 2 << 2 << int(UsbPlayer::Stopped);
    QTest::newRow("folder, no repeat: next") << 2 << false << 1 << 2 << int(UsbPlayer::Playing);
    QTest::newRow("one, repeat: again") << 0 << true << 1 << 1 << int(UsbPlayer::Playing);
    QTest::newRow("one, no repeat: stops") << 0 << false << 0 << 0 << int(UsbPlayer::Stopped);
}

void TstSupervisorSim::trackEnd()
{
    QFETCH(int, range);
    QFETCH(bool, repeat);
    QFETCH(int, startIndex);
    QFETCH(int, endIndex);
    QFETCH(int, endState);
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    p.insertDisk();
    // Shuffle is off, or next() would not lead to a predictable index.
    p.setMode({range, repeat, false});
    // A skip by hand moves on even when the range is one track: the row "one, repeat" needs it to
    // get to index 1.
    for (int i = 0; i < startIndex; ++i)
        p.next();
    QCOMPARE(p.index(), startIndex);
    // Exactly the length of a track, so the end must already count when the position equals the
    // duration.
    p.tick(5000);
    QCOMPARE(p.index(), endIndex);
    QCOMPARE(int(p.state()), endState);
}

void TstSupervisorSim::diskRemovalStopsThePlayer()
{
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    p.insertDisk();
    p.next();
    rec.packets.clear();
    p.removeDisk();
    QCOMPARE(rec.packets, (QList<QByteArray>{QByteArray::fromHex("0600010003")}));
    p.tick(3000);
    // Three seconds of ticks add neither time nor level packets; the count is still that of the
    // removal alone.
    QCOMPARE(rec.packets.size(), 1);
    p.insertDisk();
    // mid(1) leaves out the removal packet, which is still in the list.
    QCOMPARE(rec.commands().mid(1), (QList<int>{CmdDiskStat, CmdDiskInfo, CmdPlayMode, CmdFileName, CmdTime}));
    // The player remembers its track across the removal: it resumes at index 1, not at the first
    // track.
    QCOMPARE(p.index(), 1);
    QCOMPARE(p.state(), UsbPlayer::Playing);
}

void TstSupervisorSim::modeKeyCyclesRepeatModes()
{
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    QStringList seen;
    // There are four modes, so the fifth press must bring back the first result. No disk is
    // inserted: the mode can be changed without one.
    for (int i = 0; i < 5; ++i) {
        p.cycleRange();
        seen.append(p.mode().describe());
    }
    QCOMPARE(seen, (QStringList{"repeat one", "repeat folder", "all", "repeat all", "repeat one"}));
    // Each press: the key for the panel's trace, then the new mode.
    QCOMPARE(rec.commands().mid(0, 2), (QList<int>{CmdKey, CmdPlayMode}));
}

void TstSupervisorSim::prevRestartsAfterThreeSeconds()
{
    Recorder rec;
    UsbPlayer p(threeTracks(), rec.sink());
    p.insertDisk();
    p.next();
    p.tick(1000);
    // At 1000 ms the track has hardly begun, so prev() goes from track 1 to track 0.
    p.prev();
    QCOMPARE(p.index(), 0);
    p.tick(3500);
    // At 3500 ms the same call keeps the track and sets its position to 0. That puts the next
    // prev() under three seconds again, so it leaves the track.
    p.prev();
    QCOMPARE(p.index(), 0);
    QCOMPARE(p.positionMs(), 0);
    p.prev();
    QCOMPARE(p.index(), 2);  // wraps backwards
}

void TstSupervisorSim::shuffleNeverRepeatsTheTrack()
{
    // Fixed seeds make a failure repeatable, and several of them keep one lucky sequence from
    // passing the test.
    for (quint32 seed : {1u, 7u, 12345u}) {
        Recorder rec;
        UsbPlayer p(threeTracks(), rec.sink(), seed);
        p.insertDisk();
        p.toggleShuffle();
        QVERIFY(p.mode().shuffle);
        QSet<int> visited;
        for (int i = 0; i < 30; ++i) {
            const int before = p.index();
            p.next();
            QVERIFY(p.index() != before);
            QVERIFY(p.index() >= 0 && p.index() < 3);
            visited.insert(p.index());
        }
        // Never repeating would also hold for a player that swaps between two tracks, so all three
        // must have been visited.
        QCOMPARE(visited.size(), 3);
    }
}

void TstSupervisorSim::followerReportsOnlyNewWholeLines()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("radio.log")));
    // Unbuffered, so that each write reaches the file at once and the follower can see the half
    // line.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    f.write("http://old/stream\n");
    // Created after the first line was written, which makes that line old; it must not be
    // reported.
    LineFollower follower(f.fileName());
    QSignalSpy lines(&follower, &LineFollower::line);
    f.write("http://new/");
    kestra::waitPastTimers(400);  // the follower has polled since
    QCOMPARE(lines.size(), 0);    // half a line waits for its end
    f.write("stream\nstop\n");
    QTRY_COMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("http://new/stream"));
    QCOMPARE(lines.at(1).at(0).toString(), QStringLiteral("stop"));
}

void TstSupervisorSim::usbSourceSendsDeviceThenPlayer()
{
    FakePanel panel;
    Supervisor::Options o;
    o.port = panel.port();
    o.tracks = threeTracks();
    o.pollMs = 0;
    Supervisor sup(o);
    // The spy is set up before start(), so the signal cannot be missed. Waiting on it runs the
    // event loop that the panel also needs to accept the connection.
    QSignalSpy up(&sup, &Supervisor::linkUp);
    sup.start();
    QVERIFY(up.wait(3000));
    sup.selectSource(SrcUsbFront);
    QTRY_VERIFY(panel.received.contains(QByteArray("/media/usb/a.mp3")));
    // TCP keeps the order, so once the file name has arrived the packets sent before it are in
    // received too. The device packet and the disk status must be its very first bytes, with no
    // mode request ahead of them.
    QVERIFY(panel.received.startsWith(QByteArray::fromHex("0700010001" "0600010001")));
}

void TstSupervisorSim::followsThePanelsMenuPick()
{
    FakePanel panel;
    Supervisor::Options o;
    o.port = panel.port();
    o.pollMs = 0;
    Supervisor sup(o);
    QSignalSpy up(&sup, &Supervisor::linkUp);
    sup.start();
    QVERIFY(up.wait(3000));
    sup.selectSource(SrcUsbFront);
    panel.answer = 2;  // the user picked network audio in the panel's menu
    sup.requestMode();
    QTRY_COMPARE(sup.source(), int(SrcAoe));
    // The panel's mode 2 and the device byte 10 number the same source differently. Following the
    // menu pick means sending the device packet and then the network audio status, just as if the
    // source had been chosen here.
    QTRY_VERIFY(panel.received.contains(QByteArray::fromHex("0700010010" "1100010001")));
}

void TstSupervisorSim::staleAnswerIsNotFollowed()
{
    FakePanel panel;
    Supervisor::Options o;
    o.port = panel.port();
    o.pollMs = 0;
    Supervisor sup(o);
    QSignalSpy up(&sup, &Supervisor::linkUp);
    sup.start();
    QVERIFY(up.wait(3000));
    sup.selectSource(SrcRadio);
    panel.answer = 1;
    QSignalSpy answered(&sup, &Supervisor::modeAnswered);
    // The request and the key press follow each other without an event loop between them, so the
    // answer cannot come in before the key.
    sup.requestMode();
    sup.press(KeyEsc);  // an action after the request: its answer is out of date
    QVERIFY(answered.wait(3000));
    // The answer is still reported, but the source stays radio: being out of date stops the
    // switch, not the signal.
    QCOMPARE(answered.first().at(0).toInt(), 1);
    QCOMPARE(sup.source(), int(SrcRadio));
}

void TstSupervisorSim::expectReportsMissesAndGoesOn()
{
    FakePanel panel;
    panel.answer = 1;
    Supervisor::Options o;
    o.port = panel.port();
    o.pollMs = 0;
    Supervisor sup(o);
    const Script s = parseScript(QStringLiteral("expect menu within 300ms\n"
                                                "key stop\n"
                                                "expect usb within 2s\n"),
                                 QStringLiteral("t"));
    QVERIFY(s.error.isEmpty());
    ScriptRunner runner(&sup, s, 1.0, false, 3000);
    QSignalSpy done(&runner, &ScriptRunner::finished);
    QSignalSpy said(&runner, &ScriptRunner::say);
    sup.start();
    runner.start();
    // The two limits add up to 2.3 s, so 5 s leaves room for connecting.
    QVERIFY(done.wait(5000));
    // One missed expectation makes the whole run count as failed, although the script went on to
    // its end.
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(runner.expectationsMet(), 1);
    QCOMPARE(runner.expectationsMissed(), 1);
    QCOMPARE(runner.reachedModes(), QSet<int>{1});
    // The step after the miss still ran.
    QVERIFY(panel.received.contains(QByteArray::fromHex("0500010001")));
    bool reported = false;
    // The runner says other things as well, so it is enough that one message holds the text.
    for (const QList<QVariant> &args : said)
        reported |= args.at(0).toString().contains(QStringLiteral("line 1: MISSED: expected menu, panel answered usb"));
    QVERIFY(reported);
}

void TstSupervisorSim::stillMeterSendsNoLevels()
{
    FakePanel panel;
    Supervisor::Options o;
    o.port = panel.port();
    o.pollMs = 0;
    Supervisor sup(o);
    QSignalSpy up(&sup, &Supervisor::linkUp);
    sup.start();
    QVERIFY(up.wait(3000));
    const Script s = parseScript(QStringLiteral("source aoe\nmeter still\n"), QStringLiteral("t"));
    QVERIFY(s.error.isEmpty());
    ScriptRunner runner(&sup, s, 1.0, false, 3000);
    QSignalSpy done(&runner, &ScriptRunner::finished);
    runner.start();
    QVERIFY(done.wait(3000));
    // Command 4 with length 1, without the payload, so that a level of any value is found.
    const QByteArray levelHead = QByteArray::fromHex("04000100");
    kestra::waitPastTimers(500);  // ticks of 100 ms
    // received is not cleared after the script, so this also covers the time between its two
    // steps.
    QVERIFY(!panel.received.contains(levelHead));
    // The counter-check: with the meter on, the same search succeeds, so the silence before was
    // not a dead link.
    sup.setAmbientMeter(true);
    QTRY_VERIFY(panel.received.contains(levelHead));
}

// Starts a QCoreApplication, which gives sockets and timers an event loop without needing a
// display. The .moc include behind it is required because classes with Q_OBJECT are declared in a
// .cpp file.
QTEST_GUILESS_MAIN(TstSupervisorSim)
#include "tst_supervisor_sim.moc"
