// The built programs: radiopage.cgi as the web server runs it, and the
// radio-player stand-in taking its commands through a real shared block.
#include "directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using rptest::Block;
using rptest::directory;
using rptest::expectedForm;
using rptest::kClosing;

namespace {

// These tests start the built programs as child processes with a hand-made environment and check
// their output, error text and exit status. A Block in real shared memory supplies the key, which
// the child receives in RADIOPAGE_SHM_KEY, so test and program work on the same flag and text.
// Child collects the output: read can return at a marker while the program still runs, or at its
// end, after which exitCode takes the status. The programs come from KESTRA_BIN_DIR, or from
// build/bin when that is unset.
std::string binDir()
{
    const char *d = std::getenv("KESTRA_BIN_DIR");
    return d ? d : "build/bin";
}

// Owns the process, the read end of its output pipe and its error file. The destructor kills a
// process not yet collected, so a failed assertion leaves none behind.
class Child {
public:
    // Runs program with exactly the given environment; stdout is piped back,
    // stderr goes to a file read by errors().
    Child(const std::string &program, std::vector<std::string> args, const std::vector<std::string> &env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        char errName[] = "/tmp/radiopage-stderr.XXXXXX";
        errFd_ = mkstemp(errName);
        // The name can go at once: the file lives on for as long as a descriptor to it is open.
        unlink(errName);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(errFd_, 2);
            close(fds[0]);
            std::vector<char *> argv{const_cast<char *>(program.c_str())}, envp;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            // execve finds the end of both lists by a null pointer.
            argv.push_back(nullptr);
            for (auto &e : env)
                envp.push_back(const_cast<char *>(e.c_str()));
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            // Reached only when execve fails, so exitCode gives 127 for a program that could not
            // be started. _exit keeps the copied test process from flushing its buffers or running
            // exit handlers.
            _exit(127);
        }
        // With this write end left open, read would never see the end of the output, even after
        // the child is gone.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        // exitCode sets pid_ to -1 after collecting the child; kill with -1 would signal every
        // process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(errFd_);
    }

