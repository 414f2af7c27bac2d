// Tag readers through the front, as the player reaches them: the input is
// written to a file whose path goes to QTagParser::setFile. TAG_MAGIC, when
// defined, is put in front of inputs that lack it so that each build of this
// file keeps to one reader.
#include "qtagparser.h"
#include "qtfuzzsupport.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::qtApp();
    static const std::string path = fuzz::makeTempDir("tags") + "/media";
    std::string bytes(reinterpret_cast<const char *>(data), size);
#ifdef TAG_MAGIC
    if (bytes.compare(0, strlen(TAG_MAGIC), TAG_MAGIC) != 0)
        bytes.insert(0, TAG_MAGIC);
#endif
    fuzz::writeFile(path, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    QTagParser parser;
    parser.setFile(QString::fromStdString(path));
    return 0;
}
