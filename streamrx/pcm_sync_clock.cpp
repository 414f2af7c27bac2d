// The unit's settings for playing together, its clock, and its estimate of
// the sender's clock.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pcm_log.h"
#include "pcm_string.h"
#include "pcm_sync.h"

namespace {

SyncSettings gSettings = {SYNC_CLOCK_ESTIMATE, 0, 0, 0};
// The skew of the test aid runs from the first reading of the clock.
int64_t gSkewOrigin = 0;

const int64_t kNsPerSec = 1000000000;
// A sample this far from the line is another clock (stepped, or another
// sender's): the estimate starts again.
const int64_t kEstimateJumpNs = 100000000;
// Chunks all this much later than the line for this long: another clock.
const int64_t kLateForNs = 10000000000LL;
// A second whose least transit is this far above the line was held up as a
// whole (a busy network): it is left out of the line.
const int64_t kHeldUpNs = 2000000;
// Buckets before the slope is trusted.
const int kSlopeBuckets = 5;

// A decimal setting in 10^-digits units; missing: 0.
int ReadDecimalSetting(const char *key, int digits, int64_t *out)
{
    char value[XML_VALUE_SIZE];
    *out = 0;
    if (!GetXmlOptional(key, value))
        return 0;
    if (ParseDecimal(value, digits, out) != 0) {
        LOG_ERROR("Client - Sync : setting [%s] is not a decimal number : parameter[%s]\n", value, key);
        return -1;
    }
    return 0;
}

} // namespace

int ParseDecimal(const char *text, int scaleDigits, int64_t *out)
{
    while (*text == ' ')
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    int64_t whole = 0;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
        if (whole > 1000000000000LL)
            return -1;
        whole = whole * 10 + (*text - '0');
    }
    int64_t frac = 0;
    int fracDigits = 0;
    if (*text == '.') {
        for (++text; isdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
            if (fracDigits < scaleDigits) {
                frac = frac * 10 + (*text - '0');
                ++fracDigits;
            }
        }
    }
    while (*text == ' ')
        ++text;
    if (digits == 0 || *text != '\0')
        return -1;
    int64_t value = whole;
    for (int i = 0; i < scaleDigits; ++i)
        value *= 10;
    for (; fracDigits < scaleDigits; ++fracDigits)
        frac *= 10;
    value += frac;
    *out = negative ? -value : value;
    return 0;
}

int LoadSyncSettings()
{
    SyncSettings s = {SYNC_CLOCK_ESTIMATE, 0, 0, 0};
    char value[XML_VALUE_SIZE];
    if (GetXmlOptional("/config/client/sync/clock", value)) {
        if (strcmp(value, "lan") == 0) {
            s.clockMode = SYNC_CLOCK_LAN;
        } else if (strcmp(value, "estimate") != 0) {
            LOG_ERROR("Client - Sync : clock [%s] is neither \"estimate\" nor \"lan\" : parameter[%s]\n", value,
                      "/config/client/sync/clock");
            return -1;
        }
    }
    int64_t skewPpb = 0;
    if (ReadDecimalSetting("/config/client/sync/delay_ms", 6, &s.delayNs) != 0 ||
        ReadDecimalSetting("/config/client/sync/test_clock_offset_ms", 6, &s.testOffsetNs) != 0 ||
        ReadDecimalSetting("/config/client/sync/test_clock_skew_ppm", 3, &skewPpb) != 0)
        return -1;
    if (s.delayNs < 0 || s.delayNs > 10 * kNsPerSec) {
        LOG_ERROR("Client - Sync : delay outside 0..10000 ms : parameter[%s]\n", "/config/client/sync/delay_ms");
        return -1;
    }
    if (skewPpb < -1000000 || skewPpb > 1000000) {
        LOG_ERROR("Client - Sync : test clock skew outside -1000..1000 ppm : parameter[%s]\n",
                  "/config/client/sync/test_clock_skew_ppm");
        return -1;
    }
    s.testSkewPpb = skewPpb;
    SetSyncSettings(s);
    if (s.testOffsetNs != 0 || s.testSkewPpb != 0)
        LOG_INFO("Client - Sync : test aid, the unit's clock is offset by [%lld] us and skewed by [%lld] ppb\n",
                 static_cast<long long>(s.testOffsetNs / 1000), static_cast<long long>(s.testSkewPpb));
    return 0;
}

const SyncSettings &GetSyncSettings()
{
    return gSettings;
}

void SetSyncSettings(const SyncSettings &settings)
{
    gSettings = settings;
    gSkewOrigin = RealtimeNow();
}

int64_t RealtimeNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

