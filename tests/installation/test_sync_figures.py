#!/usr/bin/python3
"""The installation's figures of how far apart the units play, from made-up
rounds of the hub: spreads per second and once settled, each unit's move
across a fault, a unit's offset from the others; the units' own counters
over a run with a restart."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'installation'))

from inst_sync import Sync, counts_across, percentile, run_totals  # noqa: E402

RATE = 10   # rounds a second


def rounds(seconds, late_ms, start=0.0, moves=()):
    """Rounds of `seconds`: unit u plays late_ms[u] after the earliest, from
    its start time (late_ms[u] = (ms, from)); moves: (unit, at, by ms)."""
    out = []
    for k in range(int(seconds * RATE)):
        t = start + k / RATE
        after = {}
        for u, (ms, since) in late_ms.items():
            if t >= since:
                after[u] = ms + sum(by for v, at, by in moves if v == u and t >= at)
        first = min(after.values())
        out.append((t, k, {u: ms - first for u, ms in after.items()}))
    return out


class Figures(unittest.TestCase):
    # Units 0-2 on multicast, 3 on unicast; unit 2 starts to play at 4 s.
    LATE = {0: (0.0, 0.0), 1: (0.5, 0.0), 2: (0.02, 4.0), 3: (100.0, 0.0)}
    PLAYS = {0: [0.0], 1: [0.0], 2: [4.0], 3: [0.0]}

    def sync(self, rs, plays=None, holes=()):
        return Sync(rs, [0, 1, 2, 3], [0, 1, 2], plays or self.PLAYS, list(holes), 3.0, 0.0, 100.0)

    def test_spreads_per_second_and_once_settled(self):
        s = self.sync(rounds(10, self.LATE))
        per = {row['second']: row for row in s.per_second()}
        cases = [  # second, set, chunks, worst spread
            (0, 'multicast', RATE, 0.5), (0, 'all', RATE, 100.0),
            (5, 'multicast', RATE, 0.5), (5, 'all', RATE, 100.0),
        ]
        for second, key, chunks, worst in cases:
            with self.subTest(second=second, units=key):
                self.assertEqual(chunks, per[second][key]['chunks'])
                self.assertAlmostEqual(worst, per[second][key]['worst_ms'])
        st = s.summary()
        # Settled from 3 s (units 0, 1, 3) and from 7 s (unit 2).
        self.assertEqual(7 * RATE, st['multicast']['chunks'])
        self.assertAlmostEqual(0.5, st['multicast']['worst_ms'])
        self.assertAlmostEqual(100.0, st['all']['p95_ms'])
        # The unicast unit from the median of the multicast units that played.
        self.assertAlmostEqual(100.0 - 0.02, s.per_unit()[3]['median_ms'])
        # Unit 0 playing again at 6 s is left out until 9 s: units 0 and 1 in
        # 3-6 s, none in 6-7 s, units 1 and 2 in 7-9 s, all three in 9-10 s.
        st = self.sync(rounds(10, self.LATE), plays={**self.PLAYS, 0: [0.0, 6.0]}).summary()
        self.assertEqual(6 * RATE, st['multicast']['chunks'])

    def test_series_in_time_order_whatever_order_the_rounds_came(self):
        rs = rounds(10, self.LATE)
        s = self.sync(rs[50:] + rs[:50])
        times = [t for t, _ in s.series(0)]
        self.assertEqual(sorted(times), times)
        self.assertEqual(len(rs), len(times))

    def test_rounds_beside_a_hole_are_left_out(self):
        s = self.sync(rounds(10, self.LATE), holes=[5.0])
        self.assertEqual(71, s.beside_holes)   # 1.5 s to 8.5 s
        self.assertEqual(14, s.summary()['multicast']['chunks'])   # 8.6-9.9 s; 0-1.4 s is not settled

    def test_a_move_across_a_fault_and_none_without_it(self):
        late = {0: (0.0, 0.0), 1: (0.5, 0.0), 2: (0.02, 0.0), 3: (100.0, 0.0)}
        plays = {u: [0.0] for u in late}
        s = self.sync(rounds(30, late, moves=[(1, 15.0, 21.3)]), plays=plays)
        cases = [  # unit, fault start, end, moved ms (None: not measured)
            (1, 14.0, 16.0, 21.3), (0, 14.0, 16.0, 0.0), (3, 14.0, 16.0, 0.0),
            (1, 20.0, 22.0, 0.0),
            (1, 28.0, 29.9, None),   # nothing left after the fault
        ]
        for unit, start, end, moved in cases:
            with self.subTest(unit=unit, start=start):
                got = s.shift(unit, start, end, 30.0)[0]
                if moved is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(moved, got, places=6)
        # A unit that played again within the fault is measured once settled.
        plays[1] = [0.0, 15.5]
        s = self.sync(rounds(30, late, moves=[(1, 15.5, 7.0)]), plays=plays)
        self.assertAlmostEqual(7.0, s.shift(1, 14.0, 16.0, 30.0)[0], places=6)

    def test_offset_from_the_others(self):
        late = {0: (0.0, 0.0), 1: (7.0, 0.0), 2: (0.02, 0.0), 3: (0.04, 0.0)}
        got = self.sync(rounds(10, late), plays={u: [0.0] for u in late}).offset_from_others(1)
        self.assertEqual(7 * RATE, got['chunks'])
        self.assertAlmostEqual(7.0 - 0.02, got['median_ms'], places=6)

    def test_nearest_rank_percentile(self):
        self.assertEqual(19, percentile(list(range(20, 0, -1)), 0.95))
        self.assertEqual(1, percentile([1], 0.95))
        self.assertIsNone(percentile([], 0.95))


class Counters(unittest.TestCase):
    def test_counts_over_every_player_of_a_unit(self):
        reports = [(1.0, {'concealed': '1', 'late': '0'}), (2.0, {'concealed': '4', 'late': '2'}),
                   (3.0, {'concealed': '0', 'late': '0'}),      # a new player
                   (4.0, {'concealed': '3', 'late': '1', 'state': 'playing'})]
        self.assertEqual({'concealed': 7, 'late': 3}, run_totals(reports))
        cases = [  # start, end, counted (None: a new player in between, or no report)
            (1.5, 1.6, {'concealed': 3, 'late': 2}),
            (1.5, 2.5, None),
            (3.5, 4.5, None),
        ]
        for start, end, counted in cases:
            with self.subTest(start=start, end=end):
                self.assertEqual(counted, counts_across(reports, start, end, wait=0.2))


if __name__ == '__main__':
    unittest.main()
