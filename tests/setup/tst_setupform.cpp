/*
 * Checks the setup form on its own, with no main window, against a temporary unit root that stands
 * in for the device's files and its route program. A typical test writes the settings file, builds
 * a form, which reads that file at once, and then calls the form's slots directly in place of key
 * presses. Results are read from the label texts, the hidden state of overlay and pictures, the
 * emitted signals and the exact bytes left on disk. Files have to be in place before the form is
 * built or XMLParse() is called, since those are the moments they are read. The restart request
 * comes from a timer, so tests that expect it, or expect its absence, must let the event loop run.
 */
#include "setupfixture.h"
#include "timerwait.h"

#include "debug.h"
#include "setupform.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// A settings file as a person would write it (not in the writer's layout),
// so any rewrite shows in its bytes.
QByteArray handWritten(const char *dhcp)
{
    // Two-space indent and no encoding attribute set this apart from writerLayout(). The dhcp text
    // goes in unchanged, so a caller can pass white space around it, such as " yes\n".
    return QByteArray("<?xml version=\"1.0\"?>\n<config>\n"
                      "  <hwaddr>00:11:22:33:44:55</hwaddr>\n  <hostname>lobby</hostname>\n"
                      "  <dhcp>")
           + dhcp
           + "</dhcp>\n  <ip>192.168.10.20</ip>\n  <netmask>255.255.255.0</netmask>\n"
             "  <gateway>192.168.10.1</gateway>\n  <dns1>192.168.10.2</dns1>\n"
             "  <dns2>192.168.10.3</dns2>\n</config>\n";
}

// The writer's own layout: declaration, four-space indent, final line end.
QByteArray writerLayout(const char *dhcp)
{
    // Holds the same values as handWritten(). Saving a change from handWritten("no") to DHCP must
    // therefore give exactly writerLayout("yes").
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
                      "    <hwaddr>00:11:22:33:44:55</hwaddr>\n    <hostname>lobby</hostname>\n"
                      "    <dhcp>")
           + dhcp
           + "</dhcp>\n    <ip>192.168.10.20</ip>\n    <netmask>255.255.255.0</netmask>\n"
             "    <gateway>192.168.10.1</gateway>\n    <dns1>192.168.10.2</dns1>\n"
             "    <dns2>192.168.10.3</dns2>\n</config>\n";
}

const QByteArray kRouteTable = "Kernel IP routing table\n"
                               "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
                               "0.0.0.0         10.1.0.254      0.0.0.0         UG    0      0        0 eth0\n"
                               "10.1.0.0        0.0.0.0         255.255.0.0     U     0      0        0 eth0\n";

// A name that matches no label aborts the run, so a misspelt name cannot pass for an empty value.
QString text(const SetupForm &form, const char *label)
{
    const QLabel *found = form.findChild<QLabel *>(QLatin1String(label));
    if (!found)
        qFatal("no label %s", label);
    return found->text();
}

// Uses isHidden(), the label's own flag. The form is not shown in these tests, so isVisible()
// would be false for every label.
bool shown(const SetupForm &form, const char *label)
{
    return !form.findChild<QLabel *>(QLatin1String(label))->isHidden();
}

// The seven value labels in screen order.
QStringList values(const SetupForm &form)
{
    // The expected lists in staticValues_data() follow this order: index 0 is the hardware
    // address, 2 the IP address, 6 the second name server.
    QStringList all;
    for (const char *name : {"lb_MacAddr", "lb_dhcp", "lb_IPAddr", "lb_netmask", "lb_gateway",
                             "lb_dns1", "lb_dns2"})
        all << text(form, name);
    return all;
}

} // namespace

class tst_SetupForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { debugLevel = DBG_INFO; }
    // init() and cleanup() run around every data row, so each row starts with a fresh unit root
    // and nothing written by one row reaches the next.
    void init() { unit.reset(new FakeUnit); QVERIFY(unit->isValid()); }
    void cleanup() { unit.reset(); }

    void staticValues_data();
    void staticValues();
    void emptyValueKeepsPrevious();
    void missingNetworkXml();
    void dhcpMode_data();
    void dhcpMode();
    void dhcpValueIsExact_data();
    void dhcpValueIsExact();
    void choice_data();
    void choice();
    void fileCompleteBeforeRestart();
    void dhcpOffWritesStaticValuesBack();
    void dhcpModeKeepsFileStaticValues();
    void writeReplacesFileWhole();
    void failedWriteStartsNoRestart();
    void refreshAndPageSlots();
    void version_data();
    void version();

