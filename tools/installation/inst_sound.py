"""The units' sound: PulseAudio, where every unit's ALSA "default" goes to
its own sink through the pulse plugin; a unix socket reaches the daemon from
any network namespace. A unit's sink is a remap sink that passes the unit's
left channel on to one channel of a shared null sink, the clock sink (its
right channel goes to a position the clock sink lacks, which drops it: two
channels onto one would be averaged, and the signal's marker, +30000 left
and -30000 right, would vanish). One recording of the clock sink's monitor
hears every unit on it sample by sample on one clock. A sink has at most 32
channels (a limit of the daemon), so a daemon with more units has more
clock sinks. One daemon serves at most 64 clients in all (another limit),
so every 60 units get a daemon of their own."""
import os
import subprocess
import time

from inst_procs import Proc

RATE = 48000
UNITS_PER_DAEMON = 60   # and the hub and pactl beside them
UNITS_PER_CLOCK = 32    # the most channels a sink has


class SoundError(RuntimeError):
    pass


def sink_name(i):
    return f'unit{i:02d}'


def clock_groups(units, per_clock):
    """The units split evenly over as few clock sinks as hold them."""
    units = list(units)
    n = -(-len(units) // per_clock)
    return [units[k * len(units) // n:(k + 1) * len(units) // n] for k in range(n)]


class Daemon:
    def __init__(self, folder, units, per_clock):
        self.dir = folder
        self.units = list(units)
        self.clocks = {}     # unit -> (clock sink, channel)
        groups = clock_groups(self.units, per_clock)
        home = os.path.join(folder, 'home')
        os.makedirs(os.path.join(folder, 'runtime'), exist_ok=True)
        os.makedirs(os.path.join(home, '.config', 'pulse'), exist_ok=True)
        # Each sink takes a handful of descriptors; the daemon's own default
        # limit (256) ends near 60 sinks.
        # Its real-time sink thread, mixing some 20 or more remap sinks into
        # the clock sink, works past the default 200 ms real-time limit while
        # they start, and the kernel kills the daemon for it.
        with open(os.path.join(home, '.config', 'pulse', 'daemon.conf'), 'w') as f:
            f.write(f'rlimit-nofile = {max(256, 64 * len(self.units))}\nrlimit-rttime = 2000000\n')
        script = os.path.join(folder, 'start.pa')
        with open(script, 'w') as f:
            f.write(f'load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n')
            for group in groups:
                clock = f'clock{group[0]:02d}'
                aux = ','.join(f'aux{c}' for c in range(len(group)))
                f.write(f'load-module module-null-sink sink_name={clock} rate={RATE} channels={len(group)} '
                        f'channel_map={aux}\n')
                for c, i in enumerate(group):
                    self.clocks[i] = (clock, c)
                    f.write(f'load-module module-remap-sink sink_name={sink_name(i)} master={clock} channels=2 '
                            f'channel_map=front-left,front-right master_channel_map=aux{c},rear-center remix=no\n')
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(folder, 'runtime'),
                   PULSE_RUNTIME_PATH=os.path.join(folder, 'runtime'))
        # No shared memory: with dozens of clients coming and going, the
        # daemon's memfd block import aborts it now and then (its own known
        # fault); copying over the socket costs little at these rates.
        self.proc = Proc('pulseaudio', ['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1',
                                        '--disable-shm=yes', '--use-pid-file=no',
                                        f'--log-target=file:{folder}/pulse.log', '-F', script],
                         os.path.join(folder, 'pulseaudio.out'), env=env)

    @property
    def socket(self):
        return os.path.join(self.dir, 'native')

    @property
    def server(self):
        return 'unix:' + self.socket

    def pactl(self, *args):
        if not self.proc.alive():
            raise SoundError(f'the sound server ended: {self.proc.tail(3)}; see {self.dir}/pulse.log')
        r = subprocess.run(['pactl', '-s', self.server] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, env=dict(os.environ, LC_ALL='C'), timeout=20)
        if r.returncode != 0:
            raise SoundError(f'pactl {" ".join(args)} failed: {r.stdout.strip()}; see {self.dir}/pulse.log')
        return r.stdout

    def ready(self):
        if not self.proc.alive():
            raise SoundError(f'pulseaudio ended at start-up: {self.proc.tail(3)}; see {self.dir}/pulse.log')
        try:
            sinks = [l for l in self.pactl('list', 'short', 'sinks').splitlines() if l.strip()]
            return len(sinks) == len(self.units) + len(set(c for c, _ in self.clocks.values()))
        except (SoundError, subprocess.TimeoutExpired):
            return False

    def streams_by_sink(self):
        """{sink name: [process ids of its playback streams]}."""
        names = {}
        for line in self.pactl('list', 'short', 'sinks').splitlines():
            parts = line.split()
            if len(parts) >= 2:
                names[parts[0]] = parts[1]
        result = {name: [] for name in names.values()}
        sink = None
        for line in self.pactl('list', 'sink-inputs').splitlines():
            line = line.strip()
            if line.startswith('Sink:'):
                sink = names.get(line.split()[1])
            elif line.startswith('application.process.id') and sink is not None:
                result.setdefault(sink, []).append(int(line.split('"')[1]))
        return result


class Sound:
    def __init__(self, work, units, say, per_clock=UNITS_PER_CLOCK):
        self.dir = os.path.join(work, 'pulse')
        self.asound = os.path.join(self.dir, 'asound.conf')
        os.makedirs(self.dir, exist_ok=True)
        with open(self.asound, 'w') as f:
            f.write('pcm.!default { type pulse }\nctl.!default { type pulse }\n')
        self.daemons = [Daemon(os.path.join(self.dir, str(k)), range(first, min(units, first + UNITS_PER_DAEMON)),
                               per_clock)
                        for k, first in enumerate(range(0, units, UNITS_PER_DAEMON))]
        end = time.monotonic() + 30
        while not all(d.ready() for d in self.daemons):
            if time.monotonic() > end:
                raise SoundError(f'pulseaudio did not offer every sink within 30 s; see {self.dir}/*/pulse.log')
            time.sleep(0.1)
        clocks = sum(len(set(c for c, _ in d.clocks.values())) for d in self.daemons)
        say(f'sound: {len(self.daemons)} PulseAudio daemon(s), {clocks} clock sink(s) for {units} unit sinks')

    def daemon(self, unit):
        return self.daemons[unit // UNITS_PER_DAEMON]

    def clock(self, unit):
        """(clock sink, channel) of a unit."""
        return self.daemon(unit).clocks[unit]

    def clock_count(self):
        return len({(d.server, c) for d in self.daemons for c, _ in d.clocks.values()})

    def server(self, unit=0):
        return self.daemon(unit).server

    def streams_by_sink(self):
        result = {}
        for d in self.daemons:
            result.update(d.streams_by_sink())
        return result

    def procs(self):
        return [d.proc for d in self.daemons]

    def env(self, unit):
        return {'PULSE_SERVER': self.server(unit), 'PULSE_SINK': sink_name(unit),
                'ALSA_CONFIG_PATH': f'/usr/share/alsa/alsa.conf:{self.asound}'}

    def close(self):
        for d in self.daemons:
            d.proc.stop(timeout=3.0)
