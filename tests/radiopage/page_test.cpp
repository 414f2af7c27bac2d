// The picker page as printed by the library: text against the directory file,
// category changes and the handover to a stand-in player in this process.
#include "directory.h"
#include "radiopage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using rptest::Block;
using rptest::directory;
using rptest::expectedForm;
using rptest::kClosing;

namespace {

// Each test prints the picker page inside this process and compares it with text that expectedForm
// builds from the directory. A Block holds the command flag and text; asCommand passes it to
// render, which runs serve_page on a memory stream and returns the page as a string for
// expectSameLines. Play and stop requests make serve_page wait for the flag to be cleared, so a
// StandIn thread must be watching the block before render is called, and its taken() is read
// afterwards. The last tests run without a player or without a block and expect a note between
// form and closing lines.
radiopage::CommandBlock *asCommand(Block &b)
{
    // Valid only while the test's block type and CommandBlock lay out flag and text alike.
    return reinterpret_cast<radiopage::CommandBlock *>(b.get());
}

// The block may be null, and waitLimit is in seconds: 1 gives the note "within 1 second".
std::string render(const char *query, radiopage::CommandBlock *block, unsigned waitLimit = 5)
{
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    radiopage::serve_page(f, query, block, waitLimit);
    // The stream must be closed first: open_memstream settles buf and len only on a flush or
    // close. The buffer then belongs to the caller, hence the free.
    std::fclose(f);
    std::string page(buf, len);
    std::free(buf);
    return page;
}

void expectSameLines(const std::string &expected, const std::string &actual)
{
    const auto want = rptest::splitLines(expected), got = rptest::splitLines(actual);
    // Stops at the shorter page, so one missing line shows up as shifted lines plus a count
    // mismatch and no read goes past the end.
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
        EXPECT_EQ(want[i], got[i]) << "page line " << i + 1;
    EXPECT_EQ(want.size(), got.size());
    EXPECT_EQ(expected, actual);  // also the missing line feed after </html>
}

// Plays the radio player: takes one command and clears the flag.
class StandIn {
public:
    explicit StandIn(Block &b)
        : thread_([this, &b] {
              while (!quit_) {
                  if (__atomic_load_n(&b.get()->flag, __ATOMIC_SEQ_CST) == 1) {
                      // Copied before the flag is cleared, because clearing it releases the
                      // writer, which may then reuse the text.
                      taken_ = b.get()->text;
                      __atomic_store_n(&b.get()->flag, 0, __ATOMIC_SEQ_CST);
                      // One command per object: a test that sends two needs a second StandIn.
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~StandIn() { stop(); }
    // Call once the page is printed: by then the command has been taken.
    std::string taken()
    {
        // Joining the thread first makes reading taken_ free of a race.
        stop();
        return taken_;
    }

private:
    void stop()
    {
        quit_ = true;
        // stop() runs from taken() and again from the destructor; a second join on the same thread
        // would throw.
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<bool> quit_{false};
    std::string taken_ = "(nothing)";
    // Must stay the last member: members are built in order of declaration, and the thread uses
    // quit_ and taken_ as soon as it starts.
    std::thread thread_;
};

}  // namespace

TEST(PickerPage, PlainRequestIsTheDirectoryPage)
{
    Block block(false);
    expectSameLines(expectedForm(0, 0) + kClosing, render(nullptr, asCommand(block)));
    EXPECT_EQ(0, block.get()->flag);
}

class CategoryChange : public ::testing::TestWithParam<long> {};

TEST_P(CategoryChange, ShowsThatCategoryAndHandsNothingOver)
{
    Block block(false);
    // The flag alone would not show a text that was written without being raised. Any command
    // starts at text[0], so a surviving Z there means none was written.
    std::memset(block.get()->text, 'Z', sizeof block.get()->text);
    const long cat = GetParam();
    const std::string query = "cat_index=" + std::to_string(cat);
    expectSameLines(expectedForm(cat, 0) + kClosing, render(query.c_str(), asCommand(block)));
    EXPECT_EQ(0, block.get()->flag);
    EXPECT_EQ('Z', block.get()->text[0]);
}

INSTANTIATE_TEST_SUITE_P(Categories, CategoryChange, ::testing::Values(0L, 1L, 7L, 15L, 29L, 30L));

// The url_index values count through the whole directory, not within a category. With previousLast
// at -1 the first category must start at 0; if it ended at 9, the next would have to start at 10.
TEST(PickerPage, StationValuesRunOnAcrossCategories)
{
    Block block(false);
    long previousLast = -1;
    const long categories = static_cast<long>(directory().categories.size());
    for (long cat = 0; cat < categories; ++cat) {
        const std::string page = render(("cat_index=" + std::to_string(cat)).c_str(), asCommand(block));
        // Cuts off the category list, whose options would otherwise be counted as stations.
        const std::string stations = page.substr(page.find("<select name=\"url_index\""));
        std::vector<long> values;
        const std::string mark = "<option value=\"";
        for (std::size_t at = stations.find(mark); at != std::string::npos; at = stations.find(mark, at + 1))
            values.push_back(std::strtol(stations.c_str() + at + mark.size(), nullptr, 10));
        // An assertion that ends the test, since front() and back() need a non-empty vector.
        ASSERT_FALSE(values.empty()) << "category " << cat;
        EXPECT_EQ(previousLast + 1, values.front()) << "first station of category " << cat;
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_EQ(values[i - 1] + 1, values[i]) << "category " << cat;
        previousLast = values.back();
    }
    // Together with the unbroken numbering this proves that no station at the end is left out.
    EXPECT_EQ(static_cast<long>(directory().stations.size()) - 1, previousLast);
}

struct HandoverCase {
    const char *query;
    long shownCategory;
    long long selected;  // station shown selected: url_index of the query, 0 without one
    long station;   // whose URL is handed over; -1 for "stop"
};

class Handover : public ::testing::TestWithParam<HandoverCase> {};

TEST_P(Handover, PlayerTakesTheCommandBeforeThePageEnds)
{
    const HandoverCase &c = GetParam();
    Block block(false);
    // Started before the page is printed; otherwise render would wait out its limit and add the
    // note about the player.
    StandIn player(block);
    const std::string page = render(c.query, asCommand(block));
    const std::string taken = player.taken();
    if (c.station < 0) {
        EXPECT_EQ("stop", taken);
    } else {
        const auto &s = directory().stations.at(static_cast<std::size_t>(c.station));
        EXPECT_EQ(s.url, taken);
        EXPECT_NE(s.name, taken);
    }
    expectSameLines(expectedForm(c.shownCategory, c.selected) + kClosing, page);
    EXPECT_EQ(0, block.get()->flag);
}

// The cases expect control to match in any letter case, missing indexes to count as 0, and stop to
// win both for Play followed by Stop and for Stopplay. A stop still shows the station of the query
// as selected.
INSTANTIATE_TEST_SUITE_P(
    Requests, Handover,
    ::testing::Values(HandoverCase{"cat_index=3&url_index=40&control=Play", 3, 40, 40},
                      HandoverCase{"cat_index=0&url_index=2&control=pLaY", 0, 2, 2},
                      HandoverCase{"cat_index=30&url_index=514&control=Play", 30, 514, 514},
                      HandoverCase{"control=Play", 0, 0, 0},
                      HandoverCase{"cat_index=3&url_index=40&control=Stop", 3, 40, -1},
                      HandoverCase{"cat_index=3&url_index=70&control=STOP", 3, 70, -1},
                      // station 5 is not in category 12: nothing shown selected
                      HandoverCase{"cat_index=12&url_index=5&control=sToP", 12, 5, -1},
                      HandoverCase{"cat_index=1&url_index=30&control=Play&control=Stop", 1, 30, -1},
                      HandoverCase{"cat_index=1&url_index=30&control=Stopplay", 1, 30, -1}));

TEST(PickerPage, StopLeavesTheOldUrlTailBehindItsZeroByte)
{
    const auto &stations = directory().stations;
    std::size_t longest = 0;
    for (std::size_t i = 1; i < stations.size(); ++i)
        if (stations[i].url.size() > stations[longest].url.size())
            longest = i;
    const std::string url = stations[longest].url;
    // Shared by both requests, since the second must find the first one's text. The inner scopes
    // join the first player before the second one starts.
    Block block(false);
    {
        StandIn player(block);
        render(("cat_index=0&url_index=" + std::to_string(longest) + "&control=Play").c_str(), asCommand(block));
        ASSERT_EQ(url, player.taken());
    }
    {
        StandIn player(block);
        render("cat_index=0&url_index=0&control=Stop", asCommand(block));
        ASSERT_EQ("stop", player.taken());
    }
    const char *text = block.get()->text;
    EXPECT_EQ(0, std::memcmp(text, "stop\0", 5));
    EXPECT_EQ(url.substr(5), std::string(text + 5));
}

// No StandIn runs here, so the flag is never cleared and the wait must end by its limit of 1
// second. The upper bound of 3 seconds leaves room for a slow machine.
TEST(PickerPage, WaitForADeadPlayerIsBounded)
{
    Block block(false);
    const auto start = std::chrono::steady_clock::now();
    const std::string page = render("cat_index=3&url_index=40&control=Play", asCommand(block), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    expectSameLines(expectedForm(3, 40) + "<p>The radio player did not take the command within 1 second.</p>\n" +
                        kClosing,
                    page);
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // The command stays raised for the player to take when it comes back.
    EXPECT_EQ(1, block.get()->flag);
    EXPECT_EQ(directory().stations[40].url, block.get()->text);
}

// A null block must not cost the visitor the form: category and selection still follow the query,
// and the note stands before the closing lines.
TEST(PickerPage, WithoutTheBlockThePageSaysThePlayerCannotBeReached)
{
    const std::string note = "<p>The radio player cannot be reached.</p>\n";
    expectSameLines(expectedForm(0, 0) + note + kClosing, render(nullptr, nullptr));
    expectSameLines(expectedForm(2, 60) + note + kClosing,
                    render("cat_index=2&url_index=60&control=Play", nullptr));
}
