"""The RTP rows of bench/run: streamrx in its RTP mode beside PulseAudio's own
receiver, module-rtp-recv, on the same sender's session.

  rtp-l16      CPU and peak memory on an L16 48 kHz stereo session from
               PulseAudio's module-rtp-send (a daemon of its own), announced by SAP
  rtp-l24      the same on an L24 session from GStreamer's rtpL24pay; module-rtp-recv
               is offered its announcement and refuses it, so streamrx runs alone
  rtp-latency  click in to click out (bench/latency.py's click track and analysis)
               down a ladder of latency settings, one module-rtp-send for both

Everything runs inside a private network namespace made here. Each CPU run
starts its own private PulseAudio daemon with a null sink there, so
module-rtp-recv has the daemon that hosts it to itself and its cost is that
daemon's, less the same daemon idle.
The section these rows write replaces its older self in BENCHMARKS.md and
leaves every other section as it is.

  python3 bench/rtp_rows.py announce GROUP SDPFILE     SAP announcements (the L24 sender's), until killed
  python3 bench/rtp_rows.py capture GROUP PORT SECONDS  what a sender sends there, as JSON
"""
import array
import math
import os
import re
import select
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import latency as clicks  # noqa: E402  (bench/latency.py: the click track and its analysis)

ROOT = BENCH.parent
SINK = ROOT / 'tests' / 'support' / 'null-sink.sh'
ROWS = ('rtp-l16', 'rtp-l24', 'rtp-latency')
HEADING = "## RTP sessions beside PulseAudio's receiver"
RATE = 48000
L16 = ('239.9.9.10', 46010, 'bench-l16')
L24 = ('239.9.9.11', 46012, 'bench-l24')
CLICK = ('239.9.9.12', 46014, 'bench-clicks')
CONTROL = ('239.9.9.13', 46016, 'bench-l16-control')   # announced only, never sent
LATENCY_MS = 200                 # both receivers in the CPU rows; streamrx's default
LADDER = [200, 150, 100, 80, 60, 40, 20]
STREAMRX_MIN_MS = 80             # streamrx refuses less
L24_PTIME_NS = 1000000           # AES67's packet time
SILENCE_LEVEL = 100              # as bench/run's rows
MIN_GAP_S = 0.020
HZ = os.sysconf('SC_CLK_TCK')


def load():
    return os.getloadavg()[0]


