#!/usr/bin/env python3
"""Session benchmark: the whole fernkom program over loopback, beside nc, socat and cat.

    python3 bench/session_bench.py            # full run: 100 MB / 20 MB payloads, 5 repeats
    python3 bench/session_bench.py --quick    # 10 MB / 4 MB payloads, 3 repeats, 3 s idle

Every figure is the median over the repeats; the repeats are interleaved (one pass runs
every scenario for every tool, the tool order rotating from pass to pass). A partner
process of this script (the "server", `--serve`) listens on 127.0.0.1, accepts one client
per run and records the moment of accept() with CLOCK_MONOTONIC, which is the start of
every network timing. Nothing leaves loopback.

Scenarios and what is timed:

 (a) stream      Payload: 100 MB of text lines, then 100 MB of random bytes. The client's
                 standard input is a pseudo-terminal, standard output a file on tmpfs.
                 Timed: accept() until the output file holds every byte the client will
                 write for the payload (file size sampled every ~0.2 ms). For nc, socat and
                 cat that is the payload's length; for fernkom the prompt lines before it
                 plus the stream-mode form of the payload (CR and LF each CR LF, NUL
                 dropped, a line end before the 81st column), which is also checked byte
                 for byte against the file. cat copies the payload file (no network), timed
                 from its spawn.
 (b) pty         Payload: 20 MB of text lines. The client's standard input and output are
                 one pseudo-terminal of 80x25; this script drains the master as fast as it
                 can (answering fernkom's cursor-position query at once). Timed: accept()
                 until the reader has every byte (peers: the payload with LF as CR LF, the
                 pty's own output processing) or, for fernkom, until the master reports the
                 end of the terminal after fernkom ended by itself at the partner's close.
                 The peers find the terminal as a fresh one is (output processing on, so
                 the kernel turns LF into CR LF); fernkom switches it to raw mode itself.
                 For comparison the peers also run on a terminal set to raw mode first.
 (c) tmux        The same 20 MB inside a detached tmux pane of 80x25 (own server socket,
                 no configuration file). Timed: accept() (cat: the start signal) until the
                 command has ended and `capture-pane` shows the payload's last line. So
                 that the command ends at the partner's close, nc runs with -d and socat
                 with -t0 there; neither changes how received data is written.
 (d) idle        All clients connected at once, nothing sent either way for 10 s:
                 utime+stime from /proc/<pid>/stat (clock ticks) before and after, plus the
                 scheduler's run time (/proc/<pid>/schedstat) and the wake-ups
                 (voluntary context switches) in the window.
 (e) latency     200 keys written into the client's pseudo-terminal (raw mode for nc and
                 socat) 5 ms apart; the server stamps each byte's arrival. Latency =
                 arrival - write. The three sessions run at once with their keys
                 interleaved (1.67 ms apart from client to client), so that the machine's
                 drift hits them alike. Median and p99 of each run, the median over runs.
 (f) start-up    fernkom only: spawn until "IP-Adresse" appears on its 80x25 terminal
                 (the cursor-position query answered at once); also on 80x24 (no query)
                 and, for scale, the same measure for spawning /bin/echo.
 (g) peak RSS    VmHWM of /proc/<pid>/status, sampled every ~2 ms while the client runs
                 and just before it is stopped; the maximum over all runs of (a), (b),
                 (d), (e), (f) (tmux runs the client under its own server).

MB is 10^6 bytes throughout. The script installs netcat-openbsd, socat and tmux with
apt-get when they are missing and builds build/fernkom (Release) when it is missing.
Results go to standard output and, as Markdown, to bench/results.md.
"""

import argparse
import datetime
import fcntl
import json
import os
import platform
import pty
import random
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = "127.0.0.1"
END_MARKER = b"==== end of the benchmark payload ===="
DSR_QUERY = b"\x1b[6n"
DSR_ANSWER = b"\x1b[1;1R"
STREAM_WIDTH = 80


def mono():
    return time.monotonic()


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# The server: a separate process, so that its sends and stamps never wait for this one.
# ---------------------------------------------------------------------------------------