private:
    // Holds a unit between init() and cleanup() and is null outside them.
    std::unique_ptr<FakeUnit> unit;
};

// Each row gives a settings file and the seven label texts it must produce in a newly built form.
// An empty text means that no value was found, as a new form has no earlier one to keep.
void tst_SetupForm::staticValues_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("expected");

    const QStringList all = {"00:11:22:33:44:55", "no", "192.168.10.20", "255.255.255.0",
                             "192.168.10.1", "192.168.10.2", "192.168.10.3"};
    // The second name server is the last entry, so clearing it gives the expected list for an
    // empty dns2 element.
    QStringList noDns2 = all;
    noDns2.last().clear();

    QTest::newRow("flat") << handWritten("no") << all;
    QTest::newRow("empty dns2")
        << handWritten("no").replace("<dns2>192.168.10.3</dns2>", "<dns2></dns2>") << noDns2;
    // An entry element around the values changes nothing, as long as they all come before its end
    // tag.
    QTest::newRow("wrapped in entry")
        << handWritten("no").replace("<config>\n", "<config>\n<entry>\n").replace("</config>", "</entry></config>")
        << all;
    // White space at both ends is dropped, line breaks and tabs included.
    QTest::newRow("white space simplified")
        << handWritten("no").replace("<ip>192.168.10.20</ip>", "<ip>\n   192.168.10.20\t </ip>") << all;
    // The address stands after the closing entry tag, so it is not read although it is still
    // inside config.
    QTest::newRow("entry end stops the scan")
        << QByteArray("<config><entry><hwaddr>aa</hwaddr><dhcp>no</dhcp></entry>"
                      "<ip>1.2.3.4</ip></config>")
        << QStringList{"aa", "no", "", "", "", "", ""};
    QTest::newRow("nothing read after dns2")
        << QByteArray("<config><ip>1.2.3.4</ip><dns2>9.9.9.9</dns2><ip>5.6.7.8</ip>"
                      "<dns1>8.8.8.8</dns1></config>")
        << QStringList{"", "", "1.2.3.4", "", "", "", "9.9.9.9"};
    QTest::newRow("nothing outside config")
        << QByteArray("<root><ip>1.1.1.1</ip><config><ip>2.2.2.2</ip></config></root>")
        << QStringList{"", "", "2.2.2.2", "", "", "", ""};
    QTest::newRow("broken file keeps what came before the fault")
        << QByteArray("<config><hwaddr>aa</hwaddr><ip>1.2.3.4</i><netmask>x</netmask>")
        << QStringList{"aa", "", "1.2.3.4", "", "", "", ""};
}

// The values must be the same after building and after a further XMLParse(), so a repeated read
// neither loses nor mixes them. A file without yes in dhcp, or without that element, leaves DHCP
// off, and then the route program is not run at all.
void tst_SetupForm::staticValues()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, expected);
    unit->writeNetworkXml(xml);

    SetupForm atStart; // reads the file once when built
    QCOMPARE(values(atStart), expected);

    SetupForm refreshed;
    refreshed.XMLParse();
    QCOMPARE(values(refreshed), expected);
    QVERIFY(!refreshed.isDhcpSelected());
    QVERIFY(unit->routeCalls().isEmpty());
}

// A blank text, an empty element and an element left out all keep the value read before. Here the
// gateway alone changes, and networkInfo() keeps the old address just as the label does.
void tst_SetupForm::emptyValueKeepsPrevious()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    unit->writeNetworkXml("<config><ip>  </ip><netmask/><gateway>10.0.0.1</gateway></config>");
    form.XMLParse();

    QCOMPARE(text(form, "lb_IPAddr"), QString("192.168.10.20"));
    QCOMPARE(text(form, "lb_netmask"), QString("255.255.255.0"));
    QCOMPARE(text(form, "lb_gateway"), QString("10.0.0.1"));
    QCOMPARE(form.networkInfo().ip, QString("192.168.10.20"));
}

