/*
 * Both lookups read the environment on each call; an unset or empty variable selects the default.
 */
#include "unitpaths.h"

#include <QtGlobal>

QString unitPath(const QString &absolutePath)
{
    const QString root = qEnvironmentVariable("UNIT_ROOT");
    if (root.isEmpty())
        return absolutePath;
    // Root /tmp/u/ with /etc/x gives /tmp/u/etc/x, without a doubled slash.
    QString joined = root;
    if (joined.endsWith(QLatin1Char('/')) && absolutePath.startsWith(QLatin1Char('/')))
        joined.chop(1);
    return joined + absolutePath;
}

QString unitNetInterface()
{
    const QString name = qEnvironmentVariable("UNIT_NET_IF");
    return name.isEmpty() ? QStringLiteral("eth0") : name;
}
