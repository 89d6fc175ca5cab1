"""The clients on their terminals: a Program whose peak RSS is sampled while it runs, fernkom's
dialogue up to the session, and a tmux server of the benchmark's own."""

import subprocess
import time

from fernkom_harness import texts
from fernkom_harness.pty_driver import Program, environment, mono, status_field


class Client(Program):
    """A client process, its peak RSS (VmHWM of /proc/<pid>/status) sampled every ~2 ms while
    the benchmark waits on it and just before it is stopped. (ru_maxrss of wait4 is no use
    here: it keeps the size of the spawning Python process from before the exec.)"""

    def __init__(self, argv, terminal, stdout=None, stderr=None):
        super().__init__(argv, terminal, stdout=stdout, stderr=stderr)
        self.maxrss_kib = None
        self.sampled = 0.0

    def sample_hwm(self):
        try:
            kib = status_field(self.pid, "VmHWM")
        except OSError:
            kib = None
        if kib is not None:
            self.maxrss_kib = max(self.maxrss_kib or 0, kib)
        self.sampled = mono()

    def alive(self):
        if self.status is None and mono() - self.sampled > 0.002:
            self.sample_hwm()
        return super().alive()

    def wait(self, timeout, terminal=None):
        if self.status is None:  # a client that ends by itself is sampled before it goes
            self.sample_hwm()
        return super().wait(timeout, terminal)

    def stop(self, terminal=None, grace=3.0):
        if self.status is None:
            self.sample_hwm()
        super().stop(terminal, grace)


def dial_on_screen(term, port, timeout=10.0):
    """fernkom on a terminal it draws on: the host and the port typed at their prompts."""
    if not term.wait_for(texts.HOST_PROMPT, timeout):
        return False
    return term.type(texts.host_line() + texts.port_line(port), timeout)


def dial_blind(term, port, timeout=10.0):
    """fernkom writing to a file, a pipe or /dev/null: the prompts go there, so the two lines
    are typed as soon as the terminal is in raw mode (keys typed ahead are kept)."""
    if not term.wait_raw(timeout):
        return False
    return term.type(texts.host_line() + texts.port_line(port), timeout)


class Tmux:
    """A tmux server on a socket of its own (no configuration file), ended by kill-server on
    that socket only."""

    def __init__(self, tmux, name):
        self.tmux = tmux
        self.name = name

    def cmd(self, *args, timeout=10):
        return subprocess.run([self.tmux, "-L", self.name] + list(args),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=environment())

    def capture(self):
        return self.cmd("capture-pane", "-p", "-t", "bench").stdout

    def wait_size(self, size=b"80x25"):
        shown = b""
        for _ in range(50):
            shown = self.cmd("display-message", "-p", "-t", "bench",
                             "#{pane_width}x#{pane_height}").stdout.strip()
            if shown:
                break
            time.sleep(0.02)
        return shown

    def kill(self):
        self.cmd("kill-server")
