"""The units and the sender of an installation run: each unit a streamrx in
its own network namespace with its own UNIT_ROOT, restarted by this program
whenever it ends (as a unit's monitor does); the sender a multicast streamtx
and, for the units on unicast, two streamtx servers each, all in the
sender's namespace. Cast as RTP, every unit plays one RTP session that a
streamtx --rtp sends to the group. With snapcast as the player, each unit
is a snapclient and the sender a snapserver whose pipe source is fed the
same signal."""
import os
import shutil
import signal
import subprocess
import sys
import time

from inst_net import GROUP, GROUP_PORT, SENDER_ADDR, unit_mac
from inst_procs import Proc, cpu_seconds, memory_kb
from inst_sound import RATE

ORDER_PORT, GATEWAY_PORT, MONITOR_PORT, STATUS_PORT = 7000, 7001, 7002, 6000
SNAP_PORT, SNAP_CONTROL_PORT = 1704, 1705
PLAYERS = ('streamrx', 'snapcast')
CASTS = ('stamped', 'rtp')
# The RTP session of --cast rtp: L16 stereo of the signal's rate, a dynamic
# payload type that the units are told (no SAP), streamtx's packets of 5 ms.
RTP_FORMAT = f'L16/{RATE}/2'
RTP_PT = 96
RTP_PTIME_MS = 5
RTP_PACKET_BYTES = 12 + RATE * RTP_PTIME_MS // 1000 * 4   # RTP header and payload, without UDP and IP
LANG_FILES = ('lang.xml', 'lang_stat.xml')


def sync_xml(sync):
    """The unit's sync settings: clock, and only the others that were given."""
    parts = [f'<clock>{sync.get("clock", "estimate")}</clock>']
    if sync.get('delay_ms') is not None:
        parts.append(f'<delay_ms>{sync["delay_ms"]:.3f}</delay_ms>')
    if sync.get('clock_offset_ms') is not None:
        parts.append(f'<test_clock_offset_ms>{sync["clock_offset_ms"]:.3f}</test_clock_offset_ms>'
                     f'<test_clock_skew_ppm>{sync["clock_skew_ppm"]:.3f}</test_clock_skew_ppm>')
    return '<sync>' + ''.join(parts) + '</sync>'


def rtp_xml(latency_ms):
    return (f'<rtp><group>{GROUP}</group><port>{GROUP_PORT}</port><format>{RTP_FORMAT}</format>'
            f'<payload_type>{RTP_PT}</payload_type><latency_ms>{latency_ms}</latency_ms></rtp>')


def audio_xml(multicast, servers, volume, log_level, buf_rate, buf_rate_ms, sync, rtp_latency_ms=None):
    listed = ''.join(f'<ip{n or ""}>{a}</ip{n or ""}><port{n or ""}>{p}</port{n or ""}>'
                     for n, (a, p) in enumerate(servers or [(SENDER_ADDR, 1)]))
    kind = 'rtp' if rtp_latency_ms is not None else 'multicast' if multicast else 'unicast'
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<config><client>'
            f'<log><level>{log_level}</level></log><protocol>tcp</protocol>'
            f'<type>{kind}</type>'
            f'<server_cnt>{max(1, len(servers))}</server_cnt>{listed}'
            f'<mcast_ip>{GROUP}</mcast_ip><mcast_port>{GROUP_PORT}</mcast_port>'
            + (rtp_xml(rtp_latency_ms) if rtp_latency_ms is not None else '') +
            f'<buf_size>1</buf_size><buf_rate>{buf_rate}</buf_rate><buf_rate_ms>{buf_rate_ms}</buf_rate_ms>'
            f'<volume><enable>yes</enable><value>{volume}</value></volume>'
            f'<ext_port><ext_id>{ORDER_PORT}</ext_id><gateway>{GATEWAY_PORT}</gateway>'
            f'<monitor>{MONITOR_PORT}</monitor></ext_port>{sync_xml(sync)}</client></config>\n')


