// Setup screen's readers of network.xml (both the start-up and the refresh
// reading) and version.xml, then the writer over what was read. The input
// holds network.xml, optionally "\n--\n" and version.xml.
#include "qtfuzzsupport.h"
#include "setupform.h"
#include "unitpaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SetupForm *form = [] {
        fuzz::qtApp();
        fuzz::makeUnitRoot("setup");
        return new SetupForm;
    }();
    static const QString network = unitPath(QStringLiteral("/opt/kestra/conf/network.xml"));
    static const QString version = unitPath(QStringLiteral("/opt/kestra/conf/version.xml"));
    const fuzz::Split parts = fuzz::splitInput(data, size);
    fuzz::writeFile(network.toStdString(), parts.first, parts.firstSize);
    fuzz::writeFile(version.toStdString(), parts.second, parts.secondSize);
    form->InitXML(network);
    form->NetInfoFromXML(network);
    form->GetVersion();
    if (form->XMLwriteInfo())
        form->NetInfoFromXML(network);
    return 0;
}
