/*
 * Groups play-out times by chunk number, with at most one open round per chunk, and measures each
 * round when it closes. Add closes a round when a play lies further than the window from its
 * first, Expire when time has moved past it. Both go through Finish, which empties the slot for
 * the next pass.
 */
#include "offset_rounds.h"

#include <algorithm>

namespace installation {

OffsetRounds::OffsetRounds(int unitCount, int chunkCount, double windowSeconds)
    : unitCount_(unitCount), window_(windowSeconds), rounds_(static_cast<size_t>(chunkCount))
{
}

void OffsetRounds::Add(int unit, int chunk, double time, const std::function<void(const RoundResult &)> &done)
{
    Round &r = rounds_[static_cast<size_t>(chunk)];
    if (!std::isnan(r.first) && std::fabs(time - r.first) > window_)
        Finish(chunk, r, done);
    if (std::isnan(r.first)) {
        r.first = time;
        r.times.assign(static_cast<size_t>(unitCount_), NAN);
    }
    // Plays need not come in time order: 5.00 and then 4.98 moves the start to 4.98.
    r.first = std::min(r.first, time);
    double &slot = r.times[static_cast<size_t>(unit)];
    // A repeat within the round keeps the first play.
    if (std::isnan(slot))
        slot = time;
}

void OffsetRounds::Expire(double now, const std::function<void(const RoundResult &)> &done)
{
    for (size_t c = 0; c < rounds_.size(); ++c) {
        if (!std::isnan(rounds_[c].first) && now - rounds_[c].first > window_)
            Finish(static_cast<int>(c), rounds_[c], done);
    }
}

void OffsetRounds::Finish(int chunk, Round &round, const std::function<void(const RoundResult &)> &done)
{
    int n = 0;
    double last = round.first;
    for (double t : round.times) {
        if (!std::isnan(t)) {
            ++n;
            last = std::max(last, t);
        }
    }
    // A single unit has no spread, so its round ends without a call to done.
    if (n >= 2) {
        RoundResult result{round.first, chunk, n, (last - round.first) * 1000, {}};
        for (double t : round.times)
            result.afterFirstMs.push_back(std::isnan(t) ? NAN : (t - round.first) * 1000);
        done(result);
    }
    round.first = NAN;
    round.times.clear();
}

} // namespace installation
