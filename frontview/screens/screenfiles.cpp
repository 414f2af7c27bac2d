/*
 * Finds the unit's XML files and streams them token by token: a path is mapped under the unit
 * root, then the wanted values go to a callback that can end the walk early, so no document tree
 * is built.
 */
#include "screenfiles.h"

#include "debug.h"
#include "unitpaths.h"

#include <QFile>

#include <QXmlStreamReader>

QString screenFilePath(const QString &unitFile)
{
    const QString root = unitPath(QStringLiteral("/"));
    // With a root of "/" this prefix test would match every absolute path, so that case is left to
    // unitPath().
    if (root != QLatin1String("/") && unitFile.startsWith(root))
        return unitFile;
    return unitPath(unitFile);
}

QString readSimplifiedText(QXmlStreamReader &xml)
{
    if (xml.readNext() != QXmlStreamReader::Characters)
        return QString();
    return xml.text().toString().simplified();
}

void scanConfigValues(const QString &unitFile, const char *errorLabel, const QStringList &names,
                      const std::function<bool(const QString &element, const QString &value)> &visit)
{
    QFile file(screenFilePath(unitFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "%s [%s]", errorLabel, qUtf8Printable(file.errorString()));
        return;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        // This loop goes on after a walk has ended, so a later config element in the same file is
        // walked too.
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("config"))
            continue;
        bool scanning = true;
        while (scanning && !xml.atEnd() && !xml.hasError()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("entry"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QString element = xml.name().toString();
            if (!names.contains(element))
                continue;
            const QString value = readSimplifiedText(xml);
            // A blank value never reaches visit, so it cannot end the walk.
            if (!value.isEmpty())
                scanning = visit(element, value);
        }
    }
}