class Unit:
    def __init__(self, index, multicast, volume, ns, sound, opts, work, source_root, servers=(), sync=None,
                 player='streamrx', rtp_latency_ms=None):
        self.index = index
        self.player = player
        self.rtp_latency_ms = rtp_latency_ms   # set: the unit plays the RTP session
        self.sync = dict(sync or {})   # the unit's settings under /config/client/sync
        self.name = f'unit{index:02d}'
        self.multicast = multicast
        self.volume = volume
        self.ns = ns
        self.servers = list(servers)
        self.sound = sound
        self.opts = opts
        self.root = os.path.join(work, 'units', self.name)
        self.proc = None
        self.starts = []      # (time, pid)
        self.exits = []       # (time, exit status)
        self.restart_at = None
        self.samples = []     # (time, pid, cpu s, rss kB, hwm kB)
        self._make_root(source_root)

    def _make_root(self, source_root):
        conf = os.path.join(self.root, 'opt', 'kestra', 'conf')
        os.makedirs(conf, exist_ok=True)
        os.makedirs(os.path.join(self.root, 'tmp'), exist_ok=True)
        netdir = os.path.join(self.root, 'sys', 'class', 'net', 'eth0')
        os.makedirs(netdir, exist_ok=True)
        with open(os.path.join(netdir, 'address'), 'w') as f:
            f.write(unit_mac(self.index) + '\n')
        with open(os.path.join(conf, 'network.xml'), 'w') as f:
            f.write(f'<config><hostname>{self.name}</hostname></config>\n')
        if self.player != 'streamrx':
            return
        for name in LANG_FILES:
            shutil.copy(os.path.join(source_root, 'tools', 'demo', 'unit-root', 'opt', 'kestra', 'conf', name), conf)
        with open(os.path.join(conf, 'audio.xml'), 'w') as f:
            f.write(audio_xml(self.multicast, self.servers, self.volume, self.opts.rx_log, self.opts.buf_rate,
                              self.opts.buf_rate_ms, self.sync, self.rtp_latency_ms))

    @property
    def cast(self):
        """multicast, unicast or rtp (streamrx), snapcast (snapclient, TCP)."""
        if self.player == 'snapcast':
            return 'snapcast'
        return 'rtp' if self.rtp_latency_ms is not None else 'multicast' if self.multicast else 'unicast'

    def argv(self, program):
        if self.player == 'snapcast':
            # ALSA's default device, which the environment sends to the unit's sink.
            return [program, '--host', SENDER_ADDR, '--port', str(SNAP_PORT), '--hostID', self.name,
                    '--player', 'alsa', '--soundcard', 'default', '--logsink', 'stderr']
        return [program, '-f', os.path.join(self.root, 'opt/kestra/conf/audio.xml')]

    def start(self, program):
        env = dict(os.environ, UNIT_ROOT=self.root, UNIT_NET_IF='eth0', STREAMRX_REBOOT_CMD='true',
                   STREAMRX_STATUS_PORT=str(STATUS_PORT), TERM='dumb', HOME=self.root,
                   XDG_RUNTIME_DIR=os.path.join(self.root, 'tmp'), **self.sound.env(self.index))
        log = os.path.join(self.root, f'{os.path.basename(program)}.{len(self.starts)}.log')
        self.proc = Proc(self.name, self.ns.enter() + self.argv(program), log, env=env)
        self.starts.append((time.monotonic(), self.proc.pid))
        self.restart_at = None

    def ended(self):
        """Notes an end of the player; True the first time it is seen."""
        if self.proc is None or self.proc.alive():
            return False
        self.exits.append((time.monotonic(), self.proc.returncode()))
        self.proc = None
        return True

    def sample(self, now):
        if self.proc is None:
            return
        cpu = cpu_seconds(self.proc.pid)
        mem = memory_kb(self.proc.pid)
        if cpu is not None and mem is not None:
            self.samples.append((now, self.proc.pid, cpu, mem[0], mem[1]))

    def stop(self):
        if self.proc is None:
            return None
        code = self.proc.stop(timeout=10.0)
        self.exits.append((time.monotonic(), code if code is not None else 'killed'))
        self.proc = None
        return code


