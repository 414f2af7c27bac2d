"""The installation's private network. Every network namespace belongs to a
holder process (started with a death signal tied to this program), so the
namespaces, and every interface in them, vanish when their holders end,
whatever ends this program. Nothing is named in the host's namespace.

    sender ns                relay ns                      bridge ns         unit ns (one each)
    eth0 198.19.0.1/30 --- up0 198.19.0.2/30
                             eth0 198.18.0.1/16 --- relay  [br0]  uN --- eth0 198.18.x.y/16

The relay namespace routes the units' unicast TCP to the sender's servers;
multicast crosses it only through the relay program (installation-relay),
where the datagram faults happen. Addresses come from 198.18.0.0/15, the
range set aside for benchmark networks, and exist only inside these
namespaces."""
import subprocess

from inst_procs import Proc

SENDER_ADDR = '198.19.0.1'
RELAY_UP_ADDR = '198.19.0.2'
RELAY_DOWN_ADDR = '198.18.0.1'
GROUP = '239.77.0.1'
GROUP_PORT = 5004


def unit_addr(i):
    return f'198.18.{1 + i // 250}.{1 + i % 250}'


def unit_mac(i):
    return f'02:77:00:00:{i // 256:02x}:{i % 256:02x}'


class NetError(RuntimeError):
    pass


def run(argv, what, stdin_text=None):
    r = subprocess.run(argv, input=stdin_text, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise NetError(f'{what} failed (exit {r.returncode}): {r.stdout.strip()[-1500:]}')
    return r.stdout


class Namespace:
    """A network namespace held by a sleeping process."""

    def __init__(self, name, logdir):
        self.name = name
        self.holder = Proc(f'netns-{name}', ['unshare', '-n', 'sh', '-c',
                                              'ip link set lo up && echo ready && exec sleep 2147483647'],
                           f'{logdir}/netns-{name}.log', stdout=subprocess.PIPE)
        line = self.holder.popen.stdout.readline()
        if line.strip() != b'ready':
            raise NetError(f'network namespace {name} did not come up: {self.holder.tail()}')
        self.pid = self.holder.pid
        self.path = f'/proc/{self.pid}/ns/net'

    def enter(self):
        """Prefix that runs a program inside this namespace."""
        return ['nsenter', f'--net={self.path}', '--']

    def ip_batch(self, commands, what):
        run(self.enter() + ['ip', '-batch', '-'], f'{what} in {self.name}', '\n'.join(commands) + '\n')

    def close(self):
        self.holder.stop(timeout=2.0, sig=9)

    def alive(self):
        return self.holder.alive()


class Network:
    def __init__(self, units, logdir, say):
        self.say = say
        self.logdir = logdir
        self.spaces = []
        self.bridge = self._space('bridge')
        self.relay = self._space('relay')
        self.sender = self._space('sender')
        say(f'network: {units} unit namespaces')
        self.units = [self._space(f'unit{i:02d}') for i in range(units)]
        self._links(units)
        self._addresses(units)

    def _space(self, name):
        ns = Namespace(name, self.logdir)
        self.spaces.append(ns)
        return ns

    def _links(self, units):
        # veth pairs made from the host straight into their namespaces.
        cmds = [f'link add up0 netns {self.relay.pid} type veth peer name eth0 netns {self.sender.pid}',
                f'link add relay netns {self.bridge.pid} type veth peer name eth0 netns {self.relay.pid}']
        cmds += [f'link add u{i} netns {self.bridge.pid} type veth peer name eth0 netns {ns.pid}'
                 for i, ns in enumerate(self.units)]
        run(['ip', '-batch', '-'], 'making the veth pairs', '\n'.join(cmds) + '\n')
        br = ['link add br0 type bridge mcast_snooping 0', 'link set br0 up', 'link set relay master br0',
              'link set relay up']
        for i in range(units):
            br += [f'link set u{i} master br0', f'link set u{i} up']
        self.bridge.ip_batch(br, 'the bridge')

    def _addresses(self, units):
        self.sender.ip_batch([f'addr add {SENDER_ADDR}/30 dev eth0', 'link set eth0 up',
                              f'route add default via {RELAY_UP_ADDR}', 'route add 224.0.0.0/4 dev eth0'],
                             'the sender link')
        self.relay.ip_batch([f'addr add {RELAY_UP_ADDR}/30 dev up0', 'link set up0 up',
                             f'addr add {RELAY_DOWN_ADDR}/16 dev eth0', 'link set eth0 up'], 'the relay links')
        run(self.relay.enter() + ['sh', '-c', 'echo 1 > /proc/sys/net/ipv4/ip_forward'], 'routing in the relay')
        for i, ns in enumerate(self.units):
            ns.ip_batch([f'link set eth0 address {unit_mac(i)}', f'addr add {unit_addr(i)}/16 dev eth0',
                         'link set eth0 up', f'route add default via {RELAY_DOWN_ADDR}'], f'unit {i}')

    def set_unit_link(self, i, up):
        """The unit's cable: its port on the bridge goes down or up."""
        self.bridge.ip_batch([f'link set u{i} {"up" if up else "down"}'], f'link of unit {i}')

    def unit_link_state(self, i):
        """The unit's own view of its link: 'up' with a carrier, else 'down'."""
        out = run(self.units[i].enter() + ['ip', '-o', 'link', 'show', 'eth0'], f'link state of unit {i}')
        return 'down' if 'NO-CARRIER' in out or 'state DOWN' in out else 'up'

    def close(self):
        for ns in reversed(self.spaces):
            ns.close()

    def leftovers(self):
        """Holders still alive after close (should be none)."""
        return [ns.name for ns in self.spaces if ns.alive()]
