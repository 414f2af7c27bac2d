#ifndef UNITPATHS_H
#define UNITPATHS_H

#include <QString>

// The unit's absolute file paths, taken under $UNIT_ROOT when it is set so
// the program can run on a desktop without touching the machine's own files.
QString unitPath(const QString &absolutePath);

// Interface whose address the setup screen shows ($UNIT_NET_IF, default eth0).
QString unitNetInterface();

#endif // UNITPATHS_H
