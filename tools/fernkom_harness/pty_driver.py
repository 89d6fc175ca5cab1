"""The program on a pseudo-terminal: the terminal the harness holds the master of, the process
spawned on it, and what /proc says about that process.

A Terminal is read by `pump` (everything there is, or at most a given number of bytes) or
`pump_paced` (at a fixed rate, the budget of a Pacer) and written by `type` (waits until the
terminal has taken the bytes) or `queue` + `push` (never waits: for a paste the program may
not read). It answers the program's cursor-position query once, as a terminal would. A
Program is spawned with posix_spawn in a session of its own, optionally with the terminal as
its controlling terminal (so that closing the master hangs it up).
"""

import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time
import tty

from . import texts


def mono():
    return time.monotonic()


class Terminal:
    """A pseudo-terminal of rows x cols. `output` keeps the first `keep` bytes read (prompts),
    `tail` the last `keep_tail` (the end of a session); `total` counts every byte read."""

    def __init__(self, rows=25, cols=80, raw=False, answer_query=True, keep=1 << 16,
                 keep_tail=1 << 16):
        self.master, self.slave = pty.openpty()
        self.slave_name = os.ttyname(self.slave)
        self.resize(rows, cols)
        if raw:
            tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.initial_settings = termios.tcgetattr(self.master)
        self.answer_query = answer_query
        self.queries = 0
        self.keep = keep
        self.keep_tail = keep_tail
        self.output = bytearray()
        self.tail = bytearray()
        self.total = 0
        self.ended = False  # every holder of the slave side has closed it
        self.ended_at = None
        self.pending = bytearray()  # queued keys not yet taken by the terminal
        self._buffer = bytearray(1 << 17)
        self._view = memoryview(self._buffer)
        self._query_window = b""

    def resize(self, rows, cols):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def settings(self):
        """The terminal's settings (on Linux the master reports the slave's)."""
        return termios.tcgetattr(self.master)

    def is_raw(self):
        return self.settings()[3] & (termios.ECHO | termios.ICANON) == 0

    def close_slave(self):
        """The harness's own copy of the slave; once the program's copies close too, reading
        the master reports the end."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def pump(self, timeout=0.0, limit=None):
        """Reads what is there, waiting up to timeout for the first byte; at most limit bytes.
        Returns the number of bytes read."""
        if self.master is None or self.ended:
            if timeout:
                time.sleep(timeout)
            return 0
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return 0
        got = 0
        while limit is None or got < limit:
            want = len(self._buffer) if limit is None else min(len(self._buffer), limit - got)
            try:
                n = os.readv(self.master, [self._view[:want]])
            except BlockingIOError:
                break
            except OSError:  # EIO: the slave side is closed everywhere
                n = 0
            if n == 0:
                self.ended = True
                self.ended_at = mono()
                break
            self._take(self._view[:n])
            got += n
        return got

    def _take(self, data):
        self.total += len(data)
        if len(self.output) < self.keep:
            self.output += data[:self.keep - len(self.output)]
        self.tail += data
        if len(self.tail) > self.keep_tail:
            del self.tail[:len(self.tail) - self.keep_tail]
        if self.answer_query:
            # The query may straddle two reads.
            window = self._query_window + bytes(data)
            if texts.CURSOR_QUERY in window:
                os.write(self.master, texts.CURSOR_ANSWER)
                self.queries += 1
                self.answer_query = False
            self._query_window = window[-(len(texts.CURSOR_QUERY) - 1):]

    def wait_for(self, pattern, timeout, since=0):
        """Whether pattern shows in the kept output (from offset since) within timeout."""
        deadline = mono() + timeout
        while True:
            if self.output.find(pattern, since) >= 0:
                return True
            if self.ended or mono() > deadline:
                return False
            self.pump(0.005)

    def wait_raw(self, timeout):
        """Whether the program switched the terminal to raw mode within timeout: keys typed
        before would be echoed and translated by the terminal itself."""
        deadline = mono() + timeout
        while mono() < deadline:
            if self.is_raw():
                return True
            self.pump(0.005)
        return False

    def wait_quiet(self, quiet, timeout):
        """Reads until nothing has come for `quiet` seconds; False if that takes longer than
        timeout."""
        deadline = mono() + timeout
        last = mono()
        while mono() < deadline:
            if self.pump(0.002):
                last = mono()
            elif mono() - last >= quiet:
                return True
        return False

    def pump_paced(self, pacer):
        """Reads what the pacer allows now, without waiting."""
        n = pacer.allowed()
        if n > 0:
            pacer.took(self.pump(0, limit=n))

    def queue(self, data):
        self.pending += data

    def push(self):
        """Writes as much of the queued keys as the terminal takes now. Returns the number of
        bytes written."""
        written = 0
        while self.pending and self.master is not None:
            try:
                n = os.write(self.master, self.pending[:1 << 16])
            except BlockingIOError:
                break
            del self.pending[:n]
            written += n
        return written

    def type(self, data, timeout=10.0):
        """Writes data, reading the output meanwhile; whether all of it was taken in time."""
        self.queue(data)
        deadline = mono() + timeout
        while self.pending and mono() < deadline:
            self.push()
            if self.pending:
                _, writable, _ = select.select([], [self.master], [], 0.005)
            self.pump(0)
        return not self.pending

    def hang_up(self):
        """The terminal goes away: the program's controlling terminal is hung up."""
        os.close(self.master)
        self.master = None

    def close(self):
        self.close_slave()
        if self.master is not None:
            os.close(self.master)
            self.master = None


