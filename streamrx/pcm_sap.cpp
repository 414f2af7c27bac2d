// SAP announcements heard by the unit: the session list of the order port
// and how a session named in the settings is found. Announcements come from
// anyone on the network: each bad one is logged once per source.
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_rtprx.h"

namespace {

enum { SAP_ANNOUNCED = 0, SAP_OVERDUE, SAP_DELETED };
// Indexed by the SAP_ state values, so both lists must keep the same order.
const char *const kSapStates[] = {"announced", "overdue", "withdrawn"};
const int64_t kNsPerSec = 1000000000;
// RFC 2974 keeps a session for ten of its intervals; an announcer that
// misses that many is reported, never less than a minute after it.
const int64_t kOverdueMinNs = 60 * kNsPerSec;
// A session heard every 30 s is overdue after 300 s; one heard every 5 s would be after 50 s, so
// the one-minute floor applies.
const int kOverdueIntervals = 10;

// One announced session. intervalNs is the gap between its last two announcements and stays 0
// until a second one arrives. A withdrawn or overdue entry stays in the table until FreeEntry
// hands it out again.
struct SapEntry {
    bool used;
    char key[SDP_ORIGIN_SIZE];  // the origin without its version
    char source[SDP_ADDRESS_SIZE];
    SdpSession sdp;
    int64_t firstNs, lastNs, intervalNs;
    int state;
};

// Guards gEntries, which the SAP thread writes and the SapFind functions and SapReport read from
// their callers' threads.
pthread_mutex_t gSapMutex = PTHREAD_MUTEX_INITIALIZER;
SapEntry gEntries[SAP_MAX_SESSIONS];
int gSapFd = -1;
bool gStarted = false;
// Sources whose bad announcement was logged (a few kept).
enum { kBadSources = 8 };
// A ring: when it is full, the next new source replaces the oldest, which is then logged again if
// it sends another bad announcement. Only the SAP thread uses it, so it needs no lock.
char gBadSource[kBadSources][SDP_ADDRESS_SIZE];
int gBadNext = 0;

// The o= value less its third field (the version, which changes with every
// modification): what names a session (RFC 2974 5).
bool OriginKey(const char *sdp, int length, char *out, int size)
{
    for (int i = 0; i + 2 <= length; ++i) {
        // Matches at the start of a line only, so "o=" inside another value is not taken for the
        // origin. The first such line decides the result.
        if ((i == 0 || sdp[i - 1] == '\n') && sdp[i] == 'o' && sdp[i + 1] == '=') {
            int end = i + 2;
            while (end < length && sdp[end] != '\r' && sdp[end] != '\n')
                ++end;
            char value[SDP_ORIGIN_SIZE];
            const int n = end - i - 2 < SDP_ORIGIN_SIZE - 1 ? end - i - 2 : SDP_ORIGIN_SIZE - 1;
            memcpy(value, sdp + i + 2, static_cast<size_t>(n));
            value[n] = '\0';
            char user[SDP_ORIGIN_SIZE], id[SDP_ORIGIN_SIZE], version[SDP_ORIGIN_SIZE], rest[SDP_ORIGIN_SIZE];
            // sscanf leaves rest alone when the line ends after the version, so it needs a value
            // beforehand.
            rest[0] = '\0';
            if (sscanf(value, "%255s %255s %255s %255[^\n]", user, id, version, rest) < 3)
                return false;
            // For "u 12 3 IN IP4 h" the key is "u 12 IN IP4 h"; when the version goes to 4 the key
            // stays the same, and the existing entry is updated.
            const int written = snprintf(out, static_cast<size_t>(size), "%s %s %s", user, id, rest);
            // A key that was cut is refused, since two sessions could then share it.
            return written > 0 && written < size;
        }
    }
    return false;
}

// Ages of announcements: a clock that no setting offsets or steps.
int64_t MonoNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// The source alone is compared, not the reason: a second kind of error from the same source stays
// silent while the source is in the ring.
void LogBadOnce(const char *source, const char *why)
{
    for (const char *s : gBadSource)
        if (strcmp(s, source) == 0)
            return;
    snprintf(gBadSource[gBadNext], SDP_ADDRESS_SIZE, "%s", source);
    gBadNext = (gBadNext + 1) % kBadSources;
    LOG_ERROR("Client - Rtp : announcement from [%s] not taken : %s\n", source, why);
}

// The caller must hold gSapMutex, also for as long as it uses the returned entry.
SapEntry *FindKey(const char *key)
{
    for (SapEntry &e : gEntries)
        if (e.used && strcmp(e.key, key) == 0)
            return &e;
    return nullptr;
}

// A free entry, or the one heard least recently among those no longer
// announced; nullptr when every entry is a live session.
SapEntry *FreeEntry()
{
    SapEntry *oldest = nullptr;
    for (SapEntry &e : gEntries) {
        if (!e.used)
            return &e;
        // Overdue and withdrawn entries compete equally; the smallest lastNs wins.
        if (e.state != SAP_ANNOUNCED && (oldest == nullptr || e.lastNs < oldest->lastNs))
            oldest = &e;
    }
    return oldest;
}

void Withdraw(const char *key)
{
    SapEntry *e = FindKey(key);
    // A deletion for an unknown session is ignored, and a repeated one is not logged again. The
    // entry itself stays, so SapReport can still show it as withdrawn.
    if (e == nullptr || e->state == SAP_DELETED)
        return;
    e->state = SAP_DELETED;
    LOG_INFO("Client - Rtp : session [%s] withdrawn by its announcer\n", e->sdp.name);
}

void Announce(const char *key, const char *source, const SdpSession &sdp, int64_t now)
{
    SapEntry *e = FindKey(key);
    if (e == nullptr) {
        e = FreeEntry();
        if (e == nullptr) {
            LogBadOnce(source, "the list of sessions is full");
            return;
        }
        // The entry may have held another session, whose interval and times must not carry over.
        memset(e, 0, sizeof(*e));
        e->used = true;
        snprintf(e->key, sizeof(e->key), "%s", key);
        e->firstNs = now;
        e->lastNs = now;
        // Not yet announced, so the test below logs a new session the same way as one that comes
        // back.
        e->state = SAP_DELETED;
    }
    if (e->state != SAP_ANNOUNCED || memcmp(&e->sdp, &sdp, sizeof(sdp)) != 0) {
        char format[32];
        if (RtpFormatEncoding(sdp.format, format, sizeof(format)) < 0)
            snprintf(format, sizeof(format), "?");
        LOG_INFO("Client - Rtp : session [%s] announced by [%s] : [%s:%d] [%s] payload type [%d]\n", sdp.name, source,
                 sdp.group, sdp.port, format, sdp.format.payloadType);
    }
    // For a new entry now equals lastNs, so the interval stays 0. Heard at 100 s and again at 130
    // s, it becomes 30 s.
    if (now > e->lastNs)
        e->intervalNs = now - e->lastNs;
    e->lastNs = now;
    e->sdp = sdp;
    snprintf(e->source, sizeof(e->source), "%s", source);
    e->state = SAP_ANNOUNCED;
}

void TakePacket(const unsigned char *data, int length, const char *from, int64_t now)
{
    SapPacket sap;
    char why[160];
    // When this fails the log names the datagram's sender, since sap.source may not have been
    // filled; later messages use the source in the announcement.
    if (SapRead(data, length, &sap, why, sizeof(why)) != 0) {
        LogBadOnce(from, why);
        return;
    }
    char key[SDP_ORIGIN_SIZE];
    if (!OriginKey(sap.sdp, sap.sdpLength, key, sizeof(key))) {
        LogBadOnce(sap.source, "its description has no origin (o=) line");
        return;
    }
    pthread_mutex_lock(&gSapMutex);
    // A deletion needs just the origin key, so its description is not parsed any further.
    if (sap.deletion) {
        Withdraw(key);
    } else {
        SdpSession sdp;
        if (SdpRead(sap.sdp, sap.sdpLength, &sdp, why, sizeof(why)) == 0)
            Announce(key, sap.source, sdp, now);
        else
            LogBadOnce(sap.source, why);
    }
    pthread_mutex_unlock(&gSapMutex);
}

void CheckOverdue(int64_t now)
{
    pthread_mutex_lock(&gSapMutex);
    for (SapEntry &e : gEntries) {
        // Only announced entries are looked at, so each lapse is logged once; the next
        // announcement puts the entry back to announced.
        if (!e.used || e.state != SAP_ANNOUNCED)
            continue;
        int64_t limit = kOverdueIntervals * e.intervalNs;
        if (limit < kOverdueMinNs)
            limit = kOverdueMinNs;
        if (now - e.lastNs > limit) {
            e.state = SAP_OVERDUE;
            LOG_ERROR("Client - Rtp : session [%s] not announced for [%lld] s\n", e.sdp.name,
                      static_cast<long long>((now - e.lastNs) / kNsPerSec));
        }
    }
    pthread_mutex_unlock(&gSapMutex);
}

bool JoinSap(int fd, const char *group)
{
    struct ip_mreq mreq;
    // inet_aton returns 0 for text it cannot read. IN_MULTICAST expects host byte order, hence
    // ntohl.
    if (inet_aton(group, &mreq.imr_multiaddr) == 0 || !IN_MULTICAST(ntohl(mreq.imr_multiaddr.s_addr))) {
        LOG_ERROR("Client - Rtp : SAP group [%s] is not a multicast address\n", group);
        return false;
    }
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) == 0)
        return true;
    LOG_ERROR("Client - Rtp : SAP group [%s] not joined : [%02d] %s\n", group, errno, strerror(errno));
    return false;
}

