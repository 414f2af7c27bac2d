// A unit's sync report: its answer to order 20 on its order port, the
// 8-byte order header (type, 3 zero bytes, body length little-endian) and
// a JSON body {"type":"20", "data":{"name":"value", ...}} whose values are
// strings. A player without it answers any order it does not know with the
// body "unknown".
#ifndef INSTALLATION_SYNC_REPORT_H
#define INSTALLATION_SYNC_REPORT_H

#include <string>
#include <utility>
#include <vector>

namespace installation {

constexpr int kSyncOrder = 20;
constexpr int kOrderHeaderBytes = 8;

// The order that asks for it.
std::string SyncOrder();

struct SyncReport {
    enum State {
        kIncomplete,  // more bytes needed
        kReport,      // fields hold the data
        kNone,        // the player has no sync report
        kMalformed,
    };
    State state = kIncomplete;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Reads an answer as received so far; `ended` when the unit closed.
SyncReport ParseSyncAnswer(const std::string &answer, bool ended);

} // namespace installation

#endif