def serve():
    out = sys.stdout

    def say(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # fernkom reads the port as a signed 16-bit number: stay at or below 32767.
    ports = list(range(20000, 32768))
    random.shuffle(ports)
    for port in ports:
        try:
            listener.bind((HOST, port))
            break
        except OSError:
            continue
    else:
        say({"error": "no free port"})
        return
    listener.listen(16)
    say({"port": port})

    def accept(timeout=30.0):
        listener.settimeout(timeout)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return None, None
        stamp = mono()
        conn.settimeout(None)
        return conn, stamp

    for line in sys.stdin:
        cmd = json.loads(line)
        op = cmd["op"]
        if op == "quit":
            break
        if op == "send":
            conn, stamp = accept()
            if conn is None:
                say({"error": "accept timeout"})
                continue
            say({"accepted": stamp})
            with open(cmd["path"], "rb") as f:
                conn.sendfile(f)
            done = mono()
            conn.shutdown(socket.SHUT_WR)
            conn.close()
            say({"sent": done})
        elif op == "hold":
            conns = []
            for _ in range(cmd["count"]):
                conn, stamp = accept()
                if conn is None:
                    break
                conns.append(conn)
                say({"accepted": stamp})
            say({"holding": len(conns)})
            sys.stdin.readline()  # "release"
            for conn in conns:
                conn.close()
            say({"released": mono()})
        elif op == "keys":
            # Several sessions at once, one per client; each byte stamped on arrival.
            conns = []
            for _ in range(cmd["clients"]):
                conn, stamp = accept()
                if conn is None:
                    break
                conn.setblocking(False)
                conns.append(conn)
                say({"accepted": stamp})
            if len(conns) != cmd["clients"]:
                say({"error": "accept timeout"})
                for conn in conns:
                    conn.close()
                continue
            arrivals = [[] for _ in conns]
            open_conns = set(range(len(conns)))
            deadline = mono() + cmd.get("timeout", 30.0)
            while open_conns and mono() < deadline:
                ready, _, _ = select.select([conns[i] for i in open_conns], [], [], 0.1)
                for conn in ready:
                    i = conns.index(conn)
                    data = conn.recv(4096)
                    now = mono()
                    if not data:
                        open_conns.discard(i)
                        continue
                    arrivals[i].extend([now] * len(data))
                    if len(arrivals[i]) >= cmd["count"]:
                        open_conns.discard(i)
            for conn in conns:
                conn.close()
            say({"arrivals": arrivals})


class Server:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     bufsize=0)
        self.fd = self.proc.stdout.fileno()
        self.pending = b""
        self.port = self.expect("port", 10)["port"]

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())

    def poll_message(self, timeout=0.0):
        """One message if one is complete within timeout, else None."""
        end = mono() + timeout
        while b"\n" not in self.pending:
            left = end - mono()
            ready, _, _ = select.select([self.fd], [], [], max(0.0, left))
            if not ready:
                return None
            chunk = os.read(self.fd, 1 << 16)
            if not chunk:
                raise RuntimeError("the benchmark server ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def expect(self, key, timeout):
        end = mono() + timeout
        while True:
            msg = self.poll_message(max(0.0, end - mono()))
            if msg is None:
                raise TimeoutError("server: no %r within %.0f s" % (key, timeout))
            if "error" in msg:
                raise RuntimeError("server: " + msg["error"])
            if key in msg:
                return msg

    def close(self):
        try:
            self.send({"op": "quit"})
            self.proc.stdin.close()
            self.proc.wait(timeout=2)
        except Exception:
            self.proc.kill()  # by its own pid: this script's server process
            self.proc.wait()


# ---------------------------------------------------------------------------------------
# Client processes and their terminals
# ---------------------------------------------------------------------------------------

class Proc:
    """A client started with posix_spawn, its peak RSS sampled while it runs."""

    def __init__(self, argv, stdin_fd, stdout_fd, stderr_fd):
        actions = [(os.POSIX_SPAWN_DUP2, stdin_fd, 0), (os.POSIX_SPAWN_DUP2, stdout_fd, 1),
                   (os.POSIX_SPAWN_DUP2, stderr_fd, 2)]
        self.argv = argv
        self.spawned = mono()
        self.pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions, setsid=True)
        self.status = None
        self.maxrss_kib = None
        self.sampled = 0.0

    def sample_hwm(self):
        """Peak RSS so far, VmHWM of /proc/<pid>/status (ru_maxrss of wait4 is no use here:
        it keeps the size of the spawning Python process from before the exec)."""
        try:
            with open("/proc/%d/status" % self.pid, "rb") as f:
                for line in f:
                    if line.startswith(b"VmHWM:"):
                        kib = int(line.split()[1])
                        self.maxrss_kib = max(self.maxrss_kib or 0, kib)
                        break
        except OSError:
            pass
        self.sampled = mono()

    def alive(self):
        if self.status is None:
            if mono() - self.sampled > 0.002:
                self.sample_hwm()
            pid, status, _ = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is None

    def wait(self, timeout):
        end = mono() + timeout
        while self.alive():
            if mono() > end:
                return False
            time.sleep(0.001)
        return True

    def stop(self):
        """Ends the process if it still runs (SIGTERM, then SIGKILL), always reaps it."""
        if self.alive():
            self.sample_hwm()
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if not self.wait(3):
                os.kill(self.pid, signal.SIGKILL)
                self.wait(3)