int64_t LocalClockOf(int64_t realtimeNs)
{
    const int64_t since = realtimeNs - gSkewOrigin;
    // ppb x ns would pass 64 bits after some 290 s: seconds and the rest apart.
    const int64_t skew = since / kNsPerSec * gSettings.testSkewPpb +
                         since % kNsPerSec * gSettings.testSkewPpb / kNsPerSec;
    return realtimeNs + gSettings.testOffsetNs + skew;
}

int64_t LocalNow()
{
    return LocalClockOf(RealtimeNow());
}

// ---- estimate of the sender's clock -------------------------------------

namespace {

// Least squares over the closed buckets' minima (once a second, so double
// costs nothing), then moved down under every minimum: a chunk cannot
// arrive faster than the least transit, so the envelope is the line under
// all of them.
void FitLine(ClockEstimator *e)
{
    const int n = e->count;
    const int64_t ref = e->at[(e->next + SYNC_CLOCK_BUCKETS - 1) % SYNC_CLOCK_BUCKETS];
    const int64_t base0 = e->min[(e->next + SYNC_CLOCK_BUCKETS - 1) % SYNC_CLOCK_BUCKETS];
    double slope = 0.0;
    double intercept = 0.0;
    // Twice: the second time without the seconds held up far above the first line.
    for (int pass = 0; pass < 2 && n >= kSlopeBuckets; ++pass) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double x = static_cast<double>(e->at[i] - ref) / kNsPerSec;
            const double y = static_cast<double>(e->min[i] - base0);
            if (pass == 1 && y > intercept + slope * x + kHeldUpNs)
                continue;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++m;
        }
        const double den = m * sxx - sx * sx;
        if (m < kSlopeBuckets || den <= 0)
            break;
        slope = (m * sxy - sx * sy) / den;  // ns per s = ppb
        intercept = (sy - slope * sx) / m;
    }
    int64_t slopePpb = static_cast<int64_t>(slope);
    // The line through the newest minimum, lowered under every other one.
    int64_t base = base0;
    for (int i = 0; i < n; ++i) {
        const int64_t line = base + slopePpb * (e->at[i] - ref) / kNsPerSec;
        if (e->min[i] < line)
            base -= line - e->min[i];
    }
    e->ref = ref;
    e->base = base;
    e->slopePpb = slopePpb;
    e->valid = 1;
}

void CloseBucket(ClockEstimator *e)
{
    e->at[e->next] = e->bucketAt;
    e->min[e->next] = e->bucketMin;
    e->next = (e->next + 1) % SYNC_CLOCK_BUCKETS;
    if (e->count < SYNC_CLOCK_BUCKETS)
        ++e->count;
    FitLine(e);
}

} // namespace

void EstimatorReset(ClockEstimator *e)
{
    memset(e, 0, sizeof(*e));
}

void EstimatorAdd(ClockEstimator *e, int64_t recvNs, int64_t sentNs)
{
    const int64_t d = recvNs - sentNs;
    if (e->valid || e->bucketStart != 0) {
        const int64_t expected = e->valid ? EstimatorOffset(e, recvNs) : e->bucketMin;
        // Sooner than the least transit: the clocks moved. Later: a network
        // holding chunks up, unless it lasts (the sender's clock went back).
        const bool early = d < expected - kEstimateJumpNs;
        const bool late = d > expected + kEstimateJumpNs;
        if (!late)
            e->lateSince = 0;
        else if (e->lateSince == 0)
            e->lateSince = recvNs;
        if (early || (late && recvNs - e->lateSince >= kLateForNs)) {
            LOG_INFO("Client - Sync : sender clock moved by [%lld] us, estimate started again\n",
                     static_cast<long long>((d - expected) / 1000));
            EstimatorReset(e);
        } else if (late) {
            return;
        }
    }
    if (e->bucketStart == 0) {
        e->bucketStart = recvNs;
        e->bucketMin = d;
        e->bucketAt = recvNs;
        if (!e->valid) {
            // Until the first bucket closes, the first chunks are all there is.
            e->ref = recvNs;
            e->base = d;
            e->slopePpb = 0;
            e->valid = 1;
        }
        return;
    }
    if (d < e->bucketMin) {
        e->bucketMin = d;
        e->bucketAt = recvNs;
    }
    if (e->count == 0 && d < e->base)
        e->base = d;
    if (recvNs - e->bucketStart >= kNsPerSec) {
        CloseBucket(e);
        e->bucketStart = 0;
    }
}

int64_t EstimatorOffset(const ClockEstimator *e, int64_t localNs)
{
    if (!e->valid)
        return 0;
    const int64_t since = localNs - e->ref;
    return e->base + since / kNsPerSec * e->slopePpb + since % kNsPerSec * e->slopePpb / kNsPerSec;
}
