// Play-out times of the same chunk across units: the spread (latest minus
// earliest) and when each unit played it after the first.
#ifndef INSTALLATION_OFFSET_ROUNDS_H
#define INSTALLATION_OFFSET_ROUNDS_H

#include <cmath>
#include <functional>
#include <vector>

namespace installation {

struct RoundResult {
    double firstTime;             // earliest play-out, seconds
    int chunk;
    int units;                    // units that played it
    double spreadMs;
    std::vector<double> afterFirstMs;  // per unit; NAN where not played
};

class OffsetRounds {
public:
    // windowSeconds: plays of one chunk number further apart than this are
    // different passes of the looping signal.
    OffsetRounds(int unitCount, int chunkCount, double windowSeconds);

    void Add(int unit, int chunk, double time, const std::function<void(const RoundResult &)> &done);
    // Finishes every round whose first play is older than now - window.
    void Expire(double now, const std::function<void(const RoundResult &)> &done);

private:
    struct Round {
        double first = NAN;
        std::vector<double> times;
    };
    void Finish(int chunk, Round &round, const std::function<void(const RoundResult &)> &done);

    int unitCount_;
    double window_;
    std::vector<Round> rounds_;  // by chunk number
};

} // namespace installation

#endif