class Terminal:
    """A pseudo-terminal; the master is read by pump(), which answers cursor queries."""

    def __init__(self, rows=25, cols=80, raw=False, answer_dsr=True):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if raw:
            tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.answer_dsr = answer_dsr
        self.buffer = bytearray(1 << 17)
        self.view = memoryview(self.buffer)
        self.total = 0
        self.seen = bytearray()  # the first bytes, for prompts
        self.seen_limit = 1 << 16
        self.tail = b""
        self.ended = False
        self.ended_at = None
        self.queries = 0

    def close_slave(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def write(self, data):
        os.write(self.master, data)

    def pump(self, timeout=0.0):
        """Reads whatever is there (waiting up to timeout for the first byte)."""
        if self.ended:
            if timeout:
                time.sleep(timeout)
            return 0
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return 0
        got = 0
        while True:
            try:
                n = os.readv(self.master, [self.buffer])
            except BlockingIOError:
                break
            except OSError:  # EIO: every holder of the slave has closed it
                n = 0
            if n == 0:
                self.ended = True
                self.ended_at = mono()
                break
            got += n
            self.total += n
            if len(self.seen) < self.seen_limit:
                self.seen += self.view[:n]
            if self.answer_dsr:
                # fernkom asks once, at start-up; the query may straddle two reads.
                window = self.tail + bytes(self.view[:n])
                if DSR_QUERY in window:
                    self.write(DSR_ANSWER)
                    self.queries += 1
                    self.answer_dsr = False
                self.tail = window[-3:]
        return got

    def wait_for(self, pattern, timeout, since=0):
        end = mono() + timeout
        while True:
            if self.seen.find(pattern, since) >= 0:
                return True
            if self.ended or mono() > end:
                return False
            self.pump(0.005)

    def close(self):
        self.close_slave()
        os.close(self.master)


def read_proc_cpu(pid):
    """(utime+stime in clock ticks, scheduler run time in ns, voluntary switches)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    with open("/proc/%d/schedstat" % pid) as f:
        run_ns = int(f.read().split()[0])
    switches = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):
                switches = int(line.split()[1])
    return ticks, run_ns, switches


# ---------------------------------------------------------------------------------------
# Payloads and fernkom's stream-mode form of them
# ---------------------------------------------------------------------------------------

def make_text(size, seed):
    """Printable lines of 8 to 79 characters ending in LF, the end marker last."""
    rng = random.Random(seed)
    alphabet = (b"abcdefghijklmnopqrstuvwxyz" * 3 + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                + b"          .,;:-()/")
    table = bytes(alphabet[i % len(alphabet)] for i in range(256))
    body_size = size - len(END_MARKER) - 1
    raw = rng.randbytes(body_size).translate(table)
    lines = []
    pos = 0
    while pos < body_size:
        length = rng.randint(8, 79)
        lines.append(raw[pos:pos + length])
        pos += length + 1
    body = b"\n".join(lines)
    body = body[:body_size - 1] + b"\n"
    return body + END_MARKER + b"\n"


def make_random(size, seed):
    body = random.Random(seed).randbytes(size - len(END_MARKER) - 2)
    return body + b"\n" + END_MARKER + b"\n"


SPECIAL = re.compile(rb"[\x00\x09-\x0d]")


def stream_form(data):
    """The bytes fernkom writes in stream mode for data received from column 1."""
    out = []
    col = 1
    pos = 0
    width = STREAM_WIDTH
    for m in SPECIAL.finditer(data):
        i = m.start()
        if i > pos:  # a run of bytes written as they are, with line ends before column 81
            run = data[pos:i]
            n = len(run)
            room = width + 1 - col
            if n <= room:
                out.append(run)
                col += n
            else:
                out.append(run[:room])
                rest = run[room:]
                for k in range(0, len(rest), width):
                    out.append(b"\r\n")
                    out.append(rest[k:k + width])
                col = (len(rest) - 1) % width + 2
        b = data[i]
        if col > width:
            out.append(b"\r\n")
            col = 1
        if b == 0:
            pass
        elif b in (10, 13):
            out.append(b"\r\n")
            col = 1
        elif b == 9:
            out.append(b"\t")
            col = (col - 1) // 8 * 8 + 9
        else:  # 11, 12
            out.append(bytes((b,)))
            col = 1
        pos = i + 1
    if pos < len(data):
        raise ValueError("payloads end with a line feed")
    return b"".join(out)


# ---------------------------------------------------------------------------------------
# The benchmark
# ---------------------------------------------------------------------------------------

TOOLS = ["fernkom", "nc", "socat", "cat"]
NET_TOOLS = ["fernkom", "nc", "socat"]
PROMPT_HOST = b"IP-Adresse"
PROMPT_PORT = b"Portnummer"
READY = b"Eingaben"


class Bench:
    def __init__(self, args):
        self.args = args
        self.quick = args.quick
        self.repeats = args.repeats or (3 if args.quick else 5)
        self.stream_mb = 10 if args.quick else 100
        self.screen_mb = 4 if args.quick else 20
        self.idle_s = 3.0 if args.quick else 10.0
        self.keys = 200
        self.key_gap = 0.005
        self.fernkom = args.fernkom
        self.nc = shutil.which("nc.openbsd") or shutil.which("nc")
        self.socat = shutil.which("socat")
        self.cat = shutil.which("cat")
        self.tmux = shutil.which("tmux")
        shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        self.dir = tempfile.mkdtemp(prefix="fernkom-bench-", dir=shm)
        self.errlog_path = os.path.join(self.dir, "stderr.log")
        self.errlog = os.open(self.errlog_path,
                              os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        self.results = {}   # (scenario, tool) -> list of figures
        self.rss = {}       # tool -> max VmHWM in KiB
        self.failures = []
        self.server = None

    # -- helpers ----------------------------------------------------------------------

    def wanted(self, scenario):
        return not self.args.only or scenario in self.args.only.split(",")

    def record(self, scenario, tool, value):
        self.results.setdefault((scenario, tool), []).append(value)

    def note_rss(self, tool, proc):
        if proc.maxrss_kib is not None:
            self.rss[tool] = max(self.rss.get(tool, 0), proc.maxrss_kib)

    def fail(self, what, why):
        msg = "%s: %s" % (what, why)
        self.failures.append(msg)
        log("  FAILED " + msg)
        # The server may still wait for this run's client: start a fresh one.
        self.server.close()
        self.server = Server()

    def argv(self, tool, scenario=None, payload=None):
        port = str(self.server.port)
        if tool == "fernkom":
            return [self.fernkom]
        if tool == "nc":
            return [self.nc, "-d", HOST, port] if scenario == "tmux" else [self.nc, HOST, port]
        if tool == "socat":
            extra = ["-t0"] if scenario == "tmux" else []
            return [self.socat] + extra + ["-", "TCP:%s:%s" % (HOST, port)]
        if tool == "cat":
            return [self.cat, payload] if payload else [self.cat]
        raise ValueError(tool)

    def drive_prompts(self, term, since=0, timeout=10.0):
        """Types the address and the port at fernkom's two prompts on its terminal."""
        if not term.wait_for(PROMPT_HOST, timeout, since):
            return False
        term.write(HOST.encode() + b"\r")
        if not term.wait_for(PROMPT_PORT, timeout, since):
            return False
        term.write(str(self.server.port).encode() + b"\r")
        return True

    # -- preparation ------------------------------------------------------------------

    def prepare_payloads(self):
        log("payloads: %d MB text + %d MB random (stream), %d MB text (pty, tmux)"
            % (self.stream_mb, self.stream_mb, self.screen_mb))
        self.payloads = {}
        specs = [("stream-text", make_text, self.stream_mb, 1),
                 ("stream-random", make_random, self.stream_mb, 2),
                 ("screen-text", make_text, self.screen_mb, 3)]
        for name, maker, mb, seed in specs:
            data = maker(mb * 1000 * 1000, seed)
            path = os.path.join(self.dir, name + ".bin")
            with open(path, "wb") as f:
                f.write(data)
            entry = {"path": path, "size": len(data), "lf": data.count(b"\n")}
            if name.startswith("stream"):
                entry["data"] = data
                entry["stream"] = stream_form(data)
            self.payloads[name] = entry

    # -- (a) stream mode --------------------------------------------------------------

    def run_stream(self, tool, name):
        payload = self.payloads[name]
        label = "stream " + name.split("-")[1]
        out_path = os.path.join(self.dir, "out.bin")
        out = os.open(out_path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        term = Terminal()
        proc = None
        try:
            if tool != "cat":
                self.server.send({"op": "send", "path": payload["path"]})
            proc = Proc(self.argv(tool, "stream", payload["path"]), term.slave, out, self.errlog)
            term.close_slave()
            start = proc.spawned if tool == "cat" else None
            if tool == "fernkom":
                # The prompts go to the file, the typed line to the terminal.
                if not self.wait_file(out, PROMPT_HOST, term, proc):
                    return self.fail(label + " " + tool, "no host prompt")
                term.write(HOST.encode() + b"\r")
                if not self.wait_file(out, PROMPT_PORT, term, proc):
                    return self.fail(label + " " + tool, "no port prompt")
                term.write(str(self.server.port).encode() + b"\r")
            samples = []
            last = -1
            peer_target = payload["size"]
            deadline = mono() + 120
            while mono() < deadline:
                if start is None:
                    msg = self.server.poll_message(0)
                    if msg and "accepted" in msg:
                        start = msg["accepted"]
                size = os.fstat(out).st_size
                now = mono()
                if size != last:
                    samples.append((now, size))
                    last = size
                if tool != "fernkom" and size >= peer_target:
                    break
                if not proc.alive():
                    size = os.fstat(out).st_size
                    samples.append((mono(), size))
                    break
                term.pump(0.0002)
            else:
                return self.fail(label + " " + tool, "timeout")
            if tool != "cat":
                self.server.expect("sent", 30)
            proc.stop()
            self.note_rss(tool, proc)
            with open(out_path, "rb") as f:
                written = f.read()
            if tool == "fernkom":
                head = b"Bereit f\x81r Eingaben\r\n"
                at = written.find(head)
                if at < 0:
                    return self.fail(label + " " + tool, "no ready message in the output")
                begin = at + len(head)
                expected = payload["stream"]
                if written[begin:begin + len(expected)] != expected:
                    return self.fail(label + " " + tool, "output differs from the stream form")
                target = begin + len(expected)
            else:
                if written != payload["data"]:
                    return self.fail(label + " " + tool, "output differs from the payload "
                                     "(%d of %d bytes)" % (len(written), payload["size"]))
                target = payload["size"]
            done = next((t for t, s in samples if s >= target), None)
            if start is None or done is None:
                return self.fail(label + " " + tool, "no start or end time")
            seconds = done - start
            self.record(label, tool, payload["size"] / 1e6 / seconds)
            log("  %-14s %-8s %8.3f s %9.1f MB/s" % (label, tool, seconds,
                                                     payload["size"] / 1e6 / seconds))
        finally:
            if proc:
                proc.stop()
            os.close(out)
            term.close()
            os.unlink(out_path)

    def wait_file(self, fd, pattern, term, proc, timeout=10.0):
        end = mono() + timeout
        while mono() < end and proc.alive():
            if pattern in os.pread(fd, 1 << 16, 0):
                return True
            term.pump(0.002)
        return False

    # -- (b) pseudo-terminal drained by a reader --------------------------------------

    def run_pty(self, tool, raw=False):
        payload = self.payloads["screen-text"]
        label = "pty raw" if raw else "pty drained"
        term = Terminal(25, 80, raw=raw)
        proc = None
        try:
            if tool != "cat":
                self.server.send({"op": "send", "path": payload["path"]})
            proc = Proc(self.argv(tool, "pty", payload["path"]), term.slave, term.slave,
                        self.errlog)
            term.close_slave()
            start = proc.spawned if tool == "cat" else None
            if tool == "fernkom" and not self.drive_prompts(term):
                return self.fail(label + " " + tool, "prompts not seen")
            # Output processing of a terminal as found: every LF leaves it as CR LF.
            target = payload["size"] + (0 if raw else payload["lf"])
            deadline = mono() + 120
            done = None
            while mono() < deadline:
                if start is None:
                    msg = self.server.poll_message(0)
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
                return self.fail(label + " " + tool, "incomplete (%d bytes read)" % term.total)
            if tool != "cat":
                self.server.expect("sent", 30)
            if tool == "fernkom":
                proc.wait(5)
            proc.stop()
            self.note_rss(tool, proc)
            if start is None:
                return self.fail(label + " " + tool, "no start time")
            seconds = done - start
            self.record(label, tool, payload["size"] / 1e6 / seconds)
            self.record("pty bytes", tool, term.total)
            log("  %-14s %-8s %8.3f s %9.1f MB/s  (%d bytes to the terminal)"
                % (label, tool, seconds, payload["size"] / 1e6 / seconds, term.total))
        finally:
            if proc:
                proc.stop()
            term.close()

    # -- (c) tmux ---------------------------------------------------------------------

    def tmux_cmd(self, sock, *args, timeout=10):
        return subprocess.run([self.tmux, "-L", sock] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)

    def capture(self, sock):
        return self.tmux_cmd(sock, "capture-pane", "-p", "-t", "bench").stdout

    def run_tmux(self, tool):
        payload = self.payloads["screen-text"]
        label = "tmux pane"
        self.tmux_runs = getattr(self, "tmux_runs", 0) + 1
        sock = "fernkom-bench-%d-%d" % (os.getpid(), self.tmux_runs)
        command = " ".join(self.argv(tool, "tmux", payload["path"]))
        tm = self.tmux
        wrapper = ("%s -L %s wait-for go; %s; %s -L %s wait-for -S done; sleep 600"
                   % (tm, sock, command, tm, sock))
        waiter = None
        try:
            started = self.tmux_cmd(sock, "-f", "/dev/null", "new-session", "-d", "-s", "bench",
                                    "-x", "80", "-y", "25", wrapper)
            if started.returncode != 0:
                return self.fail(label + " " + tool, "tmux: " + started.stderr.decode().strip())
            for _ in range(50):
                size = self.tmux_cmd(sock, "display-message", "-p", "-t", "bench",
                                     "#{pane_width}x#{pane_height}").stdout.strip()
                if size:
                    break
                time.sleep(0.02)
            if size != b"80x25":
                return self.fail(label + " " + tool, "pane is %s" % size.decode())
            waiter = subprocess.Popen([tm, "-L", sock, "wait-for", "done"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            if tool != "cat":
                self.server.send({"op": "send", "path": payload["path"]})
            start = mono()
            self.tmux_cmd(sock, "wait-for", "-S", "go")
            if tool == "fernkom":
                for prompt, keys in ((PROMPT_HOST, HOST), (PROMPT_PORT, str(self.server.port))):
                    end = mono() + 10
                    while prompt not in self.capture(sock):
                        if mono() > end:
                            return self.fail(label + " " + tool, "prompt not shown")
                        time.sleep(0.01)
                    self.tmux_cmd(sock, "send-keys", "-t", "bench", keys, "Enter")
            if tool != "cat":
                start = self.server.expect("accepted", 30)["accepted"]
            try:
                waiter.wait(timeout=300)
            except subprocess.TimeoutExpired:
                return self.fail(label + " " + tool, "command did not end")
            end = mono() + 60
            while END_MARKER not in self.capture(sock):
                if mono() > end:
                    return self.fail(label + " " + tool, "end of the payload never shown")
                time.sleep(0.002)
            done = mono()
            if tool != "cat":
                self.server.expect("sent", 30)
            seconds = done - start
            self.record(label, tool, payload["size"] / 1e6 / seconds)
            log("  %-14s %-8s %8.3f s %9.1f MB/s" % (label, tool, seconds,
                                                     payload["size"] / 1e6 / seconds))
        finally:
            if waiter and waiter.poll() is None:
                waiter.kill()
                waiter.wait()
            # Only this script's own tmux server, on its own socket.
            self.tmux_cmd(sock, "kill-server")

    # -- (d) idle ---------------------------------------------------------------------

    def run_idle(self, order):
        terms, procs = {}, {}
        server = self.server
        server.send({"op": "hold", "count": len(NET_TOOLS)})
        try:
            for tool in order:
                term = Terminal(25, 80, raw=(tool != "fernkom"))
                terms[tool] = term
                procs[tool] = Proc(self.argv(tool, "idle"), term.slave, term.slave,
                                   self.errlog)
                term.close_slave()
                if tool == "fernkom" and not (self.drive_prompts(term)
                                              and term.wait_for(READY, 10)):
                    return self.fail("idle fernkom", "session not ready")
            for _ in NET_TOOLS:
                self.server.expect("accepted", 10)
            self.server.expect("holding", 10)
            settle = mono() + 0.5
            while mono() < settle:
                for term in terms.values():
                    term.pump(0.0)
                time.sleep(0.01)
            before = {tool: read_proc_cpu(p.pid) for tool, p in procs.items()}
            end = mono() + self.idle_s
            while mono() < end:
                for term in terms.values():
                    term.pump(0.0)
                time.sleep(0.05)
            after = {tool: read_proc_cpu(p.pid) for tool, p in procs.items()}
            tick = os.sysconf("SC_CLK_TCK")
            for tool in order:
                b, a = before[tool], after[tool]
                if not procs[tool].alive():
                    self.fail("idle " + tool, "ended during the idle window")
                    continue
                self.record("idle cpu", tool, (a[0] - b[0]) / tick)
                self.record("idle run ms", tool, (a[1] - b[1]) / 1e6)
                self.record("idle wakeups", tool, a[2] - b[2])
                log("  %-14s %-8s %6.2f s CPU, %8.3f ms run time, %d wake-ups"
                    % ("idle", tool, (a[0] - b[0]) / tick, (a[1] - b[1]) / 1e6, a[2] - b[2]))
        finally:
            if self.server is server:  # not restarted after a failure
                server.send({"op": "release"})
                try:
                    server.expect("released", 10)
                except Exception as error:
                    self.fail("idle", str(error))
            for tool, proc in procs.items():
                if tool == "fernkom":
                    proc.wait(3)
                proc.stop()
                self.note_rss(tool, proc)
            for term in terms.values():
                term.close()

    # -- (e) key latency --------------------------------------------------------------

    def run_latency(self, order):
        """All sessions at once, the keys interleaved: session k gets its keys at
        k/len(order) of the gap after session 0, so that a drift of the machine's state
        hits every client alike."""
        terms, procs = {}, {}
        server = self.server
        server.send({"op": "keys", "count": self.keys, "clients": len(order)})
        try:
            for tool in order:  # one after the other, so that accept order names the client
                term = Terminal(25, 80, raw=(tool != "fernkom"))
                terms[tool] = term
                procs[tool] = Proc(self.argv(tool, "latency"), term.slave, term.slave,
                                   self.errlog)
                term.close_slave()
                if tool == "fernkom" and not self.drive_prompts(term):
                    return self.fail("latency fernkom", "prompts not seen")
                server.expect("accepted", 10)
                if tool == "fernkom" and not term.wait_for(READY, 10):
                    return self.fail("latency fernkom", "session not ready")
            # Let the clients settle into their waits after the connections came up.
            settle = mono() + 0.1
            while mono() < settle:
                for term in terms.values():
                    term.pump(0.0)
                time.sleep(0.005)
            writes = {tool: [] for tool in order}
            schedule = sorted((i * self.key_gap + k * self.key_gap / len(order), i, tool)
                              for k, tool in enumerate(order) for i in range(self.keys))
            first = mono() + 0.01
            for offset, i, tool in schedule:
                due = first + offset
                while True:
                    left = due - mono()
                    if left <= 0:
                        break
                    if left > 0.0005:
                        for term in terms.values():
                            term.pump(0.0)
                        time.sleep(min(left - 0.0004, 0.001))
                key = bytes((ord("a") + i % 26,))
                writes[tool].append(mono())
                terms[tool].write(key)
            arrivals = server.expect("arrivals", 40)["arrivals"]
            for k, tool in enumerate(order):
                if len(arrivals[k]) != self.keys:
                    self.fail("latency " + tool, "%d of %d keys arrived"
                              % (len(arrivals[k]), self.keys))
                    continue
                lat = sorted((a - w) * 1000 for a, w in zip(arrivals[k], writes[tool]))
                median = statistics.median(lat)
                p99 = statistics.quantiles(lat, n=100, method="inclusive")[98]
                self.record("latency median", tool, median)
                self.record("latency p99", tool, p99)
                log("  %-14s %-8s median %.3f ms, p99 %.3f ms" % ("latency", tool, median, p99))
        finally:
            for tool, proc in procs.items():
                if tool == "fernkom":
                    proc.wait(3)  # ends by itself at the partner's close
                proc.stop()
                self.note_rss(tool, proc)
            for term in terms.values():
                term.close()

    # -- (f) start-up -----------------------------------------------------------------

    def run_startup(self, what):
        rows = 24 if what == "fernkom 80x24" else 25
        term = Terminal(rows, 80)
        argv = [self.fernkom] if what.startswith("fernkom") else ["/bin/echo", "IP-Adresse"]
        proc = None
        try:
            proc = Proc(argv, term.slave, term.slave, self.errlog)
            term.close_slave()
            while not term.ended and mono() - proc.spawned < 5:
                if PROMPT_HOST in term.seen:
                    break
                term.pump(0.001)
            found = term.seen.find(PROMPT_HOST)
            if found < 0:
                return self.fail("start-up " + what, "no prompt")
            seconds = mono() - proc.spawned
            self.record("start-up " + what, "fernkom", seconds * 1000)
            log("  %-14s %-16s %.3f ms" % ("start-up", what, seconds * 1000))
        finally:
            if proc:
                proc.stop()
                if what.startswith("fernkom"):
                    self.note_rss("fernkom", proc)
            term.close()

    # -- the whole run ----------------------------------------------------------------

    def run(self):
        self.prepare_payloads()
        self.server = Server()
        log("server on %s:%d; %d repeats" % (HOST, self.server.port, self.repeats))
        try:
            for rep in range(self.repeats):
                order = TOOLS[rep % len(TOOLS):] + TOOLS[:rep % len(TOOLS)]
                net_order = [t for t in order if t in NET_TOOLS]
                log("pass %d of %d (order %s)" % (rep + 1, self.repeats, ", ".join(order)))
                if self.wanted("startup"):
                    for what in ("fernkom 80x25", "fernkom 80x24", "echo"):
                        self.run_startup(what)
                if self.wanted("stream"):
                    for name in ("stream-text", "stream-random"):
                        for tool in order:
                            self.run_stream(tool, name)
                if self.wanted("pty"):
                    for tool in order:
                        self.run_pty(tool)
                    for tool in order:
                        if tool != "fernkom":
                            self.run_pty(tool, raw=True)
                if self.wanted("tmux"):
                    for tool in order:
                        self.run_tmux(tool)
                if self.wanted("latency"):
                    self.run_latency(net_order)
                if self.wanted("idle"):
                    self.run_idle(order)
        finally:
            self.server.close()
        return self.report()

    # -- report -----------------------------------------------------------------------

    def median(self, scenario, tool):
        values = self.results.get((scenario, tool))
        return statistics.median(values) if values else None

    def report(self):
        m = self.median
        rows = []  # (measure, {tool: text}, target text, ratio text, met)

        def fmt(value, digits=1):
            return "-" if value is None else "%.*f" % (digits, value)

        def row(measure, scenario, digits, target, ratio, met, tools=TOOLS):
            cells = {t: fmt(m(scenario, t), digits) for t in tools}
            rows.append((measure, cells, target, ratio, met))

        def verdict(ok):
            return "-" if ok is None else ("yes" if ok else "NO")

        for kind in ("text", "random"):
            scen = "stream " + kind
            f, n = m(scen, "fernkom"), m(scen, "nc")
            ratio = f / n if f and n else None
            row("(a) stream mode, %d MB %s, MB/s" % (self.stream_mb, kind), scen, 1,
                ">= 0.5 x nc", fmt(ratio, 2) + " x nc", verdict(ratio and ratio >= 0.5))
        def screen_row(scen, name):
            f = m(scen, "fernkom")
            peers = [m(scen, t) for t in ("nc", "socat", "cat") if m(scen, t)]
            ratio = f / max(peers) if f and peers else None
            row("%s, %d MB text, MB/s" % (name, self.screen_mb), scen, 1,
                ">= 2 x fastest peer", fmt(ratio, 2) + " x fastest",
                verdict(ratio and ratio >= 2.0))

        screen_row("pty drained", "(b) pty drained")
        peers = [m("pty raw", t) for t in ("nc", "socat", "cat") if m("pty raw", t)]
        f = m("pty drained", "fernkom")
        ratio = f / max(peers) if f and peers else None
        rows.append(("(b) for comparison: peers on a raw pty, MB/s",
                     dict({t: fmt(m("pty raw", t)) for t in ("nc", "socat", "cat")},
                          fernkom=fmt(f)), "-", fmt(ratio, 2) + " x fastest", "-"))
        screen_row("tmux pane", "(c) tmux pane 80x25")
        f = m("idle cpu", "fernkom")
        row("(d) idle CPU in %.0f s, s" % self.idle_s, "idle cpu", 2, "0.00 s", "-",
            verdict(None if f is None else round(f, 2) == 0.0))
        row("(d) idle run time in %.0f s, ms" % self.idle_s, "idle run ms", 3, "-", "-", "-")
        row("(d) idle wake-ups in %.0f s" % self.idle_s, "idle wakeups", 0, "-", "-", "-")
        f, n = m("latency median", "fernkom"), m("latency median", "nc")
        ratio = f / n if f and n else None
        row("(e) key latency median, ms", "latency median", 3, "<= 1.1 x nc",
            fmt(ratio, 2) + " x nc", verdict(ratio and ratio <= 1.1), NET_TOOLS)
        row("(e) key latency p99, ms", "latency p99", 3, "-", "-", "-", NET_TOOLS)
        f = m("start-up fernkom 80x25", "fernkom")
        rows.append(("(f) start-up to first prompt, 80x25, ms", {"fernkom": fmt(f, 2)},
                     "< 10 ms", "-", verdict(None if f is None else f < 10)))
        rows.append(("(f) start-up to first prompt, 80x24, ms",
                     {"fernkom": fmt(m("start-up fernkom 80x24", "fernkom"), 2)}, "-", "-", "-"))
        rows.append(("(f) for scale: /bin/echo, spawn to its output, ms",
                     {"fernkom": fmt(m("start-up echo", "fernkom"), 2)}, "-", "-", "-"))
        rss = {t: ("%.2f" % (self.rss[t] * 1024 / 1e6) if t in self.rss else "-") for t in TOOLS}
        f = self.rss.get("fernkom")
        rows.append(("(g) peak RSS (max over runs), MB", rss, "< 4 MB", "-",
                     verdict(None if f is None else f * 1024 < 4e6)))

        header = ["measure"] + TOOLS + ["target", "ratio", "met"]
        table = [header] + [[r[0]] + [r[1].get(t, "") for t in TOOLS] + [r[2], r[3], r[4]]
                            for r in rows]
        widths = [max(len(line[i]) for line in table) for i in range(len(header))]
        text = []
        for i, line in enumerate(table):
            text.append("  ".join(cell.ljust(widths[k]) if k == 0 else cell.rjust(widths[k])
                                  for k, cell in enumerate(line)))
            if i == 0:
                text.append("  ".join("-" * w for w in widths))
        print()
        print("\n".join(text))
        if self.failures:
            print("\nfailed runs:")
            for failure in self.failures:
                print("  " + failure)

        md = ["| " + " | ".join(header) + " |",
              "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|"]
        md += ["| " + " | ".join(line) + " |" for line in table[1:]]
        command = " ".join(["python3", "bench/session_bench.py"] + sys.argv[1:])
        build = build_type(self.fernkom)
        doc = ["# Session benchmark results", "",
               "`%s`, %s, %d repeats (medians), %s, kernel %s, %d CPUs; fernkom build: %s;"
               " %s, %s, %s." % (command, datetime.date.today().isoformat(), self.repeats,
                                 cpu_model(), platform.release(), os.cpu_count(), build,
                                 tool_version([self.nc, "-h"], "OpenBSD netcat"),
                                 tool_version([self.socat, "-V"], "socat version"),
                                 tool_version([self.tmux, "-V"], "tmux")),
               "", "MB = 10^6 bytes. Peers: `nc HOST PORT` (netcat-openbsd), "
               "`socat - TCP:HOST:PORT`, `cat FILE` (no network); in the tmux pane "
               "`nc -d` and `socat -t0` so that they end at the partner's close.", ""]
        doc += md
        doc += ["", "What is timed (medians over the interleaved repeats):", "",
                "- (a) accept() of the connection until the output file holds every byte of "
                "the payload (fernkom: its stream form, checked byte for byte); standard "
                "input a pseudo-terminal, output a file on tmpfs. cat: `cat FILE`, from spawn.",
                "- (b) accept() until the reader of the 80x25 pseudo-terminal has every byte "
                "(fernkom: until the terminal reports its end after fernkom ended by itself "
                "at the partner's close). Peers on a terminal as found (LF leaves as CR LF); "
                "the comparison row puts the terminal in raw mode for them first.",
                "- (c) accept() until the command in a detached tmux pane of 80x25 has ended "
                "and `capture-pane` shows the payload's last line.",
                "- (d) utime+stime (/proc/<pid>/stat) of a connected session in which nothing "
                "moves; run time from /proc/<pid>/schedstat, wake-ups = voluntary context "
                "switches.",
                "- (e) key written into the client's terminal until its byte arrives at the "
                "server; 200 keys 5 ms apart, the three sessions at once, keys interleaved.",
                "- (f) spawn until \"IP-Adresse\" appears on the terminal (80x25: the "
                "cursor-position query answered at once).",
                "- (g) VmHWM, sampled every ~2 ms and before the end, the maximum over all runs."]
        if self.failures:
            doc += ["", "Failed runs:", ""] + ["- " + f for f in self.failures]
        with open(self.args.output, "w") as f:
            f.write("\n".join(doc) + "\n")
        print("\nwritten to " + os.path.relpath(self.args.output, ROOT))
        return 1 if self.failures else 0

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


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def tool_version(argv, marker):
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=5).stdout.decode(errors="replace")
    except Exception:
        return os.path.basename(argv[0])
    for line in out.splitlines():
        if marker.lower() in line.lower():
            return line.strip()
    return os.path.basename(argv[0])


def build_type(binary):
    cache = os.path.join(os.path.dirname(binary), "CMakeCache.txt")
    try:
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    # An empty cache entry means the project's own default, Release.
                    return line.split("=", 1)[1].strip() or "Release (default)"
    except OSError:
        pass
    return "unknown"


def ensure_tools():
    missing = []
    if not (shutil.which("nc.openbsd") or (shutil.which("nc") and "OpenBSD" in tool_version(
            ["nc", "-h"], "OpenBSD"))):
        missing.append("netcat-openbsd")
    for tool in ("socat", "tmux"):
        if not shutil.which(tool):
            missing.append(tool)
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    log("installing " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y"] + missing, check=True, env=env)


def ensure_fernkom(binary):
    if os.access(binary, os.X_OK):
        return
    build = os.path.join(ROOT, "build")
    if os.path.dirname(binary) != build:
        raise SystemExit("no fernkom binary at " + binary)
    log("building fernkom (Release) in " + build)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "fernkom"], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="10 MB / 4 MB payloads, 3 repeats, 3 s idle window")
    parser.add_argument("--repeats", type=int, default=0, help="override the repeat count")
    parser.add_argument("--fernkom", default=os.path.join(ROOT, "build", "fernkom"),
                        help="the fernkom binary (default: build/fernkom)")
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "results.md"),
                        help="the Markdown table (default: bench/results.md)")
    parser.add_argument("--only", default="",
                        help="comma-separated subset of startup,stream,pty,tmux,latency,idle")
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve()
        return 0
    args.fernkom = os.path.abspath(args.fernkom)
    ensure_tools()
    ensure_fernkom(args.fernkom)
    bench = Bench(args)
    try:
        return bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    sys.exit(main())
