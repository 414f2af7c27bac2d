/*
 * Builds the expected side of the radio page tests: the station directory parsed from its text
 * file, the form's HTML, and a System V shared memory block to stand in for the player's command
 * block. The directory is parsed on first use and then shared, and the form is assembled from it.
 * Parsing or shared memory errors are thrown as exceptions, so a test cannot go on with a
 * half-built fixture.
 */
#include "directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace rptest {

namespace {

std::string trim(const std::string &s)
{
    // Stripping the carriage return lets files with CRLF line ends parse the same way. An
    // all-blank string yields an empty one.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

Directory load()
{
    const char *src = std::getenv("KESTRA_SOURCE_DIR");
    const std::string path = std::string(src ? src : ".") + "/radiopage/stations.txt";
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    Directory d;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '|');)
            f.push_back(trim(part));
        if (f.size() != 3)
            throw std::runtime_error("bad directory line: " + line);
        // A category is a run of adjacent lines with the same name. Two News lines followed by one
        // Music line give News the range 0 to 1 and Music 2 to 2. A name that returns after
        // another category would open a second entry.
        if (d.categories.empty() || d.categories.back().name != f[0])
            d.categories.push_back({f[0], static_cast<long>(d.stations.size()), 0});
        d.stations.push_back({f[1], f[2]});
        // Computed after the station is added, so the inclusive end points at that station.
        d.categories.back().last = static_cast<long>(d.stations.size()) - 1;
    }
    return d;
}

// The page of the unit, lines 1 to 24, 26 to 28 and 30 to 34.
const char *const kHead =
    "Content-Type: text/html;charset=utf-8\n"
    "\n"
    "<html>\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, minimum-scale=1.0, "
    "user-scalable=no, target-densitydpi=medium-dpi\" />\n"
    "<style type=\"text/css\">\n"
    ".bg_image {\n"
    "width: 100%;\n"
    "vertical-align: bottom;\n"
    "}\n"
    "</style>\n"
    "</head>\n"
    "<script language=\"JavaScript\">\n"
    "function move(sel){\n"
    "var $index=sel.value;\n"
    "location.href=\"radiopage.cgi?cat_index=\"+$index;}\n"
    "</script>\n"
    "<body>\n"
    "<center>\n"
    "<br><br>\n"
    "<img src=\"/kestra_logo.gif\"></img>\n"
    "<br><br>\n"
    "<form action=\"radiopage.cgi\" method=GET name=\"menuForm\">\n"
    "<select name=\"cat_index\" width=\"720\" style=\"width: 360px\" onchange=move(this)>\n";
const char *const kMiddle =
    "</select>\n"
    "<br><br>\n"
    "<select name=\"url_index\" width=\"720\" style=\"width: 360px\">\n";
const char *const kTail =
    "</select>\n"
    "<br><br>\n"
    "<button style=\"width:120;height:50\" type=\"submit\" value=\"Play\" name=\"control\">Play</button>\n"
    "<button style=\"width:120;height:50\" type=\"submit\" value=\"Stop\" name=\"control\">Stop</button>\n"
    "</form>\n";

std::string option(long value, bool selected, const std::string &text)
{
    return "<option value=\"" + std::to_string(value) + "\"" + (selected ? " selected=\"true\"" : "") + ">" + text +
           "</option>\n";
}

}  // namespace

// Kept apart from the form because notices are printed between the two. It ends without a newline,
// and the page comparison is exact.
const char *const kClosing = "</center>\n</body>\n</html>";

const Directory &directory()
{
    // Initialised once; if loading throws, the next call tries again.
    static const Directory d = load();
    return d;
}

std::string expectedForm(long shownCategory, long long selectedStation)
{
    const Directory &d = directory();
    std::string page = kHead;
    for (std::size_t i = 0; i < d.categories.size(); ++i)
        page += option(static_cast<long>(i), static_cast<long>(i) == shownCategory, d.categories[i].name);
    page += kMiddle;
    // at() throws for a category outside the table, so callers pass the category that is shown,
    // not the one asked for.
    const Category &c = d.categories.at(static_cast<std::size_t>(shownCategory));
    for (long i = c.first; i <= c.last; ++i)
        page += option(i, i == selectedStation, d.stations[static_cast<std::size_t>(i)].name);
    return page + kTail;
}

// A final line without a newline is kept, and a trailing newline adds no empty entry.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

Block::Block(bool withKey)
{
    if (!withKey) {
        id_ = shmget(IPC_PRIVATE, sizeof(Layout), IPC_CREAT | 0600);
    } else {
        // Private keys per process, so that parallel tests never share a block.
        for (int attempt = 0; attempt < 64 && id_ < 0; ++attempt) {
            // Process ids are spaced 16 keys apart: pid 0x1234 starts at 0x52512340. Later
            // attempts can reach a neighbour's range, where IPC_EXCL makes the call fail instead
            // of joining an existing block.
            key_ = 0x52500000 + ((getpid() & 0xffff) << 4) + attempt;
            id_ = shmget(key_, sizeof(Layout), IPC_CREAT | IPC_EXCL | 0600);
        }
    }
    if (id_ < 0)
        throw std::runtime_error(std::string("shmget for the test block: ") + std::strerror(errno));
    void *p = shmat(id_, nullptr, 0);
    // shmat signals failure with -1 cast to a pointer, not with null.
    if (p == reinterpret_cast<void *>(-1))
        throw std::runtime_error(std::string("shmat for the test block: ") + std::strerror(errno));
    block_ = static_cast<Layout *>(p);
}

Block::~Block()
{
    // Removal is marked first; the memory itself goes away once the last process has detached.
    shmctl(id_, IPC_RMID, nullptr);
    shmdt(block_);
}

}  // namespace rptest
