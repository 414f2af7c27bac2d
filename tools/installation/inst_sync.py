"""How far apart the units play: from the hub's rounds (when each unit played
one chunk of the test signal, after the first unit did), the spread of each
chunk over the multicast units and over all units, per second of the run and
over the run once every unit has settled; each unit's offset from the median
unit; how far a fault moved each unit; a unit's offset from the others.

Units recorded on one clock sink are compared sample by sample; the offset
reference of a chunk is the median of the multicast units that played it
(of all that played it when no multicast unit did), since only they hear the
relay's faults the same way."""
import math
import statistics

# The hub finds data lost by a recording when deliveries stay late for 2 s;
# what it judged around then may stem from the hole and is timed by a clock
# that had not yet counted it.
HOLE_S = 3.5


def percentile(values, q):
    """Nearest rank: the smallest value with at least q of them at or below it."""
    if not values:
        return None
    s = sorted(values)
    return s[max(0, math.ceil(q * len(s)) - 1)]


def stats(values):
    return {'chunks': len(values), 'median_ms': statistics.median(values) if values else None,
            'p95_ms': percentile(values, 0.95), 'worst_ms': max(values) if values else None}


class Round:
    __slots__ = ('t', 'chunk', 'after', 'offsets')

    def __init__(self, t, chunk, after, multicast):
        self.t, self.chunk, self.after = t, chunk, after
        ref_units = [u for u in after if u in multicast] or list(after)
        ref = statistics.median(after[u] for u in ref_units)
        self.offsets = {u: ms - ref for u, ms in after.items()}


def parse_round(fields):
    """Fields of a hub 'round' line after its time: chunk, count, unit=ms ..."""
    after = {}
    for item in fields[2:]:
        u, ms = item.split('=')
        after[int(u)] = float(ms)
    return int(fields[0]), after


def spread(offsets, units):
    vals = [offsets[u] for u in units if u in offsets]
    return max(vals) - min(vals) if len(vals) >= 2 else None


class Sync:
    """rounds: [(time, chunk, {unit: ms after the first})]; plays: {unit: [times
    it began to play]}; holes: times of holes in a recording."""

    def __init__(self, rounds, units, multicast, plays, holes, settle, t0, t_end):
        self.units = list(units)
        self.multicast = set(multicast)
        self.plays = {u: sorted(plays.get(u, [])) for u in self.units}
        self.settle = settle
        self.t0, self.t_end = t0, t_end
        # In time order: the hub finishes the rounds of one second by chunk
        # number, which wraps with the looping signal.
        self.rounds = sorted((Round(t, c, a, self.multicast) for t, c, a in rounds
                              if not any(abs(t - h) <= HOLE_S for h in holes)), key=lambda r: r.t)
        self.beside_holes = len(rounds) - len(self.rounds)

    def settled(self, u, t):
        """Playing since at least the settling time (each start counts)."""
        last = None
        for p in self.plays[u]:
            if p > t:
                break
            last = p
        return last is not None and t - last >= self.settle

    def settled_offsets(self, r):
        return {u: v for u, v in r.offsets.items() if self.settled(u, r.t)}

    def per_second(self):
        """[{second, multicast: stats, all: stats}] over every unit that played."""
        buckets = {}
        for r in self.rounds:
            if self.t0 <= r.t <= self.t_end:
                buckets.setdefault(int(r.t - self.t0), []).append(r)
        rows = []
        for second in sorted(buckets):
            rs = buckets[second]
            rows.append({'second': second,
                         'multicast': stats([s for s in (spread(r.offsets, self.multicast) for r in rs)
                                             if s is not None]),
                         'all': stats([s for s in (spread(r.offsets, self.units) for r in rs) if s is not None])})
        return rows

    def summary(self):
        """Spreads over the settled units only, over the whole run."""
        m, a = [], []
        for r in self.rounds:
            if not self.t0 <= r.t <= self.t_end:
                continue
            off = self.settled_offsets(r)
            for out, units in ((m, self.multicast), (a, self.units)):
                s = spread(off, units)
                if s is not None:
                    out.append(s)
        return {'settle_s': self.settle, 'multicast': stats(m), 'all': stats(a)}

    def per_unit(self):
        """Each unit's offset from the median unit once settled: median and worst."""
        out = {}
        for u in self.units:
            vals = [r.offsets[u] for r in self.rounds if u in r.offsets and self.settled(u, r.t)]
            out[u] = {'chunks': len(vals), 'median_ms': statistics.median(vals) if vals else None,
                      'worst_ms': max(vals, key=abs) if vals else None}
        return out

    def series(self, u):
        return [(r.t, r.offsets[u]) for r in self.rounds if u in r.offsets]

    def median_offset(self, u, a, b, min_chunks=10):
        """The unit's median offset over settled rounds in [a, b), or None."""
        vals = [r.offsets[u] for r in self.rounds if a <= r.t < b and u in r.offsets and self.settled(u, r.t)]
        return statistics.median(vals) if len(vals) >= min_chunks else None

    def shift(self, u, start, end, limit, window=3.0):
        """How far a fault moved the unit: its median offset in the window before
        the fault's start against the first settled window after its end (both
        within [.., limit)); None when either is not measured."""
        before = self.median_offset(u, start - window, start)
        after_from = end
        while after_from < limit and not self.settled(u, after_from):
            after_from += 0.1
        after = self.median_offset(u, after_from, min(after_from + window, limit))
        if before is None or after is None:
            return None, before, after
        return after - before, before, after

    def offset_from_others(self, u):
        """The unit's median offset from the median of the other units (settled)."""
        vals = []
        for r in self.rounds:
            off = self.settled_offsets(r)
            others = [v for k, v in off.items() if k != u]
            if u in off and others:
                vals.append(off[u] - statistics.median(others))
        return {'chunks': len(vals), 'median_ms': statistics.median(vals) if vals else None,
                'p5_ms': percentile(vals, 0.05), 'p95_ms': percentile(vals, 0.95)}


# ------------------------------------------------------------ the units' own word
# Counters of a unit's sync report; they start again at 0 with its player.
COUNTERS = ('concealed', 'late', 'duplicate', 'reordered', 'resyncs', 'restarts')


def counters(fields):
    out = {}
    for k in COUNTERS:
        try:
            out[k] = int(fields[k])
        except (KeyError, ValueError):
            pass
    return out


def run_totals(reports):
    """Counters over every player of a unit: reports [(time, fields)] in order;
    a counter that goes down marks a new player, whose counts add on. What a
    player counted after its last report before it ended is not in them."""
    total, last = {}, {}
    for _, fields in reports:
        now = counters(fields)
        if any(now.get(k, 0) < v for k, v in last.items()):
            for k, v in last.items():
                total[k] = total.get(k, 0) + v
        last = now
    for k, v in last.items():
        total[k] = total.get(k, 0) + v
    return total


def counts_across(reports, start, end, wait=1.0, limit=None):
    """What a unit counted across [start, end]: its last report before start
    against its first at least `wait` after end (and before limit, where
    what comes next would count too); None when there is none, or when its
    player started again in between."""
    before = [f for t, f in reports if t < start]
    after = [f for t, f in reports if t >= end + wait and (limit is None or t < limit)]
    if not before or not after:
        return None
    a, b = counters(before[-1]), counters(after[0])
    if any(b.get(k, 0) < v for k, v in a.items()):
        return None
    return {k: b[k] - a.get(k, 0) for k in b}
