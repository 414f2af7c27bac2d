/*
 * Listens for the supervisor, keeps one current client socket and passes bytes both ways without
 * interpreting what it receives. The constructor builds the server and an unconnected placeholder
 * socket; nothing listens until operateServer is called. Incoming bytes leave through sgRxOK as
 * raw batches that may hold part of a packet or several. tcpSocket points at the placeholder or
 * the newest client, so the write methods test its state instead of testing for null.
 */
#include "tcp_server.h"

#include "debug.h"
#include "linkconfig.h"

#include <QTcpServer>
#include <QTcpSocket>

tcp_server::tcp_server(QWidget *parent)
    : QWidget(parent)
{
    createsocket();
}

tcp_server::~tcp_server()
{
    if (tcpSocket)
        tcpSocket->close();
}

void tcp_server::createsocket()
{
    tcpServer = new QTcpServer(this);
    placeholder = new QTcpSocket(this);
    tcpSocket = placeholder;
    connect(tcpServer, SIGNAL(newConnection()), this, SLOT(acceptConnection()));
}

quint16 tcp_server::serverPort() const
{
    return tcpServer->isListening() ? tcpServer->serverPort() : 0;
}

void tcp_server::operateServer()
{
    const LinkEndpoint ep = linkEndpointFromEnvironment();
    if (!ep.valid) {
        DPRINTF(DBG_ERROR, "tcp server error\n");
        DPRINTF(DBG_ERROR, "link address not usable: %s", qPrintable(ep.error));
        return;
    }
    if (tcpServer->listen(ep.address, ep.port)) {
        DPRINTF(DBG_INFO, "Tcp server On");
    } else {
        DPRINTF(DBG_ERROR, "tcp server error\n");
        DPRINTF(DBG_ERROR, "cannot listen on %s:%u: %s", qPrintable(ep.address.toString()),
                unsigned(ep.port), qPrintable(tcpServer->errorString()));
    }
}

// The supervisor is one process: a new connection replaces the old one, which
// is closed and released so it can never feed stale bytes again.
void tcp_server::dropClient()
{
    if (tcpSocket == placeholder)
        return;
    // Disconnecting first keeps the old socket from calling recv_message during abort. deleteLater
    // puts off the deletion until control is back in the event loop, in case one of the socket's
    // own signals is still being handled.
    tcpSocket->disconnect(this);
    tcpSocket->abort();
    tcpSocket->deleteLater();
    tcpSocket = placeholder;
}

void tcp_server::acceptConnection()
{
    // Several connections may be waiting behind one signal. Each one taken drops the one before,
    // so the last in the queue stays.
    while (tcpServer->hasPendingConnections()) {
        QTcpSocket *next = tcpServer->nextPendingConnection();
        if (!next)
            break;
        dropClient();
        tcpSocket = next;
        connect(tcpSocket, SIGNAL(readyRead()), this, SLOT(recv_message()));
    }
}

void tcp_server::recv_message()
{
    // A queued signal from a replaced socket is ignored; a direct call has no sender and goes
    // through.
    if (sender() && sender() != tcpSocket)
        return;
    baRecv.append(tcpSocket->readAll());
    DPRINTF(DBG_DUMP, "received Packet : %s\n", baRecv.toHex().constData());
    // The buffer is emptied before the signal goes out, so a receiver that leads back into this
    // slot cannot get the same bytes twice.
    const QByteArray batch = baRecv;
    baRecv.clear();
    emit sgRxOK(batch);
}

// Puts a four-byte header before the data: command, then length, low byte first in both. Command
// 12 with length 5 gives 0c 00 05 00. The length is the caller's figure and is not compared with
// data.size().
QByteArray tcp_server::makePktData(unsigned short cmd, unsigned short data_length, QByteArray data)
{
    QByteArray pkt;
    pkt.reserve(4 + data.size());
    pkt.append(char(cmd & 0xff));
    pkt.append(char(cmd >> 8));
    pkt.append(char(data_length & 0xff));
    pkt.append(char(data_length >> 8));
    pkt.append(data);
    return pkt;
}

void tcp_server::WritePkt(QByteArray baPkt)
{
    DPRINTF(DBG_VERBOSE, "WritePkt [ %s ]", baPkt.toHex().constData());
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        tcpSocket->write(baPkt);
}

void tcp_server::send_message(QString recvdata)
{
    const QByteArray url = recvdata.toUtf8();
    QByteArray pkt = makePktData(12, static_cast<unsigned short>(url.size()), url);
    // Added after the header is built, so the length does not count it: "abc" has length 3 but
    // goes out as 8 bytes.
    pkt.append('\0');
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        tcpSocket->write(pkt);
    DPRINTF(DBG_INFO, "Send Url Packet [ %s ] ", pkt.toHex().constData());
}
