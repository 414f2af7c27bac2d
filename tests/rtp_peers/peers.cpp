/*
 * Runs the outside programs an RTP test needs and gathers what they leave behind. Process is the
 * base: it forks a tool, sends its output to a log file and reaps it, and the other classes read
 * their children's state from those logs. PeerNet keeps network namespaces alive through sleeping
 * holder processes, and puts relays between a sending and a receiving side. PulseDaemon runs a
 * private sound server with clients of its own. The remaining functions build command lines for
 * GStreamer and ffmpeg, or make test sound with sox and lame. A namespace or daemon must be
 * started before its pid or socket is used.
 */
#include "peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

namespace rtppeers {

namespace {

using Clock = std::chrono::steady_clock;

// Addresses of the link between the two namespaces: the range set aside for
// benchmark networks, as the installation uses, inside these namespaces only.
const char kSendAddr[] = "198.18.7.1";
const char kRelayUpAddr[] = "198.18.7.2";
const char kRelayDownAddr[] = "198.18.8.1";
const char kReceiveAddr[] = "198.18.8.2";

// A file that cannot be opened reads as empty, so a log may be polled before its writer has made
// it.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Tail(const std::string &text, size_t n = 1500)
{
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// Rereads the whole log every 20 ms. Text written before the call counts too, and a process that
// has already ended is not noticed: the wait then lasts its full time.
bool WaitForText(const Process &p, const std::string &text, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (p.Log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Puts a wrapper command before the real one, so that {enter, namespace} and {tool, arg} become a
// single argv.
std::vector<std::string> Joined(std::vector<std::string> prefix, const std::vector<std::string> &argv)
{
    prefix.insert(prefix.end(), argv.begin(), argv.end());
    return prefix;
}

// The marker is echoed only if the whole setup succeeded, so a failed step shows up as a timeout
// in WaitForText. The exec makes sleep take over the shell's pid: the pid that Process holds stays
// in the namespace, and killing it leaves no sleep behind.
std::vector<std::string> Holder(const std::string &setup)
{
    return {"/bin/sh", "-c", setup + " && echo netns-ready && exec sleep 1000000"};
}

} // namespace

// Process::Start uses execve, which does not search PATH, so tools are resolved to a full path
// here. The first executable match wins, and an empty result means the tool was not found.
std::string FindTool(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

// ---- Process -----------------------------------------------------------

Process::~Process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0)
        close(stdin_);
}

// Runs argv[0], which must be a path, with the parent's environment overlaid by env. True means
// only that the fork worked: a failed exec shows later as exit status 127.
bool Process::Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                    const std::string &logPath, bool pipeStdin)
{
    logPath_ = logPath;
    // Everything the child needs is made before fork: the parent has threads.
    std::vector<std::string> envText;
    // Inherited variables that env also names are left out, so that none occurs twice: with HOME
    // in env, the parent's "HOME=..." is skipped and the new one appended below.
    for (char **e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        if (env.count(kv.substr(0, kv.find('='))) == 0)
            envText.push_back(kv);
    }
    for (const auto &kv : env)
        envText.push_back(kv.first + "=" + kv.second);
    // These arrays point into the strings of argv and envText, so neither may change between here
    // and the exec. Both arrays end with the null pointer execve requires.
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : envText)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // O_TRUNC drops the log of an earlier run at the same path. Close-on-exec keeps these
    // descriptors out of other children; the copies dup2 makes below do not carry the flag and so
    // survive the exec.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int in[2] = {-1, -1};
    if (log < 0 || null < 0 || (pipeStdin && pipe2(in, O_CLOEXEC) != 0)) {
        if (log >= 0)
            close(log);
        if (null >= 0)
            close(null);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeStdin ? in[0] : null, STDIN_FILENO);
        // Both streams share one open file and thus one write position, so output and errors
        // follow each other in the log instead of overwriting.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(log);
    close(null);
    // The parent keeps just the write end. Were the read end left open here, a write after the
    // child's death would not fail for want of a reader.
    if (pipeStdin) {
        close(in[0]);
        stdin_ = in[1];
    }
    if (pid < 0)
        return false;
    pid_ = pid;
    return true;
}

// A short write counts as failure, as does a process started without pipeStdin.
bool Process::Write(const std::string &text)
{
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Returns the exit code, or 128 plus the signal number for a killed child (SIGKILL, 9, gives 137).
// The result is -1 both on timeout and when there is no child; pid_ tells them apart, being still
// positive after a timeout.
int Process::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // The child is looked at before the clock, so a timeout of 0 still makes one check, which
        // Running relies on. Once reaped, pid_ is cleared, because the system may give that number
        // to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Process::Stop(int signal, int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    int status = Wait(timeoutMs);
    // Wait has timed out if pid_ is still set. The child is then killed and reaped, but the caller
    // still gets -1, which shows that it did not end by the given signal in time.
    if (status < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return status;
}

// Asking can reap the child: if it has just ended, Wait(0) takes its exit status and clears pid_,
// and a later Wait returns -1. The last test of pid_ must come after that call.
bool Process::Running()
{
    return pid_ > 0 && Wait(0) < 0 && pid_ > 0;
}

std::string Process::Log() const
{
    return ReadAll(logPath_);
}

// ---- namespaces ----------------------------------------------------------

PeerNet::~PeerNet()
{
    // The relays go first, as they run inside the namespace that mid_ holds.
    for (Process *r : relays_) {
        r->Stop(SIGTERM, 2000);
        delete r;
    }
    receive_.Stop(SIGKILL, 2000);
    send_.Stop(SIGKILL, 2000);
    mid_.Stop(SIGKILL, 2000);
}

bool PeerNet::Start(const std::string &dir, std::string *error)
{
    dir_ = dir;
    std::vector<std::string> prefix = srxtest::PrivateNetworkCommand();
    if (prefix.empty()) {
        *error = srxtest::kNoPrivateNetwork;
        return false;
    }
    // One namespace with loopback alone. Multicast needs both the flag on lo and the route, since
    // there is no other interface it could leave by.
    if (!send_.Start(Joined(prefix, Holder("ip link set lo up && ip link set lo multicast on && "
                                           "ip route add 224.0.0.0/4 dev lo")),
                     {}, dir + "/netns-send.log") ||
        !WaitForText(send_, "netns-ready", 5000)) {
        *error = "the namespace did not come up: " + send_.Log();
        return false;
    }
    return true;
}

bool PeerNet::StartRelayed(const std::string &dir, const std::vector<Carried> &carried, const Faults &faults,
                           std::string *error)
{
    dir_ = dir;
    relayed_ = true;
    std::vector<std::string> prefix = srxtest::PrivateNetworkCommand();
    if (prefix.empty()) {
        *error = srxtest::kNoPrivateNetwork;
        return false;
    }
    // The relay's namespace makes both links; each side waits for its end
    // to be moved in, then sends all multicast through it: a sender there
    // has no other way out, whatever interface it would choose.
    if (!mid_.Start(Joined(prefix, Holder("ip link set lo up")), {}, dir + "/netns-relay.log") ||
        !WaitForText(mid_, "netns-ready", 5000)) {
        *error = "the relay's namespace did not come up: " + mid_.Log();
        return false;
    }
    // Each side enters the relay's namespace and unshares a new network from there. Its setup
    // loops until the named link appears, so it cannot report ready before the link command
    // further down has run; that is why only the start is checked here.
    auto side = [&](Process &p, const char *link, const char *addr, const std::string &log) {
        std::string setup = std::string("while ! ip link show ") + link + " >/dev/null 2>&1; do sleep 0.02; done; " +
                            "ip link set lo up && ip addr add " + addr + "/30 dev " + link + " && ip link set " + link +
                            " up && ip route add 224.0.0.0/4 dev " + link;
        return p.Start(Joined(srxtest::EnterNetworkCommand(mid_.pid()), Joined({"/usr/bin/unshare", "-n"}, Holder(setup))),
                       {}, log);
    };
    if (!side(send_, "s0", kSendAddr, dir + "/netns-send.log") ||
        !side(receive_, "r0", kReceiveAddr, dir + "/netns-receive.log")) {
        *error = "cannot start the sides' namespaces";
        return false;
    }
    // "netns <pid>" puts the link into whatever namespace that process is in at the time. The
    // pause gives both sides time to get through unshare first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Process link;
    // Each veth pair is made with its far end already in the side's namespace, under the name (s0
    // or r0) that side is waiting for.
    std::string cmd = "ip link add m-up type veth peer name s0 netns " + std::to_string(send_.pid()) +
                      " && ip link add m-down type veth peer name r0 netns " + std::to_string(receive_.pid()) +
                      " && ip addr add " + kRelayUpAddr + "/30 dev m-up && ip addr add " + kRelayDownAddr +
                      "/30 dev m-down && ip link set m-up up && ip link set m-down up";
    if (!link.Start(Joined(srxtest::EnterNetworkCommand(mid_.pid()), {"/bin/sh", "-c", cmd}), {},
                    dir + "/netns-link.log") ||
        link.Wait(5000) != 0 || !WaitForText(send_, "netns-ready", 5000) || !WaitForText(receive_, "netns-ready", 5000)) {
        *error = "the links between the namespaces did not come up: " + link.Log() + send_.Log() + receive_.Log();
        return false;
    }
    // The relay is a desk tool: on the board build the host's runs it
    // (KESTRA_RELAY), as user-mode emulation does not pass its multicast
    // options on.
    const char *given = getenv("KESTRA_RELAY");
    const std::string relay = given != nullptr && given[0] != '\0' ? given : srxtest::BinDir() + "/installation-relay";
    // One relay runs for each carried group and port. relays_ and faulty_ grow together and share
    // an index, which Stats depends on. The process is stored before it is started, so the
    // destructor frees it on a failed start as well. Seeds count up from faults.seed: with 7 and
    // three streams they are 7, 8 and 9, so no two relays get the same one.
    for (size_t i = 0; i < carried.size(); ++i) {
        const Carried &c = carried[i];
        auto *p = new Process;
        relays_.push_back(p);
        faulty_.push_back(c.faulty);
        std::vector<std::string> argv = {relay,         "--group", c.group + ":" + std::to_string(c.port),
                                         "--from",      kRelayUpAddr, "--to", kRelayDownAddr,
                                         "--seed",      std::to_string(faults.seed + i)};
        if (!p->Start(Joined(srxtest::EnterNetworkCommand(mid_.pid()), argv), {},
                      dir + "/relay-" + std::to_string(i) + ".log", true)) {
            *error = "cannot start " + relay;
            return false;
        }
        // The fault settings go in through stdin ahead of the stats request, and a stream not
        // marked faulty gets the request alone.
        std::ostringstream set;
        if (c.faulty)
            set << "loss " << faults.loss << "\nreorder " << faults.reorder << "\ndelay " << faults.delayMs << "\n";
        // Its first stats line says it has joined and runs.
        set << "stats\n";
        if (!p->Write(set.str()) || !WaitForText(*p, "relay received=", 5000)) {
            *error = "installation-relay for " + c.group + ":" + std::to_string(c.port) + " did not start: " + p->Log();
            return false;
        }
    }
    return true;
}

// The command prefix that runs a program in the sender's namespace; Joined shows the pattern for
// using it.
std::vector<std::string> PeerNet::SendSide() const
{
    return srxtest::EnterNetworkCommand(send_.pid());
}

std::vector<std::string> PeerNet::ReceiveSide() const
{
    return srxtest::EnterNetworkCommand(receiveHolder());
}

// Sums the counters of the faulty relays only. On false the sums may cover just the relays asked
// so far.
bool PeerNet::Stats(long *lost, long *reordered, long *sent)
{
    *lost = *reordered = *sent = 0;
    for (size_t i = 0; i < relays_.size(); ++i) {
        if (!faulty_[i])
            continue;
        Process &r = *relays_[i];
        // The log keeps earlier stats lines, the one from start-up among them. Searching from its
        // present length finds the answer to this request and not an old one.
        const size_t before = r.Log().size();
        if (!r.Write("stats\n"))
            return false;
        std::string line;
        auto end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < end) {
            std::string log = r.Log();
            size_t at = log.find("relay received=", before);
            // The log can be read while the relay is halfway through a line, so the line is taken
            // only once its newline is there. Otherwise a number could be cut short and still
            // parse.
            if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
                line = log.substr(at, log.find('\n', at) - at);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        long received = 0, s = 0, l = 0, d = 0, o = 0;
        // If no answer came, line is empty and sscanf cannot fill its five fields, so a timeout
        // ends here as false.
        if (sscanf(line.c_str(), "relay received=%ld sent=%ld lost=%ld duplicated=%ld reordered=%ld", &received, &s, &l,
                   &d, &o) != 5)
            return false;
        *lost += l;
        *reordered += o;
        *sent += s;
    }
    return true;
}

// ---- sockets inside a namespace --------------------------------------------


std::string WaitForDatagram(pid_t nsPid, const std::string &group, int port, int timeoutMs)
{
    std::string error;
    int fd = srxtest::SocketInNamespace(nsPid, SOCK_DGRAM, &error);
    if (fd < 0)
        return "";
    int one = 1;
    // Lets this socket share the port with a receiver already bound to it, if that one set the
    // option too.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Binding to the group's address, not to any address, keeps out datagrams sent to other groups
    // on the same port.
    inet_pton(AF_INET, group.c_str(), &a.sin_addr);
    ip_mreq join{};
    join.imr_multiaddr = a.sin_addr;
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    std::string got;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) == 1) {
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0)
                got.assign(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
}

namespace {

// One attempt over loopback inside the namespace: connect, send the order, collect the reply. What
// it returns still has its 8-byte header, and may be empty or cut short if the peer closed or time
// ran out.
std::string OrderOnce(pid_t nsPid, int port, const std::string &order, Clock::time_point end)
{
    std::string error;
    int fd = srxtest::SocketInNamespace(nsPid, SOCK_STREAM, &error);
    if (fd < 0)
        return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        send(fd, order.data(), order.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(order.size())) {
        while (Clock::now() < end) {
            if (reply.size() >= 8) {
                uint32_t length = 0;
                // Bytes 4 to 7 hold the body's length, lowest byte first. For 2c 01 00 00 that is
                // 0x2c + 0x01 * 256 = 300, so reading stops at 308 bytes without waiting for the
                // peer to close.
                for (int i = 0; i < 4; ++i)
                    length |= static_cast<uint32_t>(static_cast<unsigned char>(reply[4 + i])) << (8 * i);
                if (reply.size() >= 8 + length)
                    break;
            }
            pollfd p{fd, POLLIN, 0};
            // Polling in steps of 100 ms brings the loop back to its deadline check even when
            // nothing arrives.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

} // namespace

// Sends an order of one type byte, three zero bytes, the body's length and the body, and returns
// the reply without its header.
std::string OrderIn(pid_t nsPid, int port, int type, const std::string &body, int timeoutMs)
{
    std::string order(8, '\0');
    order[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i)
        order[4 + i] = static_cast<char>(static_cast<uint32_t>(body.size()) >> (8 * i));
    order += body;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The port opens only once the player has its session: until then, again.
    while (Clock::now() < end) {
        std::string reply = OrderOnce(nsPid, port, order, end);
        // A reply of just the header counts as no answer, and the order is sent again on a new
        // connection. The same order can therefore arrive more than once before the time is up.
        if (reply.size() > 8)
            return reply.substr(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// ---- PulseAudio --------------------------------------------------------------

PulseDaemon::~PulseDaemon()
{
    Stop();
}

// Starts the daemon under prefix, for instance inside a namespace. Its clients run without the
// prefix: they reach it through a Unix socket with a path, which is not tied to a network
// namespace.
bool PulseDaemon::Start(const std::vector<std::string> &prefix, const std::string &dir,
                        const std::vector<std::string> &scriptLines, std::string *error)
{
    dir_ = dir;
    const std::string pulseaudio = FindTool("pulseaudio");
    if (pulseaudio.empty()) {
        *error = "pulseaudio is not installed";
        return false;
    }
    if (system(("mkdir -p '" + dir + "/home' '" + dir + "/runtime'").c_str()) != 0) {
        *error = "cannot make " + dir;
        return false;
    }
    std::ostringstream script;
    // With -n the daemon loads no default script, so the socket its clients use has to be opened
    // here. It comes before the caller's lines.
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir << "/native\n";
    for (const auto &line : scriptLines)
        script << line << "\n";
    srxtest::WriteFile(dir + "/script.pa", script.str());
    // No shared memory: see tests/support/null-sink.sh.
    std::vector<std::string> argv = {pulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes", "--log-level=info", "--log-target=file:" + dir + "/pulse.log",
                                     "-F", dir + "/script.pa"};
    std::map<std::string, std::string> env = {
        {"HOME", dir + "/home"}, {"XDG_RUNTIME_DIR", dir + "/runtime"}, {"PULSE_RUNTIME_PATH", dir + "/runtime"}};
    if (!daemon_.Start(Joined(prefix, argv), env, dir + "/daemon.log")) {
        *error = "cannot start pulseaudio";
        return false;
    }
    // The daemon is ready once pactl gets an answer. Checking Running in each round reports a
    // daemon that died at once, with the end of its log, instead of using up all the tries.
    for (int i = 0; i < 100; ++i) {
        std::string out;
        if (Run({"pactl", "info"}, 2000, &out) == 0)
            return true;
        if (!daemon_.Running()) {
            *error = "pulseaudio ended at start-up: " + Tail(Log());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "pulseaudio did not answer: " + Tail(Log());
    return false;
}

// The recorder is a client of the daemon and is stopped first. A second call does no harm, as
// Process::Stop returns at once without a child.
void PulseDaemon::Stop()
{
    StopRecording();
    daemon_.Stop(SIGTERM, 3000);
}

// Points the clients at this daemon's own socket, so they do not end up at a sound server already
// running for the user.
std::map<std::string, std::string> PulseDaemon::ClientEnv() const
{
    return {{"PULSE_SERVER", "unix:" + dir_ + "/native"}};
}

// Runs a client to its end and returns its exit status: 127 if the tool is missing, -1 if it did
// not start or ran out of time. argv[0] is a bare name, looked up here.
int PulseDaemon::Run(const std::vector<std::string> &argv, int timeoutMs, std::string *output)
{
    static int serial = 0;
    std::vector<std::string> full = argv;
    full[0] = FindTool(argv[0]);
    if (full[0].empty()) {
        *output = argv[0] + " is not installed";
        return 127;
    }
    Process p;
    // The counter is shared by all daemons and gives each client its own log, so a later call does
    // not truncate an earlier one's output.
    const std::string log = dir_ + "/client-" + std::to_string(++serial) + ".log";
    if (!p.Start(full, ClientEnv(), log))
        return -1;
    int status = p.Wait(timeoutMs);
    // A client that overran is killed before its log is read, so the output no longer grows.
    if (status < 0)
        p.Stop(SIGKILL, 1000);
    *output = p.Log();
    return status;
}

// Returns when paplay has finished, so the call lasts about as long as the sound. Anything that
// takes over 60 seconds counts as failed.
bool PulseDaemon::Play(const std::string &sink, const std::string &wav, std::string *error)
{
    return Run({"paplay", "-d", sink, wav}, 60000, error) == 0;
}

bool PulseDaemon::StartRecording(const std::string &source, const std::string &path, std::string *error)
{
    // Recordings are counted before parec starts, and it is taken as connected when the list has
    // grown by a line. With one recording already running, the wait is for a second line.
    std::string before;
    Run({"pactl", "list", "short", "source-outputs"}, 3000, &before);
    // The file has no header, so a reader must be told its shape: 16-bit little-endian, 48000 Hz,
    // two channels, which is what LoadRaw takes.
    std::vector<std::string> argv = {FindTool("parec"), "-d", source, "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=2", "--latency-msec=20", path};
    if (argv[0].empty() || !recorder_.Start(argv, ClientEnv(), dir_ + "/parec.log")) {
        *error = "cannot start parec";
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        std::string now;
        Run({"pactl", "list", "short", "source-outputs"}, 3000, &now);
        if (std::count(now.begin(), now.end(), '\n') > std::count(before.begin(), before.end(), '\n'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    *error = "parec did not connect: " + recorder_.Log();
    return false;
}

void PulseDaemon::StopRecording()
{
    recorder_.Stop(SIGTERM, 2000);
}

// This is the file given as --log-target, not daemon.log, which catches the process's plain
// output.
std::string PulseDaemon::Log() const
{
    return ReadAll(dir_ + "/pulse.log");
}

// The null sink must be loaded first, because the RTP module's source is that sink's monitor.
// Sound played to rtpsend is then what goes out on the network.
std::vector<std::string> PulseSendScript(const std::string &destination, int port, const std::string &name)
{
    std::string send = "load-module module-rtp-send source=rtpsend.monitor port=" + std::to_string(port) +
                       " format=s16be rate=48000 channels=2 stream_name=" + name;
    if (!destination.empty())
        send += " destination_ip=" + destination;
    return {"load-module module-null-sink sink_name=rtpsend rate=48000 channels=2", send};
}

// No media address is given here: the module learns of streams from the SAP announcements on
// sapGroup and plays them into rtprecv.
std::vector<std::string> PulseRecvScript(const std::string &sapGroup, int latencyMs)
{
    return {"load-module module-null-sink sink_name=rtprecv rate=48000 channels=2",
            "load-module module-rtp-recv sink=rtprecv sap_address=" + sapGroup +
                " latency_msec=" + std::to_string(latencyMs)};
}

// ---- GStreamer and ffmpeg ----------------------------------------------------

std::vector<std::string> GstSendL24(const std::string &wav, const std::string &group, int port, int payloadType,
                                    int ptimeMs)
{
    std::vector<std::string> argv = {FindTool("gst-launch-1.0"), "-q", "filesrc", "location=" + wav, "!", "wavparse",
                                     "!", "audioconvert", "!", "audio/x-raw,format=S24BE,rate=48000,channels=2", "!",
                                     "rtpL24pay", "pt=" + std::to_string(payloadType)};
    // Equal minimum and maximum fix the packet length, in nanoseconds: 5 ms becomes 5000000. The
    // larger mtu makes room for longer packets: 10 ms is 480 frames of 6 bytes, 2880 in all, which
    // would be split at the payloader's default of 1400. With 0 the payloader decides.
    if (ptimeMs > 0) {
        const std::string ns = std::to_string(ptimeMs * 1000000LL);
        argv.insert(argv.end(), {"min-ptime=" + ns, "max-ptime=" + ns, "mtu=9000"});
    }
    argv.insert(argv.end(), {"!", "udpsink", "host=" + group, "port=" + std::to_string(port), "auto-multicast=true"});
    return argv;
}

std::vector<std::string> GstSendMp3(const std::string &mp3, const std::string &group, int port)
{
    return {FindTool("gst-launch-1.0"),
            "-q",
            "filesrc",
            "location=" + mp3,
            "!",
            "mpegaudioparse",
            "!",
            "rtpmpapay",
            "!",
            "udpsink",
            "host=" + group,
            "port=" + std::to_string(port),
            "auto-multicast=true"};
}

std::vector<std::string> GstReceive(const std::string &group, int port, const std::string &encoding, int rate,
                                    int channels, int payloadType, const std::string &wav)
{
    // RTP carries MPEG audio on a 90000 Hz clock whatever its sample rate, so rate and channels
    // are used for the PCM encodings only.
    const bool mpa = encoding == "MPA";
    std::string caps = "caps=application/x-rtp,media=audio,clock-rate=" + std::to_string(mpa ? 90000 : rate) +
                       ",encoding-name=" + encoding + ",payload=" + std::to_string(payloadType);
    if (!mpa)
        caps += ",channels=" + std::to_string(channels);
    // The -e flag sends end-of-stream through the pipeline on an interrupt, and only then does
    // wavenc complete the sizes in its header. Stop this with SIGINT, since SIGKILL would leave
    // the header unfinished.
    std::vector<std::string> argv = {FindTool("gst-launch-1.0"),
                                     "-e",
                                     "-q",
                                     "udpsrc",
                                     "address=" + group,
                                     "port=" + std::to_string(port),
                                     "auto-multicast=true",
                                     caps,
                                     "!",
                                     "rtpjitterbuffer",
                                     "latency=200",
                                     "!"};
    if (mpa)
        argv.insert(argv.end(), {"rtpmpadepay", "!", "mpegaudioparse", "!", "mpg123audiodec", "!"});
    else
        argv.insert(argv.end(), {encoding == "L24" ? "rtpL24depay" : "rtpL16depay", "!"});
    // Without dithering=none every sample taken down to 16 bits gets noise.
    argv.insert(argv.end(), {"audioconvert", "dithering=none", "!", "audio/x-raw,format=S16LE", "!", "wavenc", "!",
                             "filesink", "location=" + wav});
    return argv;
}

std::vector<std::string> FfmpegSend(const std::string &file, const std::string &codec, const std::string &group,
                                    int port, const std::string &sapTitle)
{
    // Without -re ffmpeg would send the file as fast as it can read it, not at playing speed.
    std::vector<std::string> argv = {FindTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                     "-i", file, "-c:a", codec};
    const std::string where = group + ":" + std::to_string(port) + "?ttl=1";
    // With a title, the sap muxer sends the RTP stream and also announces it under that name;
    // without one, the stream goes out unannounced.
    if (sapTitle.empty())
        argv.insert(argv.end(), {"-f", "rtp", "rtp://" + where});
    else
        argv.insert(argv.end(), {"-metadata", "title=" + sapTitle, "-f", "sap", "sap://" + where});
    return argv;
}

// ---- sound -------------------------------------------------------------------

bool MakeNoiseWav(const std::string &path, int rate, int bits, double seconds, std::string *error)
{
    std::ostringstream cmd;
    // The two noise types go to the two channels in turn, so left and right differ. Noise suits
    // cross-correlation, as it matches itself at one offset only, where a steady tone would match
    // again each period. The final norm sets the peak to -6 dB, about half of full scale.
    cmd << "sox -q -n -r " << rate << " -c 2 -b " << bits << " -e signed-integer '" << path << "' synth " << seconds
        << " whitenoise pinknoise sinc -1000 norm -6 2>&1";
    if (system(cmd.str().c_str()) != 0) {
        *error = "sox failed: " + cmd.str();
        return false;
    }
    return true;
}

bool EncodeMp3(const std::string &wav, const std::string &mp3, int kbps, std::string *error)
{
    std::string cmd = "lame --quiet -b " + std::to_string(kbps) + " '" + wav + "' '" + mp3 + "' 2>&1";
    if (system(cmd.c_str()) != 0) {
        *error = "lame failed: " + cmd;
        return false;
    }
    return true;
}

// Gives the MP3 back as PCM, so a player's output can be set against the decoded sound and not
// against the WAV from before the lossy encoding.
bool DecodeMp3(const std::string &mp3, const std::string &wav, std::string *error)
{
    std::string cmd = "lame --quiet --decode '" + mp3 + "' '" + wav + "' 2>&1";
    if (system(cmd.c_str()) != 0) {
        *error = "lame --decode failed: " + cmd;
        return false;
    }
    return true;
}

} // namespace rtppeers
