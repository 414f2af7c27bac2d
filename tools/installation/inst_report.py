"""Figures of an installation run from the hub's events and the run's own
record: what every unit played, the offsets between units, recovery after
each fault, CPU and memory; the checks the run must pass; a table, a
report in Markdown and JSON, and the timeline picture."""
import json
import os
import statistics

from inst_run import DATAGRAM, DEFAULT_LATENCY_MS, SNAP_ADJUST_MAX

# A datagram fault, the unit's counter of it and the relay's count of chunks.
MATCHED = {'loss': ('concealed', 'lost_runs'), 'dup': ('duplicate', 'duplicated_chunks'),
           'reorder': ('reordered', 'reordered_chunks')}
from inst_sync import COUNTERS, HOLE_S, Sync, counts_across, parse_round, run_totals

# The recording's times are the sinks' render times, which run up to a few
# tens of milliseconds ahead of this program's clock: what a fault does may
# show that much before the moment it was made.
SLACK = 0.25


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def setting_text(sync):
    out = []
    if sync.get('clock', 'estimate') != 'estimate':
        out.append(f'clock {sync["clock"]}')
    if sync.get('delay_ms') is not None:
        out.append(f'delay {sync["delay_ms"]:.3f} ms')
    if sync.get('clock_offset_ms') is not None:
        out.append(f'clock {sync["clock_offset_ms"]:+.3f} ms off, {sync["clock_skew_ppm"]:+g} ppm')
    return out


def fmt(v, form='.1f', none='—'):
    return none if v is None else format(v, form)


def spread_text(x):
    """Spread figures as median / p95 / worst (chunks)."""
    return f'{fmt(x["median_ms"], ".3f")} / {fmt(x["p95_ms"], ".3f")} / {fmt(x["worst_ms"], ".3f")} ({x["chunks"]})'


