/*
 * Builds the link's listening address and port from the environment, starting from loopback and
 * the struct's default port. The first bad value ends it, with valid false and the reason in
 * error.
 */
#include "linkconfig.h"

#include <QtGlobal>

LinkEndpoint linkEndpointFromEnvironment()
{
    LinkEndpoint ep;
    ep.address = QHostAddress(QHostAddress::LocalHost);

    const QString listen = qEnvironmentVariable("FRONTVIEW_LISTEN");
    if (!listen.isEmpty() && !ep.address.setAddress(listen)) {
        ep.valid = false;
        ep.error = QStringLiteral("FRONTVIEW_LISTEN=\"%1\" is not an IP address").arg(listen);
        return ep;
    }

    const QString port = qEnvironmentVariable("FRONTVIEW_PORT");
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // The bound keeps the cast below exact: 65536 would wrap to 0.
        if (!ok || value > 65535) {
            ep.valid = false;
            ep.error = QStringLiteral("FRONTVIEW_PORT=\"%1\" is not a port number").arg(port);
            return ep;
        }
        ep.port = static_cast<quint16>(value);
    }
    return ep;
}