class Pacer:
    """A reader's budget at a fixed rate in bytes per second: `allowed` is what may be read
    now. Time in which nothing was there to read earns no credit beyond `burst` seconds, as a
    slow line delivers no faster after a pause."""

    def __init__(self, rate, burst=0.02):
        self.rate = rate
        self.cap = max(1, int(rate * burst))
        self.credit = 0.0
        self.at = mono()

    def allowed(self):
        now = mono()
        self.credit = min(self.cap, self.credit + (now - self.at) * self.rate)
        self.at = now
        return int(self.credit)

    def took(self, n):
        self.credit -= n


def environment(changes=None):
    """The environment of a spawned program: this one's, with the terminal type xterm and the
    C.UTF-8 locale (the program's glyphs then go out as UTF-8), unless changes name others."""
    env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
    env.update(changes or {})
    return env


class Program:
    """A process spawned on a terminal: standard input is the terminal, standard output and
    error the terminal too unless other descriptors are given. `controlling` makes the
    terminal its controlling terminal; env holds changes to its environment."""

    def __init__(self, argv, terminal=None, stdin=None, stdout=None, stderr=None,
                 controlling=False, env=None):
        actions = []
        if controlling:
            # Opened by the new session's leader, the terminal becomes its controlling one.
            actions.append((os.POSIX_SPAWN_OPEN, 0, terminal.slave_name, os.O_RDWR, 0))
        else:
            actions.append((os.POSIX_SPAWN_DUP2, stdin if stdin is not None else terminal.slave,
                            0))
        for fd, target in ((stdout, 1), (stderr, 2)):
            if fd is not None:
                actions.append((os.POSIX_SPAWN_DUP2, fd, target))
            elif controlling:
                actions.append((os.POSIX_SPAWN_DUP2, 0, target))
            else:
                actions.append((os.POSIX_SPAWN_DUP2, terminal.slave, target))
        self.argv = argv
        self.spawned = mono()
        self.pid = os.posix_spawnp(argv[0], argv, environment(env), file_actions=actions,
                                   setsid=True)
        try:
            self.pidfd = os.pidfd_open(self.pid)
        except (AttributeError, OSError):
            self.pidfd = None
        self.status = None
        self.ended_at = None

    def alive(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                self.ended_at = mono()
        return self.status is None

    def wait(self, timeout, terminal=None):
        """Whether the process ended within timeout; reads the terminal meanwhile if given, so
        that a program writing to it is not held up."""
        deadline = mono() + timeout
        while self.alive():
            left = deadline - mono()
            if left <= 0:
                return False
            reading = terminal is not None and terminal.master is not None and not terminal.ended
            if self.pidfd is None:
                if reading:
                    terminal.pump(min(left, 0.001))
                else:
                    time.sleep(min(left, 0.001))
                continue
            # The process descriptor becomes readable the moment the process ends.
            watched = [self.pidfd] + ([terminal.master] if reading else [])
            ready, _, _ = select.select(watched, [], [], min(left, 0.05))
            if reading and terminal.master in ready:
                terminal.pump(0)
        return True

    def exit_code(self):
        """The exit code, or None while it runs or when a signal ended it."""
        if self.alive() or not os.WIFEXITED(self.status):
            return None
        return os.WEXITSTATUS(self.status)

    def signal(self, sig):
        if self.alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass

    def stop(self, terminal=None, grace=3.0):
        """Ends the process if it still runs (SIGTERM, then SIGKILL), by its own id; always
        reaps it."""
        if self.alive():
            self.signal(signal.SIGTERM)
            if not self.wait(grace, terminal):
                self.signal(signal.SIGKILL)
                self.wait(grace, terminal)
        self.close()

    def close(self):
        if self.pidfd is not None and not self.alive():
            os.close(self.pidfd)
            self.pidfd = None


def cpu_ticks(pid):
    """utime + stime of /proc/<pid>/stat, in clock ticks (os.sysconf("SC_CLK_TCK") a second)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def run_time_ns(pid):
    """The scheduler's run time of /proc/<pid>/schedstat, in nanoseconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def status_field(pid, name):
    """A numeric field of /proc/<pid>/status (VmHWM in KiB, voluntary_ctxt_switches, ...)."""
    with open("/proc/%d/status" % pid, "rb") as f:
        for line in f:
            if line.startswith(name.encode() + b":"):
                return int(line.split()[1])
    return None


def io_counter(pid, name):
    """A field of /proc/<pid>/io: wchar counts the bytes write() calls took (the terminal's
    output; the socket is written with send(), which it does not count)."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == name:
                return int(value)
    return None
