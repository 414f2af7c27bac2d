#!/usr/bin/env python3
"""Latency of a live page, from the click going in to the click coming out.

One private PulseAudio server holds one stereo null sink, the measuring sink.
Its left channel is the input: a click track (a quiet 300 Hz tone with a loud
2 kHz click every 1.5 s) is played into it, and a remap source that carries
only that channel is the sender's capture device. Its right channel is the
output: a remap sink whose left channel lands there is the unit's sound
device. Recording the measuring sink's monitor gives both ends in one
recording, sample-aligned: the latency of each click is the distance from its
onset on the left to its onset on the right.

  streamrx rows: streamtx --capture (PCM, or MP3 through --encode) to
      streamrx, unicast and multicast, in a private network namespace;
      stamped (streamtx --stamps: the unit plays each sample at its
      capture time + the group latency, --latency-ms) and plain
      (--no-stamps: the unit plays by its buffer depth);
  snapclient rows: parec of the same capture into snapserver's pipe source,
      snapclient playing it.

Each configuration runs at its default setting and then down a ladder of
smaller ones (buffering for plain rows, the group latency for stamped ones);
the smallest that still plays without underruns is reported. A run's premise
is checked, and a run whose premise fails is a failed row: every click went
in once and came out once, at the click's level, matched in order; the unit's
sink had the player's stream and nothing else; between the first and the
last click the background tone came out without a gap of 3 ms or more (an
underrun); the unit played a stamped stream by its stamps (its log says it
played the session and did not refuse it), a plain one without.

  bench/latency.py [--bin build/bin] [--only streamrx-stamped-pcm-unicast,...] [--out BENCHMARKS.md]

Relative paths given to --bin and --out are taken from the checkout. Writes
its section of BENCHMARKS.md (replacing an older one) and a copy in
bench/latency.md. Needs the build's streamtx and streamrx, snapserver,
snapclient, pulseaudio, pactl, parec, paplay and unshare (run as root for the
namespace).
"""
import argparse
import array
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path
from typing import NamedTuple

ROOT = Path(__file__).resolve().parent.parent
RATE = 48000
CLICK_EVERY = 1.5      # seconds between clicks
LEAD = 2.0             # seconds of tone before the first click
CLICK_LEVEL = 0.7      # of full scale
TONE_LEVEL = 0.03
ONSET = 0.3 * 32768    # a click's onset: the first sample above this
GAP_LEVEL = 150        # quieter than the tone ever is, away from its zero crossings
GAP_MS = 3.0
MAX_LATENCY = 5.0
GROUP = ('239.8.8.8', 5012)


class Rx(NamedTuple):
    buf_rate: int        # s
    buf_rate_ms: int
    buffer_us: int       # ALSA, from the sender's play information
    period_us: int
    chunk: int           # PCM bytes
    latency_ms: int = 0  # the group latency of a stamped sender; 0: plain headers (--no-stamps)


# Unit's default buffering (tools/demo's audio.xml, streamtx's defaults), then smaller steps.
RX_DEFAULT = Rx(0, 300, 200000, 20000, 4096)
RX_LADDER = [Rx(0, 0, 200000, 20000, 4096), Rx(0, 0, 100000, 10000, 2048), Rx(0, 0, 60000, 10000, 1024),
             Rx(0, 0, 40000, 5000, 1024), Rx(0, 0, 20000, 5000, 1024)]
# Stamped: streamtx's default group latency, then smaller ones, each with a device buffer and
# chunk well inside it. The unit's buffering stays the demo's (1.3 s holds every step).
STAMPED_DEFAULT = Rx(0, 300, 200000, 20000, 4096, 1000)
STAMPED_LADDER = [Rx(0, 300, 200000, 20000, 4096, 500), Rx(0, 300, 100000, 10000, 2048, 300),
                  Rx(0, 300, 60000, 10000, 1024, 200), Rx(0, 300, 40000, 5000, 1024, 150),
                  Rx(0, 300, 20000, 5000, 1024, 100), Rx(0, 300, 20000, 5000, 1024, 80),
                  Rx(0, 300, 20000, 5000, 1024, 60), Rx(0, 300, 20000, 5000, 1024, 40)]