int OpenSapSocket(const char *extra1, const char *extra2)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LOG_ERROR("Client - Rtp : SAP socket failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    int on = 1;
    // Must be set before bind(), so that other programs on the unit that set it too can listen on
    // the same port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    // Bound to any address, so that one socket receives the datagrams of all the groups joined
    // below.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(SAP_PORT);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        LOG_ERROR("Client - Rtp : SAP bind() to port [%d] failed : [%02d] %s\n", SAP_PORT, errno, strerror(errno));
        close(fd);
        return -1;
    }
    // Some announcers (PulseAudio's sender) announce on the stream's group.
    const char *groups[] = {kSapGroups[0], kSapGroups[1], kSapGroups[2], extra1, extra2};
    int joined = 0;
    for (int i = 0; i < 5; ++i) {
        // Null and empty names count as seen and are skipped. A repeated group is skipped as well,
        // because joining it twice on one socket fails and would log an error.
        bool seen = groups[i] == nullptr || groups[i][0] == '\0';
        for (int k = 0; k < i && !seen; ++k)
            seen = groups[k] != nullptr && strcmp(groups[k], groups[i]) == 0;
        if (!seen && JoinSap(fd, groups[i]))
            ++joined;
    }
    // One joined group is enough to go on; JoinSap has already logged those that failed.
    if (joined == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void *SapThread(void *)
{
    // Static to keep 64 KiB off the thread's stack, which works because gStarted allows a single
    // such thread.
    static unsigned char buf[65536];
    while (!GetFlagTerm()) {
        struct pollfd p = {gSapFd, POLLIN, 0};
        // The 500 ms timeout lets the loop notice shutdown and check for overdue sessions even
        // when no packet arrives.
        const int ready = poll(&p, 1, 500);
        const int64_t now = MonoNs();
        if (ready > 0) {
            struct sockaddr_in from;
            socklen_t fromLen = sizeof(from);
            const ssize_t n =
                recvfrom(gSapFd, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
            if (n > 0) {
                char source[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
                TakePacket(buf, static_cast<int>(n), source, now);
            }
        }
        CheckOverdue(now);
    }
    return nullptr;
}

// JSON string content: quotes, backslashes and control characters escaped.
int JsonText(const char *text, char *out, int size)
{
    int n = 0;
    // The longest escape is 6 characters and the terminator needs one more, so a long text ends
    // before an escape, not inside it. Reading through unsigned char keeps UTF-8 bytes from 0x80
    // up out of the control character test; they are copied unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0' && n + 7 < size; ++p) {
        if (*p == '"' || *p == '\\')
            n += snprintf(out + n, static_cast<size_t>(size - n), "\\%c", *p);
        else if (*p < 0x20)
            n += snprintf(out + n, static_cast<size_t>(size - n), "\\u%04x", *p);
        else
            out[n++] = static_cast<char>(*p);
    }
    out[n] = '\0';
    return n;
}

} // namespace

int StartSapListener(const char *extra1, const char *extra2)
{
    // A later call succeeds without joining the groups it names. The flag has no lock, so calls
    // must not overlap.
    if (gStarted)
        return 0;
    // Set before the thread is created, since the thread polls gSapFd from its first pass.
    gSapFd = OpenSapSocket(extra1, extra2);
    if (gSapFd < 0)
        return -1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, SapThread, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        LOG_ERROR("Client - Rtp : SAP thread failed : [%02d] %s\n", err, strerror(err));
        close(gSapFd);
        // Back to the initial state, so that a later call can try again.
        gSapFd = -1;
        return -1;
    }
    gStarted = true;
    return 0;
}

