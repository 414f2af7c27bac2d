/*
 * Builds the request for a sync report and parses the reply. ParseSyncAnswer keeps nothing between
 * calls: it takes all bytes received so far and can be called again with more while the state is
 * kIncomplete. It settles the length first, then the type, then the body, through which the small
 * readers move one shared cursor.
 */
#include "sync_report.h"

#include <cctype>
#include <cstdint>

namespace installation {

namespace {

void SkipSpace(const std::string &s, size_t *at)
{
    while (*at < s.size() && isspace(static_cast<unsigned char>(s[*at])))
        ++*at;
}

bool ReadString(const std::string &s, size_t *at, std::string *out)
{
    SkipSpace(s, at);
    if (*at >= s.size() || s[*at] != '"')
        return false;
    const size_t end = s.find('"', *at + 1);
    if (end == std::string::npos)
        return false;
    *out = s.substr(*at + 1, end - *at - 1);
    *at = end + 1;
    return true;
}

bool Expect(const std::string &s, size_t *at, char c)
{
    SkipSpace(s, at);
    // A mismatch leaves the cursor on that character, so ReadData can try '}' first and ',' after
    // it.
    if (*at >= s.size() || s[*at] != c)
        return false;
    ++*at;
    return true;
}

// The flat object of "data": names and string values, nothing nested.
bool ReadData(const std::string &body, SyncReport *out)
{
    size_t at = body.find("\"data\"");
    if (at == std::string::npos)
        return false;
    at += 6;
    if (!Expect(body, &at, ':') || !Expect(body, &at, '{'))
        return false;
    // An empty object is a valid report without fields.
    if (Expect(body, &at, '}'))
        return true;
    for (;;) {
        std::string name, value;
        if (!ReadString(body, &at, &name) || !Expect(body, &at, ':') || !ReadString(body, &at, &value))
            return false;
        out->fields.emplace_back(name, value);
        if (Expect(body, &at, '}'))
            return true;
        if (!Expect(body, &at, ','))
            return false;
    }
}

} // namespace

std::string SyncOrder()
{
    // Bytes 4 to 7 stay zero, which is the length of an empty body.
    std::string order(kOrderHeaderBytes, '\0');
    order[0] = static_cast<char>(kSyncOrder);
    return order;
}

SyncReport ParseSyncAnswer(const std::string &answer, bool ended)
{
    SyncReport r;
    if (answer.size() < static_cast<size_t>(kOrderHeaderBytes)) {
        r.state = ended ? SyncReport::kMalformed : SyncReport::kIncomplete;
        return r;
    }
    uint32_t length = 0;
    // Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300.
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<unsigned char>(answer[4 + static_cast<size_t>(i)])) << (8 * i);
    if (answer.size() < kOrderHeaderBytes + static_cast<size_t>(length)) {
        r.state = ended ? SyncReport::kMalformed : SyncReport::kIncomplete;
        return r;
    }
    const std::string body = answer.substr(kOrderHeaderBytes, length);
    if (static_cast<unsigned char>(answer[0]) != kSyncOrder)
        r.state = SyncReport::kMalformed;
    else if (body == "unknown")
        r.state = SyncReport::kNone;
    else
        r.state = ReadData(body, &r) ? SyncReport::kReport : SyncReport::kMalformed;
    // ReadData may have stored some pairs before it failed; a caller must not see those.
    if (r.state != SyncReport::kReport)
        r.fields.clear();
    return r;
}

} // namespace installation
