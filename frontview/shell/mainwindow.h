#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QByteArray>
#include <QMainWindow>

namespace Ui {
class MainWindow;
}
class tcp_server;
class PAparser;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Size of the packet at the front of baRxQueue, or 0 when none can be taken.
    int checkupPacket();

    tcp_server *linkServer() const { return server; }
    PAparser *packetParser() const { return parser; }
    int mode() const { return currentMode; }

public slots:
    void stackBuff(QByteArray baRx);
    void parsingfromSupervisor();
    void ResponseCurrentMode();

signals:
    void sgBuffStacked();

private:
    Ui::MainWindow *ui = nullptr;
    tcp_server *server = nullptr;
    PAparser *parser = nullptr;

    QByteArray baRxQueue;
    // Before any screen is entered the panel shows the logo; the supervisor
    // gets 0 for it, as for the menu.
    int currentMode = 0;
    int rxHead = 0; // front of the queue while a batch is being cut
    bool cutting = false;
};

#endif // MAINWINDOW_H
