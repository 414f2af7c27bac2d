// Test oracle for the picker: the station directory read straight from the
// data file and the page text as the unit's web page must look.
#pragma once

#include <string>
#include <vector>

namespace rptest {

struct Station {
    std::string name;
    std::string url;
};

struct Category {
    std::string name;
    long first = 0;
    long last = -1;
};

struct Directory {
    std::vector<Category> categories;
    std::vector<Station> stations;
};

// Reads $KESTRA_SOURCE_DIR/radiopage/stations.txt.
const Directory &directory();

// Response header and form, up to and including "</form>\n".
std::string expectedForm(long shownCategory, long long selectedStation);
extern const char *const kClosing;

std::vector<std::string> splitLines(const std::string &text);

// A private command block, removed again when the test ends.
class Block {
public:
    explicit Block(bool withKey);
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    struct Layout {
        int flag;
        int unused;
        char text[256];
    };
    Layout *get() const { return block_; }
    int key() const { return key_; }

private:
    int id_ = -1;
    int key_ = 0;
    Layout *block_ = nullptr;
};

}  // namespace rptest
