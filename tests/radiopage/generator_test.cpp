// The build-time generator of the station tables: a directory that does not
// fit the tables stops the build with the line at fault, and the generated
// tables hold exactly what the directory file says.
#include "directory.h"
#include "station_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct GenResult {
    // Exit status of the generator, or -1 when it did not exit normally.
    int code;
    std::string errors;
    std::string output;
};

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/radiopage-gen.XXXXXX";
        // mkdtemp replaces the X's in the local array, and the resulting path is copied into the
        // member.
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, so a table file that was never created
// and an empty one look the same to the tests.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the generator as a separate process on a directory given as text. All three files live in a
// temporary directory that is deleted on return, after their contents have been copied into the
// result.
GenResult generate(const std::string &directory, int categories, int stations)
{
    TempDir dir;
    const std::string src = dir.path() + "/stations.txt", out = dir.path() + "/tables.cpp",
                      err = dir.path() + "/stderr";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // generator reads it.
    std::ofstream(src) << directory;
    const char *gen = std::getenv("RADIOPAGE_STATION_GEN");
    // Single quotes keep the shell from splitting the paths, and standard error goes to a file so
    // that the message can be checked.
    const std::string cmd = std::string("'") + (gen ? gen : "radiopage_station_gen") + "' '" + src + "' '" + out +
                            "' " + std::to_string(categories) + " " + std::to_string(stations) + " 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err), slurp(out)};
}

const std::string kGood =
    "# two categories\n"
    "News | Radio A | http://a.example.org/live.mp3\n"
    "News | Radio B | mms://b.example.org/live\n"
    "\n"
    "Music | Radio C | http://c.example.org:8000/\n";

struct BadDirectory {
    const char *name;
    std::string text;
    int categories, stations;
    // Matched as a substring, so a row can leave out the path in front of the file name and the
    // rest of the message.
    const char *error;  // expected in the generator's message
};

class GeneratorRejects : public ::testing::TestWithParam<BadDirectory> {};

TEST_P(GeneratorRejects, DirectoryThatDoesNotFitTheTables)
{
    const BadDirectory &c = GetParam();
    const GenResult r = generate(c.text, c.categories, c.stations);
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.errors.find(c.error)) << r.errors;
    // A rejected directory must leave nothing that a build could pick up as finished tables.
    EXPECT_EQ("", r.output) << "no tables may be written";
}

// Except in the two count rows, the sizes given agree with the text, so a wrong count cannot be
// the cause of the rejection. In SplitCategory that means 2 categories and 4 stations. The length
// rows go past the 255-byte field: the URL is 21 bytes of prefix plus 240 letters, 261 in all.
const BadDirectory kBadDirectories[] = {
    {"SplitCategory", kGood + "News | Radio D | http://d.example.org/\n", 2, 4,
     "stations.txt:6: category \"News\" appears again after \"Music\""},
    {"TooFewCategories", kGood, 3, 3, "2 categories, the table holds exactly 3"},
    {"TooManyStations", kGood, 2, 2, "3 stations, the table holds exactly 2"},
    {"MissingField", "News | http://a.example.org/\n", 1, 1, "stations.txt:1: expected \"category | station name"},
    {"ExtraField", "News | A | http://a.example.org/ | x\n", 1, 1, "found 4 field(s)"},
    {"EmptyName", "News |  | http://a.example.org/\n", 1, 1, "station name is empty"},
    {"NameTooLong", "News | " + std::string(256, 'n') + " | http://a.example.org/\n", 1, 1,
     "station name is 256 bytes, the field holds 255"},
    {"CategoryTooLong", std::string(300, 'c') + " | A | http://a.example.org/\n", 1, 1,
     "category name is 300 bytes"},
    {"UrlTooLong", "News | A | http://a.example.org/" + std::string(240, 'u') + "\n", 1, 1,
     "stream URL is 261 bytes, the field holds 255"},
    {"HttpsScheme", "News | A | https://a.example.org/\n", 1, 1, "must start with http:// or mms://"},
    {"NoScheme", "News | A | a.example.org/live\n", 1, 1, "must start with http:// or mms://"},
    {"NoHost", "News | A | http:///live\n", 1, 1, "stream URL has no host"},
    {"SpaceInUrl", "News | A | http://a.example.org/my stream\n", 1, 1, "stream URL holds a space"},
    {"MarkupInName", "News | <b>A</b> | http://a.example.org/\n", 1, 1, "holds a control or markup character"},
    {"BrokenUtf8", "News | Radio \xc3 | http://a.example.org/\n", 1, 1, "station name is not valid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Table, GeneratorRejects, ::testing::ValuesIn(kBadDirectories),
                         [](const ::testing::TestParamInfo<BadDirectory> &i) { return std::string(i.param.name); });

TEST(Generator, WritesContiguousIndices)
{
    const GenResult r = generate(kGood, 2, 3);
    ASSERT_EQ(0, r.code) << r.errors;
    // The numbers are the first and last station index, both inclusive. News owns stations 0 and
    // 1, and Music, with a single station, starts and ends at 2.
    EXPECT_NE(std::string::npos, r.output.find("{\"News\", 0, 1}"));
    EXPECT_NE(std::string::npos, r.output.find("{\"Music\", 2, 2}"));
    EXPECT_NE(std::string::npos, r.output.find("{\"Radio B\", \"mms://b.example.org/live\"}"));
}

// Compares the tables linked into the program with a separate parse of the directory file, so a
// mistake in the generator is not repeated on the expected side.
TEST(StationTables, HoldExactlyTheDirectoryFile)
{
    const rptest::Directory &d = rptest::directory();
    // The counts are asserted before the loops, which index both sides by the parsed size and
    // would otherwise run past a shorter table.
    ASSERT_EQ(static_cast<std::size_t>(radiopage::kCategoryCount), d.categories.size());
    ASSERT_EQ(static_cast<std::size_t>(radiopage::kStationCount), d.stations.size());
    for (std::size_t i = 0; i < d.categories.size(); ++i) {
        // The std::string on the left makes this a comparison of text, not of pointers.
        EXPECT_EQ(d.categories[i].name, radiopage::cat_list[i].name) << "category " << i;
        EXPECT_EQ(d.categories[i].first, radiopage::cat_list[i].first) << "category " << i;
        EXPECT_EQ(d.categories[i].last, radiopage::cat_list[i].last) << "category " << i;
    }
    for (std::size_t i = 0; i < d.stations.size(); ++i) {
        EXPECT_EQ(d.stations[i].name, radiopage::url_list[i].name) << "station " << i;
        EXPECT_EQ(d.stations[i].url, radiopage::url_list[i].url) << "station " << i;
    }
}

}  // namespace