void tst_SetupForm::missingNetworkXml()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    // Removed after the form was built, so the form has values that must survive the failed read.
    unit->remove(FakeUnit::networkXml);

    // An expected message has to be announced before the call that prints it, and the test fails
    // if it does not come.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("XML \\[No such file or directory\\]"));
    form.XMLParse();
    QCOMPARE(text(form, "lb_IPAddr"), QString("192.168.10.20"));
}

void tst_SetupForm::dhcpMode_data()
{
    QTest::addColumn<QByteArray>("netIf");
    QTest::addColumn<QByteArray>("resolv"); // null: no file
    QTest::addColumn<QByteArray>("route");  // null: no route program
    QTest::addColumn<QStringList>("expected"); // ip, netmask, gateway, dns1, dns2

    const QByteArray twoServers = "nameserver 10.1.0.53\nnameserver 10.1.0.54\n";
    QTest::newRow("two name servers")
        << QByteArray("lo") << twoServers << kRouteTable
        << QStringList{"127.0.0.1", "255.0.0.0", "0.0.0.0", "10.1.0.53", "10.1.0.54"};
    QTest::newRow("one name server")
        << QByteArray("lo") << QByteArray("nameserver 10.1.0.53\n") << kRouteTable
        << QStringList{"127.0.0.1", "255.0.0.0", "0.0.0.0", "10.1.0.53", "not found DNS2"};
    // The comment takes up the first of the two lines, so the server on the second line becomes
    // DNS1 and the one on the third is not reached.
    QTest::newRow("comment first, only two lines looked at")
        << QByteArray("lo") << QByteArray("# made by dhcp\nnameserver 10.1.0.53\nnameserver 10.1.0.54\n")
        << kRouteTable << QStringList{"127.0.0.1", "255.0.0.0", "0.0.0.0", "10.1.0.53", "not found DNS2"};
    // The second line has no line end and must still count as a whole line.
    QTest::newRow("tabs and spaces around the server")
        << QByteArray("lo") << QByteArray("  nameserver\t\t10.1.0.53  \nnameserver 10.1.0.54") << kRouteTable
        << QStringList{"127.0.0.1", "255.0.0.0", "0.0.0.0", "10.1.0.53", "10.1.0.54"};
    // A default QByteArray is null, which the test tells apart from an empty one: null leaves the
    // file out, empty would write a file with no content.
    QTest::newRow("no resolver file")
        << QByteArray("lo") << QByteArray() << kRouteTable
        << QStringList{"127.0.0.1", "255.0.0.0", "0.0.0.0", "not found DNS1", "not found DNS2"};
    // The same two routes in the other order, with no final line end. Now the last line is the
    // default route and its second field gives 10.1.0.254.
    QTest::newRow("default route last")
        << QByteArray("lo") << twoServers
        << QByteArray("Kernel IP routing table\n"
                      "10.1.0.0        0.0.0.0         255.255.0.0     U     0      0        0 eth0\n"
                      "0.0.0.0         10.1.0.254      0.0.0.0         UG    0      0        0 eth0")
        << QStringList{"127.0.0.1", "255.0.0.0", "10.1.0.254", "10.1.0.53", "10.1.0.54"};
    // Empty but not null: the program exists and runs, yet prints no line to take a gateway from.
    QTest::newRow("route prints nothing")
        << QByteArray("lo") << twoServers << QByteArray("")
        << QStringList{"127.0.0.1", "255.0.0.0", "not found gateway", "10.1.0.53", "10.1.0.54"};
    // The last line has a first field but no second, so there is no gateway to read.
    QTest::newRow("route prints one field")
        << QByteArray("lo") << twoServers << QByteArray("Kernel IP routing table\n0.0.0.0\n")
        << QStringList{"127.0.0.1", "255.0.0.0", "not found gateway", "10.1.0.53", "10.1.0.54"};
    QTest::newRow("no route program")
        << QByteArray("lo") << twoServers << QByteArray()
        << QStringList{"127.0.0.1", "255.0.0.0", "not found gateway", "10.1.0.53", "10.1.0.54"};
    // Address and mask fail on their own. Gateway and name servers do not depend on the interface
    // and are still found.
    QTest::newRow("interface without address")
        << QByteArray("nosuchif0") << twoServers << kRouteTable
        << QStringList{"not found IP", "not found NetMask", "0.0.0.0", "10.1.0.53", "10.1.0.54"};
}

