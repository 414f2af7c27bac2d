// The station directory compiled into the picker: two constant tables whose
// entry layout is shared with the unit's other station tools, so sizes and
// offsets are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace radiopage {

constexpr int kCategoryCount = 31;
constexpr int kStationCount = 515;
constexpr std::size_t kTextField = 256;

struct CategoryEntry {
    char name[kTextField];   // UTF-8, zero-terminated
    std::int32_t first;      // index of the first station in url_list
    std::int32_t last;       // index of the last station, inclusive
};

struct StationEntry {
    char name[kTextField];   // shown in the list, UTF-8, zero-terminated
    char url[kTextField];    // stream address (http or mms), zero-terminated
};

static_assert(sizeof(CategoryEntry) == 264, "category entry must be 264 bytes");
static_assert(offsetof(CategoryEntry, first) == 256, "first station at offset 256");
static_assert(offsetof(CategoryEntry, last) == 260, "last station at offset 260");
static_assert(sizeof(StationEntry) == 512, "station entry must be 512 bytes");
static_assert(offsetof(StationEntry, url) == 256, "stream URL at offset 256");

// Generated at build time from stations.txt.
extern const CategoryEntry cat_list[kCategoryCount];
extern const StationEntry url_list[kStationCount];

}  // namespace radiopage
