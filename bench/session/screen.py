"""(b) A pseudo-terminal of 80x25 drained as fast as it goes, and (c) a tmux pane of 80x25.

(b) The client's standard input and output are one pseudo-terminal; this process reads the
master as fast as it can (and answers fernkom's cursor-position query at once). Timed from
accept() until the reader has every byte (peers: the payload with LF as CR LF, the terminal's
own output processing) or, for fernkom, until the master reports the end of the terminal
after fernkom ended by itself at the partner's close. The peers find the terminal as a fresh
one is (output processing on); fernkom switches it to raw mode itself. For comparison the
peers also run on a terminal set to raw mode first.

(c) The same payload inside a detached tmux pane (own server socket, no configuration file).
Timed from accept() (cat: the start signal) until the command has ended and capture-pane
shows the payload's last line. nc runs with -d and socat with -t0 there so that the command
ends at the partner's close.
"""

import os
import select
import subprocess
import time

from fernkom_harness import texts
from fernkom_harness.payloads import END_MARKER
from fernkom_harness.pty_driver import Terminal, mono

from .terminal import Client, Tmux, dial_on_screen

TIMEOUT_S = 120.0


def run_pty(bench, tool, payload, raw=False):
    label = "pty raw" if raw else "pty drained"
    what = label + " " + tool
    server = bench.server
    term = Terminal(25, 80, raw=raw)
    proc = None
    try:
        if tool != "cat":
            server.send({"op": "send", "path": payload.path})
        proc = Client(bench.peers.argv(tool, server.port, path=payload.path), term,
                      stderr=bench.errlog)
        term.close_slave()
        start = proc.spawned if tool == "cat" else None
        if tool == "fernkom" and not dial_on_screen(term, server.port):
            return bench.fail(what, "prompts not seen")
        # Output processing of a terminal as found: every LF leaves it as CR LF.
        target = payload.size + (0 if raw else payload.lf)
        deadline = mono() + TIMEOUT_S
        done = None
        while mono() < deadline:
            if start is None:
                msg = server.poll_message(0)
                if msg and "accepted" in msg:
                    start = msg["accepted"]
            term.pump(0.001)
            proc.alive()
            if tool == "fernkom":
                if term.ended:
                    done = term.ended_at
                    break
            elif term.total >= target:
                done = mono()
                break
            elif term.ended:
                break
        if done is None:
            return bench.fail(what, "incomplete (%d bytes read)" % term.total)
        if tool != "cat":
            server.expect("sent", 30)
        if tool == "fernkom":
            proc.wait(5)
        proc.stop(term)
        bench.note_rss(tool, proc, label)
        if start is None:
            return bench.fail(what, "no start time")
        seconds = done - start
        rate = payload.size / 1e6 / seconds
        bench.record(label, tool, rate)
        bench.log("  %-22s %-8s %8.3f s %9.1f MB/s  (%d bytes to the terminal)"
                  % (label, tool, seconds, rate, term.total))
    finally:
        if proc:
            proc.stop(term)
        term.close()


def wait_exited(proc, timeout):
    """Whether proc ended within timeout, seen at its exit: woken through a pidfd, or by looks
    1 ms apart where there is none. (Popen.wait with a timeout sleeps up to 50 ms between its
    looks, doubling from 1 ms: a run of some 50 ms came out as 31 or 63 ms after the wait
    began, whatever it took.)"""
    deadline = mono() + timeout
    try:
        fd = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        fd = None
    try:
        while proc.poll() is None:
            left = deadline - mono()
            if left <= 0:
                return False
            if fd is not None:
                select.select([fd], [], [], left)
            else:
                time.sleep(min(left, 0.001))
        return True
    finally:
        if fd is not None:
            os.close(fd)


def run_tmux(bench, tool, payload):
    label = "tmux pane"
    what = label + " " + tool
    server = bench.server
    bench.tmux_runs += 1
    tmux = Tmux(bench.peers.tmux, "fernkom-bench-%d-%d" % (os.getpid(), bench.tmux_runs))
    command = " ".join(bench.peers.argv(tool, server.port, ends_at_close=True,
                                        path=payload.path))
    tm, sock = tmux.tmux, tmux.name
    wrapper = ("%s -L %s wait-for go; %s; %s -L %s wait-for -S done; sleep 600"
               % (tm, sock, command, tm, sock))
    waiter = None
    try:
        started = tmux.cmd("-f", "/dev/null", "new-session", "-d", "-s", "bench", "-x", "80",
                           "-y", "25", wrapper)
        if started.returncode != 0:
            return bench.fail(what, "tmux: " + started.stderr.decode().strip())
        size = tmux.wait_size()
        if size != b"80x25":
            return bench.fail(what, "pane is %s" % size.decode())
        waiter = subprocess.Popen([tm, "-L", sock, "wait-for", "done"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if tool != "cat":
            server.send({"op": "send", "path": payload.path})
        start = mono()
        tmux.cmd("wait-for", "-S", "go")
        if tool == "fernkom":
            for prompt, keys in ((texts.HOST_PROMPT[:10], texts.HOST),
                                 (texts.PORT_PROMPT[:10], texts.port_line(server.port)[:-1])):
                end = mono() + 10
                while prompt not in tmux.capture():
                    if mono() > end:
                        return bench.fail(what, "prompt not shown")
                    time.sleep(0.01)
                tmux.cmd("send-keys", "-t", "bench", "-l", keys if isinstance(keys, str)
                         else keys.decode())
                tmux.cmd("send-keys", "-t", "bench", "Enter")
        if tool != "cat":
            start = server.expect("accepted", 30)["accepted"]
        if not wait_exited(waiter, 300):
            return bench.fail(what, "command did not end")
        end = mono() + 60
        while END_MARKER not in tmux.capture():
            if mono() > end:
                return bench.fail(what, "end of the payload never shown")
            time.sleep(0.002)
        done = mono()
        if tool != "cat":
            server.expect("sent", 30)
        seconds = done - start
        rate = payload.size / 1e6 / seconds
        bench.record(label, tool, rate)
        bench.log("  %-22s %-8s %8.3f s %9.1f MB/s" % (label, tool, seconds, rate))
    finally:
        if waiter and waiter.poll() is None:
            waiter.kill()  # this run's own waiter, by its pid
            waiter.wait()
        tmux.kill()  # only this benchmark's own tmux server, on its own socket
