// Configuration store: reading and writing one element by key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "harness.h"
#include "pcm_string.h"

namespace {
// Run in the store's pause between two parse attempts (the program is
// linked with --wrap=usleep).
std::function<void()> gInPause;
} // namespace

// The linker option binds __real_usleep to the library's own usleep and sends calls to usleep here
// instead. Both names need C linkage, because the linker matches them unmangled.
extern "C" int __real_usleep(useconds_t us);
extern "C" int __wrap_usleep(useconds_t us)
{
    // Calling an empty std::function throws, so tests that set no hook go straight to the sleep.
    // The hook runs on the calling thread and has finished before the pause begins, so the next
    // parse attempt sees whatever it wrote.
    if (gInPause)
        gInPause();
    return __real_usleep(us);
}

namespace {

using srxtest::ReadFile;
using srxtest::UnitRoot;
using srxtest::WriteFile;

struct ReadCase {
    const char *name;
    const char *body;  // inside <config>
    const char *key;
    int rc;
    // Compared only when rc is 0; failing rows carry an empty string as filler.
    const char *value;
};

// Replaces the marker LONG in a row's body, giving an element of 200 characters that the read must
// refuse with -1.
const std::string kLong(200, 'x');

class ConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, ReadsTheElementOfTheKey)
{
    const ReadCase &c = GetParam();
    UnitRoot root;
    std::string file = root.Path("/audio.xml");
    std::string body = c.body;
    size_t mark = body.find("LONG");
    if (mark != std::string::npos)
        body.replace(mark, 4, kLong);
    WriteFile(file, "<?xml version=\"1.0\"?>\n<config>" + body + "</config>\n");
    XmlResult result;
    // Zeroed first, so a value the read never fills compares as an empty string and not as
    // leftover stack bytes.
    memset(&result, 0, sizeof(result));
    EXPECT_EQ(c.rc, XmlDocRead(file.c_str(), c.key, &result));
    if (c.rc == 0) {
        EXPECT_STREQ(c.value, result.value);
    }
}

// An element that exists without text reads as one space with rc 0, which tells it apart from a
// missing one at -1. Among siblings of the same name the last wins, even with another element
// between them: 1, port, 3 gives 3. A key may lack its leading slash or double one.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigRead,
    ::testing::Values(
        ReadCase{"nested", "<client><log><level>info</level></log></client>", "/config/client/log/level", 0, "info"},
        ReadCase{"empty_element", "<client><type></type></client>", "/config/client/type", 0, " "},
        ReadCase{"self_closed", "<client><type/></client>", "/config/client/type", 0, " "},
        ReadCase{"last_sibling_wins", "<client><ip>1.1.1.1</ip><ip>2.2.2.2</ip></client>", "/config/client/ip", 0,
                 "2.2.2.2"},
        ReadCase{"siblings_between", "<client><ip>1</ip><port>5</port><ip>3</ip></client>", "/config/client/ip", 0,
                 "3"},
        ReadCase{"entity", "<client><name>a &amp; b</name></client>", "/config/client/name", 0, "a & b"},
        ReadCase{"doubled_slashes", "<client><port>9</port></client>", "config//client/port", 0, "9"},
        ReadCase{"missing_root", "<client/>", "/other/client", -1, ""},
        ReadCase{"missing_depth_2", "<client/>", "/config/nothing", -1, ""},
        ReadCase{"missing_depth_3", "<client><log/></client>", "/config/client/nothing", -1, ""},
        ReadCase{"missing_below_leaf", "<client><port>9</port></client>", "/config/client/port/deeper/still", -1,
                 ""},
        ReadCase{"value_too_long", "<client><name>LONG</name></client>", "/config/client/name", -1, ""},
        ReadCase{"key_too_long",
                 "<client/>",
                 "/config/client/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                 -1, ""}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(ConfigWrite, ChangesTheFirstSiblingAndReadsTheLast)
{
    UnitRoot root;
    std::string file = root.Path("/audio.xml");
    WriteFile(file, "<?xml version=\"1.0\"?>\n<config><v>1</v><v>2</v></config>\n");
    // SetXmlNode and GetXmlNode take no file name, so the path has to be set before either is
    // called.
    ASSERT_EQ(0, SetConfigPath(file.c_str()));
    ASSERT_EQ(0, SetXmlNode("/config/v", "9 & <ten>"));
    std::string saved = ReadFile(file);
    // The new text is escaped on disk, and the second sibling keeps its 2.
    EXPECT_NE(std::string::npos, saved.find("<v>9 &amp; &lt;ten&gt;</v><v>2</v>")) << saved;
    char value[XML_VALUE_SIZE];
    ASSERT_EQ(0, GetXmlNode("/config/v", value));
    // Writing goes to the first match and reading to the last, so with duplicate elements a read
    // does not return what was just written.
    EXPECT_STREQ("2", value);
    EXPECT_EQ(-1, SetXmlNode("/config/missing", "1"));
}

TEST(ConfigRead, UnparsableFileFailsAfterRetries)
{
    UnitRoot root;
    std::string file = root.Path("/broken.xml");
    // The element a is complete, but config is never closed, so every attempt fails to parse.
    WriteFile(file, "<config><a>1</a>");
    XmlResult result;
    memset(&result, 0, sizeof(result));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, XmlDocRead(file.c_str(), "/config/a", &result));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_STREQ("Document not parsed successfully.\n", result.error);
    // The pauses add up to 60 ms; the bound of 55 leaves a little slack for timing.
    EXPECT_GE(ms, 55);  // three pauses of 20 ms between four attempts
    EXPECT_LT(ms, 1000);
}

TEST(ConfigRead, FileRepairedDuringRetriesIsRead)
{
    UnitRoot root;
    std::string file = root.Path("/rewritten.xml");
    WriteFile(file, "<config><a>1");
    // Rewritten in the pause after the first attempt, however busy the
    // machine (a writer thread 25 ms later could miss all four attempts).
    int pauses = 0;
    // The hook holds references to locals of this test, so it must be cleared before they go out
    // of scope.
    gInPause = [&] {
        if (pauses++ == 0)
            WriteFile(file, "<config><a>7</a></config>");
    };
    XmlResult result;
    memset(&result, 0, sizeof(result));
    // A non-fatal check, so that a failed read still reaches the line that clears the hook.
    EXPECT_EQ(0, XmlDocRead(file.c_str(), "/config/a", &result));
    gInPause = nullptr;
    // One pause means the first attempt failed on the cut-off text and the second already read the
    // repaired file.
    EXPECT_EQ(1, pauses);
    EXPECT_STREQ("7", result.value);
}

TEST(ConfigRead, HostnameComesFromNetworkXml)
{
    UnitRoot root;
    std::string file = root.Path("/opt/kestra/conf/audio.xml");
    WriteFile(file, "<config><hostname>from-audio</hostname></config>");
    // Set before SetConfigPath, which, given a null path, settles on the audio.xml under this
    // root.
    setenv("UNIT_ROOT", root.dir().c_str(), 1);
    ASSERT_EQ(0, SetConfigPath(nullptr));
    EXPECT_EQ(file, std::string(gConfigFile));
    char value[XML_VALUE_SIZE];
    ASSERT_EQ(0, GetXmlNode("/config/hostname", value));
    // The audio.xml written above says from-audio, so getting unit-7 shows that this key is not
    // answered from that file.
    EXPECT_STREQ("unit-7", value);
    unsetenv("UNIT_ROOT");
}

TEST(ConfigRead, MissingConfigFileIsRefused)
{
    EXPECT_EQ(-1, SetConfigPath("/nonexistent/streamrx/audio.xml"));
}

} // namespace
