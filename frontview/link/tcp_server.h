#ifndef TCP_SERVER_H
#define TCP_SERVER_H

#include <QByteArray>
#include <QString>
#include <QWidget>

class QTcpServer;
class QTcpSocket;

// The supervisor's TCP link: accepts one client at a time and moves raw bytes.
// A widget that draws nothing, so the main window's form covers it.
class tcp_server : public QWidget
{
    Q_OBJECT

public:
    explicit tcp_server(QWidget *parent = nullptr);
    ~tcp_server() override;

    // Port actually bound (useful when FRONTVIEW_PORT is 0); 0 when not listening.
    quint16 serverPort() const;

public slots:
    void createsocket();
    void operateServer();
    void acceptConnection();
    void recv_message();
    QByteArray makePktData(unsigned short cmd, unsigned short data_length, QByteArray data);
    void WritePkt(QByteArray baPkt);
    void send_message(QString recvdata);

signals:
    void sgRxOK(QByteArray baRx);

private:
    void dropClient();

    QTcpServer *tcpServer = nullptr;
    QTcpSocket *tcpSocket = nullptr;
    QTcpSocket *placeholder = nullptr; // never connected: writes before the first client go nowhere
    QByteArray baRecv;
};

#endif // TCP_SERVER_H
