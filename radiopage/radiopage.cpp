/*
 * Answers one CGI request: it parses the query string, prints the form with the stations of the
 * chosen category, passes a play or stop command to the player through shared memory and closes
 * the page with a message if that did not work. serve_page runs these steps in order, with the
 * form flushed before the handover because that may wait for many seconds. The command block is
 * shared with the player process: text first, then flag 1, then polling until the flag is 0 again.
 * Numbers from the query stay unchecked 64-bit values until valid_category or valid_station has
 * passed them as table indexes.
 */
#include "radiopage.h"

#include "station_tables.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace radiopage {

// Stays null when init_shmem fails, which hand_over and serve_page turn into NoPlayer.
CommandBlock *msg = nullptr;

namespace {

// The first string ends the response header with its blank line, so nothing may be printed before
// it. Choosing a category reloads the page with cat_index alone, which changes the list and sends
// no command.
const char *const kHead[] = {
    "Content-Type: text/html;charset=utf-8\n\n",
    "<html>\n",
    "<head>\n",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
    "minimum-scale=1.0, user-scalable=no, target-densitydpi=medium-dpi\" />\n",
    "<style type=\"text/css\">\n",
    ".bg_image {\n",
    "width: 100%;\n",
    "vertical-align: bottom;\n",
    "}\n",
    "</style>\n",
    "</head>\n",
    "<script language=\"JavaScript\">\n",
    "function move(sel){\n",
    "var $index=sel.value;\n",
    "location.href=\"radiopage.cgi?cat_index=\"+$index;}\n",
    "</script>\n",
    "<body>\n",
    "<center>\n",
    "<br><br>\n",
    "<img src=\"/kestra_logo.gif\"></img>\n",
    "<br><br>\n",
    "<form action=\"radiopage.cgi\" method=GET name=\"menuForm\">\n",
    "<select name=\"cat_index\" width=\"720\" style=\"width: 360px\" onchange=move(this)>\n",
};

// url_index comes after cat_index in the form, so the browser submits them in the order
// parse_query requires.
const char *const kBetweenLists[] = {
    "</select>\n",
    "<br><br>\n",
    "<select name=\"url_index\" width=\"720\" style=\"width: 360px\">\n",
};

// Both buttons are named control; the browser submits the value of the one pressed, and
// parse_query finds "Play" or "Stop" in it.
const char *const kFormEnd[] = {
    "</select>\n",
    "<br><br>\n",
    "<button style=\"width:120;height:50\" type=\"submit\" value=\"Play\" name=\"control\">Play</button>\n",
    "<button style=\"width:120;height:50\" type=\"submit\" value=\"Stop\" name=\"control\">Stop</button>\n",
    "</form>\n",
};

template <std::size_t N>
void printLines(std::FILE *out, const char *const (&lines)[N])
{
    for (const char *line : lines)
        std::fputs(line, out);
}

void printOption(std::FILE *out, long value, bool selected, const char *text)
{
    std::fprintf(out, selected ? "<option value=\"%ld\" selected=\"true\">%s</option>\n"
                               : "<option value=\"%ld\">%s</option>\n",
                 value, text);
}

// Same matching as scanf's "%d" (leading space, sign, digits), but a number
// too large for any index yields LLONG_MAX/LLONG_MIN instead of undefined
// behaviour, and the caller range-checks it.
bool scanNumber(const char *&p, long long &value)
{
    char *end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    // No digits found: value and p stay untouched, so the caller keeps its default.
    if (end == p)
        return false;
    value = v;
    p = end;
    return true;
}

bool skipLiteral(const char *&p, const char *literal)
{
    const std::size_t n = std::strlen(literal);
    if (std::strncmp(p, literal, n) != 0)
        return false;
    p += n;
    return true;
}

// Falls back to category 0 so that print_form has a valid table row; print_closing then tells the
// user.
long shownCategory(const Query &q)
{
    return valid_category(q.cat_index) ? static_cast<long>(q.cat_index) : 0;
}

void sleepOneSecond()
{
    // nanosleep stores the remaining time back into ts, so a signal neither shortens the second
    // nor starts it again.
    timespec ts{1, 0};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

key_t shm_key()
{
    const char *env = std::getenv(kShmKeyEnv);
    if (env == nullptr || *env == '\0')
        return kShmKey;
    char *end = nullptr;
    // strtol reports overflow only through errno, so it is cleared first. Base 0 also takes
    // hexadecimal: "0x162e" gives 5678. IPC_PRIVATE is refused below because it would create a new
    // block on each call, which the player could never find.
    errno = 0;
    const long v = std::strtol(env, &end, 0);
    if (errno != 0 || *end != '\0' || v == IPC_PRIVATE || v < INT_MIN || v > INT_MAX) {
        std::fprintf(stderr, "radiopage: %s=\"%s\" is not a usable shared-memory key, using %d\n", kShmKeyEnv,
                     env, static_cast<int>(kShmKey));
        return kShmKey;
    }
    return static_cast<key_t>(v);
}

// Errors go to stderr (the web server's log): printed on stdout ahead of the
// response header they would corrupt the response.
void *init_shmem()
{
    // A newly created segment is filled with zeros, so its flag starts as "no command waiting". An
    // existing segment smaller than kShmSize makes shmget fail.
    const int id = shmget(shm_key(), kShmSize, IPC_CREAT | 0666);
    if (id < 0) {
        std::fprintf(stderr, "msg_shmid shmget(): %s\n", std::strerror(errno));
        return reinterpret_cast<void *>(-1);
    }
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        std::fprintf(stderr, "msg shmat(): %s\n", std::strerror(errno));
        return addr;
    }
    msg = static_cast<CommandBlock *>(addr);
    return addr;
}

// Tries word at each position of text, ignoring case. The casts matter because tolower is
// undefined for negative char values, such as UTF-8 bytes where char is signed.
bool contains_nocase(const char *text, const char *word)
{
    const std::size_t n = std::strlen(word);
    for (; *text != '\0'; ++text) {
        std::size_t i = 0;
        while (i < n && text[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(word[i])))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// The numbers are read only from the start of the query and in this order:
// "cat_index=2&url_index=40&control=Play" gives 2, 40 and play. The chain stops at the first
// mismatch and leaves the remaining numbers at 0. The two command words are found anywhere in the
// query.
Query parse_query(const char *query)
{
    Query q;
    if (query == nullptr)
        return q;
    const char *p = query;
    if (skipLiteral(p, "cat_index=") && scanNumber(p, q.cat_index) && skipLiteral(p, "&url_index="))
        scanNumber(p, q.url_index);
    q.stop = contains_nocase(query, "stop");
    q.play = contains_nocase(query, "play");
    return q;
}

bool valid_category(long long index)
{
    return index >= 0 && index < kCategoryCount;
}

bool valid_station(long long index)
{
    return index >= 0 && index < kStationCount;
}

void print_form(std::FILE *out, const Query &q)
{
    printLines(out, kHead);
    const long cat = shownCategory(q);
    for (long i = 0; i < kCategoryCount; ++i)
        printOption(out, i, i == cat, cat_list[i].name);
    printLines(out, kBetweenLists);
    // The option value is the index into url_list, not the position within the category, so it
    // comes back directly as url_index. With first 20 and last 24 five stations are listed, and
    // url_index 22 marks the third.
    for (long i = cat_list[cat].first; i <= cat_list[cat].last; ++i)
        printOption(out, i, i == q.url_index, url_list[i].name);
    printLines(out, kFormEnd);
    std::fflush(out);
}

Handover hand_over(CommandBlock *block, const Query &q, unsigned wait_limit_s)
{
    // A plain visit or a category change ends here without touching the block. When both words
    // were found, stop wins and the station number is not looked at.
    if (!q.stop && !q.play)
        return Handover::None;
    if (block == nullptr)
        return Handover::NoPlayer;
    const char *text = "stop";
    if (!q.stop) {
        if (!valid_station(q.url_index))
            return Handover::NoStation;
        text = url_list[q.url_index].url;
    }
    // Only the text and its zero byte (table texts end within their field);
    // what lies behind stays as it was.
    std::memcpy(block->text, text, strnlen(text, sizeof block->text - 1) + 1);
    // Sequentially consistent store: the player must see the text before the flag.
    __atomic_store_n(&block->flag, 1, __ATOMIC_SEQ_CST);
    // The flag is read before each sleep and once after the last: a limit of 30 means at most 31
    // reads and 30 sleeps, a limit of 0 a single read. On a timeout the flag stays 1 and the text
    // stays in the block.
    for (unsigned waited = 0; __atomic_load_n(&block->flag, __ATOMIC_SEQ_CST) != 0; ++waited) {
        if (waited >= wait_limit_s)
            return Handover::TimedOut;
        sleepOneSecond();
    }
    return Handover::Taken;
}

void print_closing(std::FILE *out, const Query &q, Handover h, unsigned wait_limit_s)
{
    // A request without cat_index has the default 0 and so gets no message.
    if (!valid_category(q.cat_index))
        std::fprintf(out, "<p>There is no category %lld: the first category is shown.</p>\n", q.cat_index);
    switch (h) {
    case Handover::TimedOut:
        std::fprintf(out, "<p>The radio player did not take the command within %u second%s.</p>\n", wait_limit_s,
                     wait_limit_s == 1 ? "" : "s");
        break;
    case Handover::NoPlayer:
        std::fputs("<p>The radio player cannot be reached.</p>\n", out);
        break;
    case Handover::NoStation:
        std::fprintf(out, "<p>There is no station %lld: nothing was sent to the radio player.</p>\n", q.url_index);
        break;
    case Handover::None:
    case Handover::Taken:
        break;
    }
    std::fputs("</center>\n</body>\n</html>", out);
    std::fflush(out);
}

void serve_page(std::FILE *out, const char *query, CommandBlock *block, unsigned wait_limit_s)
{
    const Query q = parse_query(query);
    print_form(out, q);
    Handover h = hand_over(block, q, wait_limit_s);
    // Without the block the player cannot be told anything, request or not.
    if (block == nullptr)
        h = Handover::NoPlayer;
    print_closing(out, q, h, wait_limit_s);
}

}  // namespace radiopage
