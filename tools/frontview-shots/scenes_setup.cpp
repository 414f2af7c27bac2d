// Scenes of the setup screen: static settings, DHCP mode with live values,
// the yes/no choice open, and the wait while the network restarts.
#include "shotscene.h"

#include "mainwindow.h"
#include "setupform.h"

#include <QFile>
#include <QLabel>

namespace {

QByteArray networkXml(const char *dhcp)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
                      "    <hwaddr>00:1D:A4:07:3C:51</hwaddr>\n    <hostname>lobby-east</hostname>\n"
                      "    <dhcp>")
           + dhcp
           + "</dhcp>\n    <ip>192.168.10.20</ip>\n    <netmask>255.255.255.0</netmask>\n"
             "    <gateway>192.168.10.1</gateway>\n    <dns1>192.168.10.2</dns1>\n"
             "    <dns2>168.126.63.1</dns2>\n</config>\n";
}

// The unit's files as they stand before the panel starts; the version is
// read only when the page is built, so it is shown again here.
void unitFiles(ShotContext &shot, const char *dhcp)
{
    shot.unitFile(QStringLiteral("/opt/kestra/conf/network.xml"), networkXml(dhcp));
    shot.unitFile(QStringLiteral("/opt/kestra/conf/version.xml"),
                  "<?xml version=\"1.0\"?>\n<config>\n    <value>1.0.1.6</value>\n</config>\n");
    SetupForm *setup = shot.window()->findChild<SetupForm *>(QStringLiteral("wg_Setting"));
    setup->findChild<QLabel *>(QStringLiteral("lb_version"))->setText(setup->GetVersion());
}

void openSetupFromMenu(ShotContext &shot)
{
    shot.packets("0500010086"); // long select: the menu
    for (int burst = 0; burst < 2; ++burst) {
        shot.packets("0B00010002"); // two entries on, to the setup icon
        shot.waitForCarousel();
    }
    shot.packets("0500010006");
}

// DHCP mode reads the live interface, the resolver file and `route -n`; the
// scene gives it loopback, its own resolver file and a fixed routing table,
// and puts the environment back when its window goes.
void fakeLiveNetwork(ShotContext &shot)
{
    shot.unitFile(QStringLiteral("/etc/resolv.conf"), "nameserver 192.168.0.1\nnameserver 8.8.8.8\n");
    shot.unitFile(QStringLiteral("/fakebin/route"),
                  "#!/bin/sh\n"
                  "echo 'Kernel IP routing table'\n"
                  "echo 'Destination     Gateway         Genmask         Flags Metric Ref    Use Iface'\n"
                  "echo '0.0.0.0         192.168.0.1     0.0.0.0         UG    0      0        0 eth0'\n");
    const QByteArray root = qgetenv("UNIT_ROOT");
    QFile::setPermissions(QString::fromLocal8Bit(root) + QStringLiteral("/fakebin/route"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedInterface = qgetenv("UNIT_NET_IF");
    const bool hadInterface = qEnvironmentVariableIsSet("UNIT_NET_IF");
    qputenv("PATH", root + "/fakebin:" + savedPath);
    qputenv("UNIT_NET_IF", "lo");
    QObject::connect(shot.window(), &QObject::destroyed, [=] {
        qputenv("PATH", savedPath);
        if (hadInterface)
            qputenv("UNIT_NET_IF", savedInterface);
        else
            qunsetenv("UNIT_NET_IF");
    });
}

} // namespace

FRONTVIEW_SHOT(setup_static)
{
    unitFiles(shot, "no");
    openSetupFromMenu(shot);
}

FRONTVIEW_SHOT(setup_dhcp)
{
    unitFiles(shot, "yes");
    fakeLiveNetwork(shot);
    openSetupFromMenu(shot);
}

// SELECT opens the choice on "no"; one turn left moves it to "yes".
FRONTVIEW_SHOT(setup_choice_open)
{
    unitFiles(shot, "no");
    openSetupFromMenu(shot);
    shot.packets("0500010006");
    shot.packets("0B000100FF");
}

// SELECT confirms the change: the page dims and the waiting picture shows
// until the network restart (which starts 100 ms later) has run; the
// picture is taken before that timer can run, however slow the machine.
FRONTVIEW_SHOT(setup_restarting)
{
    unitFiles(shot, "no");
    fakeLiveNetwork(shot); // the page rereads the file, now in DHCP mode
    openSetupFromMenu(shot);
    shot.packets("0500010006");
    shot.packets("0B000100FF");
    shot.packets("0500010006");
    shot.takeAtOnce();
}
