/*
 * Drives a complete MainWindow over a local TCP connection, the way a supervisor would. Each test
 * writes radio.xml first, then builds the window, connects m_socket to the window's server and
 * sends packets as hex strings through send(). The window and the socket share one thread, so
 * packets are handled only while the event loop runs, which the QTRY_COMPARE waits take care of.
 * Results are read from the window's mode, the radio screen's tickers, the stored file and the
 * reply bytes.
 */
#include "debug.h"
#include "irform.h"
#include "mainwindow.h"
#include "screenfixture.h"
#include "tcp_server.h"
#include "ticker.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

// The station list end to end: packets from a supervisor socket move the
// panel to the radio, through the list, and back with the new station.
class tst_Supervisor : public QObject
{
    Q_OBJECT

private slots:
    void init() { debugLevel = DBG_WARN; }
    void pickStationThroughTheList();
    void longStationNameKeepsThePanelAnswering();

private:
    void send(const char *hex);
    std::unique_ptr<QTcpSocket> m_socket;
};

void tst_Supervisor::send(const char *hex)
{
    // Only pushes the bytes out to the system. The window reacts later, so a caller has to wait
    // for the effect before checking it.
    m_socket->write(QByteArray::fromHex(hex));
    QVERIFY(m_socket->waitForBytesWritten(2000));
}

void tst_Supervisor::pickStationThroughTheList()
{
    UnitRoot root;
    root.write(QStringLiteral("/opt/kestra/conf/radio.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>0</category>\n"
               "    <channels>1</channels>\n    <url>http://p2.example</url>\n    <name>Preset Two</name>\n"
               "    <enable>yes</enable>\n    <prefix>kr</prefix>\n</config>\n");
    QByteArray presets = "<config><channels>";
    for (const char *n : {"One", "Two", "Three", "Four", "Five"})
        presets +=
            QByteArray("<entry><title>Preset ") + n + "</title><url>http://p.example/" + n + "</url></entry>";
    root.write(QStringLiteral("/opt/kestra/conf/prefix_channels_kr.xml"), presets + "</channels></config>");
    root.write(QStringLiteral("/opt/kestra/conf/user_channels.xml"),
               "<config><channels>"
               "<entry><title>Mine A</title><url>http://u.example/a</url></entry>"
               "<entry><title>Mine B</title><url>http://u.example/b</url></entry>"
               "</channels></config>");
    // Port 0 lets the system choose a free port, so runs cannot collide on a fixed one. It is set
    // before the window is built, and the real number is then asked from the server.
    qputenv("FRONTVIEW_PORT", "0");

    MainWindow window;
    window.show();
    const quint16 port = window.linkServer()->serverPort();
    QVERIFY(port != 0);
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    // The system completes the connection for a listening server, so this succeeds before the
    // window's event loop has accepted it.
    QVERIFY(m_socket->waitForConnected(2000));

    auto *radio = window.findChild<IRForm *>(QStringLiteral("wg_IR"));
    QVERIFY(radio);

    send("0700010008"); // device: internet radio
    QTRY_COMPARE(window.mode(), 4);
    QCOMPARE(radio->titleTicker()->text(), QStringLiteral("Preset Two"));

    send("0500010006"); // select opens the list on the stored station
    // The encoder steps must not be sent before the list is open, since they are meant to move its
    // cursor.
    QTRY_COMPARE(window.mode(), 3);
    send("0b00010005"); // five encoder steps right: row 1 -> row 6
    // No wait is needed between these two packets, because TCP delivers them in order. Row 6 less
    // the 5 presets is user channel 1, Mine B.
    send("0500010006"); // select
    QTRY_COMPARE(window.mode(), 4);

    QCOMPARE(radio->titleTicker()->text(), QStringLiteral("Mine B"));
    QCOMPARE(radio->urlTicker()->text(), QStringLiteral("http://u.example/b"));
    const QByteArray stored = root.read(QStringLiteral("/opt/kestra/conf/radio.xml"));
    QVERIFY2(stored.contains("<category>1</category>\n    <channels>1</channels>\n"
                             "    <url>http://u.example/b</url>\n    <name>Mine B</name>\n"
                             "    <enable>yes</enable>\n    <prefix>kr</prefix>"),
             stored.constData());
    // The socket is a member and would outlive the local window, so it is closed here while the
    // window still exists.
    m_socket.reset();
}

// A station name of thousands of characters in radio.xml: the radio screen
// pages it without holding the panel, which answers the next mode request
// at once.
void tst_Supervisor::longStationNameKeepsThePanelAnswering()
{
    UnitRoot root;
    QByteArray name;
    // Each round adds the length so far, so the pieces differ from one another. The loop ends at
    // 4000 bytes or just above.
    while (name.size() < 4000)
        name += "Station with a name that never ends " + QByteArray::number(name.size()) + " ";
    name += "at last";
    root.write(QStringLiteral("/opt/kestra/conf/radio.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>0</category>\n"
               "    <channels>1</channels>\n    <url>http://p2.example</url>\n    <name>" +
                   name + "</name>\n    <enable>yes</enable>\n    <prefix>kr</prefix>\n</config>\n");
    qputenv("FRONTVIEW_PORT", "0");

    MainWindow window;
    window.show();
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(QHostAddress::LocalHost, window.linkServer()->serverPort());
    QVERIFY(m_socket->waitForConnected(2000));
    auto *radio = window.findChild<IRForm *>(QStringLiteral("wg_IR"));
    QVERIFY(radio);

    QElapsedTimer clock;
    // Started before the first packet, so the time covers showing the long name as well as
    // answering the request.
    clock.start();
    send("0700010008"); // device: internet radio
    QTRY_COMPARE(window.mode(), 4);
    send("0d00010008"); // mode request
    // Waits for exactly five bytes, so the switch to the radio must not have sent anything of its
    // own.
    QTRY_COMPARE(m_socket->bytesAvailable(), qint64(5));
    const qint64 elapsed = clock.elapsed();
    // The reply repeats the first four bytes of the request and ends in 04, matching mode 4.
    QCOMPARE(m_socket->readAll(), QByteArray::fromHex("0d00010004"));
    QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(elapsed)));
    QCOMPARE(radio->titleTicker()->text(), QString::fromUtf8(name));
    QVERIFY(radio->titleTicker()->pages().size() > 50);
    m_socket.reset();
}

QTEST_MAIN(tst_Supervisor)
#include "tst_supervisor.moc"
