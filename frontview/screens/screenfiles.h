#ifndef SCREENFILES_H
#define SCREENFILES_H

#include <QString>
#include <QStringList>

#include <functional>

class QXmlStreamReader;

// Where a unit file named by its absolute path lives on this machine. Callers
// may pass either the unit's path or one already mapped under $UNIT_ROOT.
QString screenFilePath(const QString &unitFile);

// The token after the current start element, simplified, when it is text;
// an empty string otherwise. The reader is left on that token.
QString readSimplifiedText(QXmlStreamReader &xml);

// Walks the elements inside <config> (at any depth) of a unit file and hands
// each non-blank value of one of the named elements to visit, in file order.
// The walk of a <config> ends at </entry> or when visit returns false. An
// unreadable file is logged at ERROR as "<errorLabel> [reason]".
void scanConfigValues(const QString &unitFile, const char *errorLabel, const QStringList &names,
                      const std::function<bool(const QString &element, const QString &value)> &visit);

#endif // SCREENFILES_H
