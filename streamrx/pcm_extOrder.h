// Order port, gateway reports and the monitor's termination message.
#ifndef PCM_EXTORDER_H
#define PCM_EXTORDER_H

// Report types pushed to the gateway.
enum {
    WEB_ALIVE = 1,
    WEB_VOLUME = 11,
    WEB_LEVEL = 12,
    WEB_CONN_INFO = 13,
    WEB_PLAY_INFO = 14,
    WEB_EXIT = 99,
};

// Reads the order-port, gateway and monitor ports into gtExtPortList.
void InitExtPortList();
// Thread body of the order port.
void *ProcExtOrder(void *arg);
// Pushes one report to the gateway. 0 or -1.
int SendToWebBlock(int type);
// Tells the monitor that the process ends.
void SendTermToMonitor();

// Connects fd to a local receiver on 127.0.0.1:port. A receiver that is
// there but hung (its accept queue full) would hold a plain connect for
// minutes, so the connection gets kLocalConnectMs like the status exchange;
// then -1 with errno ETIMEDOUT. 0, or -1 with errno set.
const int kLocalConnectMs = 1000;
int ConnectLocal(int fd, int port);

// Report writers: the report of `type` on socket fd (header, then the JSON body).
void GetClientAlive(int type, int fd);
void GetClientVolume(int type, int fd);
void GetClientLevelStat(int type, int fd);
void GetClientConnInfo(int type, int fd);
void GetClientPlayInfo(int type, int fd);
void GetClientSyncStat(int type, int fd);
void GetOrderUnknown(int type, int fd);

#endif