class Sender:
    """The multicast streamtx and the unicast servers, all paused, killed and
    started again together: one sending machine. Each sends the signal as a
    broadcast on the wall clock, so the unicast servers and the group send
    the same chunk at the same time, and a server started again resumes
    where the broadcast is. With rtp, the group gets the broadcast as an RTP
    session instead of stamped chunks."""

    def __init__(self, ns, streamtx, wav, logdir, unicast_ports, extra=(), rtp=False):
        self.ns = ns
        self.rtp = rtp
        self.extra = list(extra)   # options for every streamtx
        self.streamtx = streamtx
        self.name = os.path.basename(streamtx)
        self.wav = wav
        self.logdir = logdir
        self.unicast_ports = list(unicast_ports)
        self.procs = {}      # port (0 for multicast) -> Proc
        self.runs = 0

    def _argv(self, port):
        base = self.ns.enter() + [self.streamtx, '-w', self.wav, '--broadcast'] + self.extra
        if port == 0 and self.rtp:
            return base + ['--rtp', f'{GROUP}:{GROUP_PORT}', '--rtp-format', 'l16', '--rtp-pt', str(RTP_PT),
                           '--rtp-ptime', str(RTP_PTIME_MS), '--no-sap']
        base.append('--stamps')
        if port == 0:
            return base + ['-m', f'{GROUP}:{GROUP_PORT}']
        return base + ['-a', SENDER_ADDR, '-p', str(port)]

    def _name(self, port):
        return 'streamtx-' + (('rtp' if self.rtp else 'multicast') if port == 0 else f'server{port}')

    def start(self, port):
        self.runs += 1
        name = self._name(port)
        self.procs[port] = Proc(name, self._argv(port), os.path.join(self.logdir, f'{name}.{self.runs}.log'))

    def start_all(self):
        for port in [0] + self.unicast_ports:
            self.start(port)

    def wait_listening(self, timeout=5.0):
        """Unicast servers accept connections before the units start."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready = all('listening on' in self.procs[p].tail(20) for p in self.unicast_ports)
            if ready:
                return True
            time.sleep(0.05)
        return False

    def kill(self, ports=None):
        """SIGKILL; returns the ports whose server is really gone."""
        gone = []
        for port in ports if ports is not None else list(self.procs):
            p = self.procs.get(port)
            if p is None:
                continue
            p.send(signal.SIGKILL)
            if p.wait(3.0) is not None:
                gone.append(port)
            del self.procs[port]
        return gone

    def pause(self):
        """SIGSTOP; returns how many are really stopped (state T)."""
        for p in self.procs.values():
            p.send(signal.SIGSTOP)
        time.sleep(0.05)
        return sum(1 for p in self.procs.values() if p.state() in ('T', 't'))

    def resume(self):
        for p in self.procs.values():
            p.send(signal.SIGCONT)

    def all_procs(self):
        return list(self.procs.values())

    def close(self):
        for p in self.procs.values():
            p.stop(timeout=2.0)
        self.procs = {}


class SnapServer(Sender):
    """snapserver in the sender's namespace, its pipe source fed the test
    signal in real time by the benchmarks' writer (bench/feeders.py), which
    stands for the line into it and waits for the server again after a
    restart. Faults of the sender hit the server only."""

    def __init__(self, ns, snapserver, feeders, wav, work, logdir, buffer_ms):
        super().__init__(ns, snapserver, wav, logdir, [])
        self.dir = os.path.join(work, 'snapserver')
        os.makedirs(self.dir, exist_ok=True)
        self.fifo = os.path.join(self.dir, 'signal.fifo')
        os.mkfifo(self.fifo)
        # Its own (empty) configuration and data folder, never the host's.
        self.conf = os.path.join(self.dir, 'snapserver.conf')
        open(self.conf, 'w').close()
        self.buffer_ms = buffer_ms
        # Bytes a second of 16-bit stereo.
        self.feeder = Proc('feeder', [sys.executable, feeders, 'fifo', self.fifo, self.wav, RATE * 4],
                           os.path.join(logdir, 'feeder.log'))

    def _argv(self, port):
        return self.ns.enter() + [
            self.streamtx, '-c', self.conf, '--server.datadir', self.dir, '--http.enabled', '0',
            '--tcp.port', str(SNAP_CONTROL_PORT), '--stream.port', str(SNAP_PORT),
            '--stream.source', f'pipe://{self.fifo}?name=signal&mode=read&sampleformat=48000:16:2&codec=pcm',
            '--stream.buffer', str(self.buffer_ms), '--logging.sink', 'stderr']

    def _name(self, port):
        return 'snapserver'

    def wait_listening(self, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r = subprocess.run(self.ns.enter() + ['ss', '-Hltn', f'sport = :{SNAP_PORT}'], stdout=subprocess.PIPE,
                               text=True)
            if r.stdout.strip():
                return True
            time.sleep(0.05)
        return False

    def all_procs(self):
        return super().all_procs() + [self.feeder]

    def close(self):
        super().close()
        self.feeder.stop(timeout=2.0)
