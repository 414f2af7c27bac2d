"""One installation run: network, sound, hub, relay, sender and units up; a
seeded sequence of faults while the units play; everything down again.
What happened is kept for the report: the hub's events, the faults with the
checks of their premises, each unit's starts, ends and samples of CPU and
memory."""
import os
import random
import shutil
import signal
import subprocess
import threading
import time

from inst_net import Network, RELAY_DOWN_ADDR, RELAY_UP_ADDR, GROUP, GROUP_PORT, SENDER_ADDR, unit_addr
from inst_procs import Proc, cpu_seconds
from inst_sound import Sound, sink_name
from inst_units import (Unit, Sender, SnapServer, GATEWAY_PORT, MONITOR_PORT, ORDER_PORT, RTP_FORMAT,
                        RTP_PACKET_BYTES, RTP_PT, RTP_PTIME_MS, STATUS_PORT)

DISRUPTIVE = ('sender-restart', 'sender-pause', 'unit-restart', 'link', 'server-kill')
DATAGRAM = ('loss', 'dup', 'reorder', 'delay')
ALL_FAULTS = DISRUPTIVE + DATAGRAM
RESTART_DELAY = 1.0      # the monitor starts an ended player again after this
RECOVERY_WAIT = 40.0     # longest wait for every unit to play before the next fault
# The group latency the sender stamps, and so snapserver's buffer and the
# RTP units' latency beside it.
DEFAULT_LATENCY_MS = 1000
# snapclient corrects its drift a frame at a time, now and then twice within
# one of the signal's chunks (seen: at most 2).
SNAP_ADJUST_MAX = 4


class RunError(RuntimeError):
    pass


def faults_not_applying(player, faults, cast='stamped'):
    """{fault: why} of the faults asked for that the player's path does not have."""
    if player != 'snapcast':
        if cast == 'rtp' and 'server-kill' in faults:
            return {'server-kill': 'RTP units play one session from the group, with no list of servers to fail '
                                   'over in'}
        return {}
    why = {f: 'a datagram fault of the relay, which carries the multicast group only; snapcast\'s TCP is routed '
              'past it' for f in faults if f in DATAGRAM}
    if 'server-kill' in faults:
        why['server-kill'] = 'snapcast\'s units have no list of servers to fail over in'
    return why


def relay_counts(line):
    return {k: int(v) for k, v in (item.split('=') for item in line.split()[1:])}


class Event:
    __slots__ = ('kind', 't', 'unit', 'fields')

    def __init__(self, kind, t, unit, fields):
        self.kind, self.t, self.unit, self.fields = kind, t, unit, fields


class HubReader(threading.Thread):
    """Reads the hub's event lines; keeps them and each unit's live state."""

    def __init__(self, proc, units, log_path):
        super().__init__(daemon=True)
        self.proc = proc
        self.events = []
        self.playing = [False] * units
        self.upto = 0.0
        self.recording = threading.Event()
        self.asked = threading.Event()
        self.lock = threading.Lock()
        self.log = open(log_path, 'w')

    def run(self):
        for raw in self.proc.popen.stdout:
            line = raw.decode(errors='replace').strip()
            self.log.write(line + '\n')
            parts = line.split()
            if len(parts) < 3:
                continue
            kind, t = parts[0], float(parts[1])
            unit = int(parts[2]) if parts[2].isdigit() else None
            with self.lock:
                self.events.append(Event(kind, t, unit, parts[3:]))
                if kind == 'play':
                    self.playing[unit] = True
                elif kind == 'stop':
                    self.playing[unit] = False
                elif kind == 'tick':
                    self.upto = t
                elif kind == 'recording':
                    self.recording.set()
                elif kind == 'asked':
                    self.asked.set()
        self.log.close()

    def all_playing(self):
        with self.lock:
            return all(self.playing)

    def state_at(self, unit, t, timeout=5.0):
        """Whether the unit was playing at time t, once the hub has got there."""
        end = time.monotonic() + timeout
        while self.upto < t and time.monotonic() < end:
            time.sleep(0.05)
        state = False
        with self.lock:
            for e in self.events:
                if e.unit == unit and e.kind in ('play', 'stop') and e.t <= t:
                    state = e.kind == 'play'
        return state