    // Reads until the output holds `until` (or the end when empty), for at most `limit`.
    std::string read(const std::string &until, std::chrono::milliseconds limit)
    {
        // One deadline for the whole call, so output arriving in small pieces cannot stretch the
        // limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (until.empty() || got_.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // Zero means that the child has closed its output, the normal way out when `until` is
            // empty.
            if (n <= 0)
                break;
            got_.append(buf, static_cast<std::size_t>(n));
        }
        // Holds everything since the start, not just what this call added; a later read returns
        // the earlier text again.
        return got_;
    }
    bool running() { return waitpid(pid_, &status_, WNOHANG) == 0; }
    int exitCode()
    {
        // Waits without a limit, so tests first read to the end of the output. A second call skips
        // the wait and answers from the stored status.
        if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_)
            pid_ = -1;
        // A child ended by a signal has no exit code and gives -1.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string errors()
    {
        std::string text;
        char buf[1024];
        // The child writes through the same file offset. pread takes its own position and leaves
        // that offset alone, so the text is read from its start.
        for (ssize_t n; (n = pread(errFd_, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, errFd_ = -1, status_ = 0;
    std::string got_;
};

std::vector<std::string> cgiEnv(int key, const char *query)
{
    std::vector<std::string> env{"RADIOPAGE_SHM_KEY=" + std::to_string(key), "GATEWAY_INTERFACE=CGI/1.1"};
    // A null query leaves QUERY_STRING out altogether, which differs from setting it to nothing.
    if (query)
        env.push_back(std::string("QUERY_STRING=") + query);
    return env;
}

const std::string kCgi = binDir() + "/radiopage.cgi";

}  // namespace

TEST(PickerProgram, PlainRequestPrintsTheDirectoryPage)
{
    Block block(true);
    Child cgi(kCgi, {}, cgiEnv(block.key(), nullptr));
    EXPECT_EQ(expectedForm(0, 0) + kClosing, cgi.read("", std::chrono::seconds(5)));
    EXPECT_EQ(0, cgi.exitCode());
    EXPECT_EQ("", cgi.errors());
}

TEST(PickerProgram, ClosingLinesFollowOnlyWhenThePlayerClearsTheFlag)
{
    Block block(true);
    Child cgi(kCgi, {}, cgiEnv(block.key(), "cat_index=3&url_index=40&control=Play"));

    const std::string form = expectedForm(3, 40);
    ASSERT_EQ(form, cgi.read("</form>\n", std::chrono::seconds(5)));
    // The form is flushed just before the command is written.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The form arrives before the command is written, so its text alone does not mean that the
    // flag is already up.
    while (__atomic_load_n(&block.get()->flag, __ATOMIC_SEQ_CST) != 1 && std::chrono::steady_clock::now() < end)
        usleep(10000);
    ASSERT_EQ(1, __atomic_load_n(&block.get()->flag, __ATOMIC_SEQ_CST));
    EXPECT_EQ(directory().stations[40].url, block.get()->text);

    // Nothing more while the command waits.
    EXPECT_EQ(form, cgi.read("</center>", std::chrono::milliseconds(1500)));
    // Silence alone would also fit a program that had ended without its closing lines.
    EXPECT_TRUE(cgi.running());

    // Here the test itself plays the player; clearing the flag lets the program finish.
    __atomic_store_n(&block.get()->flag, 0, __ATOMIC_SEQ_CST);
    EXPECT_EQ(form + kClosing, cgi.read("", std::chrono::seconds(5)));
    EXPECT_EQ(0, cgi.exitCode());
}

TEST(PickerProgram, StandInPrintsEveryCommandAndClearsTheFlag)
{
    Block block(true);
    const std::vector<std::string> simEnv{"RADIOPAGE_SHM_KEY=" + std::to_string(block.key())};
    Child sim(binDir() + "/radioplayer-sim", {"--count", "2", "--poll-ms", "20"}, simEnv);

    const long station = directory().categories[17].first + 2;
    const std::string play = "cat_index=17&url_index=" + std::to_string(station) + "&control=Play";
    // Each request runs to its end before the next starts, as the block has room for one command
    // only.
    for (const std::string &query : {play, std::string("cat_index=17&control=STOP")}) {
        Child cgi(kCgi, {}, cgiEnv(block.key(), query.c_str()));
        EXPECT_NE(std::string::npos, cgi.read("", std::chrono::seconds(5)).find(kClosing)) << query;
        EXPECT_EQ(0, cgi.exitCode());
    }
    EXPECT_EQ(directory().stations[static_cast<std::size_t>(station)].url + "\nstop\n",
              sim.read("stop\n", std::chrono::seconds(5)));
    EXPECT_EQ(0, sim.exitCode());
    EXPECT_EQ(0, block.get()->flag);
}

TEST(PickerProgram, BlockThatCannotBeHadStillGivesAWholePage)
{
    // A segment under the key that is too small: getting 264 bytes fails.
    int key = 0, id = -1;
    // IPC_EXCL refuses a key already in use, and the next attempt tries the one after it. For
    // process 0x1234 the first key is 0x52400000 + 0x12340 = 0x52412340.
    for (int attempt = 0; attempt < 64 && id < 0; ++attempt) {
        key = 0x52400000 + ((getpid() & 0xffff) << 4) + attempt;
        id = shmget(key, 16, IPC_CREAT | IPC_EXCL | 0600);
    }
    ASSERT_GE(id, 0) << std::strerror(errno);

    Child cgi(kCgi, {}, cgiEnv(key, "cat_index=2&url_index=60&control=Play"));
    const std::string page = cgi.read("", std::chrono::seconds(5));
    const int code = cgi.exitCode();
    // A segment outlives its process, so it is removed before any check, but only after the
    // program that needs it has ended.
    shmctl(id, IPC_RMID, nullptr);

    EXPECT_EQ(expectedForm(2, 60) + "<p>The radio player cannot be reached.</p>\n" + kClosing, page);
    EXPECT_EQ(0, code);
    // The reason goes to standard error alone; the page carries just the note and the exit status
    // stays 0.
    EXPECT_EQ("msg_shmid shmget(): Invalid argument\n", cgi.errors());
}