def ticks_s(pid):
    """user + system time of the whole process (every thread, gone ones too), in s."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ
    except (OSError, IndexError, ValueError):
        return None


def status_kb(pid, field):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def samples(path):
    data = array.array('h')
    raw = Path(path).read_bytes()
    data.frombytes(raw[:len(raw) // 4 * 4])
    return data


def first_sound(data, from_s):
    """Seconds into a s16le stereo recording of its first loud millisecond after from_s, or None."""
    per_ms = RATE * 2 // 1000
    for ms in range(int(from_s * 1000), len(data) // per_ms):
        block = data[ms * per_ms:(ms + 1) * per_ms]
        if max(block) >= SILENCE_LEVEL or min(block) <= -SILENCE_LEVEL:
            return ms / 1000.0
    return None


def gaps(data, begin_s, end_s):
    """(start s, length s) of every run of silent milliseconds of MIN_GAP_S or more."""
    per_ms = RATE * 2 // 1000
    out, run = [], 0
    last = min(len(data) // per_ms, int(end_s * 1000))
    for ms in range(max(0, int(begin_s * 1000)), last):
        block = data[ms * per_ms:(ms + 1) * per_ms]
        if max(block) < SILENCE_LEVEL and min(block) > -SILENCE_LEVEL:
            run += 1
            continue
        if run >= MIN_GAP_S * 1000:
            out.append(((ms - run) / 1000.0, run / 1000.0))
        run = 0
    if run >= MIN_GAP_S * 1000:
        out.append(((last - run) / 1000.0, run / 1000.0))
    return out


def tone_ratio(data, at_s):
    """How far the signal's tones (440 and 1250 Hz) stand above the pink noise
    beside them, in one second of the left channel from at_s: the weaker tone's
    power over the strongest of three bins between them and above."""
    left = data[int(at_s * RATE) * 2:int((at_s + 1) * RATE) * 2:2]
    if len(left) < RATE // 2:
        return 0.0

    def power(freq):
        k = 2 * math.cos(2 * math.pi * freq / RATE)
        s1 = s2 = 0.0
        for x in left:
            s1, s2 = x + k * s1 - s2, s1
        return s1 * s1 + s2 * s2 - k * s1 * s2
    tones = min(power(440), power(1250))
    noise = max(power(f) for f in (700, 950, 2000))
    return tones / max(noise, 1.0)


def sap_packet(sdp):
    """An RFC 2974 announcement: version 1, IPv4, origin 0.0.0.0, no authentication."""
    body = sdp.encode()
    msg_hash = sum(body) & 0xffff
    return bytes([0x20, 0, msg_hash >> 8, msg_hash & 0xff, 0, 0, 0, 0]) + b'application/sdp\0' + body


def capture(group, port, seconds):
    """What a sender sends, as JSON: RTP packets on group:port (count, payload
    types, payload lengths) and any packets on port + 1 (RTCP)."""
    import collections
    import json
    socks = []
    for p in (port, port + 1):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((group, p))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton('0.0.0.0'))
        socks.append(s)
    rtp, rtcp, types, lengths = 0, 0, collections.Counter(), collections.Counter()
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        for s in select.select(socks, [], [], left)[0]:
            d = s.recv(65536)
            if s is socks[1]:
                rtcp += 1
            elif len(d) >= 12:
                rtp += 1
                types[d[1] & 0x7f] += 1
                lengths[len(d) - 12 - 4 * (d[0] & 0x0f)] += 1
    print(json.dumps({'seconds': seconds, 'rtp': rtp, 'rtcp': rtcp, 'types': sorted(types),
                      'lengths': [n for n, _ in lengths.most_common(3)]}))


def announce(group, sdp_file):
    """SAP to group:9875 every second, LF line ends (the only ones module-rtp-recv reads)."""
    sdp = Path(sdp_file).read_text()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    while True:
        s.sendto(sap_packet(sdp), (group, 9875))
        time.sleep(1.0)


class Net:
    """A private network namespace: loopback up, multicast on it."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ['unshare', '-n', 'sh', '-c', 'ip link set lo up && ip link set lo multicast on && '
             'ip route add 224.0.0.0/4 dev lo && echo ready && exec sleep 1000000'],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.holder.stdout.readline().strip() != 'ready':
            err = self.holder.stderr.read().strip()
            self.holder.wait()
            raise RuntimeError(f'no private network namespace (unshare -n: {err or "refused"})')

    def enter(self):
        return ['nsenter', '-t', str(self.holder.pid), '-n']

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Sound:
    """A private PulseAudio daemon with the null sink of tests/support/null-sink.sh,
    started inside the namespace so that its RTP modules use its network."""

    def __init__(self, bench, net, name, row):
        self.bench = bench
        self.dir = bench.work / name
        argv = [*net.enter(), 'bash', SINK, 'start', self.dir]
        bench.cmd_env = bench.env
        bench.note_cmd(row, argv)
        out = bench.run_checked(argv, 'starting a sound daemon')
        self.env = dict(bench.env)
        for line in out.splitlines():
            if line.startswith('export '):
                key, _, value = line[len('export '):].partition('=')
                self.env[key] = value
        self.pid = int((self.dir / 'pulse.pid').read_text())

    def pactl(self, *args, check=True):
        r = subprocess.run(['pactl', *map(str, args)], env=dict(self.env, LC_ALL='C'), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f'pactl {" ".join(map(str, args))}: {r.stdout.strip()}')
        return r.stdout

    def sink_inputs(self, sink='kestra_null'):
        """[{'module', 'pid'}] of the streams on sink."""
        index = next((l.split()[0] for l in self.pactl('list', 'short', 'sinks').splitlines()
                      if l.split()[1] == sink), None)
        found, cur = [], None
        for line in self.pactl('list', 'sink-inputs').splitlines():
            s = line.strip()
            if s.startswith('Sink Input #'):
                cur = {'sink': None, 'module': None, 'pid': None}
                found.append(cur)
            elif cur is not None and s.startswith('Sink:'):
                cur['sink'] = s.split(':', 1)[1].strip()
            elif cur is not None and s.startswith('Owner Module:'):
                cur['module'] = s.split(':', 1)[1].strip()
            elif cur is not None and s.startswith('application.process.id'):
                cur['pid'] = int(s.split('"')[1])
        return [i for i in found if i['sink'] == index]

    def log(self):
        p = self.dir / 'pulse.log'
        return p.read_text(errors='replace') if p.exists() else ''

    def stop(self):
        subprocess.run(['bash', str(SINK), 'stop', str(self.dir)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Streamrx:
    """streamrx in its RTP mode, as a unit runs it."""

    def __init__(self, rows, row, snd, rtp_xml, sink=None):
        b = rows.bench
        order_port = rows.free_port()
        root = b.work / f'rtproot{len(b.procs)}'
        conf = root / 'opt' / 'kestra' / 'conf'
        conf.mkdir(parents=True)
        (root / 'tmp').mkdir()
        (root / 'sys' / 'class' / 'net' / 'lo').mkdir(parents=True)
        (root / 'sys' / 'class' / 'net' / 'lo' / 'address').write_text('02:00:00:00:00:01\n')
        (conf / 'network.xml').write_text('<config><hostname>bench</hostname></config>\n')
        for name in ('lang.xml', 'lang_stat.xml'):
            (conf / name).write_bytes((ROOT / 'tools/demo/unit-root/opt/kestra/conf' / name).read_bytes())
        # The settings of the other modes are read at start-up in this one too.
        (conf / 'audio.xml').write_text(
            '<?xml version="1.0"?>\n<config><client><log><level>info</level></log>'
            '<protocol>tcp</protocol><type>rtp</type><server_cnt>0</server_cnt>'
            '<mcast_ip>239.1.2.3</mcast_ip><mcast_port>5004</mcast_port>'
            '<buf_size>1</buf_size><buf_rate>0</buf_rate><buf_rate_ms>0</buf_rate_ms>'
            '<volume><enable>yes</enable><value>100</value></volume>'
            f'<ext_port><ext_id>{order_port}</ext_id><gateway>0</gateway><monitor>0</monitor></ext_port>'
            f'<rtp>{rtp_xml}</rtp></client></config>\n')
        env = dict(snd.env, UNIT_ROOT=str(root), UNIT_NET_IF='lo', STREAMRX_REBOOT_CMD='true',
                   STREAMRX_STATUS_PORT=str(rows.free_port()), TERM='dumb')
        keys = ('UNIT_ROOT', 'UNIT_NET_IF', 'PULSE_SERVER', 'ALSA_CONFIG_PATH', 'PULSE_SINK')
        if sink:
            env['PULSE_SINK'] = sink
        self.proc = b.start(row, 'streamrx', [*rows.net.enter(), b.args.streamrx_bin or b.bin / 'streamrx',
                                              '-f', conf / 'audio.xml'], env=env, env_keys=keys)
        self.pid = self.proc.pid
        self.name = 'streamrx'

    def owns(self, stream):
        return stream['pid'] == self.pid

    def alive(self):
        return self.proc.alive()

    def log(self):
        return self.proc.log.read_text(errors='replace') if self.proc.log.exists() else ''

    def premise(self):
        """What its log says against the run: a refusal, or no play-out by the packets' stamps."""
        text = self.log()
        if 'does not fit' in text:
            return 'streamrx refused the latency (it does not fit its buffering)'
        if 'Client - Rtp : playing session' not in text:
            return 'streamrx never found the session'
        if 'Client - Sync : playing session' not in text:
            return 'streamrx never played the session by its stamps'
        return ''

    def stop(self):
        self.proc.stop()


class RtpRecv:
    """module-rtp-recv loaded into a daemon of the bench's."""

    def __init__(self, rows, row, snd, sap_group, latency_ms, sink='kestra_null'):
        self.snd = snd
        argv = ['pactl', 'load-module', 'module-rtp-recv', f'sink={sink}', f'sap_address={sap_group}',
                f'latency_msec={latency_ms}']
        rows.bench.cmd_env = snd.env
        rows.bench.note_cmd(row, argv, ('PULSE_SERVER',))
        self.index = snd.pactl(*argv[1:]).strip()
        self.pid = snd.pid
        self.name = 'module-rtp-recv'

    def owns(self, stream):
        return stream['module'] == self.index

    def alive(self):
        return (ticks_s(self.pid) is not None
                and any(l.split()[0] == self.index for l in self.snd.pactl('list', 'short', 'modules', check=False).splitlines()))

    def premise(self):
        return ''

    def stop(self):
        self.snd.pactl('unload-module', self.index, check=False)


class RtpRows:
    def __init__(self, bench, say):
        self.bench = bench
        self.say = say
        self.args = bench.args
        self.net = None
        self.results = bench.results.setdefault('rtp', {})

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            return s.getsockname()[1]

    def network(self, row):
        if self.net is None:
            self.net = Net()
            self.bench.cmd_env = self.bench.env
            self.bench.note_cmd(row, self.net.holder.args)
        return self.net

    def close(self):
        if self.net:
            self.net.close()
            self.net = None

    def record(self, row, snd, path):
        return self.bench.start(row, 'parec', ['bash', SINK, 'record', snd.dir, path], env=snd.env)

    # ------------------------------------------------------------- senders
    def pulse_sender(self, row):
        """A private daemon whose null sink's monitor module-rtp-send sends; pacat plays the signal into it."""
        b = self.bench
        d = b.work / 'rtpsend'
        (d / 'home').mkdir(parents=True, exist_ok=True)
        (d / 'runtime').mkdir(exist_ok=True)
        group, port, name = L16
        env = dict(b.env, HOME=str(d / 'home'), XDG_RUNTIME_DIR=str(d / 'runtime'), PULSE_RUNTIME_PATH=str(d / 'runtime'))
        daemon = b.start(row, 'pulseaudio-send', [
            *self.net.enter(), 'pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
            '--disable-shm=yes', f'--log-target=file:{d}/pulse.log',
            '-L', f'module-native-protocol-unix auth-anonymous=1 socket={d}/native',
            '-L', 'module-null-sink sink_name=rtpsend rate=48000 channels=2',
            '-L', f'module-rtp-send source=rtpsend.monitor destination_ip={group} port={port} format=s16be '
                  f'rate=48000 channels=2 stream_name={name}'], env=env)
        penv = dict(b.env, PULSE_SERVER=f'unix:{d}/native')
        for _ in range(100):
            if subprocess.run(['pactl', 'info'], env=penv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError(f'the sending daemon did not answer: {daemon.tail()}')
        feed = b.start(row, 'pacat', ['bash', '-c', f'sox -q {b.wav} -t raw - repeat 999 | pacat -d rtpsend --raw '
                                      '--format=s16le --rate=48000 --channels=2'], env=penv, env_keys=('PULSE_SERVER',))
        feed.tree = True
        return [feed, daemon]

    def gst_l24_sender(self, row):
        """rtpL24pay at 1 ms a packet, with SAP from the announcer below (rtpL24pay sends none)."""
        b = self.bench
        group, port, name = L24
        sdp = b.work / 'l24.sdp'
        sdp.write_text(f'v=0\no=- 4242 0 IN IP4 0.0.0.0\ns={name}\nc=IN IP4 {group}\nt=0 0\n'
                       f'm=audio {port} RTP/AVP 96\na=rtpmap:96 L24/48000/2\na=ptime:1\n')
        # The same description but for L16, on a group of its own, tells module-rtp-recv's refusal is the format's.
        control = b.work / 'l16-control.sdp'
        control.write_text(sdp.read_text().replace(name, CONTROL[2]).replace(group, CONTROL[0])
                           .replace(f'audio {port} ', f'audio {CONTROL[1]} ').replace('L24/', 'L16/'))
        enter = ' '.join(self.net.enter())
        gst = b.start(row, 'gst-l24', ['bash', '-c', f'sox -q {b.wav} -t raw - repeat 999 | {enter} gst-launch-1.0 -q '
                                       'fdsrc fd=0 ! rawaudioparse format=pcm pcm-format=s16le sample-rate=48000 '
                                       'num-channels=2 ! audioconvert ! audio/x-raw,format=S24BE,rate=48000,channels=2 ! '
                                       f'rtpL24pay min-ptime={L24_PTIME_NS} max-ptime={L24_PTIME_NS} ! '
                                       f'udpsink host={group} port={port} auto-multicast=true'])
        gst.tree = True
        saps = [b.start(row, 'sap', [*self.net.enter(), sys.executable, BENCH / 'rtp_rows.py', 'announce', g, f])
                for g, f in ((group, sdp), (CONTROL[0], control))]
        return [gst] + saps

    # ------------------------------------------------------------- CPU and memory
    def cpu_run(self, row, label, start_receiver):
        """One receiver on a fresh daemon: the daemon idle first (its baseline),
        then the receiver, waited for until it plays, measured over the span."""
        b, a = self.bench, self.args
        premise = []
        r = {'label': label, 'premise': premise, 'load': [load(), None]}
        snd = Sound(b, self.network(row), f'rtpsink{len(b.procs)}', row)
        rx = None
        rec_path = b.work / f'rtprec{len(b.procs)}.raw'
        try:
            rec = self.record(row, snd, rec_path)
            end = time.monotonic() + 10
            while time.monotonic() < end and (not rec_path.exists() or rec_path.stat().st_size < 0.45 * RATE * 4):
                time.sleep(0.02)
            recorded = rec_path.stat().st_size / (RATE * 4) if rec_path.exists() else 0.0
            t_rec = time.monotonic() - recorded
            if recorded < 0.45:
                premise.append(f'the recording did not start within 10 s ({recorded:.2f} s)')
            if snd.sink_inputs():
                premise.append('the sink had a stream before the receiver started')
            # Idle: the sink clocked and recorded, nothing playing.
            d0, t0 = ticks_s(snd.pid), time.monotonic()
            time.sleep(a.rtp_base)
            d1, t1 = ticks_s(snd.pid), time.monotonic()
            r['daemon_idle_per_min'] = (d1 - d0) / (t1 - t0) * 60
            r['daemon_idle_hwm_kb'] = status_kb(snd.pid, 'VmHWM')
            started = time.monotonic() - t_rec
            rx = start_receiver(row, snd)
            t_sound = None
            end = time.monotonic() + 15
            while time.monotonic() < end and t_sound is None:
                time.sleep(0.2)
                t_sound = first_sound(samples(rec_path), started)
            if t_sound is None:
                premise.append(f'{rx.name} played nothing within 15 s')
                r['wait_s'] = None
                return r
            r['wait_s'] = t_sound - started
            time.sleep(a.rtp_warm)
            c0, d0, t0 = ticks_s(rx.pid), ticks_s(snd.pid), time.monotonic()
            time.sleep(a.rtp_span / 2)
            self.only_receiver(snd, rx, premise, 'during the span')
            time.sleep(a.rtp_span / 2)
            c1, d1, t1 = ticks_s(rx.pid), ticks_s(snd.pid), time.monotonic()
            self.only_receiver(snd, rx, premise, 'at the end of the span')
            r['hwm_kb'] = status_kb(rx.pid, 'VmHWM')
            r['daemon_hwm_kb'] = status_kb(snd.pid, 'VmHWM')
            alive = rx.alive()
            rec.stop()
            rx.stop()
            if not alive:
                premise.append(f'{rx.name} ended during the run')
            if None in (c0, c1, d0, d1):
                premise.append('a process went away before its CPU time was read')
                return r
            span = t1 - t0
            r['span_s'] = span
            daemon = (d1 - d0) / span * 60
            r['daemon_per_min'] = daemon
            if isinstance(rx, RtpRecv):
                r['cpu_per_min'] = daemon - r['daemon_idle_per_min']
                r['rss_kb'] = r['daemon_hwm_kb'] - r['daemon_idle_hwm_kb']
                r['with_server_per_min'] = r['cpu_per_min']
            else:
                r['cpu_per_min'] = (c1 - c0) / span * 60
                r['rss_kb'] = r['hwm_kb']
                # module-rtp-recv's figure holds the mixing into the sink; streamrx's stream has it in the daemon
                r['with_server_per_min'] = r['cpu_per_min'] + daemon - r['daemon_idle_per_min']
            data = samples(rec_path)
            pre_loud = first_sound(data, 0.05)
            if pre_loud is not None and pre_loud < started:
                premise.append(f'the sink was not silent before the receiver started (sound at {pre_loud:.2f} s)')
            # From the first sound to the end of the span, less the recording's own lag.
            heard = gaps(data, t_sound + 0.1, t1 - t_rec - 0.5)
            r['gaps'] = heard
            if heard:
                premise.append('gaps of 20 ms or more after the start: '
                               + ', '.join(f'{at - t_sound:.2f} s in for {n * 1000:.0f} ms' for at, n in heard[:5]))
            r['tone'] = tone_ratio(data, (t0 + t1) / 2 - t_rec)
            if r['tone'] < 10:
                premise.append(f'the signal\'s tones were not in what played (tone/noise {r["tone"]:.1f})')
            more = rx.premise()
            if more:
                premise.append(more)
        finally:
            if rx is not None:
                rx.stop()
            snd.stop()
            r['load'][1] = load()
            rec_path.unlink(missing_ok=True)
        return r

    def only_receiver(self, snd, rx, premise, when):
        streams = snd.sink_inputs()
        if len(streams) != 1:
            premise.append(f'{when}: {len(streams)} streams on the sink, not the receiver\'s one')
        elif not rx.owns(streams[0]):
            premise.append(f'{when}: the stream on the sink was not {rx.name}\'s')

    def sent(self, row, group, port):
        """Two seconds of what the sender sends, seen from inside the namespace."""
        import json
        argv = [*self.net.enter(), sys.executable, BENCH / 'rtp_rows.py', 'capture', group, port, 2]
        self.bench.cmd_env = self.bench.env
        self.bench.note_cmd(row, argv)
        seen = json.loads(self.bench.run_checked(argv, 'capturing the sender').strip().splitlines()[-1])
        self.say(f'  the sender: {seen["rtp"]} RTP packets in {seen["seconds"]} s, payload type(s) {seen["types"]}, '
                 f'payloads of {seen["lengths"]} bytes; {seen["rtcp"]} packets on port {port + 1}')
        return seen

    def compare(self, row, senders, players, session):
        b, a = self.bench, self.args
        res = {'players': {label: [] for label, _ in players}, 'load': [load(), None]}
        self.results[row] = res
        helpers = senders(row)
        try:
            time.sleep(1.0)
            for rnd in range(a.rounds):
                order = players if rnd % 2 == 0 else list(reversed(players))
                for label, starter in order:
                    self.say(f'{row}: round {rnd + 1}/{a.rounds}, {label}')
                    r = self.cpu_run(row, label, starter)
                    if r['premise']:
                        for p in r['premise']:
                            self.say(f'  PREMISE FAILED: {p}')
                    else:
                        self.say(f'  {r["cpu_per_min"]:.2f} CPU s/min, peak RSS {r["rss_kb"]} kB '
                                 f'(daemon {r["daemon_per_min"]:.2f} s/min, idle {r["daemon_idle_per_min"]:.2f}; '
                                 f'peak {r["daemon_hwm_kb"]} kB, idle {r["daemon_idle_hwm_kb"]} kB), '
                                 f'sound after {r["wait_s"]:.1f} s, tone/noise {r["tone"]:.0f}')
                    res['players'][label].append(r)
            res['sent'] = self.sent(row, session[0], session[1])
        finally:
            b.stop_all(helpers)
            res['load'][1] = load()

    def guarded(self, row, run):
        """A row that could not be set up fails alone; the other rows still run."""
        try:
            run()
        except RuntimeError as e:
            self.say(f'{row}: FAILED: {e}')
            self.results[row] = {'error': str(e), 'load': [load(), load()]}

    def row_l16(self):
        group, port, name = L16
        xml = f'<session>{name}</session><sap_group>{group}</sap_group><latency_ms>{LATENCY_MS}</latency_ms>'
        self.compare('rtp-l16', self.start_l16_sender, [
            ('streamrx', lambda row, snd: Streamrx(self, row, snd, xml)),
            ('module-rtp-recv', lambda row, snd: RtpRecv(self, row, snd, group, LATENCY_MS))], L16)

    def start_l16_sender(self, row):
        self.network(row)
        return self.pulse_sender(row)

    def row_l24(self):
        group, port, name = L24
        xml = f'<session>{name}</session><sap_group>{group}</sap_group><latency_ms>{LATENCY_MS}</latency_ms>'

        def senders(row):
            self.network(row)
            helpers = self.gst_l24_sender(row)
            self.results[row]['pulse_refusal'] = self.offer_l24(row)
            return helpers
        self.compare('rtp-l24', senders, [('streamrx', lambda row, snd: Streamrx(self, row, snd, xml))], L24)

    def offer_l24(self, row):
        """module-rtp-recv given the L24 announcement, then, as a control, the same
        announcement with L16 in its rtpmap: the streams it made and what its daemon said."""
        self.say(f'{row}: module-rtp-recv offered the L24 announcement, then its L16 control')
        snd = Sound(self.bench, self.network(row), 'rtpl24offer', row)
        out = {}
        try:
            for what, group in (('L24', L24[0]), ('L16 control', CONTROL[0])):
                seen = len(snd.log().splitlines())
                rx = RtpRecv(self, row, snd, group, LATENCY_MS)
                time.sleep(3.0)     # three announcements
                streams = len(snd.sink_inputs())
                rx.stop()
                said = list(dict.fromkeys(l.strip() for l in snd.log().splitlines()[seen:]
                                          if re.search(r'\] (sdp|sap|module-rtp-recv|rtp)\.c:', l)))
                out[what] = {'streams': streams, 'said': said[:3]}
                self.say(f'  {what}: {streams} stream(s); the daemon said: {" / ".join(said[:3]) or "nothing"}')
        finally:
            snd.stop()
        return out

    # ------------------------------------------------------------- latency
    def row_latency(self):
        """One daemon holds the measuring sink of bench/latency.py (input on its
        left channel, output on its right), the sender (module-rtp-send of the
        input) and, for PulseAudio's rows, the receiver."""
        b, a = self.bench, self.args
        row = 'rtp-latency'
        res = {'runs': [], 'load': [load(), None], 'clicks': a.rtp_clicks}
        self.results[row] = res
        net = self.network(row)
        rig = Sound(b, net, 'rtpclicks', row)
        try:
            rig.pactl('load-module', 'module-remap-sink', 'sink_name=unit_out', 'master=kestra_null', 'channels=2',
                      'channel_map=front-left,front-right', 'master_channel_map=front-right,rear-left', 'remix=no')
            rig.pactl('load-module', 'module-remap-source', 'source_name=txin', 'master=kestra_null.monitor',
                      'channels=1', 'channel_map=mono', 'master_channel_map=front-left', 'remix=no')
            track = b.work / 'clicks.wav'
            clicks.make_click_track(track, a.rtp_clicks)
            for who in ('streamrx', 'module-rtp-recv'):
                ladder = [ms for ms in LADDER if who != 'streamrx' or ms >= STREAMRX_MIN_MS]
                passed = []
                for ms in ladder:
                    run = self.click_run(row, rig, track, who, ms, 'step')
                    if run['failed']:
                        break
                    passed.append(run)
                if passed:
                    again = self.click_run(row, rig, track, who, passed[-1]['ms'], 'again')
                    smallest = passed[-1] if not again['failed'] else passed[-2] if len(passed) > 1 else None
                    if smallest:
                        smallest['smallest'] = True
        finally:
            rig.stop()
            res['load'][1] = load()

    def click_run(self, row, rig, track, who, ms, label):
        b, a = self.bench, self.args
        group, port, name = CLICK
        run = {'who': who, 'ms': ms, 'label': label, 'load': [load(), None], 'failed': '', 'latencies': None}
        self.results[row]['runs'].append(run)
        rx = sender = None
        rec_path = b.work / f'rtpclick{len(b.procs)}.raw'
        try:
            if who == 'streamrx':
                rx = Streamrx(self, row, rig, f'<session>{name}</session><sap_group>{group}</sap_group>'
                                              f'<latency_ms>{ms}</latency_ms>', sink='unit_out')
            else:
                rx = RtpRecv(self, row, rig, group, ms, sink='unit_out')
            # The sender after the receiver: its first announcement, at load, finds the receiver listening.
            argv = ['pactl', 'load-module', 'module-rtp-send', 'source=txin', f'destination_ip={group}', f'port={port}',
                    'format=s16be', 'rate=48000', 'channels=2', f'stream_name={name}']
            b.cmd_env = rig.env
            b.note_cmd(row, argv, ('PULSE_SERVER',))
            sender = rig.pactl(*argv[1:]).strip()
            end = time.monotonic() + 10
            while time.monotonic() < end and not any(rx.owns(s) for s in rig.sink_inputs('unit_out')):
                time.sleep(0.1)
            if not any(rx.owns(s) for s in rig.sink_inputs('unit_out')):
                run['failed'] = f'{rx.name} had no stream on its sink 10 s after the sender started'
                return run
            time.sleep(2.5 + ms / 1000)   # streamrx's device runs 2 s before it plays
            rec = self.record(row, rig, rec_path)
            time.sleep(0.5)
            b.cmd_env = rig.env
            b.note_cmd(row, ['paplay', '-d', 'kestra_null', track], ('PULSE_SERVER',))
            play = subprocess.Popen(['paplay', '-d', 'kestra_null', str(track)], env=rig.env)
            check_at = time.monotonic() + clicks.LEAD + clicks.CLICK_EVERY
            if 'sent' not in self.results[row]:
                self.results[row]['sent'] = self.sent(row, group, port)   # steady by now, and shorter than the lead
            time.sleep(max(0.0, check_at - time.monotonic()))
            on_unit = len(rig.sink_inputs('unit_out'))
            play.wait()
            time.sleep(3.0)
            rec.stop()
            alive = rx.alive()
            latencies, failed = clicks.analyze(rec_path.read_bytes(), a.rtp_clicks, on_unit)
            rx.stop()
            failed = failed or rx.premise() or ('' if alive else f'{rx.name} ended during the run')
            run['latencies'], run['failed'] = latencies, failed
        except RuntimeError as e:
            run['failed'] = str(e)
        finally:
            if rx is not None:
                rx.stop()
            if sender:
                rig.pactl('unload-module', sender, check=False)
            run['load'][1] = load()
            rec_path.unlink(missing_ok=True)
            lat = run['latencies']
            self.say(f'{row}: {who} at {ms} ms ({label}): '
                     + (f'FAILED ({run["failed"]})' if run['failed'] else
                        f'{statistics.median(lat):.0f} ms (min {min(lat):.0f}, max {max(lat):.0f})'))
        return run


# ----------------------------------------------------------------- report
def fmt(v, form='.2f'):
    return '—' if v is None else format(v, form)


def loads(pair):
    return f'{pair[0]:.2f} → {pair[1]:.2f}' if pair and pair[1] is not None else '—'


def section(b):
    """The section of BENCHMARKS.md these rows write, as lines."""
    R = b.results.get('rtp', {})
    out = [HEADING, '',
           f'Written by `bench/run` (rows {", ".join(r for r in ROWS if r in R)}) on '
           f'{time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}, {os.cpu_count()} CPU(s), release build '
           f'(`build-bench`); load average (1 min) per row below (CPU figures mean little above about 1). '
           'CPU: user + system time of the process from `/proc/PID/stat` (every thread, at 1/100 s), '
           'over the span, scaled to one minute of audio; peak RSS: `VmHWM`. A run whose premise failed is a '
           'failed run and its row shows no figure.', '',
           '| what | this project | median | the peer | median | ratio | target |', '|---|---|---|---|---|---|---|']

    def runs(row, label):
        return R.get(row, {}).get('players', {}).get(label, [])

    def med(row, label, key, scale=1.0):
        rs = runs(row, label)
        if not rs or any(r['premise'] for r in rs):
            return None
        return statistics.median(r[key] * scale for r in rs)

    def cell(row, label, v, unit):
        rs = runs(row, label)
        if not rs:
            return 'not run'
        return 'FAILED' if any(r['premise'] for r in rs) else f'{fmt(v)} {unit}'

    peer = 'module-rtp-recv (its pulseaudio daemon less the daemon idle)'
    kinds = (('CPU per minute', 'cpu_per_min', 1.0, 'CPU s', 'streamrx (RTP mode)'),
             ('CPU per minute, counting the sound daemon\'s extra for streamrx\'s stream', 'with_server_per_min',
              1.0, 'CPU s', 'streamrx + its daemon less the daemon idle'),
             ('peak RSS', 'rss_kb', 1 / 1024, 'MiB', 'streamrx (RTP mode)'))
    if 'players' in R.get('rtp-l16', {}):
        for what, key, scale, unit, ours in kinds:
            ov, pv = med('rtp-l16', 'streamrx', key, scale), med('rtp-l16', 'module-rtp-recv', key, scale)
            ratio = '—' if ov is None or pv is None or pv <= 0 else f'{ov / pv:.2f}'
            out.append(f'| {what}, RTP L16 48 kHz stereo, latency {LATENCY_MS} ms | {ours} | '
                       f'{cell("rtp-l16", "streamrx", ov, unit)} | {peer} | '
                       f'{cell("rtp-l16", "module-rtp-recv", pv, unit)} | {ratio} | ≤ 1.0 |')
    if 'players' in R.get('rtp-l24', {}):
        for what, key, scale, unit, ours in kinds:
            ov = med('rtp-l24', 'streamrx', key, scale)
            out.append(f'| {what}, RTP L24 48 kHz stereo, latency {LATENCY_MS} ms | {ours} | '
                       f'{cell("rtp-l24", "streamrx", ov, unit)} | module-rtp-recv | not run: it does not take L24 '
                       '(see below) | — | (no peer) |')
    if 'runs' in R.get('rtp-latency', {}):
        lat = R['rtp-latency']['runs']

        def at(who, pick):
            rs = [r for r in lat if r['who'] == who and pick(r)]
            return rs[-1] if rs else None

        def shown(r):
            if r is None:
                return '—'
            if r['failed']:
                return 'FAILED'
            return f'{statistics.median(r["latencies"]):.0f} ms'
        ours = at('streamrx', lambda r: r['ms'] == LATENCY_MS and r['label'] == 'step')
        theirs = at('module-rtp-recv', lambda r: r['ms'] == LATENCY_MS and r['label'] == 'step')
        out.append(f'| click in → click out at latency {LATENCY_MS} ms | streamrx (`latency_ms` {LATENCY_MS}) | '
                   f'{shown(ours)} | module-rtp-recv (`latency_msec={LATENCY_MS}`) | {shown(theirs)} | '
                   f'{ratio_of(ours, theirs)} | ≤ 1.0 |')
        ours = at('streamrx', lambda r: r.get('smallest'))
        theirs = at('module-rtp-recv', lambda r: r.get('smallest'))
        out.append(f'| click in → click out at the smallest setting that played without a gap | streamrx '
                   f'({"`latency_ms` " + str(ours["ms"]) if ours else "no step held"}) | {shown(ours)} | '
                   f'module-rtp-recv ({"`latency_msec=" + str(theirs["ms"]) + "`" if theirs else "no step held"}) | '
                   f'{shown(theirs)} | {ratio_of(ours, theirs)} | ≤ 1.0 |')
    for row in ROWS:
        if 'error' in R.get(row, {}):
            out.append(f'| {row} | — | FAILED | — | — | — | {R[row]["error"]} |')
    out.append('')
    out += how(b, {k: v for k, v in R.items() if 'error' not in v})
    return out


def ratio_of(ours, theirs):
    if not ours or not theirs or ours['failed'] or theirs['failed']:
        return '—'
    return f'{statistics.median(ours["latencies"]) / statistics.median(theirs["latencies"]):.2f}'


def seen(x, frame_bytes):
    """What the capture of the sender saw, in words."""
    if not x:
        return 'not captured'
    lengths = ', '.join(f'{n} bytes ({n // frame_bytes} frames, {n / frame_bytes / RATE * 1000:.1f} ms)'
                        for n in x['lengths'])
    return (f'seen from inside the namespace over {x["seconds"]} s: {x["rtp"] / x["seconds"]:.0f} packets a second, '
            f'payload type {", ".join(map(str, x["types"])) or "none"}, payloads of {lengths or "nothing"}, '
            f'{x["rtcp"]} packets on the RTCP port')


def every_cpu(rs):
    out = []
    for r in rs:
        if 'cpu_per_min' in r:
            text = (f'{r["cpu_per_min"]:.2f} s/min, {r["rss_kb"] / 1024:.1f} MiB (daemon {r["daemon_per_min"]:.2f} s/min '
                    f'against {r["daemon_idle_per_min"]:.2f} idle, peak {r["daemon_hwm_kb"] / 1024:.1f} MiB against '
                    f'{r["daemon_idle_hwm_kb"] / 1024:.1f} idle), sound {r["wait_s"]:.1f} s after the start, '
                    f'tone/noise {r.get("tone", 0):.0f}, load {loads(r["load"])}')
        else:
            text = f'no figure, load {loads(r["load"])}'
        if r['premise']:
            text += ' — FAILED: ' + '; '.join(r['premise'])
        out.append(text)
    return out


def how(b, R):
    a = b.args
    out = []
    common = (f'Each run starts a private PulseAudio daemon with the 48 kHz stereo null sink of '
              '`tests/support/null-sink.sh` (the sink kept clocked by a 10 ms `parec`, its monitor recorded by a '
              'second one) inside a private network namespace (`unshare -n`, lo up with multicast, '
              '`224.0.0.0/4` routed to it). The daemon first runs idle, nothing playing, for '
              f'{a.rtp_base:.0f} s: its baseline. Then the receiver starts: streamrx, playing into that sink through '
              'ALSA\'s pulse plugin, or `module-rtp-recv` loaded into that daemon with `sink=kestra_null`; once the '
              f'recording holds sound and {a.rtp_warm:.1f} s more, CPU is taken over {a.rtp_span:.0f} s. '
              'module-rtp-recv\'s CPU is the daemon\'s over the span less its idle rate of the same run, its peak '
              'RSS the daemon\'s `VmHWM` at the end less its `VmHWM` before the module was loaded; the whole '
              'daemon\'s figures are under every run. streamrx\'s figures are its own process\'s; what its stream '
              'costs the daemon is under every run too ("daemon" against "idle"). Premises, checked in every run: '
              'the sink free and silent before the receiver starts; sound within 15 s; no silence of 20 ms or '
              'more (every sample below ±100) from the first sound to the end of the span; the signal\'s 440 and '
              '1250 Hz tones at least 10× the noise beside them in a second of the span; exactly one stream on '
              'the sink, the receiver\'s, in the middle and at the end of the span; the receiver still running; '
              'for streamrx, its log saying it found the session and played it by its stamps. '
              f'Rounds alternate the order (A, B, B, A, …); figures are medians of {a.rounds} runs.')
    if 'rtp-l16' in R:
        r = R['rtp-l16']
        out += [f'**rtp-l16** (load {loads(r["load"])}): sender: PulseAudio `module-rtp-send` in a daemon of its '
                'own in the same namespace (`format=s16be rate=48000 channels=2`, announced by SAP to its own group; '
                f'{seen(r.get("sent"), 4)}), the signal of the other rows '
                '(20 s of pink noise under 440 and 1250 Hz, looped) played into its null sink with `pacat`. '
                f'Receivers at {LATENCY_MS} ms: streamrx by the session\'s SAP name (`<session>{L16[2]}</session>`, '
                f'`<sap_group>{L16[0]}</sap_group>`, `<latency_ms>{LATENCY_MS}</latency_ms>`), module-rtp-recv '
                f'with `sap_address={L16[0]} latency_msec={LATENCY_MS}`. ' + common, '']
        for label, rs in r['players'].items():
            out.append(f'- {label}: ' + '; '.join(every_cpu(rs)))
        out.append('')
    if 'rtp-l24' in R:
        r = R['rtp-l24']
        refusal = r.get('pulse_refusal')
        out += [f'**rtp-l24** (load {loads(r["load"])}): sender: GStreamer `rtpL24pay` (`S24BE`, PT 96, '
                f'`min-ptime=max-ptime={L24_PTIME_NS}`, AES67\'s packet time of 1 ms; '
                f'{seen(r.get("sent"), 6)}), paced by `udpsink`, the same signal; its SAP '
                f'(LF line ends, `a=rtpmap:96 L24/48000/2`) from `bench/rtp_rows.py announce` every second to '
                f'{L24[0]}, and of an L16 control (below). streamrx by name at {LATENCY_MS} ms as in rtp-l16; the run is the same.', '']
        if refusal:
            def told(x):
                said = ' / '.join(f'`{s}`' for s in x['said']) or 'nothing about it'
                return f'{x["streams"]} stream(s) on its sink, its daemon\'s log: {said}'
            out.append(f'module-rtp-recv, loaded with `sap_address={L24[0]}` for 3 s of those announcements: '
                       f'{told(refusal["L24"])}. The same announcement with `L16/48000/2` in place of '
                       f'`L24/48000/2` (on {CONTROL[0]}, announced only): {told(refusal["L16 control"])}. '
                       'So module-rtp-recv was not measured on L24.')
            out.append('')
        for label, rs in r['players'].items():
            out.append(f'- {label}: ' + '; '.join(every_cpu(rs)))
        out.append('')
    if 'rtp-latency' in R:
        r = R['rtp-latency']
        out += [f'**rtp-latency** (load {loads(r["load"])}): `bench/latency.py`\'s rig and analysis in one '
                'private daemon in the namespace: its click track (300 Hz at 3 %, a 10 ms 2 kHz click at 70 % every '
                '1.5 s) played into the left channel of the null sink; `module-rtp-send` (`source=txin`, a remap '
                'source of that channel; L16 48 kHz stereo; ' + seen(r.get('sent'), 4) + ') sends it, loaded anew after each '
                'receiver so its first announcement finds the receiver listening; the receiver plays into a remap '
                'sink that lands on the right channel; the monitor\'s recording holds input and output on one clock. '
                'streamrx by SAP name with `<latency_ms>`, module-rtp-recv `sink=unit_out` with `latency_msec`, '
                f'in the same daemon as the sender. {r["clicks"]} clicks a run, the figure their median. A step '
                'fails when a click is missing, doubled or not at its level, when the receiver\'s sink has another '
                'stream, when the tone has a gap of 3 ms or more (latency.py\'s underrun), or when streamrx\'s '
                'log shows it did not play by the stamps. Ladder: ' + ', '.join(map(str, LADDER)) + ' ms, '
                f'streamrx from {STREAMRX_MIN_MS} ms up (it refuses less); it stops at the first failed step and '
                'repeats the last one that passed, which must hold again (else the one before it is the smallest). '
                'The figure includes the sender\'s own capture and packet delay, the same for both.', '',
                '- Every run (click in → click out, median and range, then the median less the setting): '
                + '; '.join(
                    f'{x["who"]} {x["ms"]} ms ({x["label"]}): '
                    + (f'FAILED ({x["failed"]})' if x['failed'] else
                       f'{statistics.median(x["latencies"]):.0f} ms ({min(x["latencies"]):.0f}–'
                       f'{max(x["latencies"]):.0f}), {statistics.median(x["latencies"]) - x["ms"]:+.0f} ms')
                    + f', load {loads(x["load"])}' for x in r['runs'])]
        for who in ('streamrx', 'module-rtp-recv'):
            rs = [x for x in r['runs'] if x['who'] == who]
            small = [x for x in rs if x.get('smallest')]
            bad = [x for x in rs if x['failed']]
            if small and not bad:
                why = f'no step failed; {small[0]["ms"]} ms is the end of its ladder'
                if who == 'streamrx' and small[0]['ms'] == STREAMRX_MIN_MS:
                    why = f'no step failed; {STREAMRX_MIN_MS} ms is the least it takes'
            elif small:
                why = f'the step at {bad[0]["ms"]} ms ({bad[0]["label"]}) failed: {bad[0]["failed"]}'
            else:
                why = 'no step held' + (f': {bad[0]["failed"]}' if bad else '')
            out.append(f'- Smallest, {who}: ' + (f'{small[0]["ms"]} ms ({why}).' if small else why + '.'))
        out.append('')
    # One line for what every run repeats with its own folder, port or namespace.
    lines = [re.sub(r'nsenter -t \d+', 'nsenter -t PID', re.sub(r'(rtpsink|rtprec|rtproot|rtpclick)\d+', r'\1N', l))
             for row in ROWS for l in b.commands.get(row, [])]
    if lines:
        out += ['**Command lines** of these rows (`$WORK` is the run\'s temporary folder; `nsenter -t PID -n` enters '
                'the namespace):', '', '```'] + list(dict.fromkeys(lines)) + ['```', '']
    return out


def splice(text, lines):
    """text with this section replaced by lines, or put in before the hand-written causes."""
    new = '\n'.join(lines).rstrip('\n') + '\n\n'
    pattern = re.compile('^' + re.escape(HEADING) + r'\n.*?(?=^## |\Z)', re.S | re.M)
    if pattern.search(text):
        return pattern.sub(lambda _: new, text, count=1)
    if '\n## Causes and experiments' in text:
        return text.replace('\n## Causes and experiments', '\n' + new + '## Causes and experiments', 1)
    return text.rstrip('\n') + '\n\n' + new


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'announce':
        announce(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == 'capture':
        capture(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    else:
        sys.exit(__doc__)