class Figures:
    def __init__(self, inst):
        self.inst = inst
        self.o = inst.o
        self.t0 = inst.t_units
        self.t_end = inst.t_end
        self.events = inst.reader.events
        self.units = inst.units
        self.by_unit = {u.index: [] for u in self.units}
        self.counts = {}
        for e in self.events:
            if e.unit is not None and e.unit in self.by_unit:
                self.by_unit[e.unit].append(e)
            if e.kind == 'counts':
                self.counts[e.unit] = dict(kv.split('=') for kv in e.fields)
        self.multicast = [u.index for u in self.units if u.multicast]
        self.cast = 'snapcast' if self.o.player == 'snapcast' else 'rtp' if inst.rtp else 'stamped'
        self.cast_text = inst.cast_text()
        # The units that play one stream: the offsets' reference.
        self.group = {'snapcast': 'snapclient units', 'rtp': 'RTP units'}.get(self.cast, 'multicast units')
        # Each unit's sync reports, [(time, {name: value})].
        self.reports = {u.index: [(e.t, dict(kv.split('=', 1) for kv in e.fields)) for e in self.by_unit[u.index]
                                  if e.kind == 'sync' and e.fields and '=' in e.fields[0]] for u in self.units}
        self.checks = []     # (name, ok, detail)
        self.sync = Sync([(e.t, *parse_round(e.fields)) for e in self.events if e.kind == 'round'],
                         [u.index for u in self.units], self.multicast,
                         {u.index: [e.t for e in self.by_unit[u.index] if e.kind == 'play'] for u in self.units},
                         [e.t for e in self.events if e.kind == 'recgap'], self.o.settle, self.t0, self.t_end)
        self.unit_rows = [self.unit_row(u) for u in self.units]
        self.fault_rows = [self.fault_row(k, f) for k, f in enumerate(inst.faults)]
        self.offsets = self.offset_figures()
        self.cost = self.cost_figures()
        self.judge()

    # ------------------------------------------------------------ per unit
    def intervals(self, unit, upto=None):
        """Playing intervals [(start, end)] from the play and stop events."""
        upto = upto or self.t_end
        out, start = [], None
        for e in self.by_unit[unit]:
            if e.kind == 'play' and start is None:
                start = e.t
            elif e.kind == 'stop' and start is not None:
                out.append((start, e.t))
                start = None
        if start is not None:
            out.append((start, upto))
        return [(max(a, self.t0), min(b, upto)) for a, b in out if b > self.t0 and a < upto]

    def count(self, unit, kind):
        """Events of a kind during the run (the players' own end excluded)."""
        return sum(1 for e in self.by_unit[unit] if e.kind == kind and self.t0 <= e.t <= self.t_end)

    def playing_at(self, unit, t):
        return any(a <= t <= b for a, b in self.intervals(unit))

    def cpu_rate(self, samples, since):
        """CPU seconds per second over pairs of samples of one process."""
        cpu = span = 0.0
        for (t1, p1, c1, *_), (t2, p2, c2, *_) in zip(samples, samples[1:]):
            if p1 == p2 and t1 >= since:
                cpu += c2 - c1
                span += t2 - t1
        return cpu / span if span > 0 else None

    def unit_row(self, u):
        c = {k: float(v) for k, v in self.counts.get(u.index, {}).items()}
        chunks = int(c.get('chunks', 0))
        lost = int(c.get('skipped', 0))
        cut = int(c.get('cut', 0))
        holes = [e.t for e in self.by_unit[u.index] if e.kind == 'recgap']
        corrupt_events = [e for e in self.by_unit[u.index] if e.kind == 'corrupt']
        unjudged = [e for e in corrupt_events if any(abs(e.t - h) <= HOLE_S for h in holes)]
        corrupt = len(corrupt_events) - len(unjudged)
        judged = chunks + lost + cut + corrupt
        play = sum(b - a for a, b in self.intervals(u.index))
        row = {
            'unit': u.name, 'cast': u.cast, 'volume': u.volume,
            'played': any(e.kind == 'play' for e in self.by_unit[u.index]),
            'playing_at_end': bool(self.inst.final.get('playing', [False] * (u.index + 1))[u.index]),
            'chunks': chunks, 'cut': cut, 'corrupt': corrupt,
            'corrupt_frames': sum(int(e.fields[1]) for e in corrupt_events if e not in unjudged),
            'unjudged': len(unjudged),
            'missing': lost, 'repeated': int(c.get('repeated', 0)), 'out_of_order': int(c.get('back', 0)),
            'adjusted': int(c.get('adjusted', 0)), 'faded': int(c.get('faded', 0)),
            'exact_fraction': chunks / judged if judged else None,
            'gaps': self.count(u.index, 'gap'), 'stops': self.count(u.index, 'stop'),
            'playing_share': play / (self.t_end - self.t0) if self.t_end > self.t0 else None,
            'starts': len(u.starts), 'exits': [code for _, code in u.exits],
            'cpu': self.cpu_rate(u.samples, self.t0 + self.o.warmup),
            'peak_rss_mib': max((s[4] for s in u.samples), default=0) / 1024 or None,
            'rss_mib': (u.samples[-1][3] / 1024) if u.samples else None,
            'recorded_s': c.get('recorded_s'),
            'clock_sink': '{}:{}'.format(*self.inst.sound.clock(u.index)) if self.inst.sound else None,
            'sync_settings': u.sync,
            'sync_report': self.final_report(u.index),
            'sync_run_totals': run_totals(self.reports[u.index]) if self.reports[u.index] else None,
        }
        return row

    def final_report(self, unit):
        """The unit's answer to the sync order at the end of the run."""
        e = self.inst.final.get('sync', {}).get(unit)
        if e is None:
            return {'answer': 'no answer'}
        if e.fields and '=' in e.fields[0]:
            return {'answer': 'report'} | dict(kv.split('=', 1) for kv in e.fields)
        if e.fields[:1] == ['none']:
            return {'answer': 'no sync report'}
        return {'answer': 'no answer', 'why': ' '.join(e.fields[1:])}

    # ------------------------------------------------------------ faults
    def fault_row(self, k, f):
        faults = self.inst.faults
        window_end = (faults[k + 1]['start'] if k + 1 < len(faults) else self.t_end) - SLACK
        begin = f['start'] - SLACK
        targets = [f['victim']] if f.get('victim') is not None else [u.index for u in self.units]
        row = {'type': f['type'], 'at': f['start'] - self.t0, 'detail': f['detail'], 'premise': [], 'units': {}}
        for i in targets:
            if not self.playing_at(i, begin):
                row['premise'].append(f'{self.units[i].name} not playing before the fault')
        for t, what, unit, ok, detail in self.inst.premises:
            if f['start'] - 0.01 <= t <= f['end'] + 0.01 and not ok:
                row['premise'].append(f'{what} {detail}'.strip())
        for i in targets:
            stops = [e.t for e in self.by_unit[i] if e.kind == 'stop' and begin <= e.t < window_end]
            if not stops:
                row['units'][i] = ('kept playing', 0.0)
                continue
            back = [e.t for e in self.by_unit[i] if e.kind == 'play' and stops[0] < e.t <= window_end]
            if not back:
                row['units'][i] = ('did not come back', None)
            elif f.get('ref') is None:
                row['units'][i] = ('no reference time', None)
            else:
                row['units'][i] = ('back', max(0.0, back[0] - f['ref']), stops[0] - f['start'])
        stopped = [v for v in row['units'].values() if v[0] != 'kept playing']
        row['stopped'] = len(stopped)
        row['failed_units'] = [self.units[i].name for i, v in row['units'].items() if v[0] != 'kept playing'
                               and v[1] is None]
        times = [v[1] for v in stopped if v[1] is not None]
        row['all_back_s'] = max(times) if times and not row['failed_units'] else None
        row['median_back_s'] = median(times)
        row['ok'] = not row['premise'] and not row['failed_units']
        row['relay'] = f.get('relay')
        if f['type'] in DATAGRAM and f.get('ref') is not None:
            limit = (faults[k + 1]['start'] if k + 1 < len(faults) else self.t_end) - SLACK
            shifts = {u.name: self.sync.shift(u.index, f['start'] - SLACK, f['ref'] + SLACK, limit)[0]
                      for u in self.units}
            row['shift_ms'] = {k: None if v is None else round(v, 4) for k, v in shifts.items()}
            # A unit counts a lost chunk as concealed when its hole plays, a
            # latency after the relay lost it; a duplicate or a reordered one
            # when it comes.
            lag = self.latency_s() if f['type'] == 'loss' else 0.0
            row['unit_counts'] = {self.units[i].name: counts_across(self.reports[i], f['start'] + lag, f['ref'] + lag,
                                                                    wait=0.5 if lag else 1.0,
                                                                    limit=limit + SLACK + lag)
                                  for i in self.multicast}
        return row

    def latency_s(self):
        """From a chunk's arrival to its play-out: the group's (stamped) or the units' (RTP) latency."""
        return (self.o.latency_ms if self.o.latency_ms is not None else DEFAULT_LATENCY_MS) / 1000

    # ------------------------------------------------------------ offsets
    def offset_figures(self):
        return {
            'clock_sinks': self.inst.sound.clock_count() if self.inst.sound else None,
            'group': self.group,
            'multicast_units': len(self.multicast),
            'units': len(self.units),
            'chunks_beside_holes': self.sync.beside_holes,
            'settled': self.sync.summary(),
            'per_second': self.sync.per_second(),
            'per_unit': self.sync.per_unit(),
        }

    # ------------------------------------------------------------ cost
    def cost_figures(self):
        cpus = [r['cpu'] for r in self.unit_rows if r['cpu'] is not None]
        rss = [r['peak_rss_mib'] for r in self.unit_rows if r['peak_rss_mib']]
        span = (self.t_end - self.t0) if self.t_end else None
        infra = {k: (v / span if v is not None and span else None) for k, v in self.inst.infra_cpu.items()}
        return {
            'units': len(self.units),
            'cpu_per_unit_mean': sum(cpus) / len(cpus) if cpus else None,
            'cpu_per_unit_max': max(cpus) if cpus else None,
            'cpu_units_total': sum(cpus) if cpus else None,
            'peak_rss_per_unit_mean': sum(rss) / len(rss) if rss else None,
            'peak_rss_per_unit_max': max(rss) if rss else None,
            'peak_rss_total': sum(rss) if rss else None,
            'infra_cpu': infra,
            'underruns': sum(r['gaps'] + r['stops'] for r in self.unit_rows),
        }

    # ------------------------------------------------------------ checks
    def check(self, name, ok, detail=''):
        self.checks.append((name, bool(ok), detail))

    def judge(self):
        rows = self.unit_rows
        silent = [r['unit'] for r in rows if not r['played']]
        self.check('every unit played the signal', not silent, ', '.join(silent))
        ended = [r['unit'] for r in rows if not r['playing_at_end']]
        self.check('every unit plays at the end', not ended, ', '.join(ended))
        bad = [f'{r["unit"]} ({r["corrupt"]} times, {r["corrupt_frames"]} frames)' for r in rows if r['corrupt']]
        self.check('nothing corrupted was played', not bad, ', '.join(bad))
        for row in self.fault_rows:
            if row['failed_units']:
                self.check(f'came back after {row["type"]} at {row["at"]:.1f} s', False,
                           ', '.join(row['failed_units']))
        failed = [f'{r["type"]} at {r["at"]:.1f} s: {"; ".join(r["premise"])}' for r in self.fault_rows if r['premise']]
        others = [f'{what} {detail}'.strip() for t, what, unit, ok, detail in self.inst.premises
                  if not ok and not any(f['start'] - 0.01 <= t <= f['end'] + 0.01 for f in self.inst.faults)]
        self.check('every premise held (a row whose premise failed is a failed row)', not failed and not others,
                   ' | '.join(failed + others))
        gaps = [e for e in self.events if e.kind == 'recgap']
        unjudged = sum(r['unjudged'] for r in rows)
        self.check('every recording complete', not gaps,
                   ', '.join(f'{self.units[e.unit].name} lost {float(e.fields[0]) * 1000:.0f} ms' for e in gaps)
                   + (f'; {unjudged} stretches of sound around the holes not judged' if unjudged else ''))
        codes = {k: v for k, v in getattr(self.inst, 'exit_codes', {}).items() if v != 0}
        self.check('every player ended in order (status 0) at the end', not codes,
                   ', '.join(f'{k}: {v}' for k, v in codes.items()))
        self.judge_sync()
        if self.o.underrun_check:
            under = [f'{r["unit"]} {r["gaps"]} gaps {r["stops"]} stops' for r in rows if r['gaps'] or r['stops']]
            self.check('no under-run (no silence once playing)', not under, ', '.join(under))

    def judge_sync(self):
        """The bounds asked for on the command line, each failing when not measured."""
        o = self.o
        st = self.offsets['settled']
        for key, what, bounds in (('multicast', f'the {self.group}', o.max_spread),
                                  ('all', 'all units', o.max_spread_all)):
            if bounds is not None:
                p95, worst = bounds
                x = st[key]
                ok = x['chunks'] > 0 and x['p95_ms'] <= p95 and x['worst_ms'] <= worst
                self.check(f'spread of {what} once settled: p95 <= {p95:g} ms, worst <= {worst:g} ms', ok,
                           f'p95 {fmt(x["p95_ms"], ".3f")} ms, worst {fmt(x["worst_ms"], ".3f")} ms over '
                           f'{x["chunks"]} chunks' if x['chunks'] else 'not measured (no chunk)')
        if o.max_fault_shift is not None:
            rows = [r for r in self.fault_rows if 'shift_ms' in r]
            bad = [f'{r["type"]} at {r["at"]:.1f} s: {name} ' + (f'{v:+.3f} ms' if v is not None else 'not measured')
                   for r in rows for name, v in r['shift_ms'].items() if v is None or abs(v) > o.max_fault_shift]
            self.check(f'no unit\'s offset from the median moved by more than {o.max_fault_shift:g} ms across a '
                       f'datagram fault', rows and not bad, '; '.join(bad) if rows else 'no datagram fault in the run')
        if getattr(o, 'counts_match_relay', False):
            self.judge_counts()
        for name, (want, tol) in o.expect_offset.items():
            u = next(x for x in self.units if x.name == name)
            got = self.sync.offset_from_others(u.index)
            ok = got['chunks'] >= 100 and abs(got['median_ms'] - want) <= tol
            self.check(f'{name} plays {want:.3f} ms after the median of the others, within {tol:g} ms', ok,
                       f'measured {got["median_ms"]:+.3f} ms (5-95 %: {got["p5_ms"]:+.3f} .. {got["p95_ms"]:+.3f}) '
                       f'over {got["chunks"]} chunks' if got['chunks'] else 'not measured (no chunk)')
            self.offsets.setdefault('expected', {})[name] = {
                k: round(v, 4) if isinstance(v, float) else v for k, v in got.items()} | {'want_ms': want,
                                                                                          'tolerance_ms': tol}

    def judge_counts(self):
        """Across each loss, dup and reorder fault, every unit's counter of it
        against the relay's chunks; a fault whose counts a unit has no
        reports around (its player started again, or the next fault came
        before its next report) is not measured."""
        rows = [r for r in self.fault_rows if r['type'] in MATCHED and r.get('relay') and r.get('unit_counts')]
        bad, measured = [], 0
        for r in rows:
            counter, relay_key = MATCHED[r['type']]
            want = r['relay'].get(relay_key, 0)
            for name, c in r['unit_counts'].items():
                if c is None:
                    continue
                measured += 1
                if c.get(counter) != want:
                    bad.append(f'{r["type"]} at {r["at"]:.1f} s: {name} {counter} +{c.get(counter)}, the relay {want}')
        self.check('every unit counted the holes, duplicates and reordered chunks the relay made across each loss, '
                   'dup and reorder fault',
                   measured and not bad, '; '.join(bad) if measured else 'no loss, dup or reorder fault measured')

    def passed(self):
        return all(ok for _, ok, _ in self.checks)

    # ------------------------------------------------------------ output
    def sync_lines(self):
        """The units' sync reports at the end, and their counters over the run."""
        rows = self.unit_rows
        if all(r['sync_report']['answer'] != 'report' for r in rows):
            return ['', 'sync reports (order 20) at the end: '
                    + ', '.join(f'{r["unit"]} {r["sync_report"]["answer"]}' for r in rows)]
        short = {'concealed': 'conc', 'late': 'late', 'duplicate': 'dup', 'reordered': 'reord', 'resyncs': 'resync',
                 'restarts': 'restart'}
        gauges = ('state', 'stamped', 'errorUs', 'medianErrorUs', 'clockOffsetUs', 'skewPpm')
        width = {g: max(len(g), 7) for g in gauges}
        hdr = (f'{"unit":7} ' + ' '.join(f'{g:>{width[g]}}' for g in gauges) + ' |'
               + ''.join(f' {short[c]:>7}' for c in COUNTERS) + ' | over the run:'
               + ''.join(f' {short[c]:>7}' for c in COUNTERS))
        out = ['', 'sync reports (order 20) at the end of the run, and the counters of every player of a unit over it:',
               hdr, '-' * len(hdr)]
        for r in rows:
            rep = r['sync_report']
            if rep['answer'] != 'report':
                out.append(f'{r["unit"]:7} {rep["answer"]}' + (f' ({rep["why"]})' if rep.get('why') else ''))
                continue
            tot = r['sync_run_totals'] or {}
            out.append(f'{r["unit"]:7} ' + ' '.join(f'{rep.get(g, "—"):>{width[g]}}' for g in gauges) + ' |'
                       + ''.join(f' {rep.get(c, "—"):>7}' for c in COUNTERS) + ' |' + ' ' * 14
                       + ''.join(f' {tot.get(c, "—"):>7}' for c in COUNTERS))
        relay = self.inst.relay_total
        if relay:
            if self.cast == 'rtp':
                made_of = (f'({relay.get("chunks", 0)} chunks, each one datagram, {relay.get("rtp", 0)} of them '
                           f'read as RTP, the largest {relay.get("largest", 0)} bytes; {relay.get("rtcp", 0)} RTCP '
                           f'datagrams carried untouched)')
            else:
                made_of = f'({relay.get("chunks", 0)} chunks, {relay.get("stamped", 0)} of them stamped)'
            out.append(f'the relay over the run: {relay.get("lost", 0)} datagrams lost ({relay.get("lost_chunks", 0)} '
                       f'chunks in {relay.get("lost_runs", 0)} holes), {relay.get("duplicated", 0)} duplicated ({relay.get("duplicated_chunks", 0)}), '
                       f'{relay.get("reordered", 0)} reordered ({relay.get("reordered_chunks", 0)}), '
                       f'{relay.get("delayed", 0)} delayed, of {relay.get("received", 0)} {made_of}')
        return out

    def spread_lines(self, every_second):
        o = self.offsets
        st = o['settled']
        triple = spread_text
        out = ['', f'spread of one chunk\'s play-out (latest minus earliest unit, ms: median / p95 / worst (chunks)); '
               f'{o["units"]} units on {o["clock_sinks"]} clock sink(s), sample by sample within one'
               + (f'; {o["chunks_beside_holes"]} chunks beside holes in a recording left out'
                  if o['chunks_beside_holes'] else ''),
               f'  once each unit has played {st["settle_s"]:g} s since its (re)start: {self.group} '
               f'({o["multicast_units"]}) {triple(st["multicast"])}, all units ({o["units"]}) {triple(st["all"])}']
        rows = o['per_second']
        step = 1 if every_second or len(rows) <= 120 else 10
        out.append(f'  per {"second" if step == 1 else f"{step} s, the worst second of each"} of the run, over '
                   f'every unit that played:')
        out.append(f'  {"second":>8}  {self.group:34} all units')
        for k in range(0, len(rows), step):
            group = rows[k:k + step]
            if step == 1:
                m, a = group[0]['multicast'], group[0]['all']
            else:
                # Coarser rows keep the worst of their seconds.
                m, a = (max((g[key] for g in group), key=lambda x: x['worst_ms'] if x['worst_ms'] is not None else -1)
                        for key in ('multicast', 'all'))
            out.append(f'  {group[0]["second"]:>8}  {triple(m):34} {triple(a)}')
        return out

    def table(self, every_second=False):
        out = [f'player {self.o.player}: {self.cast_text}', '']
        hdr = (f'{"unit":7} {"cast":9} {"vol":>3} {"chunks":>7} {"exact":>7} {"adj":>4} {"faded":>5} {"missing":>7} '
               f'{"cut":>4} {"corrupt":>7} {"rep":>4} {"gaps":>4} {"stops":>5} {"play %":>6} {"starts":>6} {"offset ms":>15} '
               f'{"CPU %":>6} {"RSS MiB":>7}')
        out.append(hdr)
        out.append('-' * len(hdr))
        for u, r in zip(self.units, self.unit_rows):
            off = self.offsets['per_unit'].get(u.index, {})
            off_text = (f'{off["median_ms"]:+.3f}/{off["worst_ms"]:+.3f}' if off and off['median_ms'] is not None
                        else '—')
            out.append(f'{r["unit"]:7} {r["cast"]:9} {r["volume"]:>3} {r["chunks"]:>7} '
                       f'{fmt(r["exact_fraction"] and r["exact_fraction"] * 100, ".2f"):>7} {r["adjusted"]:>4} '
                       f'{r["faded"]:>5} {r["missing"]:>7} {r["cut"]:>4} {r["corrupt"]:>7} {r["repeated"]:>4} {r["gaps"]:>4} {r["stops"]:>5} '
                       f'{fmt(r["playing_share"] and r["playing_share"] * 100, ".1f"):>6} {r["starts"]:>6} '
                       f'{off_text:>15} {fmt(r["cpu"] and r["cpu"] * 100, ".2f"):>6} '
                       f'{fmt(r["peak_rss_mib"], ".1f"):>7}')
        if self.o.player == 'snapcast':
            out += ['', f'judged of snapclient: every chunk by its marker and number, its samples bit for bit at '
                    f'volume 100 with up to {SNAP_ADJUST_MAX} frames of it dropped or played twice (snapclient\'s '
                    f'own drift correction); not judged: a volume below 100 (snapclient scales by its own rule), '
                    f'the units\' own word (snapclient has no sync order)']
        else:
            out += self.sync_lines()
        settings = [f'{r["unit"]}: ' + ', '.join(setting_text(r['sync_settings'])) for r in self.unit_rows
                    if setting_text(r['sync_settings'])]
        if settings:
            out.append('unit settings: ' + '; '.join(settings))
        out += self.spread_lines(every_second)
        c = self.cost
        out.append(f'cost: CPU per unit {fmt(c["cpu_per_unit_mean"] and c["cpu_per_unit_mean"] * 100, ".2f")} % of a '
                   f'core (max {fmt(c["cpu_per_unit_max"] and c["cpu_per_unit_max"] * 100, ".2f")}), all units '
                   f'{fmt(c["cpu_units_total"] and c["cpu_units_total"] * 100, ".1f")} %; peak RSS per unit '
                   f'{fmt(c["peak_rss_per_unit_mean"], ".1f")} MiB (max {fmt(c["peak_rss_per_unit_max"], ".1f")}), '
                   f'all units {fmt(c["peak_rss_total"], ".0f")} MiB; '
                   + ', '.join(f'{k} {fmt(v and v * 100, ".1f")} %' for k, v in c['infra_cpu'].items()))
        if self.fault_rows or self.inst.skipped:
            out.append('')
            out.append('faults (recovery: from the sender back, the cable in, the player started again, or the '
                       'datagram fault cleared, until the unit plays):')
            for kind, why in self.inst.skipped.items():
                turns = [(a - self.t0, b - a) for a, b, k in self.inst.passed_turns if k == kind]
                out.append(f'  {"":8} {kind:15} not made with {self.o.player}'
                           + (f' (cast {self.cast})' if self.cast == 'rtp' else '') + f': {why}'
                           + ('; its turns passed with nothing done: ' + ', '.join(f'{at:.1f} s for {hold:.1f} s'
                                                                                   for at, hold in turns)
                              if turns else ''))
            for r in self.fault_rows:
                state = 'FAILED' if not r['ok'] else 'ok'
                out.append(f'  {r["at"]:6.1f} s {r["type"]:15} {state:6} units stopped {r["stopped"]:>3}, all back in '
                           f'{fmt(r["all_back_s"], ".2f")} s (median {fmt(r["median_back_s"], ".2f")} s); {r["detail"]}'
                           + (f'; premise: {"; ".join(r["premise"])}' if r['premise'] else '')
                           + (f'; not back: {", ".join(r["failed_units"])}' if r['failed_units'] else ''))
                if r.get('relay'):
                    rl = r['relay']
                    out.append(f'{"":17}the relay: {rl["lost"]} datagrams lost ({rl["lost_chunks"]} chunks in '
                               f'{rl.get("lost_runs", 0)} holes), '
                               f'{rl["duplicated"]} duplicated ({rl["duplicated_chunks"]}), {rl["reordered"]} '
                               f'reordered ({rl["reordered_chunks"]}), {rl["delayed"]} delayed')
                if r.get('unit_counts') and any(r['unit_counts'].values()):
                    out.append(f'{"":17}the units counted: ' + '; '.join(
                        f'{name} ' + ', '.join(f'{k} +{v}' for k, v in c.items() if k in COUNTERS[:4])
                        if c is not None else f'{name} —' for name, c in r['unit_counts'].items()))
                if r.get('shift_ms'):
                    out.append(f'{"":17}offset from the median moved by (ms): ' + ', '.join(
                        f'{name} {fmt(v, "+.3f", "not measured")}' for name, v in r['shift_ms'].items()))
        out.append('')
        for name, ok, detail in self.checks:
            out.append(f'  [{"pass" if ok else "FAIL"}] {name}' + (f': {detail}' if detail and not ok else ''))
        return '\n'.join(out)

    def to_json(self):
        return {
            'cast': self.cast,
            'cast_text': self.cast_text,
            'relay_total': self.inst.relay_total,
            'options': {k: v for k, v in vars(self.o).items()
                        if isinstance(v, (int, float, str, list, bool, dict, tuple))},
            'units': self.unit_rows,
            'faults': [{k: v for k, v in r.items() if k != 'units'} | {
                'per_unit': {self.units[i].name: list(v) for i, v in r['units'].items()}} for r in self.fault_rows],
            'offsets': self.offsets | {'per_unit': {self.units[i].name: v
                                                    for i, v in self.offsets['per_unit'].items()}},
            'cost': self.cost,
            'checks': [{'check': n, 'ok': ok, 'detail': d} for n, ok, d in self.checks],
            'passed': self.passed(),
        }


