#ifndef LINKCONFIG_H
#define LINKCONFIG_H

#include <QHostAddress>
#include <QString>

// Where the supervisor link listens: FRONTVIEW_LISTEN (default 127.0.0.1,
// the supervisor runs on the unit) and FRONTVIEW_PORT (default 5000).
struct LinkEndpoint {
    QHostAddress address;
    quint16 port = 5000;
    bool valid = true;
    QString error;
};

LinkEndpoint linkEndpointFromEnvironment();

#endif // LINKCONFIG_H