void tst_SetupForm::dhcpMode()
{
    QFETCH(QByteArray, netIf);
    QFETCH(QByteArray, resolv);
    QFETCH(QByteArray, route);
    QFETCH(QStringList, expected);

    // Has to be set before XMLParse(), which looks up the address of the interface named here.
    qputenv("UNIT_NET_IF", netIf);
    if (!resolv.isNull())
        unit->write("/etc/resolv.conf", resolv);
    if (route.isNull())
        unit->removeRoute();
    else
        unit->setRouteOutput(route);
    // The file also holds static values. None of them may appear in the labels while DHCP is on.
    unit->writeNetworkXml(handWritten("yes"));

    SetupForm form;
    if (resolv.isNull())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("resolv Error \\[ .+ \\] $"));
    if (expected.at(2) == "not found gateway") {
        const char *why = route.contains('0') ? "size error" : "route -n";
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString("not found gateway , %1$").arg(why)));
    }
    form.XMLParse();

    QVERIFY(form.isDhcpSelected());
    QCOMPARE(text(form, "lb_dhcp"), QString("yes"));
    QCOMPARE(QStringList({text(form, "lb_IPAddr"), text(form, "lb_netmask"), text(form, "lb_gateway"),
                          text(form, "lb_dns1"), text(form, "lb_dns2")}),
             expected);
    // Exactly one run with the argument -n, although the file was read twice, once on building the
    // form and once by XMLParse().
    if (!route.isNull())
        QCOMPARE(unit->routeCalls(), QByteArray("-n\n"));
}

// White space around the value is dropped, but the rest must be yes in lower case. Anything else
// means static values.
void tst_SetupForm::dhcpValueIsExact_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("dhcp");

    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("yes in white space") << QByteArray(" yes\n") << true;
    QTest::newRow("Yes") << QByteArray("Yes") << false;
    QTest::newRow("YES") << QByteArray("YES") << false;
    QTest::newRow("no") << QByteArray("no") << false;
    QTest::newRow("y") << QByteArray("y") << false;
}

void tst_SetupForm::dhcpValueIsExact()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, dhcp);
    unit->write("/etc/resolv.conf", "nameserver 10.1.0.53\n");
    unit->setRouteOutput(kRouteTable);
    unit->writeNetworkXml(handWritten("yes"));
    SetupForm form;
    form.XMLParse();
    QVERIFY(form.isDhcpSelected()); // so that a "not DHCP" row must clear it

    unit->writeNetworkXml(handWritten(value.constData()));
    form.XMLParse();
    QCOMPARE(form.isDhcpSelected(), dhcp);
    QCOMPARE(text(form, "lb_IPAddr"), dhcp ? QString("127.0.0.1") : QString("192.168.10.20"));
    QCOMPARE(text(form, "lb_dns1"), dhcp ? QString("10.1.0.53") : QString("192.168.10.2"));
}

