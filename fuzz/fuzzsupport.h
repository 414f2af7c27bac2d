// Shared set-up of the fuzz targets: a private unit root, quiet logs, and
// helpers that turn the fuzz input into files or split it into parts.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// A fresh directory under TMPDIR, removed by nobody: the run script gives
// each run its own TMPDIR.
inline std::string makeTempDir(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz-" + tag + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("fuzz: mkdtemp");
        abort();
    }
    return pattern;
}

// mkdir -p for the few fixed folders a target needs.
inline void makeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// A unit root with the configuration folder and tmp/, exported as UNIT_ROOT.
inline std::string makeUnitRoot(const char *tag)
{
    std::string root = makeTempDir(tag);
    makeDirs(root + "/opt/kestra/conf");
    makeDirs(root + "/tmp");
    setenv("UNIT_ROOT", root.c_str(), 1);
    return root;
}

inline void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, f) != size) {
        perror(path.c_str());
        abort();
    }
    fclose(f);
}

// Cuts the input at the first occurrence of the separator line "\n--\n";
// the parts let one input describe two files.
struct Split {
    const uint8_t *first;
    size_t firstSize;
    const uint8_t *second;
    size_t secondSize;
};

inline Split splitInput(const uint8_t *data, size_t size)
{
    static const char sep[] = "\n--\n";
    const size_t sepLen = sizeof(sep) - 1;
    for (size_t i = 0; i + sepLen <= size; ++i) {
        bool hit = true;
        for (size_t k = 0; k < sepLen && hit; ++k)
            hit = data[i + k] == static_cast<uint8_t>(sep[k]);
        if (hit)
            return {data, i, data + i + sepLen, size - i - sepLen};
    }
    return {data, size, data + size, 0};
}

} // namespace fuzz

#endif