class Installation:
    def __init__(self, opts, bindir, source_root, work, say):
        self.o = opts
        self.bindir = bindir
        self.source_root = source_root
        self.work = work
        self.say = say
        self.rng = random.Random(opts.seed)
        self.logdir = os.path.join(work, 'logs')
        os.makedirs(self.logdir, exist_ok=True)
        self.net = self.sound = self.hub = self.reader = self.relay = self.sender = None
        self.units = []
        self.faults = []          # dicts, one per fault
        self.premises = []        # (time, what, unit or None, ok, detail)
        self.infra_cpu = {}       # name -> CPU seconds over the run
        self.t_units = None
        self.t_end = None
        self.final = {}
        self.relay_total = {}
        # The units play an RTP session (streamrx only).
        self.rtp = opts.player == 'streamrx' and getattr(opts, 'cast', 'stamped') == 'rtp'
        self.skipped = faults_not_applying(opts.player, opts.faults, 'rtp' if self.rtp else 'stamped')
        self.passed_turns = []    # (start, end, kind) of faults not made

    # ------------------------------------------------------------ set-up
    def setup(self):
        o = self.o
        wav = os.path.join(self.work, 'signal.wav')
        subprocess.run([self.bin('installation-hub'), '--make-signal', wav], check=True)
        self.net = Network(o.units, self.logdir, self.say)
        self.sound = Sound(self.work, o.units, self.say, o.units_per_clock)
        unicast = self.unicast_units()
        ports = {}
        for n, i in enumerate(unicast):
            ports[i] = [9000 + 2 * n, 9001 + 2 * n]
        for i in range(o.units):
            volume = o.volumes[i % len(o.volumes)]
            servers = [(SENDER_ADDR, p) for p in ports.get(i, [])]
            self.units.append(Unit(i, i not in ports, volume, self.net.units[i], self.sound, o, self.work,
                                   self.source_root, servers, o.sync.get(i), o.player,
                                   self.rtp_latency_ms() if self.rtp else None))
        self._start_hub()
        # Drawn whichever the player, so that a seed makes the same faults.
        relay_seed = self.rng.randrange(1 << 30)
        for f, why in self.skipped.items():
            self.say(f'{f}: skipped with {o.player}: {why}')
        if o.player == 'snapcast':
            self.sender = SnapServer(self.net.sender, self.program('snapserver'),
                                     os.path.join(self.source_root, 'bench', 'feeders.py'), wav, self.work,
                                     self.logdir, o.latency_ms or DEFAULT_LATENCY_MS)
            self.sender.start_all()
            if not self.sender.wait_listening():
                raise RunError(f'snapserver did not listen within 5 s: {self.sender.procs[0].tail()}')
            self.say(f'units: {self.cast_text()}')
            return
        # With RTP it carries the RTCP of the port above as well, which a
        # unit on the LAN clock waits for.
        self.relay = Proc('relay', self.net.relay.enter() + [
            self.bin('installation-relay'), '--group', f'{GROUP}:{GROUP_PORT}', '--from', RELAY_UP_ADDR,
            '--to', RELAY_DOWN_ADDR, '--seed', str(relay_seed)] + (['--rtp'] if self.rtp else []),
            os.path.join(self.logdir, 'relay.log'), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.sender = Sender(self.net.sender, self.bin('streamtx'), wav, self.logdir,
                             [p for i in unicast for p in ports[i]], self.sender_options(), rtp=self.rtp)
        self.sender.start_all()
        if not self.sender.wait_listening():
            raise RunError('the unicast servers did not listen within 5 s')
        self.say(f'units: {self.cast_text()}')

    def rtp_latency_ms(self):
        return self.o.latency_ms if self.o.latency_ms is not None else DEFAULT_LATENCY_MS

    def cast_text(self):
        """What the units play and from what sender, for the log and the report."""
        o = self.o
        if o.player == 'snapcast':
            return (f'{o.units} snapclients on TCP to snapserver (pcm, buffer {o.latency_ms or DEFAULT_LATENCY_MS} '
                    f'ms), routed through the relay\'s namespace; cast snapcast')
        if self.rtp:
            return (f'{o.units} streamrx on the RTP session of streamtx --broadcast --rtp {GROUP}:{GROUP_PORT} through '
                    f'the relay; cast rtp: {RTP_FORMAT}, payload type {RTP_PT}, packets of {RTP_PTIME_MS} ms '
                    f'({RTP_PACKET_BYTES} bytes of RTP, each a chunk), latency {self.rtp_latency_ms()} ms at the units, '
                    f'no SAP')
        n = len(self.unicast_units())
        latency = o.latency_ms if o.latency_ms is not None else f'{DEFAULT_LATENCY_MS} (streamtx\'s own)'
        return (f'{o.units - n} streamrx on multicast {GROUP}:{GROUP_PORT} of streamtx --broadcast --stamps through the '
                f'relay, {n} on unicast lists of two servers; cast stamped: chunks of a header and a body, group '
                f'latency {latency} ms')

    def sender_options(self):
        # An RTP unit's latency is its own setting.
        if self.o.latency_ms is None or self.rtp:
            return []
        usage = subprocess.run([self.bin('streamtx'), '--help'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True).stdout
        if '--latency-ms' not in usage:
            raise RunError('--latency-ms: this streamtx has no group latency option')
        return ['--latency-ms', str(self.o.latency_ms)]

    def unicast_units(self):
        n = self.o.unicast
        if n <= 0:
            return []
        step = self.o.units / n
        return sorted({min(self.o.units - 1, int(step * k + step / 2)) for k in range(n)})

    def bin(self, name):
        path = os.path.join(self.bindir, name)
        if not os.access(path, os.X_OK):
            raise RunError(f'{path} is missing: build it first (cmake --build build)')
        return path

    def program(self, name):
        path = shutil.which(name)
        if path is None:
            raise RunError(f'{name} is missing (bash tools/setup.sh installs it)')
        return path

    def player(self):
        return self.program('snapclient') if self.o.player == 'snapcast' else self.bin('streamrx')

    def _start_hub(self):
        units_file = os.path.join(self.work, 'units.txt')
        with open(units_file, 'w') as f:
            for u in self.units:
                clock, channel = self.sound.clock(u.index)
                f.write(f'{u.name} {sink_name(u.index)} {u.volume} {"m" if u.multicast else "u"} {u.ns.path} '
                        f'{STATUS_PORT} {GATEWAY_PORT} {MONITOR_PORT} {ORDER_PORT} {self.sound.server(u.index)} {clock} '
                        f'{channel}\n')
        extra = ['--raw', self.work] if self.o.raw else []
        if self.o.player == 'snapcast':
            extra += ['--adjust-max', str(SNAP_ADJUST_MAX)]
        self.hub = Proc('hub', [self.bin('installation-hub'), '--units', units_file] + extra,
                        os.path.join(self.logdir, 'hub.log'), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        # Starved of CPU by the players beside it, the hub loses recorded
        # sound (seen at 32 units under datagram faults); below the sound
        # server's own real-time sink threads (5).
        why = self.hub.realtime(3)
        if why:
            self.say(f'hub: runs without real-time priority ({why}); its recordings may have holes under load')
        self.reader = HubReader(self.hub, len(self.units), os.path.join(self.work, 'events.log'))
        self.reader.start()
        if not self.reader.recording.wait(15):
            raise RunError(f'the hub did not start recording: {self.hub.tail()}')
        time.sleep(0.5)  # every sink's recording runs before anything plays

    # ------------------------------------------------------------ units
    def start_unit(self, u):
        streams = self.sound.streams_by_sink().get(sink_name(u.index), [])
        self.premise(f'{u.name} start: no stream on its sink', u.index, not streams,
                     f'streams of processes {streams}' if streams else '')
        u.start(self.player())

    def housekeeping(self):
        now = time.monotonic()
        for u in self.units:
            if u.ended():
                u.restart_at = now + RESTART_DELAY
            if u.proc is None and u.restart_at is not None and now >= u.restart_at:
                self.start_unit(u)
                for f in self.faults:
                    if f.get('victim') == u.index and f['type'] == 'unit-restart' and f.get('ref') is None:
                        f['ref'] = u.starts[-1][0]
        if now - getattr(self, '_last_sample', 0) >= 2.0:
            self._last_sample = now
            for u in self.units:
                u.sample(now)
        if now - getattr(self, '_last_streams', 0) >= 5.0:
            self._last_streams = now
            self.check_streams()

    def check_streams(self):
        """Only each unit's own player plays into its sink."""
        streams = self.sound.streams_by_sink()
        for u in self.units:
            pids = streams.get(sink_name(u.index), [])
            own = {u.proc.pid} if u.proc is not None else set()
            strangers = [p for p in pids if p not in own]
            if strangers:
                self.premise(f'{u.name}: only its own stream on its sink', u.index, False,
                             f'streams of processes {strangers} beside the player {sorted(own)}')

    def premise(self, what, unit, ok, detail=''):
        self.premises.append((time.monotonic(), what, unit, ok, detail))
        if not ok:
            self.say(f'  premise failed: {what}: {detail}')

    def idle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.housekeeping()
            time.sleep(0.05)

    def wait_all_playing(self, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.housekeeping()
            if self.reader.all_playing():
                return True
            time.sleep(0.1)
        return False

    # ------------------------------------------------------------ faults
    def fault_sequence(self):
        enabled = [f for f in self.o.faults if f != 'server-kill' or self.unicast_units()]
        first = enabled[:]
        self.rng.shuffle(first)
        while True:
            for f in first:
                yield f
            first = [self.rng.choice(enabled)] if enabled else []
            if not first:
                return

    def inject(self, kind):
        f = {'type': kind, 'start': time.monotonic(), 'ref': None, 'victim': None, 'detail': '',
             'all_playing_before': self.reader.all_playing()}
        self.faults.append(f)
        getattr(self, 'fault_' + kind.replace('-', '_'))(f)
        f['end'] = time.monotonic()
        if f.get('not_made'):
            self.faults.remove(f)
            self.passed_turns.append((f['start'], f['end'], kind))
        self.say(f'  {kind}: {f["detail"]}')

    def fault_sender_restart(self, f):
        ports = list(self.sender.procs)
        gone = self.sender.kill()
        self.premise(f'sender killed: every {self.sender.name} gone', None, len(gone) == len(ports),
                     f'{len(gone)}/{len(ports)}')
        down = self.rng.uniform(1.0, 4.0)
        self.idle(down)
        self.sender.start_all()
        f['ref'] = time.monotonic()
        f['detail'] = f'killed, started again after {down:.1f} s'

    def fault_sender_pause(self, f):
        n = len(self.sender.procs)
        stopped = self.sender.pause()
        self.premise(f'sender paused: every {self.sender.name} stopped', None, stopped == n, f'{stopped}/{n}')
        hold = self.rng.uniform(3.0, 8.0)
        self.idle(hold)
        self.sender.resume()
        f['ref'] = time.monotonic()
        f['detail'] = f'SIGSTOP for {hold:.1f} s' + (' (the units wait 2 s for a header)'
                                                     if self.o.player == 'streamrx' else '')

    def fault_unit_restart(self, f):
        u = self.rng.choice(self.units)
        f['victim'] = u.index
        if u.proc is None:
            f['detail'] = f'{u.name} was not running'
            self.premise(f'{u.name} killed: it was running', u.index, False, 'no player')
            return
        u.proc.send(signal.SIGKILL)
        gone = u.proc.wait(3.0) is not None
        self.premise(f'{u.name} killed: its player gone', u.index, gone)
        f['detail'] = f'{u.name} SIGKILL, its monitor starts it again after {RESTART_DELAY:.0f} s'
        self.idle(RESTART_DELAY + 0.3)

    def fault_link(self, f):
        u = self.rng.choice(self.units)
        f['victim'] = u.index
        self.net.set_unit_link(u.index, False)
        state = self.net.unit_link_state(u.index)
        self.premise(f'{u.name} link down: no carrier seen by the unit', u.index, state == 'down', state)
        hold = self.rng.uniform(2.0, 8.0)
        self.idle(hold)
        self.net.set_unit_link(u.index, True)
        f['ref'] = time.monotonic()
        f['detail'] = f'{u.name} cable out for {hold:.1f} s'

    def fault_server_kill(self, f):
        candidates = [u for u in self.units if not u.multicast]
        u = self.rng.choice(candidates)
        f['victim'] = u.index
        port = self.serving_port(u)
        if port is None:
            f['detail'] = f'{u.name} had no server connection'
            self.premise(f'{u.name} server kill: a server serves it', u.index, False, 'no established connection')
            return
        gone = self.sender.kill([port])
        self.premise(f'{u.name} server kill: server {port} gone', u.index, gone == [port])
        f['ref'] = time.monotonic()
        f['detail'] = f'{u.name}\'s server on port {port} SIGKILL, back after 3 s'
        self.idle(3.0)
        self.sender.start(port)

    def serving_port(self, u):
        r = subprocess.run(self.net.sender.enter() + ['ss', '-Htn', 'state', 'established'], stdout=subprocess.PIPE,
                           text=True)
        addr = unit_addr(u.index)
        for line in r.stdout.splitlines():
            cols = line.split()
            if len(cols) >= 4 and cols[3].startswith(addr + ':'):
                return int(cols[2].rsplit(':', 1)[1])
        return None

    def relay_command(self, text):
        self.relay.popen.stdin.write((text + '\n').encode())
        self.relay.popen.stdin.flush()

    def relay_stats(self):
        """The relay's counts so far: {name: number}."""
        self.relay_command('stats')
        return relay_counts(self.relay.popen.stdout.readline().decode())

    def datagram_fault(self, f, command, value, unit_text):
        hold = self.rng.uniform(3.0, 8.0)
        if self.relay is None:
            # Its turn passes as long as it would have lasted, so that the
            # faults after it come as they do to a player it applies to.
            f['not_made'] = True
            self.idle(hold)
            f['detail'] = f'not made ({unit_text} for {hold:.1f} s): no relay on this player\'s path'
            return
        before = self.relay_stats()
        self.relay_command(f'{command} {value}')
        self.idle(hold)
        self.relay_command('clear')
        f['ref'] = time.monotonic()
        after = self.relay_stats()
        f['relay'] = {k: after[k] - before.get(k, 0) for k in after}
        f['detail'] = f'{unit_text} for {hold:.1f} s at the relay'

    def fault_loss(self, f):
        p = self.rng.choice((0.01, 0.02, 0.05))
        self.datagram_fault(f, 'loss', p, f'{p:.0%} of datagrams lost')

    def fault_dup(self, f):
        p = self.rng.choice((0.01, 0.02, 0.05))
        self.datagram_fault(f, 'dup', p, f'{p:.0%} of datagrams sent twice')

    def fault_reorder(self, f):
        p = self.rng.choice((0.01, 0.02, 0.05))
        self.datagram_fault(f, 'reorder', p, f'{p:.0%} of datagrams passed by the next')

    def fault_delay(self, f):
        ms = self.rng.choice((50, 200, 500))
        self.datagram_fault(f, 'delay', ms, f'datagrams held up to {ms} ms')

    # ------------------------------------------------------------ the run
    def run(self):
        o = self.o
        for u in self.units:
            self.start_unit(u)
            time.sleep(0.02)
        self.t_units = time.monotonic()
        self.say(f'run: {o.seconds} s with faults {",".join(o.faults) or "none"} (seed {o.seed})')
        settle = min(15.0, max(8.0, o.seconds / 3))
        faults_until = self.t_units + o.seconds - settle
        sequence = self.fault_sequence()
        next_at = self.t_units + o.warmup + self.rng.uniform(0, 2)
        last_progress = 0
        while time.monotonic() < self.t_units + o.seconds:
            self.housekeeping()
            now = time.monotonic()
            if now - last_progress >= 10:
                last_progress = now
                playing = sum(self.reader.playing)
                self.say(f'  {now - self.t_units:5.0f} s: {playing}/{o.units} units playing, '
                         f'{len(self.faults)} faults so far')
            if o.faults and now >= next_at and now < faults_until:
                if not self.reader.all_playing():
                    self.wait_all_playing(min(RECOVERY_WAIT, faults_until - now))
                if time.monotonic() < faults_until:
                    kind = next(sequence, None)
                    if kind is not None:
                        self.inject(kind)
                    self.wait_all_playing(min(RECOVERY_WAIT, max(0, faults_until - time.monotonic())))
                    next_at = time.monotonic() + self.rng.uniform(1.0, 5.0)
            time.sleep(0.05)
        # The end: every unit must be playing; it gets the time a fault may take.
        if not self.wait_all_playing(RECOVERY_WAIT):
            self.say('  not every unit plays at the end')
        self.t_end = time.monotonic()
        self.idle(1.5)
        self.final = {'all_playing': self.reader.all_playing(), 'playing': list(self.reader.playing),
                      'time': self.t_end, 'sync': self.ask_sync()}

    def ask_sync(self):
        """Every unit's answer to the sync order, asked now: {unit: hub event}."""
        self.reader.asked.clear()
        asked_at = time.monotonic()
        self.hub.popen.stdin.write(b'ask\n')
        self.hub.popen.stdin.flush()
        if not self.reader.asked.wait(5.0):
            self.say('  the hub did not finish asking the units for their sync reports within 5 s')
        answers = {}
        with self.reader.lock:
            for e in self.reader.events:
                if e.kind == 'sync' and e.t >= asked_at:
                    answers[e.unit] = e
        return answers

    def stop(self):
        """Players first (each must end in order), then the rest."""
        for u in self.units:
            u.ended()
            u.sample(time.monotonic())
        for name, p in (('hub', self.hub), ('relay', self.relay)):
            if p is not None and p.alive():
                self.infra_cpu[name] = cpu_seconds(p.pid)
        if self.sound is not None:
            self.infra_cpu['pulseaudio'] = sum(cpu_seconds(p.pid) or 0 for p in self.sound.procs())
        if self.sender is not None:
            self.infra_cpu['sender'] = sum(cpu_seconds(p.pid) or 0 for p in self.sender.all_procs())
        self.exit_codes = {}
        for u in self.units:
            if u.proc is not None:
                self.exit_codes[u.name] = u.stop()
        if self.sender is not None:
            self.sender.close()
        if self.relay is not None and self.relay.alive():
            self.relay.popen.stdin.close()
            # Its last word is the counts of the whole run.
            self.relay_total = relay_counts(self.relay.popen.stdout.readline().decode() or 'relay')
            self.relay.wait(3.0)
            self.relay.stop()
        if self.hub is not None and self.hub.alive():
            self.hub.popen.stdin.close()
            self.hub.wait(10.0)
            self.hub.stop()
            self.reader.join(5.0)

    def teardown(self):
        for u in self.units:
            if u.proc is not None:
                u.proc.stop(timeout=2.0, sig=signal.SIGKILL)
        for p in ([self.hub, self.relay] + (self.sender.all_procs() if self.sender else [])):
            if p is not None:
                p.stop(timeout=2.0)
        if self.sound is not None:
            self.sound.close()
        if self.net is not None:
            self.net.close()
            time.sleep(0.1)
            left = self.net.leftovers()
            if left:
                self.say(f'namespaces still held after the end: {left}')
            return left
        return []