// Keys: S select, E escape, L encoder left (DHCP yes), R encoder right (no).
void tst_SetupForm::choice_data()
{
    QTest::addColumn<QByteArray>("dhcpInFile");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("signalsSeen"); // after the 100 ms delay
    QTest::addColumn<QByteArray>("fileDhcp");     // empty: file untouched
    QTest::addColumn<bool>("dhcpAfter");
    QTest::addColumn<QString>("picture");         // yes, no or none

    // A choice that ends as it began gives open and close. A changed one adds loading, which
    // arrives last because it is delayed.
    const QStringList openClose = {"open", "close"};
    const QStringList changed = {"open", "close", "loading"};

    QTest::newRow("select select") << QByteArray("no") << "SS" << openClose << QByteArray() << false << "none";
    QTest::newRow("select shows no") << QByteArray("no") << "S" << QStringList{"open"} << QByteArray() << false << "no";
    QTest::newRow("select shows yes") << QByteArray("yes") << "S" << QStringList{"open"} << QByteArray() << true << "yes";
    // S opens the choice on no, L moves it to yes, and the second S closes it and saves, so
    // loading follows.
    QTest::newRow("no to yes") << QByteArray("no") << "SLS" << changed << QByteArray("yes") << true << "none";
    QTest::newRow("yes to no") << QByteArray("yes") << "SRS" << changed << QByteArray("no") << false << "none";
    // What counts is the value on closing against the value on opening, not whether the encoder
    // was turned: no, yes, no is no change, and nothing is written.
    QTest::newRow("there and back") << QByteArray("no") << "SLRS" << openClose << QByteArray() << false << "none";
    // Left sets yes and does not toggle, so a second turn leaves it at yes.
    QTest::newRow("left twice") << QByteArray("no") << "SLLS" << changed << QByteArray("yes") << true << "none";
    QTest::newRow("left while yes") << QByteArray("yes") << "SLS" << openClose << QByteArray() << true << "none";
    // The selection follows the encoder at once, before anything is confirmed. isDhcpSelected() is
    // already true here while the file still says no.
    QTest::newRow("turn shows picture") << QByteArray("no") << "SL" << QStringList{"open"} << QByteArray() << true << "yes";
    // Escape closes the choice like select does, but puts back the value it was opened with and
    // saves nothing.
    QTest::newRow("escape restores") << QByteArray("no") << "SLE" << openClose << QByteArray() << false << "none";
    QTest::newRow("escape restores yes") << QByteArray("yes") << "SRE" << openClose << QByteArray() << true << "none";
    QTest::newRow("escape while closed") << QByteArray("no") << "E" << QStringList() << QByteArray() << false << "none";
    // The turn before opening is ignored. Had it counted, the choice would have opened on yes.
    QTest::newRow("turns while closed") << QByteArray("no") << "LSS" << openClose << QByteArray() << false << "none";
    QTest::newRow("closed turn then change")
        << QByteArray("yes") << "RSRS" << changed << QByteArray("no") << false << "none";
    // The first change is undone by escape, so the second opening starts from no again and L makes
    // a real change.
    QTest::newRow("escape then reopen")
        << QByteArray("no") << "SLESLS" << QStringList{"open", "close", "open", "close", "loading"}
        << QByteArray("yes") << true << "none";
}

// Plays the keys of one row on a form and compares signals, selection, picture and file. No event
// loop runs between the keys, so the delayed loading signal cannot slip in among them.
void tst_SetupForm::choice()
{
    QFETCH(QByteArray, dhcpInFile);
    QFETCH(QString, keys);
    QFETCH(QStringList, signalsSeen);
    QFETCH(QByteArray, fileDhcp);
    QFETCH(bool, dhcpAfter);
    QFETCH(QString, picture);

    unit->setRouteOutput(kRouteTable);
    unit->write("/etc/resolv.conf", "nameserver 10.1.0.53\n");
    unit->writeNetworkXml(handWritten(dhcpInFile.constData()));
    SetupForm form;
    form.InitWidget(); // as on entering the setup screen
    form.XMLParse();

    QStringList seen;
    connect(&form, &SetupForm::sgDhcpOpen, [&] { seen << "open"; });
    connect(&form, &SetupForm::sgDhcpClose, [&] { seen << "close"; });
    connect(&form, &SetupForm::sgLoadingMode, [&] { seen << "loading"; });

    for (const QChar key : keys) {
        switch (key.toLatin1()) {
        case 'S': form.select_action(); break;
        case 'E': form.esc_action(); break;
        case 'L': form.prev_action(); break;
        case 'R': form.next_action(); break;
        }
    }
    // Looked at right after the last key: the overlay has to appear with the save itself, before
    // the restart is asked for.
    const bool overlay = shown(form, "lbl_background_alpha") && shown(form, "lbLoading");
    QCOMPARE(overlay, !fileDhcp.isEmpty());
    if (signalsSeen.contains("loading")) {
        QTRY_COMPARE_WITH_TIMEOUT(seen, signalsSeen, 2000);
    } else {
        // Without this wait, a restart request that should not exist would come after the
        // comparison and go unnoticed.
        kestra::waitPastTimers(150); // past the delay a restart request would come after
        QCOMPARE(seen, signalsSeen);
    }
    QCOMPARE(form.isDhcpSelected(), dhcpAfter);
    QCOMPARE(shown(form, "lb_dhcp_yes"), picture == "yes");
    QCOMPARE(shown(form, "lb_dhcp_no"), picture == "no");
    // The file was given in the hand-written layout, so even a rewrite with equal values would
    // fail here.
    if (fileDhcp.isEmpty())
        QCOMPARE(unit->networkXmlBytes(), handWritten(dhcpInFile.constData()));
    else
        QCOMPARE(unit->networkXmlBytes(), writerLayout(fileDhcp.constData()));
}

