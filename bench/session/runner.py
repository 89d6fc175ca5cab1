"""The interleaved passes: every pass runs every selected measure for every client, the order
of the clients rotating from pass to pass, so that a drift of the machine's state hits every
client alike. Figures are kept per (measure, client); the report takes their medians."""

import os
import shutil
import sys
import tempfile

from . import interactive, paste, payloads, screen, stream, stuck
from .partner import Server
from .peers import NET_TOOLS, TOOLS

MEASURES = [
    "startup", "stream", "pty", "tmux", "latency", "idle", "slowterm", "stuck", "paste"]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Bench:
    def __init__(self, args, peers, entry):
        self.args = args
        self.peers = peers
        self.entry = entry
        quick = args.quick
        self.repeats = args.repeats or (3 if quick else 5)
        self.stream_mb = 10 if quick else 100
        self.screen_mb = 4 if quick else 20
        self.idle_s = 3.0 if quick else 10.0
        self.slow_window_s = 2.0 if quick else 5.0
        self.stuck_window_s = 2.0 if quick else 5.0
        self.end_timeout_s = 5.0 if quick else 10.0
        self.only = [m for m in args.only.split(",") if m]
        shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        self.dir = tempfile.mkdtemp(prefix="fernkom-bench-", dir=shm)
        self.errlog_path = os.path.join(self.dir, "stderr.log")
        self.errlog = os.open(self.errlog_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        self.results = {}  # (measure, client) -> list of figures
        self.rss = {}  # client -> max VmHWM in KiB
        self.rss_runs = {}  # run -> client -> max VmHWM in KiB: which runs set the peak
        self.failures = []
        self.server = None
        self.tmux_runs = 0
        self.log = log

    def wanted(self, *names):
        return not self.only or any(name in self.only for name in names)

    def record(self, measure, tool, value):
        self.results.setdefault((measure, tool), []).append(value)

    def note_rss(self, tool, proc, run):
        if proc.maxrss_kib is not None:
            self.rss[tool] = max(self.rss.get(tool, 0), proc.maxrss_kib)
            peaks = self.rss_runs.setdefault(run, {})
            peaks[tool] = max(peaks.get(tool, 0), proc.maxrss_kib)

    def fail(self, what, why, restart=True):
        msg = "%s: %s" % (what, why)
        self.failures.append(msg)
        log("  FAILED " + msg)
        if restart:
            # The timing partner may still wait for this run's client: start a fresh one.
            self.server.close()
            self.server = Server(self.entry)

    def settings(self):
        """What the report says about the run."""
        return {"repeats": self.repeats, "stream_mb": self.stream_mb,
                "screen_mb": self.screen_mb, "idle_s": self.idle_s,
                "slow_window_s": self.slow_window_s, "stuck_window_s": self.stuck_window_s,
                "end_timeout_s": self.end_timeout_s}

    def run(self):
        tools = [t for t in TOOLS if self.peers.available(t)]
        for gone in self.peers.missing():
            log("missing: %s (its figures stay empty; --install installs it)" % gone)
        self.payloads = payloads.prepare(self.dir, self.stream_mb, self.screen_mb, log)
        self.paste_paths = paste.prepare(self.dir)
        self.server = Server(self.entry)
        log("timing partner on 127.0.0.1:%d; %d pass%s"
            % (self.server.port, self.repeats, "" if self.repeats == 1 else "es"))
        try:
            for rep in range(self.repeats):
                order = tools[rep % len(tools):] + tools[:rep % len(tools)]
                net_order = [t for t in order if t in NET_TOOLS]
                log("pass %d of %d (order %s)" % (rep + 1, self.repeats, ", ".join(order)))
                self.one_pass(order, net_order)
        finally:
            self.server.close()

    def one_pass(self, order, net_order):
        if self.wanted("startup"):
            for what in ("fernkom 80x25", "fernkom 80x24", "echo"):
                interactive.run_startup(self, what)
        for sink in stream.SINKS:
            if self.wanted("stream", "stream-" + sink):
                for name in ("stream-text", "stream-random"):
                    for tool in order:
                        stream.run(self, tool, self.payloads[name], sink)
        # The session log beside the plain stream: fernkom with -l, into a file and /dev/null.
        for sink in stream.LOG_SINKS:
            if self.wanted("stream", "stream-log"):
                for name in ("stream-text", "stream-random"):
                    stream.run(self, "fernkom", self.payloads[name], sink, log=True)
        screen_payload = self.payloads["screen-text"]
        if self.wanted("pty"):
            for tool in order:
                screen.run_pty(self, tool, screen_payload)
            for tool in order:
                if tool != "fernkom":
                    screen.run_pty(self, tool, screen_payload, raw=True)
        if self.wanted("tmux") and self.peers.tmux:
            for tool in order:
                screen.run_tmux(self, tool, screen_payload)
        if self.wanted("latency"):
            interactive.run_latency(self, net_order)
        if self.wanted("idle"):
            interactive.run_idle(self, order)
        if self.wanted("slowterm"):
            for rate in stuck.RATES:
                stuck.run_slow_terminal(self, rate)
        if self.wanted("stuck"):
            stuck.run_stuck_send(self)
        if self.wanted("paste"):
            for mb in paste.SIZES_MB:
                for tool in net_order:
                    paste.run(self, tool, mb)

    def cleanup(self):
        os.close(self.errlog)
        try:
            with open(self.errlog_path, "rb") as f:
                errors = f.read()
        except OSError:
            errors = b""
        if errors:
            log("standard error of the clients (last lines):")
            for line in errors.decode(errors="replace").splitlines()[-10:]:
                log("  " + line)
        shutil.rmtree(self.dir, ignore_errors=True)
