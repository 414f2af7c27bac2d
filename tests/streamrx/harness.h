// Helpers for tests that run the streamrx program: a temporary unit root
// with its configuration files, child processes with captured stderr, a
// status receiver and small socket helpers.
#ifndef STREAMRX_TEST_HARNESS_H
#define STREAMRX_TEST_HARNESS_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace srxtest {

std::string BinDir();
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
int CountOf(const std::string &text, const std::string &needle);
// Time of day in seconds of each log line that holds text, read from the
// line's own "HH:MM:SS.mmm" stamp: the program's clock, not the test's.
std::vector<double> LogSeconds(const std::string &log, const std::string &text);

// Settings of audio.xml; the defaults describe a small unicast set-up.
struct ClientConfig {
    std::vector<std::pair<std::string, int>> servers;
    std::string type = "unicast";
    std::string protocol = "tcp";
    std::string mcastIp = "239.1.2.3";
    int mcastPort = 5004;
    int bufSize = 1;
    int bufRate = 0;
    int bufRateMs = 0;
    std::string volumeEnable = "yes";
    int volume = 100;
    std::string logLevel = "info";
    int extId = 0;    // order port
    int gateway = 0;
    int monitor = 0;
    // Elements added inside <client> as they stand, e.g. "<rtp>...</rtp>".
    std::string extraXml;
};

// A fresh directory standing for "/" of the unit (UNIT_ROOT).
class UnitRoot {
public:
    UnitRoot();
    ~UnitRoot();
    void WriteAudioXml(const ClientConfig &config);
    std::string Path(const std::string &abs) const { return dir_ + abs; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts argv[0] with env added to this process's environment; stderr
    // goes to logPath.
    bool Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
               const std::string &logPath);
    // Exit status, or -1 when it had not ended within timeoutMs (then killed).
    int Wait(int timeoutMs);
    void Signal(int signal);
    bool WaitForLog(const std::string &text, int timeoutMs, int occurrences = 1) const;
    std::string Log() const { return ReadFile(logPath_); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string logPath_;
};

// The status receiver on 127.0.0.1: records each message's status byte.
class StatusReceiver {
public:
    StatusReceiver();
    ~StatusReceiver();
    int port() const { return port_; }
    std::vector<int> Codes();
    // The codes once `expected` messages have been read, or after 3 s: a
    // player can end before this receiver has read its last message.
    std::vector<int> Codes(size_t expected);
    std::vector<std::string> RawMessages();

private:
    void Run();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> messages_;
    std::thread thread_;
};

// Listening TCP socket on 127.0.0.1 with a free port.
int ListenLoopback(int *port);
// Accepts one connection within timeoutMs, or -1.
int AcceptWithin(int listenFd, int timeoutMs);
// Reads exactly n bytes within timeoutMs; returns what arrived.
std::string RecvWithin(int fd, size_t n, int timeoutMs);
// A port on 127.0.0.1 where nobody listens.
int UnusedPort();
// A connected socket to 127.0.0.1:port (close-on-exec), or -1.
int ConnectLoopback(int port);

// A streamtx server in the background.
class StreamTx {
public:
    bool Start(const std::string &wav, const std::vector<std::string> &extra, const std::string &workDir,
               const std::string &name);
    // Serves an MP3 file instead of a WAV file.
    bool StartMp3(const std::string &mp3, const std::vector<std::string> &extra, const std::string &workDir,
                  const std::string &name);
    int port() const { return port_; }
    Child &child() { return child_; }

private:
    bool StartFile(const char *option, const std::string &file, const std::vector<std::string> &extra,
                   const std::string &workDir, const std::string &name);
    Child child_;
    int port_ = 0;
};

// A private network namespace whose only interface is loopback, with a route
// for multicast, held by a sleeping process; programs enter it by nsenter.
// Start fails where PrivateNetworkCommand is empty (KESTRA_NEED_PRIVATE_NETWORK
// first).
class Netns {
public:
    bool Start(const std::string &logPath);
    ~Netns();
    // The command prefix that runs a program inside.
    std::vector<std::string> Enter() const;
    // A socket of this process made inside the namespace (SOCK_DGRAM or
    // SOCK_STREAM), or -1.
    int Socket(int type) const;

private:
    Child holder_;
};

// The kind of the first sanitizer report in a program's log, or "".
std::string SanitizerReport(const std::string &log);

// Makes a 16-bit stereo sine WAV with sox.
bool MakeSineWav(const std::string &path, int rate, int seconds, int frequency, double amplitude);

// Environment for a streamrx child under root.
std::map<std::string, std::string> StreamrxEnv(const UnitRoot &root, int statusPort);

// The command that runs a program in a private network namespace:
// "unshare -n" where this process may (as root), else "unshare -rn", a user
// namespace of its own around it (open to unprivileged users on most
// systems); empty when neither is allowed.
std::vector<std::string> PrivateNetworkCommand();
// A socket (SOCK_DGRAM, SOCK_STREAM) of this process made inside the network
// namespace of nsPid, its user namespace entered first where it has one of
// its own; -1 with error set.
int SocketInNamespace(pid_t nsPid, int type, std::string *error);
// The command that enters the network namespace of pid, a process started
// through PrivateNetworkCommand.
std::vector<std::string> EnterNetworkCommand(pid_t pid);
// KESTRA_REQUIRE_NETNS=1 (tools/run-tests sets it): a test that needs a
// private network namespace fails without one instead of skipping.
bool PrivateNetworkRequired();
extern const char kNoPrivateNetwork[];

} // namespace srxtest

// In a GoogleTest test or SetUp: skips, or fails where it is required,
// when no private network namespace can be made.
#define KESTRA_NEED_PRIVATE_NETWORK()                                                                                  \
    do {                                                                                                               \
        if (srxtest::PrivateNetworkCommand().empty()) {                                                                \
            if (srxtest::PrivateNetworkRequired())                                                                     \
                FAIL() << srxtest::kNoPrivateNetwork << " (KESTRA_REQUIRE_NETNS=1)";                                   \
            GTEST_SKIP() << srxtest::kNoPrivateNetwork;                                                                \
        }                                                                                                              \
    } while (0)

#endif