// The slot copies the file at the moment the restart is requested. By then it must hold the whole
// new content, because the restarted network reads it.
void tst_SetupForm::fileCompleteBeforeRestart()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    form.XMLParse();

    QByteArray atRestart;
    connect(&form, &SetupForm::sgLoadingMode, [&] { atRestart = unit->networkXmlBytes(); });
    QSignalSpy closed(&form, &SetupForm::sgDhcpClose);
    form.select_action();
    form.prev_action();
    form.select_action();
    QCOMPARE(closed.count(), 1);
    // Empty means that the slot has not run yet.
    QVERIFY(atRestart.isEmpty()); // not at once: the waiting picture is painted first

    QTRY_VERIFY_WITH_TIMEOUT(!atRestart.isEmpty(), 1000);
    QCOMPARE(atRestart, writerLayout("yes"));
}

// In DHCP mode the labels show live values such as 127.0.0.1. Switching it off must save the
// static values kept from the file, not what the labels show, so the file changes in the dhcp text
// alone.
void tst_SetupForm::dhcpOffWritesStaticValuesBack()
{
    unit->setRouteOutput(kRouteTable);
    unit->write("/etc/resolv.conf", "nameserver 10.1.0.53\nnameserver 10.1.0.54\n");
    unit->writeNetworkXml(writerLayout("yes"));
    SetupForm form;
    form.XMLParse();
    QCOMPARE(text(form, "lb_IPAddr"), QString("127.0.0.1"));

    form.select_action();
    form.next_action();
    form.select_action();
    QCOMPARE(unit->networkXmlBytes(), writerLayout("no"));
}

// The page may be built before someone else rewrites the static values;
// switching DHCP off must write back what the file holds, not older values.
void tst_SetupForm::dhcpModeKeepsFileStaticValues()
{
    unit->setRouteOutput(kRouteTable);
    unit->writeNetworkXml(handWritten("yes").replace("192.168.10.20", "10.9.9.9"));
    SetupForm form;
    unit->writeNetworkXml(handWritten("yes"));
    form.XMLParse();
    QCOMPARE(text(form, "lb_IPAddr"), QString("127.0.0.1"));
    // Label and stored value differ on purpose in DHCP mode: the label shows the interface,
    // networkInfo() the static address last read from the file.
    QCOMPARE(form.networkInfo().ip, QString("192.168.10.20"));

    form.select_action();
    form.next_action();
    form.select_action();
    QCOMPARE(unit->networkXmlBytes(), writerLayout("no"));
}

// A reader holding the old file keeps reading the old, complete file, and
// the new one keeps the old one's permissions (the stream player reads it).
void tst_SetupForm::writeReplacesFileWhole()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    form.XMLParse();
    // Opened before the change and kept open. If the writer emptied and refilled the same file,
    // this handle would see the new content; with a new file put in its place it still reads the
    // old.
    QFile old(unit->path(FakeUnit::networkXml));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // 0640, unlike what a fresh file would get
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ReadGroup;
    QVERIFY(old.setPermissions(shared));

    form.select_action();
    form.prev_action();
    form.select_action();
    QCOMPARE(old.readAll(), handWritten("no"));
    QCOMPARE(unit->networkXmlBytes(), writerLayout("yes"));
    // The mask leaves out the bits Qt reports for the current user, 0x0F00, as they depend on who
    // runs the test. The shared value is 0x6040: owner read and write, group read.
    QCOMPARE(QFile::permissions(unit->path(FakeUnit::networkXml)) & 0xF0FF, shared & 0xF0FF); // owner, group, other
    // The writer must leave no temporary file beside the new one.
    const QStringList left = QDir(unit->path("/opt/kestra/conf")).entryList(QDir::Files);
    QCOMPARE(left, QStringList{"network.xml"});
}

