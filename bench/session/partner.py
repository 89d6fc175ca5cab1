"""The timing partner: a process of its own (session_bench.py --serve), so that its sends and
its time stamps never wait for the benchmark's own work. It listens on 127.0.0.1, takes one
command a line (JSON) on standard input and answers on standard output; every stamp is
CLOCK_MONOTONIC, the clock of the benchmark process too.

    {"op": "send", "path": P}           accept one client (stamp), send file P, close
    {"op": "hold", "count": N}          accept N clients, keep them until "release"
    {"op": "keys", "clients": N, "count": K}
                                        accept N clients, stamp every byte's arrival until
                                        each has sent K bytes
    {"op": "sink", "path": P}           accept one client, read until it has sent as many
                                        bytes as file P holds (stamp the last), compare them
                                        with P, close
    {"op": "quit"}
"""

import json
import os
import select
import socket
import subprocess
import sys
import time

from fernkom_harness.partner import listen


def mono():
    return time.monotonic()


def serve():
    out = sys.stdout

    def say(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    listener = listen()
    say({"port": listener.getsockname()[1]})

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
            try:
                with open(cmd["path"], "rb") as f:
                    conn.sendfile(f)
                done = mono()
                conn.shutdown(socket.SHUT_WR)
            except OSError as error:  # the client went away
                say({"error": "send: %s" % error})
                conn.close()
                continue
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
            keys(cmd, accept, say)
        elif op == "sink":
            sink(cmd, accept, say)


def keys(cmd, accept, say):
    """Several sessions at once, one per client; each byte stamped on arrival."""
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
        return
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


def sink(cmd, accept, say):
    """One client's paste read as fast as it comes; the stamp of its last byte."""
    with open(cmd["path"], "rb") as f:
        expected = f.read()
    conn, stamp = accept()
    if conn is None:
        say({"error": "accept timeout"})
        return
    say({"accepted": stamp})
    got = bytearray()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    conn.settimeout(cmd.get("timeout", 60.0))
    done = None
    try:
        while len(got) < len(expected):
            n = conn.recv_into(view)
            if n == 0:
                break
            got += view[:n]
        done = mono()
    except OSError:  # a timeout or the client went away
        pass
    conn.close()
    say({"pasted": done, "count": len(got), "exact": bytes(got) == expected})


class Server:
    """The benchmark's handle on the timing partner process."""

    def __init__(self, entry):
        self.proc = subprocess.Popen([sys.executable, entry, "--serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)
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
                raise RuntimeError("the timing partner ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def expect(self, key, timeout):
        end = mono() + timeout
        while True:
            msg = self.poll_message(max(0.0, end - mono()))
            if msg is None:
                raise TimeoutError("partner: no %r within %.0f s" % (key, timeout))
            if "error" in msg:
                raise RuntimeError("partner: " + msg["error"])
            if key in msg:
                return msg

    def close(self):
        try:
            self.send({"op": "quit"})
            self.proc.stdin.close()
            self.proc.wait(timeout=2)
        except Exception:
            self.proc.kill()  # by its own pid: this benchmark's partner process
            self.proc.wait()
