/*
 * Keeps the network page in step with network.xml and saves a changed DHCP choice to it. A read
 * fills stNetInfo and the labels through one table of settings; when the file says DHCP, the
 * address labels are then overwritten with what the system reports, while stNetInfo keeps the
 * stored values for the next write. The timer repeats that read once TimerStart() has run. SELECT
 * opens the choice, turns change bDhcp, and a second SELECT writes the file and later emits
 * sgLoadingMode, while ESC puts the old value back.
 */
#include "setupform.h"
#include "ui_setupform.h"

#include "atomicfile.h"
#include "debug.h"
#include "unitpaths.h"

#include <QFile>
#include <QFont>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const char kNetworkXml[] = "/opt/kestra/conf/network.xml";
const char kVersionXml[] = "/opt/kestra/conf/version.xml";
const char kResolvConf[] = "/etc/resolv.conf";

const int kRefreshIntervalMs = 3000;
// Long enough for the waiting picture to be painted before the restart blocks.
const int kChangeDelayMs = 100;
// Upper bound for a blocking wait: the calling thread stands still until route ends or this time
// is over.
const int kRouteTimeoutMs = 30000;

// Each element of network.xml, its field and the label that shows it.
struct Setting {
    const char *element;
    QString NETWORKXML::*field;
    // Null for a setting that is read and written back but has no label on the page.
    QLabel *Ui::SetupForm::*label;
};

// Drives reading only. XMLwriteInfo() names its elements itself, so a new setting must be added in
// both places or it is lost at the next save.
const Setting kSettings[] = {
    {"hwaddr", &NETWORKXML::hwaddr, &Ui::SetupForm::lb_MacAddr},
    {"hostname", &NETWORKXML::hostname, nullptr},
    {"dhcp", &NETWORKXML::dhcp, &Ui::SetupForm::lb_dhcp},
    {"ip", &NETWORKXML::ip, &Ui::SetupForm::lb_IPAddr},
    {"netmask", &NETWORKXML::netmask, &Ui::SetupForm::lb_netmask},
    {"gateway", &NETWORKXML::gateway, &Ui::SetupForm::lb_gateway},
    {"dns1", &NETWORKXML::dns1, &Ui::SetupForm::lb_dns1},
    {"dns2", &NETWORKXML::dns2, &Ui::SetupForm::lb_dns2},
};

const Setting *findSetting(const QStringRef &element)
{
    // Names must match exactly, case included; null tells the scan to skip the element.
    for (const Setting &setting : kSettings) {
        if (element == QLatin1String(setting.element))
            return &setting;
    }
    return nullptr;
}

// Lines of the command's output; empty when it could not be run to its end,
// since a cut-off table would give a wrong gateway.
QStringList routeTableLines()
{
    QProcess route;
    // With -n the addresses stay numeric, so no name lookup can delay the command.
    route.start(QStringLiteral("route"), {QStringLiteral("-n")}, QIODevice::ReadOnly);
    // Also false when the program could not be started; then there is no process to kill below.
    if (!route.waitForFinished(kRouteTimeoutMs)) {
        DPRINTF(DBG_ERROR, "route -n did not finish [%s]", qPrintable(route.errorString()));
        if (route.state() != QProcess::NotRunning) {
            route.kill();
            route.waitForFinished();
        }
        return {};
    }
    // Empty output splits into one empty string, which is removed below, so it gives an empty list
    // just as a failure does.
    QStringList lines = QString::fromLocal8Bit(route.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line end closes a line, it does not open one
    return lines;
}

} // namespace

SetupForm::SetupForm(QWidget *parent) : QWidget(parent), ui(new Ui::SetupForm)
{
    ui->setupUi(this);
    InitFont();
    // This read shows the stored values only: bDhcp stays false and no route command runs. The
    // live values first appear with XMLParse().
    InitXML(unitPath(QLatin1String(kNetworkXml)));
    ui->lb_version->setText(GetVersion());
    ui->lb_dhcp_yes->hide();
    ui->lb_dhcp_no->hide();

    // Created but not started; TimerStart() does that. The form is its parent and deletes it.
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &SetupForm::XMLParse);
}

SetupForm::~SetupForm()
{
    delete ui;
}