def write_report(fig, out_dir, load, command, png_name='timeline.png'):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'report.json'), 'w') as f:
        json.dump(fig.to_json() | {'load_before': load[0], 'load_after': load[1], 'command': command}, f, indent=1)
    with open(os.path.join(out_dir, 'report.md'), 'w') as f:
        f.write(f'# Installation run\n\n`{command}`\n\nPlayer {fig.o.player}: {fig.cast_text}.\n\n'
                f'Load average (1 min) before the run {load[0]:.2f}, '
                f'after it {load[1]:.2f}, on {os.cpu_count()} CPU(s).\n\n')
        f.write(f'![timeline]({png_name})\n\n```\n{fig.table(every_second=True)}\n```\n')


def draw_timeline(fig, path, title):
    try:
        import matplotlib
        matplotlib.use('Agg')
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        raise RuntimeError('the timeline needs python3-matplotlib (tools/setup.sh installs it); '
                           'run with --no-png to go without')
    units = fig.units
    n = len(units)
    t0, t1 = fig.t0, fig.t_end
    height = 1.6 + 0.26 * n + 2.2
    f, (top, bottom) = plt.subplots(2, 1, figsize=(12, height), sharex=True,
                                    gridspec_kw={'height_ratios': [max(2, 0.26 * n), 2.2]})
    colours = {'sender-restart': '#d62728', 'sender-pause': '#ff7f0e', 'unit-restart': '#9467bd',
               'link': '#8c564b', 'server-kill': '#e377c2', 'loss': '#17becf', 'dup': '#bcbd22',
               'reorder': '#7f7f7f', 'delay': '#1f77b4'}
    for k, flt in enumerate(fig.inst.faults):
        end = flt.get('ref') or flt['end']
        for ax in (top, bottom):
            ax.axvspan(flt['start'] - t0, max(end, flt['start'] + 0.2) - t0, color=colours.get(flt['type'], 'grey'),
                       alpha=0.15, lw=0)
        top.text(flt['start'] - t0, n - 0.3, flt['type'], fontsize=7, rotation=90, va='top', ha='right',
                 color=colours.get(flt['type'], 'grey'))
    for row, u in enumerate(units):
        y = n - 1 - row
        top.broken_barh([(0, t1 - t0)], (y - 0.35, 0.7), color='#e8e8e8')
        spans = [(a - t0, b - a) for a, b in fig.intervals(u.index)]
        top.broken_barh(spans, (y - 0.35, 0.7), color='#2ca02c' if u.multicast else '#1f77b4')
        holes = [e.t for e in fig.by_unit[u.index] if e.kind == 'recgap']
        for e in fig.by_unit[u.index]:
            if not t0 <= e.t <= t1:
                continue
            if e.kind == 'recgap':
                top.plot([e.t - t0], [y], marker='|', color='black', ms=9)
            elif e.kind == 'corrupt' and not any(abs(e.t - h) <= HOLE_S for h in holes):
                top.plot([e.t - t0], [y], marker='x', color='red', ms=8)
            elif e.kind == 'gap':
                top.plot([e.t - t0], [y + 0.42], marker='v', color='#ff7f0e', ms=3)
        for t, _ in [s for s in u.starts[1:] if s[0] <= t1]:
            top.plot([t - t0], [y - 0.45], marker='^', color='black', ms=3)
        off = fig.offsets['per_unit'].get(u.index)
        label = f'{off["median_ms"]:+.3f} ms' if off and off['median_ms'] is not None else '—'
        top.text(t1 - t0 + 0.5, y, label, fontsize=7, va='center')
    top.set_yticks(range(n))
    top.set_yticklabels([f'{u.name} {u.cast[0]} {u.volume}%' for u in reversed(units)],
                        fontsize=7 if n > 16 else 9)
    top.set_ylim(-0.8, n)
    top.set_title(title, fontsize=10)
    top.text(1.003, 1.0, 'median offset\nonce settled', transform=top.transAxes, fontsize=7, ha='left',
             va='bottom')
    for u in units:
        xs, ys, last = [], [], None
        for t, ms in fig.sync.series(u.index):
            if not t0 <= t <= t1:
                continue
            if last is not None and t - last > 1.0:
                xs.append(float('nan'))   # no line across a silence
                ys.append(float('nan'))
            xs.append(t - t0)
            ys.append(ms)
            last = t
        if xs:
            bottom.plot(xs, ys, lw=0.8, alpha=0.85, label=u.name, ls='-' if u.multicast else '--')
    # Linear within a millisecond, where units that play together are; a
    # unit tens of ms away still shows.
    bottom.set_yscale('symlog', linthresh=1.0, linscale=3.0)
    low, high = bottom.get_ylim()
    bottom.set_yticks([t for t in (-1000, -100, -10, -1, -0.5, 0, 0.5, 1, 10, 100, 1000) if low <= t <= high])
    bottom.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f'{v:g}'))
    bottom.set_ylabel('offset from the median\nunit (ms, log past 1)', fontsize=8)
    if n <= 16:
        bottom.legend(fontsize=6, ncol=max(1, n // 4), loc='upper left')
    bottom.set_xlabel('seconds since the units started; green: playing (multicast, RTP, snapcast), blue: playing '
                      '(unicast), grey: silent, ▲ player started again, ▼ gap, × corrupted, | hole in the recording '
                      '(not judged)',
                      fontsize=8)
    bottom.grid(alpha=0.3)
    bottom.set_xlim(0, t1 - t0 + 6)
    f.tight_layout()
    f.savefig(path, dpi=110)
    plt.close(f)