void tst_SetupForm::failedWriteStartsNoRestart()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    form.InitWidget();
    form.XMLParse();
    // Done after reading, so the form holds good values and the save is the step that fails.
    unit->remove("/opt/kestra"); // nowhere left to write to
    QSignalSpy closed(&form, &SetupForm::sgDhcpClose);
    QSignalSpy loading(&form, &SetupForm::sgLoadingMode);

    form.select_action();
    form.prev_action();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("XML write \\[.*network.xml\\] .+"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("not saved, network not restarted"));
    form.select_action();
    kestra::waitPastTimers(250); // past the delay a restart request would come after

    // The choice closes even so, but the selection goes back to no, in line with the file that was
    // not changed. No overlay may stay, since no reload would come to remove it.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(loading.count(), 0);
    QVERIFY(!form.isDhcpSelected());
    QVERIFY(!shown(form, "lbl_background_alpha"));
    QVERIFY(!shown(form, "lbLoading"));
}

void tst_SetupForm::refreshAndPageSlots()
{
    unit->writeNetworkXml(handWritten("no"));
    SetupForm form;
    form.InitWidget();
    QVERIFY(!shown(form, "lbl_background_alpha"));
    QVERIFY(!shown(form, "lbLoading"));
    QVERIFY(!shown(form, "lb_dhcp_yes"));
    QVERIFY(!shown(form, "lb_dhcp_no"));

    // Found by type, as the timer is asked for without a name.
    QTimer *refresh = form.findChild<QTimer *>();
    QVERIFY(refresh);
    unit->writeNetworkXml("<config><ip>10.0.0.1</ip></config>");
    form.TimerStart();
    QCOMPARE(text(form, "lb_IPAddr"), QString("10.0.0.1")); // read at once
    QVERIFY(refresh->isActive());
    QCOMPARE(refresh->interval(), 3000);
    QVERIFY(!refresh->isSingleShot());

    unit->writeNetworkXml("<config><ip>10.0.0.2</ip></config>");
    // Calls the timer's signal directly, which runs the refresh without waiting the 3000 ms.
    QVERIFY(QMetaObject::invokeMethod(refresh, "timeout"));
    QCOMPARE(text(form, "lb_IPAddr"), QString("10.0.0.2"));
    form.StopTimer();
    QVERIFY(!refresh->isActive());

    // After a change the overlay stays until the page is reloaded.
    unit->writeNetworkXml(handWritten("no"));
    form.XMLParse();
    form.select_action();
    form.prev_action();
    form.select_action();
    QVERIFY(shown(form, "lbl_background_alpha"));
    // A different address, so the check below shows that ReloadPage() read the file again and did
    // not just hide the overlay.
    unit->writeNetworkXml(handWritten("no").replace("192.168.10.20", "10.0.0.3"));
    form.ReloadPage();
    QVERIFY(!shown(form, "lbl_background_alpha"));
    QVERIFY(!shown(form, "lbLoading"));
    QCOMPARE(text(form, "lb_IPAddr"), QString("10.0.0.3"));
}

// A file that cannot be opened gives a fixed text, while a file without a usable value gives an
// empty one.
void tst_SetupForm::version_data()
{
    QTest::addColumn<QByteArray>("xml"); // null: no file
    QTest::addColumn<QString>("expected");

    QTest::newRow("missing") << QByteArray() << "not found Version";
    QTest::newRow("plain") << QByteArray("<config><value> 2.4.1 </value></config>") << "2.4.1";
    QTest::newRow("any depth") << QByteArray("<config><fw><entry><value>2.4.1</value></entry></fw></config>") << "2.4.1";
    QTest::newRow("without value") << QByteArray("<config><name>x</name></config>") << "";
    // An empty value does not end the search; the next one with text is taken.
    QTest::newRow("empty value, later one")
        << QByteArray("<config><value></value><value>3.0</value></config>") << "3.0";
    // As with the network settings, the end of an entry stops the reading.
    QTest::newRow("after entry end")
        << QByteArray("<config><entry></entry><value>3.0</value></config>") << "";
    QTest::newRow("outside config") << QByteArray("<value>3.0</value>") << "";
}

void tst_SetupForm::version()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    if (!xml.isNull())
        unit->write("/opt/kestra/conf/version.xml", xml);
    else
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Version XML \\[No such file or directory\\]"));

    // The version is read while the form is built, so its file must be written before this line.
    SetupForm form;
    QCOMPARE(text(form, "lb_version"), expected);
    QCOMPARE(form.GetVersion(), expected);
}

QTEST_MAIN(tst_SetupForm)
#include "tst_setupform.moc"
