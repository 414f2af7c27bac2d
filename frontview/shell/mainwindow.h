#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>

namespace Ui {
class MainWindow;
}
class tcp_server;
class PAparser;
class QTagParser;
class QStateMachine;
class QState;
class QHistoryState;

// The one window of the panel: owns the supervisor link, the decoder and
// the tag reader, stacks every screen on one page and lets a state machine
// decide which one shows.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Size of the packet at the front of baRxQueue, or 0 when none can be taken.
    int checkupPacket();

    // Writes the operating-mode file; false when it could not be written.
    bool XmlWriteOpermode(QString type);
    void CreateStatemachine();

    tcp_server *linkServer() const { return server; }
    PAparser *packetParser() const { return parser; }
    QStateMachine *machine() const { return stateMachine; }
    int mode() const { return currentMode; }

    // How long the network restart may run before it is stopped.
    void setNetworkRestartTimeout(int ms) { restartTimeoutMs = ms; }

public slots:
    void stackBuff(QByteArray baRx);
    void parsingfromSupervisor();
    void ResponseCurrentMode();

    void IRModeEntered();
    void IRModeExited();
    void IRListEntered();
    void IRListExited();
    void IRMainEntered();
    void IRMainExited();
    void USBModeEntered();
    void USBModeExited();
    void AOEModeEntered();
    void AOEModeExited();
    void SetModeEntered();
    void SetModeExited();
    void DhcpOpened();
    void DhcpClosed();
    void LoadingModeEntered();
    void LoadingModeExited();
    void MenuModeEntered();
    void MenuModeExited();
    void NetBGMModeEntered();
    void NetBGMModeExited();
    void UpgradeStart();
    void UpgradeFail();
    void SetUpgradeMSG(QString strMsg);

signals:
    void sgBuffStacked();

private:
    using Routes = QList<QMetaObject::Connection>;

    void route(Routes &routes, const char *signal, QObject *receiver, const char *slot);
    static void dropRoutes(Routes &routes);
    void connectSetup();
    void setOverlayVisible(bool visible);
    void runNetworkRestart();

    Ui::MainWindow *ui = nullptr;
    tcp_server *server = nullptr;
    PAparser *parser = nullptr;
    QTagParser *tagParser = nullptr;

    QStateMachine *stateMachine = nullptr;
    QState *stModes = nullptr;
    QState *stIdle = nullptr;
    QState *stUSB = nullptr;
    QState *stAOE = nullptr;
    QState *stIR = nullptr;
    QState *stIRMain = nullptr;
    QState *stIRList = nullptr;
    QState *stSetup = nullptr;
    QState *stNetBGM = nullptr;
    QHistoryState *stHistory = nullptr;
    QState *stMenu = nullptr;

    // Connections made on entering a screen and removed on leaving it.
    Routes menuRoutes;
    Routes usbRoutes;
    Routes aoeRoutes;
    Routes irMainRoutes;
    Routes irListRoutes;
    Routes setupRoutes;

    QByteArray baRxQueue;
    // Before any screen is entered the panel shows the logo; the supervisor
    // gets 0 for it, as for the menu.
    int currentMode = 0;
    int rxHead = 0; // front of the queue while a batch is being cut
    bool cutting = false;
    int restartTimeoutMs = 30000;
};

#endif // MAINWINDOW_H
