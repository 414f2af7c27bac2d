// Queries a browser would never send: none may read outside the tables or
// hand the player a command for a station that does not exist.
#include "directory.h"
#include "radiopage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct BadQuery {
    const char *name;
    std::string query;
    // Index of the category whose stations the page lists; it is 0 when the query names none or
    // one outside the table.
    long shownCategory;
    // Kept wider than a table index, so that 4294967296 stays itself instead of wrapping to
    // station 0. A value that matches no listed station marks no option.
    long long selectedStation;
    std::string notes;  // printed between the form and the closing lines
};

// Takes the number as text, so a row can spell out the clamped value it expects.
std::string noCategory(const char *n)
{
    return std::string("<p>There is no category ") + n + ": the first category is shown.</p>\n";
}

std::string noStation(const char *n)
{
    return std::string("<p>There is no station ") + n + ": nothing was sent to the radio player.</p>\n";
}

class BadQueries : public ::testing::TestWithParam<BadQuery> {};

TEST_P(BadQueries, PageStaysWholeAndNothingIsHandedOver)
{
    const BadQuery &c = GetParam();
    rptest::Block block(false);
    // A known fill makes any write to the command text visible, even an empty string's terminator.
    std::memset(block.get()->text, 'Z', sizeof block.get()->text);

    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    // The cast requires the test's Layout and the page's CommandBlock to agree in memory layout.
    radiopage::serve_page(f, c.query.c_str(), reinterpret_cast<radiopage::CommandBlock *>(block.get()), 1);
    // open_memstream sets the buffer and length on flush or close, so they are read after this.
    std::fclose(f);
    const std::string page(buf, len);
    std::free(buf);

    EXPECT_EQ(rptest::expectedForm(c.shownCategory, c.selectedStation) + c.notes + rptest::kClosing, page);
    EXPECT_EQ(0, block.get()->flag);
    for (char ch : block.get()->text)
        ASSERT_EQ('Z', ch) << "command text was written";
}

// Digits beyond the range of long are clamped, so 99999999999999999999999 is reported as
// 9223372036854775807. A bad station draws a notice just in rows that also ask to play:
// url_index=600 without the control field leaves the category notice alone. When both are bad, the
// category notice comes first.
const BadQuery kBadQueries[] = {
    {"NegativeCategory", "cat_index=-1", 0, 0, noCategory("-1")},
    {"CategoryPastTable", "cat_index=31&url_index=600", 0, 600, noCategory("31")},
    {"CategoryBeyondInt", "cat_index=2147483648", 0, 0, noCategory("2147483648")},
    {"CategoryBeyondLong", "cat_index=99999999999999999999999", 0, 0, noCategory("9223372036854775807")},
    {"NegativeStation", "cat_index=0&url_index=-1&control=Play", 0, -1, noStation("-1")},
    {"StationPastTable", "cat_index=30&url_index=515&control=Play", 30, 515, noStation("515")},
    {"StationBeyondInt", "cat_index=30&url_index=4294967296&control=Play", 30, 4294967296LL, noStation("4294967296")},
    {"StationBeyondLong", "cat_index=1&url_index=-99999999999999999999999&control=play", 1, -1,
     noStation("-9223372036854775808")},
    {"BothOutOfRange", "cat_index=-7&url_index=9999&control=Play", 0, 9999, noCategory("-7") + noStation("9999")},
    {"NonNumericCategory", "cat_index=abc&url_index=5", 0, 0, ""},
    {"NonNumericStation", "cat_index=2&url_index=x1", 2, 0, ""},
    {"PercentEncodedDigits", "cat_index=%33&url_index=%34", 0, 0, ""},
    {"EmptyQuery", "", 0, 0, ""},
    {"OnlySeparators", "&&&===", 0, 0, ""},
    {"LongJunk", std::string(8000, 'x'), 0, 0, ""},
    {"MarkupInQuery", "cat_index=4&url_index=<script>alert(1)</script>", 4, 0, ""},
    {"FieldsSwapped", "url_index=7&cat_index=2", 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, BadQueries, ::testing::ValuesIn(kBadQueries),
                         [](const ::testing::TestParamInfo<BadQuery> &i) { return std::string(i.param.name); });

struct ScanCase {
    const char *query;
    long long cat, url;
    bool stop, play;
};

class QueryScan : public ::testing::TestWithParam<ScanCase> {};

// Scanning for numbers stops at the first mismatch: in cat_index=12abc&url_index=4 the category is
// 12, but the station stays 0 because the text after 12 is not the expected field. The words stop
// and play are found in any letter case and at any position, even inside other text.
TEST_P(QueryScan, ReadsNumbersFromTheStartAndWordsAnywhere)
{
    const ScanCase &c = GetParam();
    const radiopage::Query q = radiopage::parse_query(c.query);
    EXPECT_EQ(c.cat, q.cat_index);
    EXPECT_EQ(c.url, q.url_index);
    EXPECT_EQ(c.stop, q.stop);
    EXPECT_EQ(c.play, q.play);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryScan,
    ::testing::Values(ScanCase{"cat_index=3&url_index=40&control=Play", 3, 40, false, true},
                      ScanCase{"cat_index=5", 5, 0, false, false},
                      ScanCase{"cat_index=+6&url_index= 9", 6, 9, false, false},
                      ScanCase{"cat_index=2&control=Play&url_index=9", 2, 0, false, true},
                      ScanCase{"control=STOP", 0, 0, true, false},
                      ScanCase{"xxPLAYxxsToPxx", 0, 0, true, true},
                      ScanCase{"cat_index=12abc&url_index=4", 12, 0, false, false},
                      ScanCase{"cat_index=7&url_index=8&control=Pla", 7, 8, false, false}));

}  // namespace
