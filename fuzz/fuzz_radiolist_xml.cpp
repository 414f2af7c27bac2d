// Station list readers: radio.xml, the preset file of the "demo" prefix and
// user_channels.xml, then the list, the current row and the pick that
// rewrites radio.xml. The input holds radio.xml, optionally "\n--\n" and the
// station file used for both station lists.
#include "qtfuzzsupport.h"
#include "radiolistform.h"
#include "unitpaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RadioListForm *form = [] {
        fuzz::qtApp();
        fuzz::makeUnitRoot("radiolist");
        return new RadioListForm;
    }();
    const fuzz::Split parts = fuzz::splitInput(data, size);
    fuzz::writeFile(unitPath(QStringLiteral("/opt/kestra/conf/radio.xml")).toStdString(), parts.first,
                    parts.firstSize);
    for (const char *file : {"/opt/kestra/conf/user_channels.xml", "/opt/kestra/conf/prefix_channels_demo.xml"})
        fuzz::writeFile(unitPath(QLatin1String(file)).toStdString(), parts.second, parts.secondSize);
    form->XMLParse();
    form->InitList();
    form->SetCurrentIndexFromXML();
    form->down_action();
    form->up_action();
    form->select_action();
    return 0;
}
