#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "debug.h"
#include "paparser.h"
#include "tcp_server.h"

namespace {
const int kHeaderSize = 4;

quint16 le16(const QByteArray &ba, int pos)
{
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

    connect(server, SIGNAL(sgRxOK(QByteArray)), this, SLOT(stackBuff(QByteArray)));
    connect(this, SIGNAL(sgBuffStacked()), this, SLOT(parsingfromSupervisor()));
    connect(parser, SIGNAL(sgMenuRequest()), this, SLOT(ResponseCurrentMode()));
}

MainWindow::~MainWindow()
{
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

int MainWindow::checkupPacket()
{
    const int available = baRxQueue.size() - rxHead;
    if (available <= kHeaderSize)
        return 0;
    const quint16 cmd = le16(baRxQueue, rxHead);
    const quint16 length = le16(baRxQueue, rxHead + 2);
    if (cmd < 1 || cmd > 17)
        return 0;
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
    if (cutting)
        return;
    cutting = true;
    while (baRxQueue.size() - rxHead > kHeaderSize) {
        const int n = checkupPacket();
        if (n > 0) {
            const QByteArray packet = baRxQueue.mid(rxHead, n);
            rxHead += n;
            parser->parseBySupervisor(packet);
        } else {
            ++rxHead;
        }
    }
    baRxQueue.remove(0, rxHead);
    rxHead = 0;
    cutting = false;
}

void MainWindow::ResponseCurrentMode()
{
    QByteArray data(1, char(currentMode & 0xff));
    server->WritePkt(server->makePktData(13, 1, data));
}
