/*
 * Drives the front panel. Bytes received by the server are queued, cut into packets and handed to
 * the parser, whose signals both move a state machine between screens and operate the screen on
 * show. The entry slots of the screen states show a widget and set currentMode, which is sent back
 * when the parser signals a request for it; the exit slots hide the widget again. Parser
 * connections that should act only while a screen is up are kept in a list for that screen, filled
 * on entry and dropped on exit.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aoeform.h"
#include "atomicfile.h"
#include "debug.h"
#include "irform.h"
#include "menuform.h"
#include "mp3_lcd.h"
#include "netbgmform.h"
#include "paparser.h"
#include "qtagparser.h"
#include "radiolistform.h"
#include "setupform.h"
#include "tcp_server.h"
#include "unitpaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <QFont>
#include <QHistoryState>
#include <QProcess>
#include <QState>
#include <QStateMachine>
#include <QXmlStreamWriter>

namespace {
// Two bytes of command and two of data length; a packet needs at least one data byte after them.
const int kHeaderSize = 4;
const char kOperModeFile[] = "/opt/kestra/conf/oper_mode.xml";
const char kRadioFile[] = "/opt/kestra/conf/radio.xml";
const char kNetworkScript[] = "/etc/rc.d/init.d/network";

quint16 le16(const QByteArray &ba, int pos)
{
    // Low byte first: bytes 0D 01 give 0x010D, which is 269. The quint8 casts stop a byte of 0x80
    // or more from being sign-extended where char is signed. The caller must make sure that pos +
    // 1 lies inside the array.
    return static_cast<quint16>(quint8(ba.at(pos)) | (quint8(ba.at(pos + 1)) << 8));
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    server = new tcp_server(this);
    server->operateServer();

    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    parser = new PAparser(this);
    tagParser = new QTagParser(this);

    QFont msgFont(QStringLiteral("Unifont"), 14, QFont::Normal);
    ui->lb_sysup_msg->setFont(msgFont);

    setOverlayVisible(false);
    // The screens start hidden and the entry slots show them. The idle state has no entry slot, so
    // none of these widgets appears until a source or menu signal moves the machine on.
    for (QWidget *w : {static_cast<QWidget *>(ui->wg_AOE), static_cast<QWidget *>(ui->wg_NetBGM),
                       static_cast<QWidget *>(ui->wg_IR), static_cast<QWidget *>(ui->wg_IRList),
                       static_cast<QWidget *>(ui->wg_Menu), static_cast<QWidget *>(ui->wg_Setting),
                       static_cast<QWidget *>(ui->wg_USB)})
        w->hide();

    // Needs the parser and the widgets made by setupUi, because the transitions listen to signals
    // of both.
    CreateStatemachine();

    connect(server, SIGNAL(sgRxOK(QByteArray)), this, SLOT(stackBuff(QByteArray)));
    // Sender and receiver are the same object, so parsing runs inside the emit, before stackBuff
    // returns.
    connect(this, SIGNAL(sgBuffStacked()), this, SLOT(parsingfromSupervisor()));
    connect(parser, SIGNAL(sgMenuRequest()), this, SLOT(ResponseCurrentMode()));

    // These connections last as long as the window, so the USB screen follows play state, disk
    // state and repeat mode even while hidden. Its time, level and next/previous signals are
    // routed only while it is shown.
    QWidget *usb = ui->wg_USB;
    connect(parser, SIGNAL(sgKEY_PLAY()), usb, SLOT(play_action()));
    connect(parser, SIGNAL(sgKEY_PAUSE()), usb, SLOT(pause_action()));
    connect(parser, SIGNAL(sgKEY_PLAY_PAUSE()), usb, SLOT(PlayPause_action()));
    connect(parser, SIGNAL(sgKEY_STOP()), usb, SLOT(stop_action()));
    connect(parser, SIGNAL(sgDiskStatNormal()), usb, SLOT(showDiskNormal()));
    connect(parser, SIGNAL(sgDiskRemoved()), usb, SLOT(showDiskRemoved()));
    connect(parser, SIGNAL(sgDiskInfo(QString,QString)), usb, SLOT(showDiskInfo(QString,QString)));
    connect(parser, SIGNAL(sgDEVICE_USB_STREAM_Enter()), usb, SLOT(showUSBStreamEntered()));
    connect(parser, SIGNAL(sgDEVICE_USB_STREAM_Exit()), usb, SLOT(showUSBStreamExited()));
    connect(parser, SIGNAL(sgMode_All()), usb, SLOT(showAll()));
    connect(parser, SIGNAL(sgMode_Folder()), usb, SLOT(showFolder()));
    connect(parser, SIGNAL(sgMode_One()), usb, SLOT(showOne()));
    connect(parser, SIGNAL(sgMode_rpt_All()), usb, SLOT(showRptAll()));
    connect(parser, SIGNAL(sgMode_rpt_Folder()), usb, SLOT(showRptFolder()));
    connect(parser, SIGNAL(sgMode_rpt_One()), usb, SLOT(showRptOne()));
    connect(parser, SIGNAL(sgMode_shuffle()), usb, SLOT(showShuffle()));
    connect(parser, SIGNAL(sgMode_off_Shuffle()), usb, SLOT(showOffShuffle()));
    // A file name takes a detour through the tag parser, whose sgTagInfoUpdated then brings the
    // result to the USB screen.
    connect(parser, SIGNAL(sgFileName(QString)), tagParser, SLOT(setFile(QString)));
    connect(tagParser, SIGNAL(sgTagInfoUpdated(TagInfomation)), usb, SLOT(ShowTagInfo(TagInfomation)));
    connect(parser, SIGNAL(sgUpgradeStart()), this, SLOT(UpgradeStart()));
    connect(parser, SIGNAL(sgUpgradeFail()), this, SLOT(UpgradeFail()));
    connect(parser, SIGNAL(sgUpgradeMSG(QString)), this, SLOT(SetUpgradeMSG(QString)));
}

MainWindow::~MainWindow()
{
    // The machine goes first, so no exit action runs on half-destroyed screens.
    delete stateMachine;
    stateMachine = nullptr;
    delete parser;
    delete server;
    delete ui;
}

void MainWindow::stackBuff(QByteArray baRx)
{
    if (baRx.isEmpty())
        return;
    baRxQueue.append(baRx);
    emit sgBuffStacked();
}

// Returns the size of the packet at rxHead, header included, or 0 if none can be cut there; the
// queue and rxHead are left as they are. For example, 01 00 02 00 followed by two data bytes is
// command 1 with length 2, so the result is 4 + 2 = 6.
int MainWindow::checkupPacket()
{
    const int available = baRxQueue.size() - rxHead;
    if (available <= kHeaderSize)
        return 0;
    const quint16 cmd = le16(baRxQueue, rxHead);
    const quint16 length = le16(baRxQueue, rxHead + 2);
    // An unknown command is refused without a log line, so skipping junk does not flood the
    // output; only a valid command with a bad length is reported below.
    if (cmd < 1 || cmd > 17)
        return 0;
    // The sum is done in int, so a length of 65535 gives 65539 and does not wrap to a small
    // number.
    if (length == 0 || available < kHeaderSize + length) {
        DPRINTF(DBG_ERROR, "size error");
        DPRINTF(DBG_ERROR, " Pkt queue size [ %d ] ,, need DataLen [ %d ] ", available, length);
        DPRINTF(DBG_ERROR, "Pkt : %s", baRxQueue.mid(rxHead, kHeaderSize).toHex().constData());
        return 0;
    }
    return kHeaderSize + length;
}

// Works the queue off in a loop rather than by re-emitting sgBuffStacked per
// step: same order of effects, but a large batch of junk cannot exhaust the
// stack. The front advances by an offset and the queue is compacted once per
// batch, so skipping junk byte by byte stays linear. A batch that arrives
// while a packet is being handled (a slot that spins the event loop) is
// picked up by the running loop.
void MainWindow::parsingfromSupervisor()
{
    // Without this guard a nested call would advance rxHead and compact the queue underneath the
    // outer loop.
    if (cutting)
        return;
    cutting = true;
    while (baRxQueue.size() - rxHead > kHeaderSize) {
        const int n = checkupPacket();
        if (n > 0) {
            // The packet is copied out and rxHead moved past it before the parser runs, so bytes
            // appended during the call cannot disturb the packet, and it is not cut a second time.
            const QByteArray packet = baRxQueue.mid(rxHead, n);
            rxHead += n;
            parser->parseBySupervisor(packet);
        } else {
            // Tries again one byte further on. With FF 01 00 01 00 05 the first header reads as
            // command 0x01FF, 511, and is refused; the next position gives command 1 with length
            // 1, a packet of 5 bytes.
            ++rxHead;
        }
    }
    // Removes only what has been passed; up to kHeaderSize bytes left at the end stay in front of
    // the next batch.
    baRxQueue.remove(0, rxHead);
    rxHead = 0;
    cutting = false;
}

// Answers sgMenuRequest with currentMode as a single data byte. The slots below set it to 0 for
// the menu, 1 USB, 2 AOE, 3 the radio list, 4 the main radio screen, 5 NetBGM, 6 setup, and 7
// between sgDhcpOpen and sgDhcpClose.
void MainWindow::ResponseCurrentMode()
{
    QByteArray data(1, char(currentMode & 0xff));
    server->WritePkt(server->makePktData(13, 1, data));
}

// ------------------------------------------------------------ state machine

void MainWindow::CreateStatemachine()
{
    // The menu is a top-level state beside stModes, not a child of it, so that opening it exits
    // stModes and makes the history state record the screen that was left.
    stateMachine = new QStateMachine(this);
    stateMachine->setObjectName(QStringLiteral("stateMachine"));
    auto named = [](QState *s, const char *name) {
        s->setObjectName(QLatin1String(name));
        return s;
    };
    stModes = named(new QState(stateMachine), "stModes");
    stIdle = named(new QState(stModes), "stIdle");
    stUSB = named(new QState(stModes), "stUSB");
    stAOE = named(new QState(stModes), "stAOE");
    stIR = named(new QState(stModes), "stIR");
    stIRMain = named(new QState(stIR), "stIRMain");
    stIRList = named(new QState(stIR), "stIRList");
    stSetup = named(new QState(stModes), "stSetup");
    stNetBGM = named(new QState(stModes), "stNetBGM");
    // Shallow history keeps just the direct child of stModes. Opening the menu from stIRMain
    // therefore records stIR, and ESC leads back through stIR's initial state to stIRMain; opened
    // from idle, ESC returns to idle.
    stHistory = new QHistoryState(QHistoryState::ShallowHistory, stModes);
    stHistory->setObjectName(QStringLiteral("stHistory"));
    stHistory->setDefaultState(stSetup);
    stMenu = named(new QState(stateMachine), "stMenu");

    stateMachine->setInitialState(stModes);
    stModes->setInitialState(stIdle);
    stIR->setInitialState(stIRMain);

    // Source packets and the long select, for every screen state that reacts
    // to them; a state leaves out the signal of its own screen.
    struct Trigger {
        const char *signal;
        QAbstractState *target;
    };
    // SIGNAL() makes a string, which lets the table hold signals as data. A misspelt signature
    // still compiles and shows up only as a warning at run time.
    const Trigger sources[] = {
        {SIGNAL(sgDEVICE_USB_FRONT_Enter()), stUSB}, {SIGNAL(sgDEVICE_AOE_Enter()), stAOE},
        {SIGNAL(sgDEVICE_IR_Enter()), stIRMain},     {SIGNAL(sgDEVICE_Set_Enter()), stSetup},
        {SIGNAL(sgDEVICE_NetBGM_Enter()), stNetBGM}, {SIGNAL(sgKEY_LONG_SELECT()), stMenu},
    };
    // skip names target states, not signals. For stUSB, skipping itself leaves five of the six
    // rows.
    auto addSources = [&](QState *from, std::initializer_list<QAbstractState *> skip) {
        for (const Trigger &t : sources) {
            if (std::find(skip.begin(), skip.end(), t.target) == skip.end())
                from->addTransition(parser, t.signal, t.target);
        }
    };
    addSources(stIdle, {});
    // A transition from a state to itself would exit and re-enter it, hiding and showing the
    // screen, rebuilding its routes and rewriting the mode file each time the packet is repeated.
    addSources(stUSB, {stUSB});
    addSources(stAOE, {stAOE});
    // Transitions set on stIR work from both of its children. The two skipped targets are handled
    // by the children themselves, because the list and the main radio screen react differently to
    // those signals.
    addSources(stIR, {stIRMain, stMenu});
    addSources(stSetup, {stSetup});
    addSources(stNetBGM, {stNetBGM});
    // While the menu is open, a NetBGM source packet does not switch the screen; the menu's own
    // sgNetBGMMode does.
    addSources(stMenu, {stNetBGM, stMenu});

    stIRMain->addTransition(parser, SIGNAL(sgKEY_LONG_SELECT()), stMenu);
    stIRMain->addTransition(parser, SIGNAL(sgKEY_SELECT()), stIRList);
    stIRList->addTransition(parser, SIGNAL(sgDEVICE_IR_Enter()), stIRMain);
    stIRList->addTransition(parser, SIGNAL(sgKEY_ESC()), stIRMain);
    stIRList->addTransition(ui->wg_IRList, SIGNAL(sgSetMain()), stIRMain);

    stMenu->addTransition(parser, SIGNAL(sgKEY_ESC()), stHistory);
    stMenu->addTransition(ui->wg_Menu, SIGNAL(sgUSBMode()), stUSB);
    stMenu->addTransition(ui->wg_Menu, SIGNAL(sgAOEMode()), stAOE);
    // Aims at the parent state, whose initial state then makes stIRMain active, the same end as
    // the IR source packet.
    stMenu->addTransition(ui->wg_Menu, SIGNAL(sgIRMode()), stIR);
    stMenu->addTransition(ui->wg_Menu, SIGNAL(sgSetupMode()), stSetup);
    stMenu->addTransition(ui->wg_Menu, SIGNAL(sgNetBGMMode()), stNetBGM);

    // Connected for good and not through aoeRoutes, so a stop reaches the AOE screen while it is
    // hidden too.
    connect(parser, SIGNAL(sgAOE_STAT_STOP()), ui->wg_AOE, SLOT(showStop()));

    // Qt enters a parent before its child and exits the child first, so IRModeEntered runs ahead
    // of IRMainEntered, and IRModeExited comes last.
    connect(stIR, SIGNAL(entered()), this, SLOT(IRModeEntered()));
    connect(stIR, SIGNAL(exited()), this, SLOT(IRModeExited()));
    connect(stIRList, SIGNAL(entered()), this, SLOT(IRListEntered()));
    connect(stIRList, SIGNAL(exited()), this, SLOT(IRListExited()));
    connect(stIRMain, SIGNAL(entered()), this, SLOT(IRMainEntered()));
    connect(stIRMain, SIGNAL(exited()), this, SLOT(IRMainExited()));
    connect(stUSB, SIGNAL(entered()), this, SLOT(USBModeEntered()));
    connect(stUSB, SIGNAL(exited()), this, SLOT(USBModeExited()));
    connect(stAOE, SIGNAL(entered()), this, SLOT(AOEModeEntered()));
    connect(stAOE, SIGNAL(exited()), this, SLOT(AOEModeExited()));
    connect(stMenu, SIGNAL(entered()), this, SLOT(MenuModeEntered()));
    connect(stMenu, SIGNAL(exited()), this, SLOT(MenuModeExited()));
    connect(stSetup, SIGNAL(entered()), this, SLOT(SetModeEntered()));
    connect(stSetup, SIGNAL(exited()), this, SLOT(SetModeExited()));
    connect(stNetBGM, SIGNAL(entered()), this, SLOT(NetBGMModeEntered()));
    connect(stNetBGM, SIGNAL(exited()), this, SLOT(NetBGMModeExited()));

    // The initial state is entered only once the event loop runs, after the constructor has
    // finished.
    stateMachine->start();
}

// Connects a parser signal and remembers the handle, so that the exit slot can undo exactly this
// set and leave the permanent connections alone. A list must be dropped before it is filled again,
// or its slots would run twice for each signal.
void MainWindow::route(Routes &routes, const char *signal, QObject *receiver, const char *slot)
{
    routes << connect(parser, signal, receiver, slot);
}

void MainWindow::dropRoutes(Routes &routes)
{
    for (const QMetaObject::Connection &c : routes)
        disconnect(c);
    routes.clear();
}

// The menu, the radio list and the setup screen share the encoder and select signals. Routing them
// on entry and dropping them on exit keeps a turn of the knob from moving a hidden screen.
void MainWindow::MenuModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 0;
    ui->wg_Menu->show();
    route(menuRoutes, SIGNAL(sgEncLeft()), ui->wg_Menu, SLOT(prev_action()));
    route(menuRoutes, SIGNAL(sgEncRight()), ui->wg_Menu, SLOT(next_action()));
    route(menuRoutes, SIGNAL(sgKEY_SELECT()), ui->wg_Menu, SLOT(select_action()));
}

void MainWindow::MenuModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Menu->hide();
    dropRoutes(menuRoutes);
}

void MainWindow::USBModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 1;
    // The result is not checked: a failed write is logged there and the screen opens all the same.
    XmlWriteOpermode(QStringLiteral("usb"));
    ui->wg_USB->show();
    ui->wg_USB->initLevel();
    // Keeps the menu's selection in step with a screen that was reached by a source packet and not
    // through the menu.
    ui->wg_Menu->setCurrentIdx(MENU_USB);
    ui->wg_AOE->showStop();
    route(usbRoutes, SIGNAL(sgPlayTime(QString)), ui->wg_USB, SLOT(showTime(QString)));
    route(usbRoutes, SIGNAL(sgMasterLevel(unsigned char)), ui->wg_USB, SLOT(showLevel(unsigned char)));
    route(usbRoutes, SIGNAL(sgKEY_NEXT()), ui->wg_USB, SLOT(next_action()));
    route(usbRoutes, SIGNAL(sgKEY_PREV()), ui->wg_USB, SLOT(prev_action()));
}

void MainWindow::USBModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_USB->hide();
    dropRoutes(usbRoutes);
    // Reset after the routes are dropped, so that a later sgPlayTime cannot overwrite it.
    ui->wg_USB->showTime(QStringLiteral("00:00:00"));
}

void MainWindow::AOEModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 2;
    ui->wg_AOE->show();
    XmlWriteOpermode(QStringLiteral("aoe"));
    ui->wg_AOE->initLevel();
    ui->wg_Menu->setCurrentIdx(MENU_AOE);
    AOEForm *aoe = ui->wg_AOE;
    route(aoeRoutes, SIGNAL(sgAoeInfo(QString,QString)), aoe, SLOT(showAoeInfo(QString,QString)));
    route(aoeRoutes, SIGNAL(sgMasterLevel(unsigned char)), aoe, SLOT(showLevel(unsigned char)));
    // The same signal is routed twice. Qt calls slots in the order they were connected, so
    // showAoeInfo runs before showPlay, which simply ignores the two arguments.
    route(aoeRoutes, SIGNAL(sgAoeInfo(QString,QString)), aoe, SLOT(showPlay()));
    route(aoeRoutes, SIGNAL(sgAOE_STAT_FAIL()), aoe, SLOT(showFailMSG()));
    route(aoeRoutes, SIGNAL(sgAOE_STAT_OVER()), aoe, SLOT(showOVERMSG()));
    route(aoeRoutes, SIGNAL(sgAOE_STAT_OK()), aoe, SLOT(showPlay()));
}

// Leaves the play status as it is. The entry slots of the USB, main radio and NetBGM screens call
// showStop on this form; those of the menu and setup do not.
void MainWindow::AOEModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_AOE->hide();
    dropRoutes(aoeRoutes);
}

// Runs once per visit to the radio screens, since moving between stIRMain and stIRList stays
// inside stIR. Setting currentMode is left to the children, which report different numbers.
void MainWindow::IRModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Menu->setCurrentIdx(MENU_IR);
}

void MainWindow::IRModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
}

void MainWindow::IRMainEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 4;
    // The list state does not write the mode file, so "radio" stays saved while the user browses.
    XmlWriteOpermode(QStringLiteral("radio"));
    ui->wg_IR->show();
    ui->wg_IR->initLevel();
    ui->wg_IR->showStop();
    ui->wg_AOE->showStop();
    ui->wg_IR->RadioInfoFromXML(QLatin1String(kRadioFile));
    IRForm *ir = ui->wg_IR;
    route(irMainRoutes, SIGNAL(sgIRInfo(QString,QString)), ir, SLOT(showIRInfo(QString,QString)));
    route(irMainRoutes, SIGNAL(sgMasterLevel(unsigned char)), ir, SLOT(showLevel(unsigned char)));
    route(irMainRoutes, SIGNAL(sgIRInfo(QString,QString)), ir, SLOT(showPlay()));
}

void MainWindow::IRMainExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_IR->hide();
    dropRoutes(irMainRoutes);
}

void MainWindow::IRListEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 3;
    RadioListForm *list = ui->wg_IRList;
    list->XMLParse();
    list->InitList();
    list->show();
    list->SetCurrentIndexFromXML();
    // Routed last, so that no encoder step or select reaches the list while the calls above are
    // preparing it.
    route(irListRoutes, SIGNAL(sgEncLeft()), list, SLOT(up_action()));
    route(irListRoutes, SIGNAL(sgEncRight()), list, SLOT(down_action()));
    route(irListRoutes, SIGNAL(sgKEY_SELECT()), list, SLOT(select_action()));
}

void MainWindow::IRListExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_IRList->hide();
    dropRoutes(irListRoutes);
}

// Used on entering setup and again after a network restart, and expects setupRoutes to be empty
// both times. The last three connections start at the setup screen and not at the parser, so they
// cannot go through route(), but they join the same list and are dropped with it.
void MainWindow::connectSetup()
{
    SetupForm *setup = ui->wg_Setting;
    route(setupRoutes, SIGNAL(sgEncLeft()), setup, SLOT(prev_action()));
    route(setupRoutes, SIGNAL(sgEncRight()), setup, SLOT(next_action()));
    route(setupRoutes, SIGNAL(sgKEY_SELECT()), setup, SLOT(select_action()));
    route(setupRoutes, SIGNAL(sgKEY_ESC()), setup, SLOT(esc_action()));
    setupRoutes << connect(setup, SIGNAL(sgDhcpClose()), this, SLOT(DhcpClosed()));
    setupRoutes << connect(setup, SIGNAL(sgDhcpOpen()), this, SLOT(DhcpOpened()));
    setupRoutes << connect(setup, SIGNAL(sgLoadingMode()), this, SLOT(LoadingModeEntered()));
}

// Setup does not call XmlWriteOpermode, and neither does NetBGM, so the mode file keeps the last
// of USB, AOE or radio.
void MainWindow::SetModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 6;
    ui->wg_Setting->show();
    ui->wg_Setting->TimerStart();
    ui->wg_Menu->setCurrentIdx(MENU_SETUP);
    ui->wg_Setting->InitWidget();
    connectSetup();
}

void MainWindow::SetModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Setting->hide();
    // May follow an earlier StopTimer from DhcpOpened or LoadingModeEntered, so it has to work on
    // a stopped timer too.
    ui->wg_Setting->StopTimer();
    dropRoutes(setupRoutes);
}

// Routes no parser signals, which is why the exit slot has nothing to drop.
void MainWindow::NetBGMModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    currentMode = 5;
    ui->wg_NetBGM->show();
    ui->wg_Menu->setCurrentIdx(MENU_NETBGM);
    ui->wg_AOE->showStop();
}

void MainWindow::NetBGMModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_NetBGM->hide();
}

// ------------------------------------------------------------ setup screen

void MainWindow::DhcpOpened()
{
    // The machine stays in stSetup; only the reported mode changes, from 6 to 7, until DhcpClosed
    // sets it back.
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Setting->StopTimer();
    currentMode = 7;
}

void MainWindow::DhcpClosed()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Setting->XMLParse();
    currentMode = 6;
}

// Called by the setup screen's sgLoadingMode and not by the state machine; it returns only when
// the restart has ended or been given up. dropRoutes also cuts the connection this slot was called
// through, which Qt allows during an emission, and LoadingModeExited makes it anew.
void MainWindow::LoadingModeEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Setting->StopTimer();
    dropRoutes(setupRoutes);
    runNetworkRestart();
    LoadingModeExited();
}

// Runs whether or not the restart worked, as the outcome is only logged. The page is reloaded
// before the keys are routed to it again.
void MainWindow::LoadingModeExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wg_Setting->ReloadPage();
    connectSetup();
}

// Blocks the panel on purpose: nothing else may touch the network while the
// script reconfigures it. The script is run directly, never through a shell.
void MainWindow::runNetworkRestart()
{
    const QString script = unitPath(QLatin1String(kNetworkScript));
    QElapsedTimer clock;
    clock.start();
    QProcess proc;
    // The script's output goes straight to the panel's own stdout and stderr and does not pile up
    // in QProcess buffers.
    proc.setProcessChannelMode(QProcess::ForwardedChannels);
    proc.start(script, {QStringLiteral("restart")});
    if (!proc.waitForStarted(restartTimeoutMs)) {
        DPRINTF(DBG_ERROR, "network restart [%s] not started: %s", qUtf8Printable(script),
                qUtf8Printable(proc.errorString()));
        return;
    }
    // The limit covers the whole run, start-up included.
    const int left = std::max(0, restartTimeoutMs - int(clock.elapsed()));
    // If the limit were 30000 ms and starting took 200, 29800 would remain. The lower bound of 0
    // matters because QProcess takes -1 as a wait without limit.
    if (!proc.waitForFinished(left)) {
        DPRINTF(DBG_ERROR, "network restart [%s] still running after %d ms, stopped", qUtf8Printable(script),
                restartTimeoutMs);
        proc.kill();
        // kill() does not wait for the end of the process. This gives it up to a second more, so
        // that proc is not normally destroyed while the script still runs.
        proc.waitForFinished(1000);
        return;
    }
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        DPRINTF(DBG_ERROR, "network restart [%s] failed, exit code %d", qUtf8Printable(script), proc.exitCode());
}

// ------------------------------------------------------------ files and overlay

bool MainWindow::XmlWriteOpermode(QString type)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Replaced whole (flushed, then renamed): the supervisor reads this file
    // at boot, so a power cut mid-write must leave the previous mode.
    AtomicFile file(unitPath(QLatin1String(kOperModeFile)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "oper_mode.xml [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("config"));
    xml.writeTextElement(QStringLiteral("type"), type);
    xml.writeEndElement();
    xml.writeEndDocument();
    // A write error skips commit(), so an incomplete document does not replace the previous file.
    if (xml.hasError() || !file.commit()) {
        DPRINTF(DBG_ERROR, "oper_mode.xml [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

void MainWindow::setOverlayVisible(bool visible)
{
    ui->lbl_background_alpha->setVisible(visible);
    ui->lb_sysup->setVisible(visible);
    ui->lb_sysup_bot->setVisible(visible);
    ui->lb_sysup_msg->setVisible(visible);
}

// Touches neither the state machine nor the routes, so packets and keys go on switching screens
// while the overlay is up.
void MainWindow::UpgradeStart()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    setOverlayVisible(true);
}

void MainWindow::UpgradeFail()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    setOverlayVisible(false);
}

// Sets the text even while the overlay is hidden, so a message that comes before sgUpgradeStart is
// already in place when the overlay appears.
void MainWindow::SetUpgradeMSG(QString strMsg)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_sysup_msg->setText(strMsg);
}
