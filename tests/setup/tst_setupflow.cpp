// The DHCP change as the supervisor drives it: menu, setup screen, choice,
// file, network restart and reload, all through the real link.
#include "setupfixture.h"
#include "timerwait.h"

#include "debug.h"
#include "mainwindow.h"
#include "pictureflow.h"
#include "setupform.h"
#include "tcp_server.h"
#include "timescale.h"

#include <QLabel>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// The bytes are a type, a zero, a two-byte length with the low byte first, then the payload. Long
// and short select differ in the top bit of the payload, 0x86 against 0x06.
const QByteArray kLongSelect = QByteArray::fromHex("0500010086");
const QByteArray kSelect = QByteArray::fromHex("0500010006");
const QByteArray kEscape = QByteArray::fromHex("0500010007");
// A burst moves the carousel at most two entries beyond its centre.
const QByteArray kEncRight2 = QByteArray::fromHex("0b00010002");
// 0xff is minus one as a signed byte, so this is one step left.
const QByteArray kEncLeft1 = QByteArray::fromHex("0b000100ff");
const QByteArray kModeRequest = QByteArray::fromHex("0d00010008");

// Already in the layout the settings writer uses, so after the change the file may differ in the
// dhcp text and nowhere else.
const QByteArray kStaticNo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
                             "    <hwaddr>00:11:22:33:44:55</hwaddr>\n    <hostname>lobby</hostname>\n"
                             "    <dhcp>no</dhcp>\n    <ip>192.168.10.20</ip>\n"
                             "    <netmask>255.255.255.0</netmask>\n    <gateway>192.168.10.1</gateway>\n"
                             "    <dns1>192.168.10.2</dns1>\n    <dns2>192.168.10.3</dns2>\n</config>\n";

// Records each run and the settings file as the script found it.
const QByteArray kNetworkScript = "#!/bin/sh\n"
                                  "printf '%s\\n' \"$*\" >> \"$0.runs\"\n"
                                  "cat \"$UNIT_ROOT/opt/kestra/conf/network.xml\" > \"$0.seen\"\n";
// The path inside the unit root. The script adds .runs and .seen to its own path, so the test
// reads both back as kScript plus the ending.
const QString kScript = QStringLiteral("/etc/rc.d/init.d/network");

} // namespace

class tst_SetupFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { debugLevel = DBG_ERROR; }
    void dhcpChangeThroughTheLink();

private:
    void send(const QByteArray &packet);
    QByteArray modeAnswer();

    QTcpSocket supervisor;
};

// Sends one packet, then runs the event loop so that the window, living in this same thread, can
// act on it. A failed check leaves this helper only; the test carries on with the failure
// recorded.
void tst_SetupFlow::send(const QByteArray &packet)
{
    QCOMPARE(supervisor.write(packet), qint64(packet.size()));
    QVERIFY(supervisor.waitForBytesWritten(2000));
    QTest::qWait(20); // let the window take the batch
}

// Old input is dropped first, so that what comes back answers this request. Five bytes are the
// four-byte header and the mode. A timeout gives a text that fails the caller's comparison,
// because the QtTest check macros cannot be used in a function that returns a value.
QByteArray tst_SetupFlow::modeAnswer()
{
    supervisor.readAll();
    supervisor.write(kModeRequest);
    supervisor.waitForBytesWritten(2000);
    if (!QTest::qWaitFor([this] { return supervisor.bytesAvailable() >= 5; }, kestra::ScaledMs(2000)))
        return "no answer";
    return supervisor.readAll();
}

void tst_SetupFlow::dhcpChangeThroughTheLink()
{
    // Declared before the window, so the window is destroyed first and the unit root outlives it.
    FakeUnit unit;
    QVERIFY(unit.isValid());
    // Port 0 lets the system pick a free port. It has to be set before the window is built, and
    // the real number is read back from the server below.
    qputenv("FRONTVIEW_PORT", "0");
    unit.writeNetworkXml(kStaticNo);
    unit.write("/etc/resolv.conf", "nameserver 10.1.0.53\n");
    // The gateway is taken from the last line of this output, so with a single route it is
    // 10.1.0.254.
    unit.setRouteOutput("0.0.0.0         10.1.0.254      0.0.0.0         UG    0      0        0 eth0\n");
    unit.writeScript(kScript, kNetworkScript);

    MainWindow window;
    window.show();
    const quint16 port = window.linkServer()->serverPort();
    QVERIFY(port != 0);
    supervisor.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(supervisor.waitForConnected(2000));
    QTest::qWait(50);

    SetupForm *setup = window.findChild<SetupForm *>(QStringLiteral("wg_Setting"));
    QVERIFY(setup);
    auto label = [setup](const char *name) { return setup->findChild<QLabel *>(QLatin1String(name)); };

    send(kLongSelect);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010000"));
    PictureFlow *carousel = window.findChild<PictureFlow *>();
    QVERIFY(carousel);
    // The menu starts at index 0, and 0 + 2 + 2 gives index 4.
    for (int burst = 0; burst < 2; ++burst) { // to the setup entry, the fifth
        send(kEncRight2);
        // A burst during the move would count from the slide reached so far.
        QTRY_VERIFY_WITH_TIMEOUT(!carousel->isAnimating(), kestra::ScaledMs(2000));
    }
    send(kSelect);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010006"));
    QVERIFY(setup->isVisible());
    QCOMPARE(label("lb_IPAddr")->text(), QString("192.168.10.20"));

    send(kSelect);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010007"));
    QVERIFY(label("lb_dhcp_no")->isVisible());
    send(kEncLeft1);
    QVERIFY(label("lb_dhcp_yes")->isVisible());
    send(kSelect);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010006"));

    QTRY_COMPARE_WITH_TIMEOUT(unit.read(kScript + ".runs"), QByteArray("restart\n"), kestra::ScaledMs(3000));
    QByteArray expected = kStaticNo;
    expected.replace("<dhcp>no</dhcp>", "<dhcp>yes</dhcp>");
    QCOMPARE(unit.networkXmlBytes(), expected);
    QCOMPARE(unit.read(kScript + ".seen"), expected); // complete before the restart

    // Reloaded: overlay gone, live values shown, keys attached once again.
    QTRY_VERIFY_WITH_TIMEOUT(!label("lbl_background_alpha")->isVisible(), kestra::ScaledMs(2000));
    QVERIFY(!label("lbLoading")->isVisible());
    QCOMPARE(label("lb_IPAddr")->text(), QString("127.0.0.1"));
    QCOMPARE(label("lb_gateway")->text(), QString("10.1.0.254"));
    // Select both opens and closes the choice, so keys attached twice would do both on one press
    // and the answer would be 6, not 7.
    send(kSelect);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010007"));
    QVERIFY(setup->isChoiceOpen());
    send(kEscape);
    QCOMPARE(modeAnswer(), QByteArray::fromHex("0d00010006"));
    kestra::waitPastTimers(200); // past the delay a second restart would come after
    QCOMPARE(unit.read(kScript + ".runs"), QByteArray("restart\n"));
    QCOMPARE(unit.networkXmlBytes(), expected);
    supervisor.disconnectFromHost();
}

QTEST_MAIN(tst_SetupFlow)
#include "tst_setupflow.moc"
