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

#endif