SNAP_DEFAULT = 1000    # snapserver --stream.buffer, ms
SNAP_LADDER = [500, 300, 200, 120, 80, 50, 30]

CONFIGS = ['streamrx-stamped-pcm-unicast', 'streamrx-stamped-pcm-multicast', 'streamrx-stamped-mp3-unicast',
           'streamrx-stamped-mp3-multicast',
           'streamrx-plain-pcm-unicast', 'streamrx-plain-pcm-multicast', 'streamrx-plain-mp3-unicast',
           'streamrx-plain-mp3-multicast', 'snapclient']


def say(text):
    print(f'latency: {text}', flush=True)


def load():
    return open('/proc/loadavg').read().split()[0]


class Rig:
    """The private sound server with its measuring sink, and the network namespace."""

    def __init__(self, work):
        self.work = work
        self.pulse = work / 'pulse'
        script = ROOT / 'tests/support/null-sink.sh'
        out = subprocess.run(['bash', script, 'start', self.pulse], stdout=subprocess.PIPE, check=True, text=True)
        self.env = dict(os.environ)
        for line in out.stdout.splitlines():
            key, _, value = line.replace('export ', '', 1).partition('=')
            self.env[key] = value
        self.pactl('load-module', 'module-remap-sink', 'sink_name=unit_out', 'master=kestra_null', 'channels=2',
                   'channel_map=front-left,front-right', 'master_channel_map=front-right,rear-left', 'remix=no')
        self.pactl('load-module', 'module-remap-source', 'source_name=txin', 'master=kestra_null.monitor',
                   'channels=1', 'channel_map=mono', 'master_channel_map=front-left', 'remix=no')
        self.holder = None
        if subprocess.run(['unshare', '-n', 'true'], stderr=subprocess.DEVNULL).returncode == 0:
            self.holder = subprocess.Popen(
                ['unshare', '-n', 'sh', '-c', 'ip link set lo up && ip link set lo multicast on && '
                 'ip route add 224.0.0.0/4 dev lo && echo ready && exec sleep 1000000'],
                stdout=subprocess.PIPE, text=True)
            if self.holder.stdout.readline().strip() != 'ready':
                self.holder = None

    def pactl(self, *args):
        return subprocess.run(['pactl', *args], env=self.env, stdout=subprocess.PIPE, text=True, check=True).stdout

    def enter(self):
        return ['nsenter', '-t', str(self.holder.pid), '-n'] if self.holder else []

    def sink_inputs_on(self, sink):
        index = next(l.split()[0] for l in self.pactl('list', 'short', 'sinks').splitlines() if l.split()[1] == sink)
        return sum(1 for l in self.pactl('list', 'short', 'sink-inputs').splitlines() if l.split()[1] == index)

    def close(self):
        if self.holder:
            self.holder.kill()
            self.holder.wait()
        subprocess.run(['bash', ROOT / 'tests/support/null-sink.sh', 'stop', self.pulse])


