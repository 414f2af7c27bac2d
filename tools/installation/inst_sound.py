"""One PulseAudio daemon with a null sink per unit. Every unit's ALSA
"default" goes to its own sink through the pulse plugin; a unix socket
reaches the daemon from any network namespace. The daemon takes at most 64
clients on one socket, so units are spread over several."""
import os
import subprocess
import time

from inst_procs import Proc

RATE = 48000
UNITS_PER_SOCKET = 40


class SoundError(RuntimeError):
    pass


def sink_name(i):
    return f'unit{i:02d}'


class Sound:
    def __init__(self, work, units, say):
        self.dir = os.path.join(work, 'pulse')
        os.makedirs(os.path.join(self.dir, 'runtime'), exist_ok=True)
        os.makedirs(os.path.join(self.dir, 'home'), exist_ok=True)
        self.sockets = max(1, (units + UNITS_PER_SOCKET - 1) // UNITS_PER_SOCKET)
        script = os.path.join(self.dir, 'start.pa')
        with open(script, 'w') as f:
            for k in range(self.sockets):
                f.write(f'load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket_path(k)}\n')
            for i in range(units):
                f.write(f'load-module module-null-sink sink_name={sink_name(i)} rate={RATE} channels=2\n')
        self.asound = os.path.join(self.dir, 'asound.conf')
        with open(self.asound, 'w') as f:
            f.write('pcm.!default { type pulse }\nctl.!default { type pulse }\n')
        env = dict(os.environ, HOME=os.path.join(self.dir, 'home'), XDG_RUNTIME_DIR=os.path.join(self.dir, 'runtime'),
                   PULSE_RUNTIME_PATH=os.path.join(self.dir, 'runtime'))
        # No shared memory: with dozens of clients coming and going, the
        # daemon's memfd block import aborts it now and then (its own known
        # fault); copying over the socket costs little at these rates.
        self.proc = Proc('pulseaudio', ['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes',
                                        '--use-pid-file=no', f'--log-target=file:{self.dir}/pulse.log', '-F', script],
                         os.path.join(self.dir, 'pulseaudio.out'), env=env)
        self._wait_ready(units)
        say(f'sound: one PulseAudio daemon, {units} null sinks on {self.sockets} socket(s)')

    def socket_path(self, k):
        return os.path.join(self.dir, f'native{k}')

    def server(self, unit=0):
        return 'unix:' + self.socket_path(unit // UNITS_PER_SOCKET)

    def pactl(self, *args):
        if not self.proc.alive():
            raise SoundError(f'the sound server ended: {self.proc.tail(3)}; see {self.dir}/pulse.log')
        r = subprocess.run(['pactl', '-s', self.server(0)] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, env=dict(os.environ, LC_ALL='C'), timeout=20)
        if r.returncode != 0:
            raise SoundError(f'pactl {" ".join(args)} failed: {r.stdout.strip()}')
        return r.stdout

    def _wait_ready(self, units):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            if not self.proc.alive():
                raise SoundError(f'pulseaudio ended at start-up; see {self.dir}/pulse.log')
            try:
                sinks = [l for l in self.pactl('list', 'short', 'sinks').splitlines() if l.strip()]
                if len(sinks) == units:
                    return
            except (SoundError, subprocess.TimeoutExpired):
                pass
            time.sleep(0.1)
        raise SoundError(f'pulseaudio did not offer {units} sinks within 20 s; see {self.dir}/pulse.log')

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

    def env(self, unit):
        return {'PULSE_SERVER': self.server(unit), 'PULSE_SINK': sink_name(unit),
                'ALSA_CONFIG_PATH': f'/usr/share/alsa/alsa.conf:{self.asound}'}

    def close(self):
        self.proc.stop(timeout=3.0)