void SetupForm::InitFont()
{
    ui->lb_Info->setFont(QFont(QStringLiteral("Unifont"), 16, QFont::Black));

    const QFont text(QStringLiteral("Unifont"), 12, QFont::Normal);
    QLabel *const textLabels[] = {
        ui->lb_MacAddr,   ui->lb_dhcp,      ui->lb_IPAddr,    ui->lb_gateway,
        ui->lb_netmask,   ui->lb_dns1,      ui->lb_dns2,      ui->lb_version,
        ui->lb_MacAddr_2, ui->lb_dhcp_2,    ui->lb_IPAddr_2,  ui->lb_gateway_2,
        ui->lb_netmask_2, ui->lb_dns1_2,    ui->lb_dns2_2,    ui->lb_version_2,
    };
    for (QLabel *label : textLabels)
        label->setFont(text);
}

void SetupForm::InitXML(QString path)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // False means the file could not be opened, so the labels were not touched and there is
    // nothing to log.
    if (!readNetworkXml(path, DhcpRule::ShowOnly))
        return;
    DPRINTF(DBG_INFO, "IP ADDRESS [ %s ]", qPrintable(ui->lb_IPAddr->text()));
    DPRINTF(DBG_INFO, "NetMask [ %s ]", qPrintable(ui->lb_netmask->text()));
    DPRINTF(DBG_INFO, "DNS1 [ %s ]", qPrintable(ui->lb_dns1->text()));
    DPRINTF(DBG_INFO, "DNS2 [ %s ]", qPrintable(ui->lb_dns2->text()));
    DPRINTF(DBG_INFO, "GateWay [ %s ]", qPrintable(ui->lb_gateway->text()));
}

void SetupForm::NetInfoFromXML(QString path)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    readNetworkXml(path, DhcpRule::FollowDhcp);
}

void SetupForm::XMLParse()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    NetInfoFromXML(unitPath(QLatin1String(kNetworkXml)));
}

// False only when the file cannot be opened. A parse error is logged but still gives true, and the
// values read before it stay in stNetInfo and on the labels. Nothing is cleared first, so a
// setting absent from the file keeps its earlier value.
bool SetupForm::readNetworkXml(const QString &path, DhcpRule rule)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "XML [%s]", qPrintable(file.errorString()));
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        // Without DHCP mode the scan returns false and the search goes on, so a later config
        // element can replace values from an earlier one.
        if (xml.isStartElement() && xml.name() == QLatin1String("config")
            && scanNetworkSettings(xml, rule))
            break; // DHCP mode: the stored addresses are not shown
    }
    if (xml.hasError())
        DPRINTF(DBG_WARN, "XML [%s] line %lld: %s", qPrintable(path), xml.lineNumber(),
                qPrintable(xml.errorString()));
    return true;
}

// Reads settings up to the end of an entry or a non-empty dns2; true when
// the file asks for DHCP and FollowDhcp switched the page to DHCP mode.
bool SetupForm::scanNetworkSettings(QXmlStreamReader &xml, DhcpRule rule)
{
    bool dhcpMode = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("entry"))
            break;
        const Setting *setting = xml.isStartElement() ? findSetting(xml.name()) : nullptr;
        if (!setting)
            continue;

        // The text is the token after the start element. An empty element has its end there
        // instead and is skipped, as blank text is below, so neither clears the field or its
        // label.
        xml.readNext();
        if (!xml.isCharacters())
            continue;
        const QString value = xml.text().toString().simplified();
        if (value.isEmpty())
            continue;

        // In DHCP mode the static values after dhcp are still kept, unshown,
        // so that switching DHCP off writes back what the file holds now.
        stNetInfo.*setting->field = value;
        // This comes before the dhcp test below, so the dhcp label still gets its own "yes" while
        // the settings after it stay off the page.
        if (!dhcpMode && setting->label)
            (ui->*setting->label)->setText(value);
        // Only the exact text "yes" turns DHCP mode on; any other value leaves bDhcp false. Under
        // ShowOnly, bDhcp is not touched at all.
        if (rule == DhcpRule::FollowDhcp && !dhcpMode && setting->field == &NETWORKXML::dhcp) {
            dhcpMode = value == QLatin1String("yes");
            bDhcp = false;
        }
        // dns2 is the last element XMLwriteInfo() writes, so nothing of interest follows it.
        if (setting->field == &NETWORKXML::dns2)
            break;
    }
    // Done after the loop so that the live values come last and also replace static ones that
    // stood before dhcp in the file.
    if (dhcpMode)
        showDhcpMode();
    return dhcpMode;
}

