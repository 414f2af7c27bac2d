// Puts this thread into a network namespace for as long as it lives: the
// sockets made meanwhile belong to that namespace and keep working after.
#ifndef INSTALLATION_IN_NAMESPACE_H
#define INSTALLATION_IN_NAMESPACE_H

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace installation {

class InNamespace {
public:
    explicit InNamespace(const std::string &path)
    {
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0)
            entered_ = true;
        else
            errno_ = errno;
        if (target >= 0)
            close(target);
    }
    ~InNamespace()
    {
        if (entered_)
            setns(home_, CLONE_NEWNET);
        if (home_ >= 0)
            close(home_);
    }
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;
    bool entered() const { return entered_; }
    int error() const { return errno_; }

private:
    int home_ = -1;
    bool entered_ = false;
    int errno_ = 0;
};

} // namespace installation

#endif
