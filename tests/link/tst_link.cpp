#include "debug.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "paparser.h"
#include "signalrecorder.h"
#include "tcp_server.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The receive queue and the TCP link, driven through the main window that owns them.
class tst_Link : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cutting_data();
    void cutting();
    void junkBeforePacket();
    void modeRequestRoundTrip();
    void sendMessage_data();
    void sendMessage();
    void newClientReplacesOld();
    void writeWithoutClient();

private:
    static QByteArray answer(QTcpSocket &client);
    QTemporaryDir root;
};

void tst_Link::initTestCase()
{
    QVERIFY(root.isValid());
    qputenv("UNIT_ROOT", root.path().toUtf8());
    qputenv("FRONTVIEW_PORT", "0");
    debugLevel = 0;
}

void tst_Link::cutting_data()
{
    QTest::addColumn<QList<QByteArray>>("batches");
    QTest::addColumn<QStringList>("signalsRaised");
    QTest::addColumn<int>("sizeErrors");
    QTest::addColumn<QString>("detail");

    using L = QList<QByteArray>;
    auto hex = [](const char *h) { return QByteArray::fromHex(h); };

    QTest::newRow("whole packet") << L{hex("0500010001")} << QStringList{"sgKEY_STOP"} << 0 << "";
    QTest::newRow("two in one batch") << L{hex("05000100010500010002")}
                                      << QStringList{"sgKEY_STOP", "sgKEY_PLAY_PAUSE"} << 0 << "";
    QTest::newRow("header waits for data") << L{hex("05000100"), hex("06")} << QStringList{"sgKEY_SELECT"} << 0 << "";
    QTest::newRow("split in three") << L{hex("01"), hex("0003"), hex("00616263")}
                                    << QStringList{"sgFileName(abc)", "sgKEY_PLAY"} << 0 << "";
    QTest::newRow("stray byte") << L{hex("ff0500010006")} << QStringList{"sgKEY_SELECT"} << 0 << "";
    // Header plus part of its data: the packet is lost, one byte at a time.
    QTest::newRow("partial data is dropped") << L{hex("0700ff000102"), hex("ffffffff")} << QStringList{} << 1
                                             << "Pkt queue size [ 6 ] ,, need DataLen [ 255 ]";
    QTest::newRow("length zero") << L{hex("050000000500010006")} << QStringList{"sgKEY_SELECT"} << 1
                                 << "Pkt queue size [ 9 ] ,, need DataLen [ 0 ]";
    QTest::newRow("unknown commands") << L{hex("0000ffff1200ffff1300ffff0500010007")} << QStringList{"sgKEY_ESC"}
                                      << 0 << "";
    QTest::newRow("9 and 12 consumed whole") << L{hex("09000200aabb0c0002000500010001")} << QStringList{} << 0 << "";
    QTest::newRow("empty batch") << L{QByteArray()} << QStringList{} << 0 << "";
}

void tst_Link::cutting()
{
    QFETCH(QList<QByteArray>, batches);
    QFETCH(QStringList, signalsRaised);
    QFETCH(int, sizeErrors);
    QFETCH(QString, detail);

    LogCapture capture;
    MainWindow w;
    SignalRecorder recorder(w.packetParser());
    QSignalSpy stacked(&w, SIGNAL(sgBuffStacked()));
    for (const QByteArray &b : batches)
        w.stackBuff(b);

    QCOMPARE(recorder.take(), signalsRaised);
    QCOMPARE(LogCapture::lines().filter(QStringLiteral("] size error")).size(), sizeErrors);
    if (sizeErrors) {
        QVERIFY(capture.contains(detail));
        QVERIFY(capture.contains(QStringLiteral("Pkt : ")));
    }
    if (batches.size() == 1 && batches.first().isEmpty())
        QCOMPARE(stacked.count(), 0);
}

