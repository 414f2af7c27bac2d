// The station picker page: prints the picker form and hands "play <url>" or
// "stop" to the radio player through a shared-memory command block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace radiopage {

// The radio player watches this block; both sides must agree on key and size.
constexpr key_t kShmKey = 5678;
constexpr std::size_t kShmSize = 264;
// Tests set this to a private key so that parallel runs never meet the
// machine-wide block; the unit leaves it unset.
constexpr const char *kShmKeyEnv = "RADIOPAGE_SHM_KEY";
// A dead player must not hold a web-server worker for ever.
constexpr unsigned kWaitLimitSeconds = 30;

struct CommandBlock {
    std::int32_t flag;    // 1: a command waits for the player; the player stores 0
    std::int32_t unused;
    char text[256];       // "stop" or a stream URL, zero-terminated
};
static_assert(sizeof(CommandBlock) == kShmSize, "command block is 264 bytes");

// Attached command block, or null while init_shmem() has not succeeded.
extern CommandBlock *msg;

key_t shm_key();
// Gets (creating if absent) and attaches the command block; returns its
// address, or (void *)-1 with the reason on stderr.
void *init_shmem();

// 64 bits on every target, so that a number too large for any index is
// shown as the same saturated value on the board as on the desk.
struct Query {
    long long cat_index = 0;
    long long url_index = 0;
    bool stop = false;
    bool play = false;
};

Query parse_query(const char *query);
bool contains_nocase(const char *text, const char *word);
bool valid_category(long long index);
bool valid_station(long long index);

enum class Handover { None, Taken, TimedOut, NoPlayer, NoStation };

// Header and form, up to "</form>"; flushed so the browser has it before
// the handover wait.
void print_form(std::FILE *out, const Query &q);
// Writes the command text, raises the flag and waits (bounded) until the
// player clears it. block may be null when the block could not be had.
Handover hand_over(CommandBlock *block, const Query &q, unsigned wait_limit_s);
void print_closing(std::FILE *out, const Query &q, Handover h, unsigned wait_limit_s);

// The whole response for one request.
void serve_page(std::FILE *out, const char *query, CommandBlock *block, unsigned wait_limit_s);

}  // namespace radiopage