def make_click_track(path, clicks):
    """Left: tone with clicks; right: silence. Returns the click count."""
    frames = int((LEAD + clicks * CLICK_EVERY + 0.5) * RATE)
    tone = [int(TONE_LEVEL * 32767 * math.sin(2 * math.pi * 300 * i / RATE)) for i in range(frames)]
    burst = int(0.010 * RATE)
    for k in range(clicks):
        at = int((LEAD + k * CLICK_EVERY) * RATE)
        for i in range(burst):
            tone[at + i] = int(CLICK_LEVEL * 32767 * math.sin(2 * math.pi * 2000 * i / RATE + 1.2))
    data = array.array('h', [0] * (2 * frames))
    data[0::2] = array.array('h', tone)
    with wave.open(str(path), 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def onsets(samples):
    found, last = [], -RATE
    for i, s in enumerate(samples):
        if (s > ONSET or s < -ONSET) and i - last > RATE // 2:
            found.append(i)
            last = i
    return found


def peak(samples, at):
    return max(abs(s) for s in samples[at:at + RATE // 50])


def longest_gap(samples, begin, end):
    longest = run = 0
    for s in samples[begin:end]:
        run = run + 1 if -GAP_LEVEL < s < GAP_LEVEL else 0
        longest = max(longest, run)
    return longest * 1000.0 / RATE


def analyze(raw, clicks, inputs_on_unit):
    """Latencies in ms, or the premise that failed."""
    data = array.array('h')
    data.frombytes(raw[:len(raw) // 4 * 4])
    left, right = data[0::2], data[1::2]
    went_in, came_out = onsets(left), onsets(right)
    if inputs_on_unit != 1:
        return None, f'{inputs_on_unit} streams on the unit\'s sink, not 1'
    if len(went_in) != clicks:
        return None, f'{len(went_in)} of {clicks} clicks found at the input'
    if len(came_out) != clicks:
        return None, f'{len(came_out)} clicks came out for {clicks} that went in'
    # The k-th click out is the k-th click in: the output holds nothing before the first.
    latencies = []
    for i, o in zip(went_in, came_out):
        if not 0 < o - i < MAX_LATENCY * RATE:
            return None, f'the click that went in at {i / RATE:.2f} s came out {(o - i) / RATE:+.2f} s later'
        if not 0.5 < peak(right, o) / peak(left, i) < 2.0:
            return None, f'what came out at {o / RATE:.2f} s is not at the click\'s level'
        latencies.append((o - i) * 1000.0 / RATE)
    if max(latencies) - min(latencies) > CLICK_EVERY * 500:
        return None, f'latencies spread over {max(latencies) - min(latencies):.0f} ms: clicks were lost or doubled'
    gap = longest_gap(right, came_out[0] - int(1.0 * RATE), came_out[-1] + RATE // 5)
    if gap >= GAP_MS:
        return latencies, f'underrun: a gap of {gap:.0f} ms in the tone'
    return latencies, ''


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = Path(args.bin).resolve()
        self.work = Path(tempfile.mkdtemp(prefix='latency.'))
        self.procs = []
        self.runs = 0    # numbers each run's logs, so that no run reads an earlier one's
        self.every = []  # (config, label, setting, latencies, failed, resyncs) of every run
        self.rig = Rig(self.work)
        self.track = self.work / 'clicks.wav'
        make_click_track(self.track, args.clicks)

    def log(self, name):
        return self.work / f'{name}.{self.runs}.log'

    def start(self, name, argv, env, stdout=None):
        log = open(self.log(name), 'ab')
        p = subprocess.Popen([str(a) for a in argv], env=env, stdout=stdout or log, stderr=log,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.procs = []

    def wait_log(self, name, text, seconds):
        end = time.time() + seconds
        while time.time() < end:
            path = self.log(name)
            if path.exists() and text in path.read_text(errors='replace'):
                return True
            time.sleep(0.1)
        return False

    def unit_root(self, cfg, port, multicast):
        root = self.work / 'unit'
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(ROOT / 'tools/demo/unit-root', root)
        buf_rate, buf_rate_ms = cfg.buf_rate, cfg.buf_rate_ms
        kind = 'multicast' if multicast else 'unicast'
        (root / 'opt/kestra/conf/audio.xml').write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n<config><client><log><level>info</level></log>'
            f'<protocol>tcp</protocol><type>{kind}</type><server_cnt>1</server_cnt>'
            f'<ip>127.0.0.1</ip><port>{port}</port><mcast_ip>{GROUP[0]}</mcast_ip><mcast_port>{GROUP[1]}</mcast_port>'
            f'<buf_size>1</buf_size><buf_rate>{buf_rate}</buf_rate><buf_rate_ms>{buf_rate_ms}</buf_rate_ms>'
            '<volume><enable>yes</enable><value>100</value></volume>'
            '<ext_port><ext_id>0</ext_id><gateway>0</gateway><monitor>0</monitor></ext_port></client></config>\n')
        return root

    def start_streamrx_pair(self, config, cfg):
        mp3 = '-mp3-' in config
        multicast = config.endswith('multicast')
        if multicast and not self.rig.holder:
            return 'no private network namespace (unshare -n refused)'
        tx = [*self.rig.enter(), self.bin / 'streamtx', '--capture', 'pulse:txin', '--rate', RATE, '--channels', 2,
              '--buffer-time', cfg.buffer_us, '--period-time', cfg.period_us, '--chunk', cfg.chunk]
        tx += ['--stamps', '--latency-ms', cfg.latency_ms] if cfg.latency_ms else ['--no-stamps']
        if mp3:
            tx += ['--encode', '--bitrate', 128]
        port = 1  # a multicast player reads a server port too, and does not use it
        if multicast:
            tx += ['-m', f'{GROUP[0]}:{GROUP[1]}']
        else:
            portfile = self.work / 'tx.port'
            portfile.unlink(missing_ok=True)
            tx += ['-p', 0, '--port-file', portfile]
        self.start('streamtx', tx, self.rig.env)
        if not multicast:
            for _ in range(100):
                if portfile.exists() and portfile.read_text().strip():
                    port = int(portfile.read_text())
                    break
                time.sleep(0.05)
            else:
                return 'streamtx gave no port'
        root = self.unit_root(cfg, port, multicast)
        env = dict(self.rig.env, UNIT_ROOT=str(root), UNIT_NET_IF='lo', STREAMRX_REBOOT_CMD='true',
                   STREAMRX_STATUS_PORT='1', PULSE_SINK='unit_out', TERM='dumb')
        self.start('streamrx', [*self.rig.enter(), self.bin / 'streamrx', '-f', root / 'opt/kestra/conf/audio.xml'],
                   env)
        if not self.wait_log('streamrx', 'Client - PCM handler init success..', 10):
            return 'streamrx did not start playing'
        return ''

    def start_snapcast(self, buffer_ms):
        fifo = self.work / 'snapfifo'
        fifo.unlink(missing_ok=True)
        os.mkfifo(fifo)
        data = self.work / 'snapdata'
        shutil.rmtree(data, ignore_errors=True)
        data.mkdir()
        conf = self.work / 'snapserver.conf'
        conf.write_text('')
        port = 1704 + int(time.time()) % 1000
        self.start('snapserver', [*self.rig.enter(), 'snapserver', '-c', conf, f'--server.datadir={data}',
                                  '--http.enabled=false', '--tcp.enabled=false', '--stream.bind_to_address=127.0.0.1',
                                  f'--stream.port={port}',
                                  f'--stream.source=pipe://{fifo}?name=lat&mode=read&sampleformat={RATE}:16:2',
                                  '--stream.codec=pcm', f'--stream.buffer={buffer_ms}', '--logging.sink=null'],
                   self.rig.env)
        # The same capture device as streamtx's, into the pipe.
        self.start('capture', ['sh', '-c', f'exec parec -d txin --raw --format=s16le --rate={RATE} --channels=2 '
                                           f'--latency-msec=10 > "$0"', fifo], self.rig.env)
        time.sleep(1.0)
        self.start('snapclient', [*self.rig.enter(), 'snapclient', '-h', '127.0.0.1', '-p', port, '--player', 'alsa',
                                  '-s', 'default', '--logsink', 'null', '--hostID', 'latency'],
                   dict(self.rig.env, PULSE_SINK='unit_out'))
        return ''

    def sync_premise(self, setting):
        """Whether the unit played by stamps exactly when the sender stamped; and its re-syncs."""
        path = self.log('streamrx')
        text = path.read_text(errors='replace') if path.exists() else ''
        resyncs = text.count('Client - Sync : re-sync by')
        if not setting.latency_ms:
            if 'Client - Sync : stamped stream' in text:
                return 'the unit took the plain stream for a stamped one', resyncs
            return '', resyncs
        if 'does not fit the buffering' in text:
            return 'the unit refused the group latency (it does not fit its buffering)', resyncs
        if 'Client - Sync : playing session' not in text:
            return 'the unit never played the stamped session by its stamps', resyncs
        if 'Client - Sync : chunks without stamps' in text:
            return 'the unit met chunks without stamps', resyncs
        return '', resyncs

    def run_once(self, config, setting):
        """One measurement: (latencies, premise failure, load at start, load at end, re-syncs)."""
        self.runs += 1
        load_start = load()
        resyncs = None
        try:
            failed = (self.start_snapcast(setting) if config == 'snapclient'
                      else self.start_streamrx_pair(config, setting))
            if failed:
                return None, failed, load_start, load(), resyncs
            time.sleep(3.0)  # the player's buffer fills
            recording = self.work / 'recording.raw'
            rec = self.start('recorder', ['parec', '-d', 'kestra_null.monitor', '--raw', '--format=s16le',
                                          f'--rate={RATE}', '--channels=2', '--latency-msec=10', recording],
                             self.rig.env)
            time.sleep(0.5)
            play = subprocess.Popen(['paplay', '-d', 'kestra_null', self.track], env=self.rig.env)
            time.sleep(LEAD + CLICK_EVERY)
            on_unit = self.rig.sink_inputs_on('unit_out')
            play.wait()
            time.sleep(MAX_LATENCY if self.args.slow_tail else 3.0)
            os.killpg(rec.pid, signal.SIGTERM)
            rec.wait()
            latencies, failed = analyze(recording.read_bytes(), self.args.clicks, on_unit)
            if config != 'snapclient':
                self.stop_all()  # the log is whole once the player has ended
                sync_failed, resyncs = self.sync_premise(setting)
                failed = failed or sync_failed
            return latencies, failed, load_start, load(), resyncs
        finally:
            self.stop_all()

    def figure(self, config, label, setting):
        latencies, failed, l0, l1, resyncs = self.run_once(config, setting)
        self.every.append((config, label, setting, latencies, failed, resyncs))
        row = {'config': config, 'label': label, 'setting': setting, 'load': f'{l0}→{l1}', 'failed': failed}
        if latencies:
            row.update(median=statistics.median(latencies), low=min(latencies), high=max(latencies))
        say(f'{config} {label} {describe(config, setting)}: '
            + (f'FAILED ({failed})' if failed else
               f'{row["median"]:.0f} ms (min {row["low"]:.0f}, max {row["high"]:.0f})'
               + (f', {off(row["median"], setting)} from the group latency' if stamped(setting) else ''))
            + (f', {resyncs} re-sync(s)' if stamped(setting) and resyncs is not None else '')
            + f', load {row["load"]}')
        return row

    def measure(self, config):
        if config == 'snapclient':
            default, ladder = SNAP_DEFAULT, SNAP_LADDER
        elif '-stamped-' in config:
            default, ladder = STAMPED_DEFAULT, STAMPED_LADDER
        else:
            default, ladder = RX_DEFAULT, RX_LADDER
        rows = [self.figure(config, 'default', default)]
        if self.args.default_only:
            return rows
        passed = []
        for step in ladder:
            row = self.figure(config, 'step', step)
            if row['failed']:
                break
            passed.append(row)
        # The smallest is measured once more and must hold again; else the one before it.
        smallest = None
        if passed:
            again = self.figure(config, 'again', passed[-1]['setting'])
            smallest = again if not again['failed'] else passed[-2] if len(passed) > 1 else None
        if smallest:
            smallest['label'] = 'smallest'
            rows.append(smallest)
        else:
            rows.append({'config': config, 'label': 'smallest', 'setting': ladder[0], 'load': '',
                         'failed': 'no step of the ladder played without underruns'})
        return rows


def stamped(setting):
    return isinstance(setting, Rx) and setting.latency_ms > 0


def off(ms, setting):
    """A latency less the group latency it was set to."""
    return f'{ms - setting.latency_ms:+.0f} ms'


def describe(config, setting):
    if config == 'snapclient':
        return f'`--stream.buffer={setting}`'
    s = setting
    chunk_text = '' if '-mp3-' in config else f', chunk {s.chunk} B'
    unit = f'buf_rate {s.buf_rate} s + {s.buf_rate_ms} ms, ALSA {s.buffer_us // 1000}/{s.period_us // 1000} ms{chunk_text}'
    return f'group latency {s.latency_ms} ms ({unit})' if s.latency_ms else unit


def title(config):
    """(stream, cast, player ← sender) of a configuration."""
    if config == 'snapclient':
        return 'PCM 48 kHz stereo', 'TCP (snapcast)', 'snapclient ← snapserver (pipe)'
    what = 'MP3 128 kbit/s, 48 kHz' if '-mp3-' in config else 'PCM 48 kHz stereo'
    cast = 'multicast' if config.endswith('multicast') else 'unicast'
    who = ('streamrx ← streamtx --capture, stamped' if '-stamped-' in config
           else 'streamrx ← streamtx --capture --no-stamps (plain)')
    return what, cast, who


def every_run(every):
    out = ['**Every run**, in order (the ladder stops at the first step that fails; "again" repeats the '
           'smallest that passed, which must hold a second time):', '']
    for config in dict.fromkeys(c for c, *_ in every):
        runs = []
        for c, label, setting, latencies, failed, resyncs in every:
            if c != config:
                continue
            figure = f'FAILED ({failed})' if failed else f'{statistics.median(latencies):.0f} ms'
            if not failed and stamped(setting):
                figure += f' ({off(statistics.median(latencies), setting)})'
            if stamped(setting) and resyncs:
                figure += f', {resyncs} re-sync(s)'
            runs.append(f'{label} {describe(c, setting)}: {figure}')
        out.append(f'- {config}: ' + '; '.join(runs))
    return out + ['']


def shown(path):
    """A path as the report may show it: from the checkout, never this machine's."""
    try:
        return str(Path(path).resolve().relative_to(ROOT))
    except ValueError:
        return f'a build outside the checkout ({Path(path).name})'


def section(rows, every, args, started, loads):
    out = ['## Latency, click in to click out', '',
           f'Written by `bench/latency.py` on {time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started))}, '
           f'{os.cpu_count()} CPU(s), programs from `{shown(args.bin)}`; load average (1 min) {loads[0]} at the '
           f'start, {loads[1]} at the end, and per run below. {args.clicks} clicks a run; the figure is the median, '
           'with the smallest and largest; for stamped rows also the median less the group latency it was set to.',
           '',
           '| stream | cast | player ← sender | setting | latency (median) | min–max | less the group latency '
           '| load | premise |',
           '|---|---|---|---|---|---|---|---|---|']
    for r in rows:
        what, cast, who = title(r['config'])
        setting = f'{r["label"]}: {describe(r["config"], r["setting"])}'
        if 'median' in r and not r['failed']:
            figs = f'{r["median"]:.0f} ms | {r["low"]:.0f}–{r["high"]:.0f} ms'
            if stamped(r['setting']):
                figs += f' | {off(r["median"], r["setting"])} ({off(r["low"], r["setting"])} to ' \
                        f'{off(r["high"], r["setting"])})'
            else:
                figs += ' | —'
            premise = 'held'
        else:
            figs = '— | — | —'
            premise = f'FAILED: {r["failed"]}'
        out.append(f'| {what} | {cast} | {who} | {setting} | {figs} | {r["load"]} | {premise} |')
    out += ['', 'Set-up: one private PulseAudio server; the click track (300 Hz at 3 % of full scale, a 10 ms '
            '2 kHz click at 70 % every 1.5 s) is played into the left channel of a 48 kHz null sink; a remap source '
            'of that channel is the capture device of streamtx (`--capture pulse:txin`) and of the `parec` that '
            'feeds snapserver\'s pipe; the players play into a remap sink whose left channel is the same null '
            'sink\'s right channel. The recording of that sink\'s monitor holds the input on the left and the '
            'output on the right, sample-aligned. Senders and players run in a private network namespace (its '
            'loopback carries the unicast and multicast streams). Stamped rows: streamtx stamps every chunk '
            '(`--stamps`) with `--latency-ms` set to the group latency, and the unit plays each sample at its '
            'capture time + that latency (sender\'s clock estimated, the default); its buffering stays the demo\'s '
            '(`buf_rate` 0 s + 300 ms: 1.3 s, which holds every step). Plain rows: `streamtx --no-stamps`, the unit '
            'plays by its buffer depth, `buf_rate` + `buf_rate_ms` + 1 s by design. "Smallest" is the last step of '
            'the ladder (buffering or group latency going down) that played without underruns: the next smaller '
            'step had a gap of 3 ms or more in the tone, or failed otherwise. The ALSA buffer and period come from '
            'the sender\'s play information (`--buffer-time`, `--period-time`).', '']
    return out + every_run(every)


def write(lines, out):
    text = '\n'.join(lines) + '\n'
    (ROOT / 'bench/latency.md').write_text(text)
    path = ROOT / out
    old = path.read_text() if path.exists() else '# Benchmarks\n'
    pattern = re.compile(r'^## Latency, click in to click out\n.*?(?=^## |\Z)', re.S | re.M)
    if pattern.search(old):
        new = pattern.sub(lambda _: text + '\n', old)
    elif '\n## Causes and experiments' in old:
        new = old.replace('\n## Causes and experiments', '\n' + text + '\n## Causes and experiments', 1)
    else:
        new = old.rstrip('\n') + '\n\n' + text
    path.write_text(new)
    say(f'wrote {path} and bench/latency.md')


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--bin', default='build/bin', help='folder of streamtx and streamrx, from the checkout (build/bin)')
    ap.add_argument('--only', default='', help='comma-separated: ' + ','.join(CONFIGS))
    ap.add_argument('--clicks', type=int, default=8)
    ap.add_argument('--slow-tail', action='store_true', help=f'wait {MAX_LATENCY:.0f} s after the track, not 3 s')
    ap.add_argument('--out', default='BENCHMARKS.md', help='from the checkout unless absolute (BENCHMARKS.md)')
    ap.add_argument('--keep', action='store_true', help='keep the temporary folder')
    ap.add_argument('--default-only', action='store_true', help='the default setting only, for a quick look')
    args = ap.parse_args()
    args.bin = str(ROOT / args.bin)
    for tool in ('pulseaudio', 'pactl', 'parec', 'paplay', 'snapserver', 'snapclient', 'nsenter'):
        if not shutil.which(tool):
            sys.exit(f'latency: {tool} is missing (bash tools/setup.sh installs it)')
    for prog in ('streamtx', 'streamrx'):
        if not (Path(args.bin) / prog).exists():
            sys.exit(f'latency: {args.bin}/{prog} is missing; build first (cmake --build build)')
    configs = [c for c in args.only.split(',') if c] or CONFIGS
    unknown = [c for c in configs if c not in CONFIGS]
    if unknown:
        sys.exit(f'latency: no configuration {", ".join(unknown)}; there are {", ".join(CONFIGS)}')
    started = time.time()
    loads = [load(), None]
    say(f'load average {loads[0]} on {os.cpu_count()} CPU(s)'
        + (' -- the machine is busy; figures may run high' if float(loads[0]) > os.cpu_count() else ''))
    bench = Bench(args)
    rows = []
    try:
        for config in configs:
            rows += bench.measure(config)
    finally:
        bench.stop_all()
        bench.rig.close()
        if args.keep:
            say(f'kept {bench.work}')
        else:
            shutil.rmtree(bench.work, ignore_errors=True)
    loads[1] = load()
    write(section(rows, bench.every, args, started, loads), args.out)


if __name__ == '__main__':
    main()
