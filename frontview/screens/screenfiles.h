#ifndef SCREENFILES_H
#define SCREENFILES_H

#include <QString>

class QXmlStreamReader;

// Where a unit file named by its absolute path lives on this machine. Callers
// may pass either the unit's path or one already mapped under $UNIT_ROOT.
QString screenFilePath(const QString &unitFile);

// The token after the current start element, simplified, when it is text;
// an empty string otherwise. The reader is left on that token.
QString readSimplifiedText(QXmlStreamReader &xml);

#endif // SCREENFILES_H