// A megabyte of junk must neither exhaust the stack nor take long, and the
// packet behind it is still found.
void tst_Link::junkBeforePacket()
{
    MainWindow w;
    debugLevel = 5;
    SignalRecorder recorder(w.packetParser());
    QByteArray junk(1 << 20, '\0');
    QRandomGenerator gen(1234);
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(0x80 | gen.bounded(0x80)); // never a valid command byte pair
    QElapsedTimer t;
    t.start();
    w.stackBuff(junk + QByteArray::fromHex("0500010086"));
    debugLevel = 0;
    QCOMPARE(recorder.take(), QStringList{"sgKEY_LONG_SELECT"});
    QVERIFY2(t.elapsed() < 5000, "cutting junk took too long");
}

// What the panel answers, once 5 bytes (a mode answer) are in or 5 s are
// over; the panel runs in this thread, so the wait keeps its events going.
QByteArray tst_Link::answer(QTcpSocket &client)
{
    QByteArray got;
    if (!QTest::qWaitFor([&] { return (got += client.readAll()).size() >= 5; }, 5000))
        qWarning("no mode answer within 5 s");
    return got;
}

void tst_Link::modeRequestRoundTrip()
{
    MainWindow w;
    const quint16 port = w.linkServer()->serverPort();
    QVERIFY(port != 0);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY(w.findChildren<QTcpSocket *>().size() >= 2); // accepted

    // Before any screen has been entered the answer is 0.
    const QByteArray request = QByteArray::fromHex("0d00010008");
    client.write(request);
    client.flush();
    QCOMPARE(answer(client), QByteArray::fromHex("0d00010000"));

    // Any other request byte gets no answer: a request with byte 7, then the
    // front USB device (mode 1), then a proper request, whose answer must be
    // the first thing to come back.
    client.write(QByteArray::fromHex("0d00010007") + QByteArray::fromHex("0700010001"));
    client.flush();
    // The state change is taken after the batch that caused it.
    QTRY_COMPARE(w.mode(), 1);
    client.write(request);
    client.flush();
    QCOMPARE(answer(client), QByteArray::fromHex("0d00010001"));
}

void tst_Link::sendMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("ab") << "ab" << QByteArray::fromHex("0c0002006162" "00");
    QTest::newRow("empty") << "" << QByteArray::fromHex("0c00000000");
    QTest::newRow("utf8 length counts bytes") << QString::fromUtf8("\xc3\xa9") << QByteArray::fromHex("0c000200c3a900");
}

void tst_Link::sendMessage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    MainWindow w;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, w.linkServer()->serverPort());
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY(w.findChildren<QTcpSocket *>().size() >= 2);

    w.linkServer()->send_message(text);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= wire.size(), 5000);
    QCOMPARE(got, wire);
}

void tst_Link::newClientReplacesOld()
{
    MainWindow w;
    SignalRecorder recorder(w.packetParser());
    const quint16 port = w.linkServer()->serverPort();

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(first.waitForConnected(3000));
    QTRY_VERIFY(w.findChildren<QTcpSocket *>().size() == 2);

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(second.waitForConnected(3000));
    // The old connection is closed by the panel.
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QAbstractSocket::UnconnectedState, 5000);

    QSignalSpy stop(w.packetParser(), SIGNAL(sgKEY_STOP()));
    first.write(QByteArray::fromHex("0500010002")); // old connection: never read
    second.write(QByteArray::fromHex("0500010001"));
    second.flush();
    QTRY_COMPARE(stop.count(), 1);
    QCOMPARE(recorder.take(), QStringList{"sgKEY_STOP"});
}

// Answers with no client go nowhere: nothing crashes, and a client that
// connects later gets only the answers to its own requests, not what was
// written before it came.
void tst_Link::writeWithoutClient()
{
    MainWindow w;
    w.ResponseCurrentMode();
    w.linkServer()->send_message(QStringLiteral("x"));
    const QList<QTcpSocket *> sockets = w.linkServer()->findChildren<QTcpSocket *>();
    QCOMPARE(sockets.size(), 1); // the stand-in for a client, never connected
    QCOMPARE(sockets.first()->bytesToWrite(), qint64(0));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, w.linkServer()->serverPort());
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY(w.findChildren<QTcpSocket *>().size() >= 2);
    client.write(QByteArray::fromHex("0d00010008"));
    client.flush();
    QCOMPARE(answer(client), QByteArray::fromHex("0d00010000"));
}

QTEST_MAIN(tst_Link)
#include "tst_link.moc"
