// Placeholder until the order port is built: ports are read, the thread only
// waits for shutdown, and reports to the gateway are not sent.
#include "pcm_extOrder.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_string.h"

void InitExtPortList()
{
    GetXmlInt("/config/client/ext_port/ext_id", &gtExtPortList.extId);
    GetXmlInt("/config/client/ext_port/gateway", &gtExtPortList.gateway);
    GetXmlInt("/config/client/ext_port/monitor", &gtExtPortList.monitor);
}

void *ProcExtOrder(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    LOG_INFO("Client - order port not available in this build\n");
    // Nothing to serve: shutdown cancels the thread here.
    AwaitCancel();
}

int SendToWebBlock(int type)
{
    LOG_VERBOSE("SendToWebBlock() report [%d] not sent : order port not available in this build\n", type);
    return -1;
}

void SendTermToMonitor()
{
    LOG_VERBOSE("SendTermToMonitor() not sent : order port not available in this build\n");
}
