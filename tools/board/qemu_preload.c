/* Preloaded into board programs only when they run under qemu-user (the
 * launcher board-run passes it), never on the unit.
 *
 * Qt's child-process launcher asks waitid(P_PIDFD) whether the kernel can
 * give a pidfd at clone time. Under qemu-user that probe reaches the host
 * kernel and passes, but the emulator then refuses the clone flag, so no
 * child ever starts (the setup screen's route, the network restart). Telling
 * the probe "not supported" makes Qt use its plain fork path, as on a kernel
 * older than 5.4. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

typedef long (*syscall_fn)(long, ...);

/* The launcher sets LD_PRELOAD for this program only: its children are
 * either host programs, which cannot load an ARM library, or board
 * programs, which the launcher preloads again. */
__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}

long syscall(long number, ...)
{
    static syscall_fn next;
    va_list ap;
    long a[6];
    va_start(ap, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    if (next == NULL)
        next = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
