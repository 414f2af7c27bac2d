/*
 * Runs the programs under test as child processes and supplies what they need around them: a
 * throw-away unit root, loopback sockets, a recorder of status messages and a private network
 * namespace. A test writes the configuration into the root, passes the root and the recorder's
 * port to the child through its environment, then follows the child by polling its log file.
 * Programs and namespaces are held by objects whose destructors kill and reap them. Failure is
 * reported through return values such as false, -1 or an empty string, so callers have to check
 * them.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace srxtest {

namespace {

// Taken from the steady clock, so setting the system time during a test neither stretches nor cuts
// a deadline. The value has no meaning of its own; use it for differences.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The path is put between single quotes for the shell, so it must not contain one itself. Missing
// parents are made too, and an existing directory is no error.
void MakeDirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "harness: cannot create %s\n", path.c_str());
}

} // namespace

// The default is relative, so without the variable the tests must run from the directory that
// holds build.
std::string BinDir()
{
    const char *dir = getenv("KESTRA_BIN_DIR");
    return dir != nullptr ? dir : "build/bin";
}

// A file that cannot be opened reads as an empty string, just like an empty file. The polling
// loops below rely on this while a child has not yet made its log or port file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is closed on return, so a child started afterwards finds the content written out.
// Parent directories are not created.
void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The search moves on by one character after a match, so overlapping matches count: "aa" is found
// twice in "aaa".
int CountOf(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++count;
    return count;
}

// Gives the time of day of each matching line in seconds: "01:02:03.500" becomes 3723.5. Lines
// that do not begin with such a stamp are skipped. The fraction is read as a whole number of
// milliseconds, so it needs three digits, and values compare only within one day.
std::vector<double> LogSeconds(const std::string &log, const std::string &text)
{
    std::vector<double> seconds;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        int h = 0, m = 0, s = 0, ms = 0;
        if (line.find(text) != std::string::npos && sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) == 4)
            seconds.push_back(h * 3600.0 + m * 60.0 + s + ms / 1000.0);
    }
    return seconds;
}

UnitRoot::UnitRoot()
{
    char tmpl[] = "/tmp/streamrx-unit.XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so after success tmpl holds the name of the new
    // directory.
    dir_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp/streamrx-unit-fallback";
    MakeDirs(dir_ + "/opt/kestra/conf");
    MakeDirs(dir_ + "/tmp");
    MakeDirs(dir_ + "/sys/class/net/eth0");
    WriteFile(dir_ + "/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    WriteFile(dir_ + "/opt/kestra/conf/network.xml",
              "<?xml version=\"1.0\"?>\n<config><hostname>unit-7</hostname></config>\n");
    WriteFile(dir_ + "/opt/kestra/conf/lang.xml", "<?xml version=\"1.0\"?>\n<config><value>.eng</value></config>\n");
    WriteFile(dir_ + "/opt/kestra/conf/lang_stat.xml",
              "<?xml version=\"1.0\"?>\n<config><eng><streamrx_conn>Connected to server</streamrx_conn>"
              "<streamrx_dis_conn>Disconnected from server</streamrx_dis_conn></eng></config>\n");
}

// Programs using the tree should have ended by now. Declare the root before the Child objects in a
// test, so that it is destroyed after them.
UnitRoot::~UnitRoot()
{
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "harness: cannot remove %s\n", dir_.c_str());
}

// Values are written without XML escaping. extraXml depends on that: it is inserted as markup, as
// the last content of the client element.
void UnitRoot::WriteAudioXml(const ClientConfig &c)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><client>"
      << "<log><level>" << c.logLevel << "</level></log>"
      << "<protocol>" << c.protocol << "</protocol><type>" << c.type << "</type>"
      << "<server_cnt>" << c.servers.size() << "</server_cnt>";
    for (size_t i = 0; i < c.servers.size(); ++i) {
        // The first server's tags have no number and the later ones carry their index: three
        // servers give ip, ip1, ip2 and port, port1, port2, with server_cnt 3.
        std::string n = i == 0 ? "" : std::to_string(i);
        x << "<ip" << n << ">" << c.servers[i].first << "</ip" << n << ">"
          << "<port" << n << ">" << c.servers[i].second << "</port" << n << ">";
    }
    x << "<mcast_ip>" << c.mcastIp << "</mcast_ip><mcast_port>" << c.mcastPort << "</mcast_port>"
      << "<buf_size>" << c.bufSize << "</buf_size><buf_rate>" << c.bufRate << "</buf_rate>"
      << "<buf_rate_ms>" << c.bufRateMs << "</buf_rate_ms>"
      << "<volume><enable>" << c.volumeEnable << "</enable><value>" << c.volume << "</value></volume>"
      << "<ext_port><ext_id>" << c.extId << "</ext_id><gateway>" << c.gateway << "</gateway><monitor>" << c.monitor
      << "</monitor></ext_port>" << c.extraXml
      << "</client></config>\n";
    WriteFile(dir_ + "/opt/kestra/conf/audio.xml", x.str());
}

Child::~Child()
{
    // The guard matters: kill with 0 or -1 would signal the test's own process group or all
    // processes it may signal. The waitpid reaps the child, which would otherwise stay as a
    // zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// True means that the fork worked, not that the program runs; a program that cannot be executed
// shows up as exit status 127 in Wait. argv must not be empty, and its first entry must be a path,
// since execv does not search PATH.
bool Child::Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                  const std::string &logPath)
{
    logPath_ = logPath;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // These are added to the inherited environment and replace variables of the same name.
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        // Standard error alone reaches the log, so WaitForLog cannot see what a program prints to
        // standard output.
        dup2(log, STDERR_FILENO);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which would otherwise run or be written a second time.
        _exit(127);
    }
    pid_ = pid;
    return true;
}

// Returns the exit status, or 128 plus the signal number for a child ended by a signal, so SIGKILL
// (9) gives 137. A child still running at the deadline is killed and gives -1, as does a call with
// no child.
int Child::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    long long end = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the number may be given to another process; forgetting it keeps Signal
            // and the destructor from hitting that one.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Checked after waitpid, so a timeout of 0 still collects a child that has already ended.
        if (NowMs() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        usleep(10000);
    }
}

void Child::Signal(int signal)
{
    if (pid_ > 0)
        kill(pid_, signal);
}

// Counts from the start of the log, so lines written before the call count too. To wait for a
// second connection, for example, ask for 2 occurrences of its message. The end of the child is
// not noticed here; the wait then runs to its timeout.
bool Child::WaitForLog(const std::string &text, int timeoutMs, int occurrences) const
{
    long long end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        if (CountOf(ReadFile(logPath_), text) >= occurrences)
            return true;
        usleep(20000);
    }
    return false;
}

StatusReceiver::StatusReceiver()
{
    // Listening starts before the thread does, so a client may connect at once and waits in the
    // backlog until Run accepts it.
    fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
}

StatusReceiver::~StatusReceiver()
{
    stop_ = true;
    // Run looks at stop_ between connections, at the latest after its 100 ms accept wait or a
    // receive of up to 2 seconds. The socket is closed after the join, so the thread never polls a
    // closed descriptor.
    thread_.join();
    close(fd_);
}

void StatusReceiver::Run()
{
    while (!stop_) {
        int fd = AcceptWithin(fd_, 100);
        if (fd < 0)
            continue;
        // A connection carries one message. If the peer closes early or is too slow, the shorter
        // text is stored as it is. The lock is taken after the receive, so readers are not held up
        // by a slow peer.
        std::string msg = RecvWithin(fd, 6, 2000);
        close(fd);
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(msg);
    }
}

std::vector<int> StatusReceiver::Codes()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> codes;
    // The code is the fifth byte. The unsigned cast keeps byte 0xFF at 255, distinct from the -1
    // that marks a message of the wrong length.
    for (const auto &m : messages_)
        codes.push_back(m.size() == 6 ? static_cast<unsigned char>(m[4]) : -1);
    return codes;
}

// Waits about 3 seconds at most, then returns what has arrived, which may be fewer or more than
// expected.
std::vector<int> StatusReceiver::Codes(size_t expected)
{
    for (int waited = 0; waited < 3000; waited += 10) {
        {
            // This scope must end before the sleep, so that Run can add messages, and before
            // Codes(), which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> guard(lock_);
            if (messages_.size() >= expected)
                break;
        }
        usleep(10000);
    }
    return Codes();
}

std::vector<std::string> StatusReceiver::RawMessages()
{
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

int ListenLoopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so tests running side by side do not collide;
    // getsockname reads back the choice. On failure *port is left unchanged.
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0 || listen(fd, 8) < 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

int AcceptWithin(int listenFd, int timeoutMs)
{
    struct pollfd p = {listenFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return accept(listenFd, nullptr, nullptr);
}

// Gathers n bytes over as many reads as it takes. When the peer closes, an error occurs or time
// runs out, the part received so far is returned, so compare its size with n.
std::string RecvWithin(int fd, size_t n, int timeoutMs)
{
    std::string out;
    long long end = NowMs() + timeoutMs;
    while (out.size() < n) {
        // The timeout covers the whole call: of 2000 ms, a first piece arriving after 1500 leaves
        // 500 for the rest.
        long long left = end - NowMs();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        // Asking for no more than is missing leaves later bytes in the socket for the next call.
        ssize_t got = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

int ConnectLoopback(int port)
{
    // Close-on-exec keeps a program started later from inheriting the connection, which would hold
    // it open after the test closes its own end.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port is released before returning, so nothing reserves it: another process may take it
// later.
int UnusedPort()
{
    int port = 0;
    int fd = ListenLoopback(&port);
    close(fd);
    return port;
}

bool StreamTx::Start(const std::string &wav, const std::vector<std::string> &extra, const std::string &workDir,
                     const std::string &name)
{
    return StartFile("-w", wav, extra, workDir, name);
}

bool StreamTx::StartMp3(const std::string &mp3, const std::vector<std::string> &extra, const std::string &workDir,
                        const std::string &name)
{
    return StartFile("--mp3", mp3, extra, workDir, name);
}

// The sender picks its own port (-p 0) and reports it through the port file, polled here for about
// 3 seconds. Use a different name for each sender in one workDir, as the name forms both the port
// file and the log.
bool StreamTx::StartFile(const char *option, const std::string &file, const std::vector<std::string> &extra,
                         const std::string &workDir, const std::string &name)
{
    std::string portFile = workDir + "/" + name + ".port";
    std::vector<std::string> argv = {BinDir() + "/streamtx", option, file, "-p", "0", "--port-file", portFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.Start(argv, {}, workDir + "/" + name + ".log"))
        return false;
    for (int i = 0; i < 300; ++i) {
        std::string text = ReadFile(portFile);
        if (!text.empty()) {
            port_ = atoi(text.c_str());
            return port_ > 0;
        }
        usleep(10000);
    }
    return false;
}

// Returns the first marker in the order of this list, not of the log; an empty string means that
// none was found.
std::string SanitizerReport(const std::string &log)
{
    for (const char *bad : {"AddressSanitizer", "runtime error", "ThreadSanitizer", "LeakSanitizer"}) {
        if (log.find(bad) != std::string::npos)
            return bad;
    }
    return "";
}

bool Netns::Start(const std::string &logPath)
{
    std::vector<std::string> argv = PrivateNetworkCommand();
    if (argv.empty())
        return false;
    // unshare, the shell and sleep replace one another by exec, so the holder's pid stays that of
    // a process inside the namespace, which lives as long as it does. A new namespace has its
    // loopback down and no routes, hence the set-up. The ready line is printed only when each step
    // before it worked, and to standard error because that is what the log holds.
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "ip link set lo up && ip link set lo multicast on && "
                             "ip route add 224.0.0.0/4 dev lo && echo netns-ready >&2 && exec sleep 1000000"});
    return holder_.Start(argv, {}, logPath) && holder_.WaitForLog("netns-ready", 5000);
}

Netns::~Netns()
{
    if (holder_.pid() > 0) {
        holder_.Signal(SIGKILL);
        holder_.Wait(2000);
    }
}

std::vector<std::string> Netns::Enter() const
{
    return EnterNetworkCommand(holder_.pid());
}

// A socket stays in the namespace it was made in: a child (a fork, as this
// process has threads) enters the namespace, makes it there and hands it
// over.
int SocketInNamespace(pid_t nsPid, int type, std::string *error)
{
    const std::string netPath = "/proc/" + std::to_string(nsPid) + "/ns/net";
    const std::string userPath = "/proc/" + std::to_string(nsPid) + "/ns/user";
    struct stat mine {}, theirs {};
    // Where the namespace belongs to a user namespace of its own (unshare
    // -rn), that one is entered first: this user owns it.
    const bool enterUser = stat("/proc/self/ns/user", &mine) == 0 && stat(userPath.c_str(), &theirs) == 0 &&
                           mine.st_ino != theirs.st_ino;
    // A descriptor number means nothing in another process; over a Unix socket the kernel can
    // install a duplicate in the receiver.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Only system calls here: the parent has threads.
        int fd = -1;
        // Entering a network namespace needs privileges in the user namespace that owns it, and
        // joining that one grants them, so the order cannot be swapped.
        if (enterUser) {
            int u = open(userPath.c_str(), O_RDONLY);
            // The exit status names the failed step for the parent's error text: 2 user namespace,
            // 3 network namespace, 4 socket, 5 sending.
            if (u < 0 || setns(u, CLONE_NEWUSER) != 0)
                _exit(2);
        }
        int n = open(netPath.c_str(), O_RDONLY);
        if (n < 0 || setns(n, CLONE_NEWNET) != 0)
            _exit(3);
        fd = socket(AF_INET, type, 0);
        if (fd < 0)
            _exit(4);
        char byte = 0;
        iovec iov{&byte, 1};
        // CMSG_SPACE includes the padding the buffer needs, while cmsg_len below takes CMSG_LEN,
        // without the trailing padding.
        char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof(int));
        _exit(sendmsg(pair[1], &msg, 0) == 1 ? 0 : 5);
    }
    close(pair[1]);
    int status = 0;
    // Testing pid first keeps a failed fork from calling waitpid with -1, which would reap any
    // child. The message stays queued after the sender has exited, so it can be received
    // afterwards. In the error text, step 0 means that fork or waitpid failed, and -1 that a
    // signal ended the child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "cannot enter the namespace of " + std::to_string(nsPid) + " (step " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        close(pair[0]);
        return -1;
    }
    char byte = 0;
    iovec iov{&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    int fd = -1;
    // The flag makes the received descriptor close-on-exec, so programs started later do not
    // inherit it.
    if (recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) == 1) {
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        if (c != nullptr && c->cmsg_type == SCM_RIGHTS)
            memcpy(&fd, CMSG_DATA(c), sizeof(int));
    }
    close(pair[0]);
    if (fd < 0)
        *error = "no socket came back from the namespace";
    return fd;
}

// Returns -1 on failure and drops the reason; call SocketInNamespace directly to get the text. The
// caller closes the socket.
int Netns::Socket(int type) const
{
    std::string error;
    return SocketInNamespace(holder_.pid(), type, &error);
}

// Writes 16-bit stereo and needs sox in PATH; false when the command fails.
bool MakeSineWav(const std::string &path, int rate, int seconds, int frequency, double amplitude)
{
    std::ostringstream cmd;
    cmd << "sox -q -n -r " << rate << " -c 2 -b 16 -e signed-integer '" << path << "' synth " << seconds << " sine "
        << frequency << " vol " << amplitude;
    return system(cmd.str().c_str()) == 0;
}

std::map<std::string, std::string> StreamrxEnv(const UnitRoot &root, int statusPort)
{
    // The reboot command is set to true, which does nothing and succeeds.
    return {{"UNIT_ROOT", root.dir()},
            {"STREAMRX_STATUS_PORT", std::to_string(statusPort)},
            {"STREAMRX_REBOOT_CMD", "true"},
            {"TERM", "dumb"}};
}

namespace {

enum class Unshare { Root, User, None };

Unshare NetnsKind()
{
    // Finds out by trying, the plain form first. The result is kept for the whole process, so the
    // commands to create and to enter a namespace agree on whether a user namespace is involved.
    static Unshare kind = [] {
        if (system("/usr/bin/unshare -n true >/dev/null 2>&1") == 0)
            return Unshare::Root;
        if (system("/usr/bin/unshare -rn true >/dev/null 2>&1") == 0)
            return Unshare::User;
        return Unshare::None;
    }();
    return kind;
}

} // namespace

const char kNoPrivateNetwork[] =
    "no private network namespace: unshare -n and unshare -rn were both refused (multicast stays inside one)";

// The result is a prefix: the program to run and its arguments are appended. It is empty when both
// forms were refused, which makes Netns::Start return false.
std::vector<std::string> PrivateNetworkCommand()
{
    switch (NetnsKind()) {
    case Unshare::Root:
        return {"/usr/bin/unshare", "-n"};
    case Unshare::User:
        return {"/usr/bin/unshare", "-rn"};
    default:
        return {};
    }
}

std::vector<std::string> EnterNetworkCommand(pid_t pid)
{
    std::vector<std::string> argv = {"/usr/bin/nsenter", "-t", std::to_string(pid)};
    // The user namespace too, keeping this process's credentials: that user
    // is root in there already, and may not set groups.
    if (NetnsKind() == Unshare::User)
        argv.insert(argv.end(), {"-U", "--preserve-credentials"});
    argv.push_back("-n");
    return argv;
}

bool PrivateNetworkRequired()
{
    const char *value = getenv("KESTRA_REQUIRE_NETNS");
    // Only the exact value "1" counts; "yes", "0" and an unset variable all give false.
    return value != nullptr && std::string(value) == "1";
}

} // namespace srxtest