int SapFindByName(const char *name, SdpSession *out)
{
    int rc = -1;
    pthread_mutex_lock(&gSapMutex);
    for (const SapEntry &e : gEntries) {
        // An overdue session is still found, since missing announcements do not prove its stream
        // has stopped. When two share a name, the first in table order wins. The copy is made
        // under the lock, so the result stays valid when the entry changes.
        if (e.used && e.state != SAP_DELETED && strcmp(e.sdp.name, name) == 0) {
            *out = e.sdp;
            rc = 0;
            break;
        }
    }
    pthread_mutex_unlock(&gSapMutex);
    return rc;
}

int SapFindByGroup(const char *group, int port, SdpSession *out)
{
    int rc = -1;
    pthread_mutex_lock(&gSapMutex);
    for (const SapEntry &e : gEntries) {
        // The group is compared as text, so it must be written just as the announcement has it.
        if (e.used && e.state != SAP_DELETED && e.sdp.port == port && strcmp(e.sdp.group, group) == 0) {
            *out = e.sdp;
            rc = 0;
            break;
        }
    }
    pthread_mutex_unlock(&gSapMutex);
    return rc;
}

void SapReport(int type, const char *playing, char *out, int size)
{
    char text[2 * SDP_ORIGIN_SIZE];
    JsonText(playing, text, sizeof(text));
    // snprintf returns the length it wanted. If even this head does not fit, n exceeds size, the
    // room test in the loop ends it at once and the tail is skipped.
    int n = snprintf(out, static_cast<size_t>(size), "{\"type\":\"%d\", \"data\":{\"playing\":\"%s\", \"sessions\":[",
                     type, text);
    const int64_t now = MonoNs();
    bool first = true;
    pthread_mutex_lock(&gSapMutex);
    for (const SapEntry &e : gEntries) {
        if (!e.used)
            continue;
        // Whole entries only: a cut one would leave the answer no JSON.
        if (size - n < 4 * SDP_ORIGIN_SIZE + 2 * SDP_NAME_SIZE + 256)
            break;
        // Twice the field sizes leaves room for a value in which each character needs a backslash;
        // JsonText cuts anything longer. The room test above counts these buffers plus the
        // unescaped fields and the fixed text.
        char name[2 * SDP_NAME_SIZE], origin[2 * SDP_ORIGIN_SIZE], format[32];
        JsonText(e.sdp.name, name, sizeof(name));
        JsonText(e.sdp.origin, origin, sizeof(origin));
        if (RtpFormatEncoding(e.sdp.format, format, sizeof(format)) < 0)
            snprintf(format, sizeof(format), "?");
        n += snprintf(out + n, static_cast<size_t>(size - n),
                      "%s{\"name\":\"%s\", \"group\":\"%s\", \"port\":\"%d\", \"format\":\"%s\", "
                      "\"payloadType\":\"%d\", \"origin\":\"%s\", \"source\":\"%s\", \"state\":\"%s\", "
                      "\"heardMsAgo\":\"%lld\"}",
                      first ? "" : ", ", name, e.sdp.group, e.sdp.port, format, e.sdp.format.payloadType, origin,
                      e.source, kSapStates[e.state], static_cast<long long>((now - e.lastNs) / 1000000));
        first = false;
    }
    pthread_mutex_unlock(&gSapMutex);
    if (n < size - 1)
        snprintf(out + n, static_cast<size_t>(size - n), "]}}");
}