// The stored static addresses stay in stNetInfo so that switching DHCP off
// writes them back; only the labels show the live values.
void SetupForm::showDhcpMode()
{
    bDhcp = true;
    showLiveAddress();
    showResolverServers();
    showRouteGateway();
}

void SetupForm::showLiveAddress()
{
    // An unknown interface name gives an invalid interface with an empty address list, so it ends
    // in the same "not found" texts as an interface without an address. Of several addresses only
    // the first is shown.
    const QList<QNetworkAddressEntry> entries =
        QNetworkInterface::interfaceFromName(unitNetInterface()).addressEntries();
    QString ip;
    QString netmask;
    if (!entries.isEmpty()) {
        ip = entries.first().ip().toString();
        netmask = entries.first().netmask().toString();
    }
    ui->lb_IPAddr->setText(ip.isEmpty() ? QStringLiteral("not found IP") : ip);
    ui->lb_netmask->setText(netmask.isEmpty() ? QStringLiteral("not found NetMask") : netmask);
}

void SetupForm::showResolverServers()
{
    QStringList servers;
    QFile file(unitPath(QLatin1String(kResolvConf)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "resolv Error [ %s ] ", qPrintable(file.errorString()));
    } else {
        for (int n = 0; n < 2 && !file.atEnd(); ++n) {
            QString line = QString::fromUtf8(file.readLine()).simplified();
            if (!line.contains(QLatin1String("nameserver")))
                continue;
            // A line "nameserver A" is left as " A" here, and the second simplified() trims it to
            // "A".
            line.remove(QLatin1String("nameserver"));
            servers << line.simplified();
        }
    }
    // An unreadable file leaves the list empty, so both labels change to "not found" and no old
    // server stays on the page.
    ui->lb_dns1->setText(servers.size() > 0 ? servers.at(0) : QStringLiteral("not found DNS1"));
    ui->lb_dns2->setText(servers.size() > 1 ? servers.at(1) : QStringLiteral("not found DNS2"));
}

void SetupForm::showRouteGateway()
{
    const QStringList lines = routeTableLines();
    if (lines.isEmpty()) {
        DPRINTF(DBG_ERROR, "not found gateway , route -n");
        ui->lb_gateway->setText(QStringLiteral("not found gateway"));
        return;
    }
    // The last row's Gateway column, whichever route that row is.
    static const QRegularExpression space(QStringLiteral("\\s"));
    // Columns are padded with runs of spaces; skipping empty parts makes "D   G   M" three fields,
    // with the gateway at index 1. The size check below guards that index.
    const QStringList fields = lines.last().split(space, Qt::SkipEmptyParts);
    if (fields.size() < 2) {
        DPRINTF(DBG_ERROR, "not found gateway , size error");
        ui->lb_gateway->setText(QStringLiteral("not found gateway"));
        return;
    }
    ui->lb_gateway->setText(fields.at(1));
}

// Returns the first non-blank value element found within a config. A file that opens but holds
// none gives an empty string, whereas one that cannot be opened gives the "not found" text.
QString SetupForm::GetVersion()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    QFile file(unitPath(QLatin1String(kVersionXml)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "Version XML [%s]", qPrintable(file.errorString()));
        return QStringLiteral("not found Version");
    }
    QString version;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && version.isEmpty()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("config"))
            continue;
        while (!xml.atEnd() && version.isEmpty()) {
            xml.readNext();
            // Leaves only this config's walk; the outer loop then looks for another one while
            // version is still empty.
            if (xml.isEndElement() && xml.name() == QLatin1String("entry"))
                break;
            if (!xml.isStartElement() || xml.name() != QLatin1String("value"))
                continue;
            xml.readNext();
            if (xml.isCharacters())
                version = xml.text().toString().simplified();
        }
    }
    return version;
}

