"""(h) A slow terminal and (i) a stuck send: fernkom only, against a partner of this process.

(h) fernkom on an 80x25 pseudo-terminal that this process reads at a fixed rate (5, 50 and
500 KB/s, KB = 10^3 bytes: the budget of a slow line, no credit for time in which nothing
was there to read) from the moment the partner starts to flood text lines. After the window,
Ctrl+] (byte 29) is written to the terminal; timed from that write until fernkom has ended
(reaped; the reader keeps its rate meanwhile). Also the bytes fernkom wrote to the terminal
in the window (wchar of /proc/<pid>/io) per MB it received in the window (the partner's sent
bytes less what waits in the two ends' queues, /proc/net/tcp, at the moment of the Ctrl+]).

(i) The partner accepts and never reads. Keys are typed into the terminal until the kernel
takes no more of fernkom's sends (the queues of both ends unchanged for 0.3 s while keys
wait at the terminal; on loopback they hold some 4 MB), then 4 MB more are pasted (written
whenever the terminal takes them): utime+stime of fernkom (/proc/<pid>/stat) over the
window; then Ctrl+] after the paste, timed from its write until fernkom has ended.

A program that does not end in time is reported as such ("did not end within N s") and then
stopped (SIGTERM, then SIGKILL, by its id); the figure is recorded as infinite, so that the
median shows it.
"""

import math
import os
import signal
import time

from fernkom_harness import payloads, texts
from fernkom_harness.partner import Partner, tcp_queues
from fernkom_harness.pty_driver import Pacer, Terminal, cpu_ticks, io_counter, mono, run_time_ns

from .terminal import Client, dial_on_screen

RATES = [5000, 50000, 500000]
PASTE_BYTES = 4 * 1000 * 1000
FILL_AHEAD = 1 << 16
FILL_LIMIT = 256 * 1000 * 1000
FLOOD = payloads.text_lines(1000 * 1000, 11)


