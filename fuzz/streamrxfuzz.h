// streamrx side of the fuzz set-up: logs silenced, a private unit root with
// a configuration file the modules can read and write.
#ifndef STREAMRXFUZZ_H
#define STREAMRXFUZZ_H

#include "fuzzsupport.h"
#include "pcm_log.h"
#include "pcm_string.h"

#include <cstring>

namespace fuzz {

inline const char *kConfigXml =
    "<?xml version=\"1.0\"?>\n<config><client><buf_size>1</buf_size><buf_rate>1</buf_rate><buf_rate_ms>0</buf_rate_ms>"
    "<volume><value>80</value></volume>"
    "<ext_port><ext_id>0</ext_id><gateway>1</gateway><monitor>1</monitor></ext_port></client></config>\n";

inline std::string initStreamrx(const char *tag)
{
    writeLog.setLevel(&writeLog, "slient");
    writeWebLog.setLevel(&writeWebLog, "slient");
    std::string root = makeUnitRoot(tag);
    std::string config = root + "/opt/kestra/conf/audio.xml";
    writeFile(config, reinterpret_cast<const uint8_t *>(kConfigXml), strlen(kConfigXml));
    if (SetConfigPath(config.c_str()) != 0)
        abort();
    return root;
}

} // namespace fuzz

#endif