bool SetupForm::XMLwriteInfo()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // The stream player reads this file too: a new copy is flushed and
    // renamed over the old one, so a power cut or a full disk mid-write never
    // leaves it half written (QSaveFile alone renames even when its final
    // flush failed).
    const QString path = unitPath(QLatin1String(kNetworkXml));
    // Nothing reaches the real file until commit(). Every return before it drops the temporary
    // copy when file is destroyed.
    AtomicFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "XML write [%s] %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("config"));
    xml.writeTextElement(QStringLiteral("hwaddr"), stNetInfo.hwaddr);
    xml.writeTextElement(QStringLiteral("hostname"), stNetInfo.hostname);
    // Taken from bDhcp, the user's choice, and not from stNetInfo.dhcp, which still holds what was
    // last read. The other settings go back as read, so a change of DHCP does not lose the static
    // addresses.
    xml.writeTextElement(QStringLiteral("dhcp"), bDhcp ? QStringLiteral("yes") : QStringLiteral("no"));
    xml.writeTextElement(QStringLiteral("ip"), stNetInfo.ip);
    xml.writeTextElement(QStringLiteral("netmask"), stNetInfo.netmask);
    xml.writeTextElement(QStringLiteral("gateway"), stNetInfo.gateway);
    xml.writeTextElement(QStringLiteral("dns1"), stNetInfo.dns1);
    xml.writeTextElement(QStringLiteral("dns2"), stNetInfo.dns2);
    xml.writeEndDocument();
    // The order matters: after a writer error commit() is not called, so an incomplete document
    // cannot replace the old file.
    if (xml.hasError() || !file.commit()) {
        DPRINTF(DBG_ERROR, "XML write [%s] %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

void SetupForm::TimerStart()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Read at once, since the timer's first tick comes only after a full interval and the page
    // would show old values until then.
    XMLParse();
    refreshTimer->start(kRefreshIntervalMs);
}

void SetupForm::StopTimer()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    refreshTimer->stop();
}

void SetupForm::InitWidget()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbl_background_alpha->hide();
    ui->lbLoading->hide();
}

void SetupForm::ReloadPage()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbl_background_alpha->hide();
    ui->lbLoading->hide();
    // Unlike InitWidget(), this also reads the file again, so the labels and bDhcp follow what is
    // stored now.
    XMLParse();
}

void SetupForm::ChangeDHCP()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Reached through the delayed call in select_action(), when the new file is already in place
    // for whoever handles the signal.
    emit sgLoadingMode();
}

// Exactly one of the two pictures is visible, so this must run after every change of bDhcp while
// the choice is open.
void SetupForm::showChoicePicture()
{
    ui->lb_dhcp_yes->setVisible(bDhcp);
    ui->lb_dhcp_no->setVisible(!bDhcp);
}

void SetupForm::select_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!bChoiceOpen) {
        // Emitted before the state changes, so a directly connected slot still sees isChoiceOpen()
        // as false.
        emit sgDhcpOpen();
        bChoiceOpen = true;
        // Kept for two uses: to tell at closing whether anything changed, and to restore bDhcp on
        // ESC or a failed save.
        bDhcpAtOpen = bDhcp;
        showChoicePicture();
        return;
    }

    bChoiceOpen = false;
    ui->lb_dhcp_yes->hide();
    ui->lb_dhcp_no->hide();
    // Only the net change counts: turning from no to yes and back to no writes nothing and
    // restarts nothing.
    if (bDhcp != bDhcpAtOpen) {
        if (XMLwriteInfo()) {
            ui->lbl_background_alpha->show();
            ui->lbLoading->show();
            // The delay lets the event loop paint the two widgets just shown. With this as
            // context, the call is dropped if the form is destroyed first.
            QTimer::singleShot(kChangeDelayMs, this, &SetupForm::ChangeDHCP);
        } else {
            // Nothing was saved, so there is nothing for a restart to apply.
            DPRINTF(DBG_ERROR, "DHCP [%s] not saved, network not restarted",
                    bDhcp ? "yes" : "no");
            // Puts bDhcp back to its value before the choice, since the old file was kept.
            bDhcp = bDhcpAtOpen;
        }
    }
    // Sent in every case, whether the choice was saved, unchanged or failed, so a listener can
    // rely on one close for each open.
    emit sgDhcpClose();
}

void SetupForm::esc_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!bChoiceOpen)
        return;
    ui->lb_dhcp_yes->hide();
    ui->lb_dhcp_no->hide();
    // Restored before the signal, so a slot that asks isDhcpSelected() gets the old value. Nothing
    // was written while the choice was open, so the file needs no undoing.
    bDhcp = bDhcpAtOpen;
    bChoiceOpen = false;
    emit sgDhcpClose();
}

// Turns act only while the choice is open: a closed choice has no picture to
// update and the file would not follow the change.
void SetupForm::prev_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // This direction always selects yes and next_action() always selects no. The choice does not
    // wrap round: a further turn the same way changes nothing.
    if (!bChoiceOpen || bDhcp)
        return;
    bDhcp = true;
    showChoicePicture();
}

void SetupForm::next_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!bChoiceOpen || !bDhcp)
        return;
    bDhcp = false;
    showChoicePicture();
}
