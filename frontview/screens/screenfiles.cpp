#include "screenfiles.h"

#include "unitpaths.h"

#include <QXmlStreamReader>

QString screenFilePath(const QString &unitFile)
{
    const QString root = unitPath(QStringLiteral("/"));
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
