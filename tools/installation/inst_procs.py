"""Processes of an installation run: every one is started with a death
signal tied to this program, so that nothing outlives it even when it is
killed outright, and is stopped by its own pid only."""
import ctypes
import os
import signal
import subprocess
import time

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Proc:
    """One child process; stdout and stderr go to a log file unless piped."""

    def __init__(self, name, argv, log, env=None, stdin=None, stdout=None):
        self.name = name
        self.argv = [str(a) for a in argv]
        self.log = log
        self.started = time.monotonic()
        self._logf = open(log, 'ab')
        self.popen = subprocess.Popen(self.argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                      stdout=stdout if stdout is not None else self._logf, stderr=self._logf,
                                      preexec_fn=_die_with_parent, close_fds=True)
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def realtime(self, priority):
        """Round-robin real-time scheduling for a single-threaded process, so
        that dozens of busy players cannot starve it; None, or why not."""
        try:
            os.sched_setscheduler(self.pid, os.SCHED_RR, os.sched_param(priority))
            return None
        except OSError as e:
            return e.strerror

    def returncode(self):
        return self.popen.poll()

    def send(self, sig):
        if self.alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass

    def state(self):
        """The kernel's one-letter state (R, S, T, Z ...), or '' when gone."""
        try:
            with open(f'/proc/{self.pid}/stat') as f:
                return f.read().rsplit(')', 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return ''

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=3.0, sig=signal.SIGTERM):
        """Ends the process (SIGCONT first, for one that was stopped); its
        exit status, or None when it had to be killed."""
        if self.alive():
            self.send(signal.SIGCONT)
            self.send(sig)
            if self.wait(timeout) is None:
                self.send(signal.SIGKILL)
                self.popen.wait()
                self._logf.close()
                return None
        self._logf.close()
        return self.popen.returncode

    def tail(self, lines=8):
        try:
            with open(self.log, 'rb') as f:
                text = f.read()[-4000:].decode(errors='replace')
            return '\n'.join(text.splitlines()[-lines:])
        except FileNotFoundError:
            return ''


def cpu_seconds(pid):
    """CPU time of every live thread of pid (scheduler accounting), or None."""
    total = 0
    try:
        for task in os.listdir(f'/proc/{pid}/task'):
            try:
                with open(f'/proc/{pid}/task/{task}/schedstat') as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
    except (FileNotFoundError, ProcessLookupError):
        return None
    return total / 1e9


def memory_kb(pid):
    """(VmRSS, VmHWM) in kB, or None when the process is gone."""
    rss = hwm = None
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    rss = int(line.split()[1])
                elif line.startswith('VmHWM:'):
                    hwm = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return (rss, hwm) if rss is not None else None