def rate_label(rate):
    return "%d KB/s" % (rate // 1000)


def start_session(bench, partner, term, what):
    proc = Client([bench.peers.paths["fernkom"]], term, stderr=bench.errlog)
    term.close_slave()
    if not (dial_on_screen(term, partner.port) and partner.wait_connected(10)
            and term.wait_for(texts.READY_SHOWN, 10)):
        bench.fail(what, "session not ready", restart=False)
        return proc, False
    term.wait_quiet(0.05, 2.0)
    return proc, True


def paced_until_exit(proc, term, pacer, timeout):
    """Reads the terminal at the pacer's rate until the process has ended or timeout has
    passed; the time it ended, or None."""
    deadline = mono() + timeout
    while mono() < deadline:
        if not proc.alive():
            return proc.ended_at
        term.pump_paced(pacer)
        proc.wait(0.001)
    return proc.ended_at if not proc.alive() else None


def finish(bench, proc, term, what, grace=3.0):
    """Stops a program that did not end (SIGTERM, then SIGKILL, by its id), reading its
    terminal fully meanwhile so that nothing it writes holds it up."""
    if proc.alive():
        proc.signal(signal.SIGTERM)
        if proc.wait(grace, term):
            bench.log("  %-22s ended by SIGTERM" % what)
        else:
            bench.log("  %-22s SIGTERM did not end it within %.0f s: killed" % (what, grace))
    proc.stop(term)


def run_slow_terminal(bench, rate):
    label = "slow " + rate_label(rate)
    what = "slow terminal " + rate_label(rate)
    partner = Partner("flood", data=FLOOD)
    term = Terminal(25, 80)
    proc = None
    try:
        proc, ready = start_session(bench, partner, term, what)
        if not ready:
            return
        written_before = io_counter(proc.pid, "wchar")
        partner.start_flood()
        pacer = Pacer(rate)
        window_end = mono() + bench.slow_window_s
        while mono() < window_end and proc.alive():
            term.pump_paced(pacer)
            time.sleep(0.001)
        if not proc.alive():
            return bench.fail(what, "ended during the flood", restart=False)
        received = partner.client_has_taken()
        written = io_counter(proc.pid, "wchar") - written_before
        tail_mark = term.total
        os.write(term.master, texts.CTRL_BRACKET)
        pressed = mono()
        ended = paced_until_exit(proc, term, pacer, bench.end_timeout_s)
        partner.stop_flood()
        per_mb = written / (received / 1e6) if received > 0 else math.inf
        bench.record(label + " bytes per MB", "fernkom", per_mb)
        if ended is None:
            bench.record(label + " end ms", "fernkom", math.inf)
            bench.log("  %-22s Ctrl+] did not end it within %.0f s; %.1f MB received, %d bytes "
                      "to the terminal (%.0f per MB)"
                      % (what, bench.end_timeout_s, received / 1e6, written, per_mb))
            return
        ms = (ended - pressed) * 1000
        bench.record(label + " end ms", "fernkom", ms)
        # What was left of its output, at full speed: the session must have ended as Ctrl+]
        # ends it.
        term.wait_quiet(0.1, 30.0)
        closing = term.total - tail_mark <= len(term.tail) and texts.SESSION_ENDED in term.tail
        bench.log("  %-22s Ctrl+] to exit %8.1f ms; %.1f MB received, %d bytes to the terminal "
                  "(%.0f per MB)%s" % (what, ms, received / 1e6, written, per_mb,
                                       "" if closing else "; closing line not seen"))
    finally:
        if proc:
            finish(bench, proc, term, what)
        partner.close()
        term.close()


def run_stuck_send(bench):
    what = "stuck send"
    partner = Partner("noread")
    term = Terminal(25, 80)
    proc = None
    try:
        proc, ready = start_session(bench, partner, term, what)
        if not ready:
            return
        connection = partner.connection
        mine, theirs = connection.getsockname(), connection.getpeername()

        def queued():
            return tcp_queues(mine, theirs)[1] + tcp_queues(theirs, mine)[0]

        # The kernel's queues of the two ends take several MB on loopback: keys are typed,
        # never more than FILL_AHEAD beyond what the queues hold, until the queues stay
        # unchanged for 0.3 s with typed keys not sent (the send is stuck); then PASTE_BYTES
        # more are pasted.
        keys = payloads.typed_keys(FILL_AHEAD, 12)
        typed = 0  # keys written into the terminal
        last, since = -1, mono()
        give_up = mono() + 20.0
        while True:
            now_queued = queued()
            if mono() > give_up or typed > FILL_LIMIT:
                return bench.fail(what, "the send never got stuck (%d bytes typed, %d in the "
                                  "kernel's queues)" % (typed, now_queued), restart=False)
            if now_queued != last:
                last, since = now_queued, mono()
            elif mono() - since >= 0.3 and typed > now_queued:
                break
            if not term.pending and typed - now_queued < FILL_AHEAD:
                term.queue(keys)
            typed += term.push()
            term.pump(0.01)
        term.pending.clear()  # filling keys not typed yet: the paste comes in their place
        term.queue(payloads.typed_keys(PASTE_BYTES, 13))
        ticks_before, run_before = cpu_ticks(proc.pid), run_time_ns(proc.pid)
        window_end = mono() + bench.stuck_window_s
        while mono() < window_end:
            term.push()
            term.pump(0.01)
        ticks, run_ns = cpu_ticks(proc.pid) - ticks_before, run_time_ns(proc.pid) - run_before
        cpu_s = ticks / os.sysconf("SC_CLK_TCK")
        bench.record("stuck cpu", "fernkom", cpu_s)
        pasted = PASTE_BYTES - len(term.pending)
        bench.log("  %-22s %.2f s CPU in %.0f s (run time %.3f s); the kernel's queues took %d "
                  "bytes of %d typed before; %d of %d pasted bytes taken by the terminal"
                  % (what, cpu_s, bench.stuck_window_s, run_ns / 1e9, last, typed, pasted,
                     PASTE_BYTES))
        # Ctrl+] after the whole paste, as a user would press it.
        term.queue(texts.CTRL_BRACKET)
        deadline = mono() + bench.end_timeout_s
        while term.pending and mono() < deadline:
            term.push()
            term.pump(0.002)
        if term.pending:
            bench.record("stuck end ms", "fernkom", math.inf)
            bench.log("  %-22s Ctrl+] not taken by the terminal within %.0f s (%d bytes of the "
                      "paste before it)" % (what, bench.end_timeout_s, len(term.pending) - 1))
            return
        pressed = mono()
        if not proc.wait(bench.end_timeout_s, term):
            bench.record("stuck end ms", "fernkom", math.inf)
            bench.log("  %-22s Ctrl+] did not end it within %.0f s" % (what, bench.end_timeout_s))
            return
        ms = (proc.ended_at - pressed) * 1000
        bench.record("stuck end ms", "fernkom", ms)
        bench.log("  %-22s Ctrl+] to exit %8.1f ms" % (what, ms))
    finally:
        if proc:
            finish(bench, proc, term, what)
        partner.close()
        term.close()
