"""Loopback partners: a listener on 127.0.0.1 that accepts one connection and serves it from a
thread of its own, so that the driver's reads of the terminal never wait for the partner's
sends, nor the other way round.

Kinds (`Partner(kind, ...)`):
  record   records what arrives; sends what `send` is given            (the default)
  echo     sends back every byte it receives
  answer   answers each line (CR or LF ended) with answer(line)
  flood    sends `data` over and over from `start_flood` until `stop_flood`, or `total`
           bytes of it and then closes; records what arrives
  noread   never reads (the client's sends back up) until `start_reading`
  drip     sends `data` (one chunk) every `every` seconds

Every kind can be ended by the driver with `close_gracefully` (the rest is sent, then the
partner's side is shut) or `reset` (an abortive close: the client sees a reset). FullQueue is
a listener whose accept queue is full, so that a connect to it hangs.

`client_has_taken` tells how many of the sent bytes the client has read, from the partner's
count and the kernel's queues of both ends (/proc/net/tcp).
"""

import select
import socket
import struct
import threading
import time

from .texts import HOST

KINDS = ("record", "echo", "answer", "flood", "noread", "drip")


def mono():
    return time.monotonic()


def listen(host=HOST, port=0, backlog=16, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)  # the accepted socket's too
    s.bind((host, port))
    s.listen(backlog)
    return s


class Partner:
    def __init__(self, kind="record", data=b"", total=None, answer=None, every=0.1,
                 accept_timeout=60.0, rcvbuf=None):
        if kind not in KINDS:
            raise ValueError("unknown partner kind " + kind)
        self.kind = kind
        self.listener = listen(backlog=1, rcvbuf=rcvbuf)
        self.port = self.listener.getsockname()[1]
        self.data = memoryview(data)
        self.total = total
        self.answer = answer
        self.every = every
        self.connection = None
        self.accepted_at = None
        self.received = bytearray()
        self.sent = 0
        self.closed_by_peer = False
        self.error = None
        self.lock = threading.Lock()  # held around every send and every count
        self._out = bytearray()
        self._line = bytearray()
        self._flooding = kind == "flood" and total is not None
        self._flood_at = 0
        self._reading = kind != "noread"
        self._close_requested = False
        self._reset_requested = False
        self._done = threading.Event()
        self._accept_deadline = mono() + accept_timeout
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # -- what the driver asks ----------------------------------------------------------

    def wait_connected(self, timeout):
        deadline = mono() + timeout
        while self.connection is None and mono() < deadline and not self._done.is_set():
            time.sleep(0.005)
        return self.connection is not None

    def send(self, data, timeout=None):
        """Queues data; with a timeout, waits until the kernel has taken all of it."""
        with self.lock:
            self._out += data
        if timeout is None:
            return True
        deadline = mono() + timeout
        while mono() < deadline:
            with self.lock:
                if not self._out:
                    return True
            if self._done.is_set():
                return False
            time.sleep(0.002)
        return False

    def start_flood(self):
        self._flooding = True

    def stop_flood(self):
        self._flooding = False

    def start_reading(self):
        self._reading = True

    def wait_received(self, count, timeout):
        deadline = mono() + timeout
        while mono() < deadline:
            with self.lock:
                if len(self.received) >= count:
                    return True
            if self._done.is_set():
                break
            time.sleep(0.005)
        with self.lock:
            return len(self.received) >= count

    def wait_closed(self, timeout):
        """Whether the client closed its side within timeout."""
        deadline = mono() + timeout
        while mono() < deadline and not self.closed_by_peer:
            time.sleep(0.005)
        return self.closed_by_peer

    def take_received(self):
        with self.lock:
            return bytes(self.received)

    def queued_unread(self):
        """Bytes the client sent that wait in this side's receive queue."""
        if self.connection is None:
            return 0
        return tcp_queues(self.connection.getsockname(), self.connection.getpeername())[1]

    def client_has_taken(self):
        """Bytes sent so far that the client has read: the count of sent bytes less what waits
        in this side's send queue and in the client's receive queue. No send runs meanwhile."""
        with self.lock:
            local, peer = self.connection.getsockname(), self.connection.getpeername()
            mine = tcp_queues(local, peer)
            theirs = tcp_queues(peer, local)
            return self.sent - mine[0] - theirs[1]

    def close_gracefully(self, timeout=30.0):
        """Sends what is queued, then shuts this side; the thread ends."""
        self._close_requested = True
        self._done.wait(timeout)

    def reset(self, timeout=30.0):
        self._reset_requested = True
        self._done.wait(timeout)

    def close(self):
        self._reset_requested = self._reset_requested or not self._close_requested
        self._done.wait(30.0)
        self.thread.join(5.0)
        for s in (self.connection, self.listener):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass

    # -- the thread --------------------------------------------------------------------

    def _run(self):
        try:
            if self._accept():
                self._serve()
        except OSError as error:
            self.error = error
        finally:
            self._done.set()

    def _accept(self):
        while self.connection is None:
            if self._reset_requested or self._close_requested or mono() > self._accept_deadline:
                return False
            ready, _, _ = select.select([self.listener], [], [], 0.02)
            if ready:
                conn, _ = self.listener.accept()
                self.accepted_at = mono()
                conn.setblocking(False)
                self.connection = conn
        return True

    def _serve(self):
        conn = self.connection
        next_drip = mono()
        while True:
            if self._reset_requested:
                # An abortive close: the client sees a reset. Made by this thread, which never
                # blocks for long, because a close from another would wait for a recv here.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
            if self.kind == "drip" and mono() >= next_drip:
                with self.lock:
                    self._out += self.data
                next_drip = mono() + self.every
            with self.lock:
                writing = bool(self._out) or self._flooding
            if self._close_requested and not writing:
                conn.shutdown(socket.SHUT_WR)
                self._drain_until_closed(conn)
                return
            readers = [conn] if self._reading and not self.closed_by_peer else []
            writers = [conn] if writing else []
            if not readers and not writers:
                time.sleep(0.005)
                continue
            readable, writable, _ = select.select(readers, writers, [], 0.01)
            if readable:
                self._read(conn)
            if writable:
                self._write(conn)

    def _read(self, conn):
        try:
            data = conn.recv(1 << 16)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.closed_by_peer = True
            self._flooding = False
            return
        with self.lock:
            self.received += data
            if self.kind == "echo":
                self._out += data
        if self.kind == "answer":
            for b in data:
                if b in (10, 13):
                    if self._line:
                        reply = self.answer(bytes(self._line))
                        with self.lock:
                            self._out += reply
                    self._line.clear()
                else:
                    self._line.append(b)

    def _write(self, conn):
        with self.lock:
            try:
                if self._out:
                    n = conn.send(self._out[:1 << 18])
                    del self._out[:n]
                elif self._flooding:
                    chunk = self.data[self._flood_at:self._flood_at + (1 << 18)]
                    if self.total is not None:
                        chunk = chunk[:self.total - self.sent]
                    n = conn.send(chunk)
                    self._flood_at = (self._flood_at + n) % len(self.data)
                else:
                    return
            except BlockingIOError:
                return
            except OSError:
                self.closed_by_peer = True
                self._flooding = False
                self._out.clear()
                return
            self.sent += n
            if self.total is not None and self.sent >= self.total:
                self._flooding = False
                self._close_requested = True

    def _drain_until_closed(self, conn, timeout=30.0):
        deadline = mono() + timeout
        while not self.closed_by_peer and mono() < deadline and not self._reset_requested:
            readable, _, _ = select.select([conn], [], [], 0.01)
            if readable:
                self._read(conn)


class FullQueue:
    """A listener whose accept queue is full: further SYNs are dropped, so a connect to it
    hangs until the client gives up (what an address that never answers looks like)."""

    def __init__(self, fillers=8):
        self.listener = listen(backlog=0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(fillers):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect((HOST, self.port))
            except BlockingIOError:
                pass
            self.fillers.append(c)
        time.sleep(0.1)

    def close(self):
        for s in self.fillers + [self.listener]:
            s.close()


def _hex_address(address):
    host, port = address
    packed = socket.inet_aton(host)
    return "%08X:%04X" % (struct.unpack("=I", packed)[0], port)


def tcp_queues(local, remote):
    """(send queue, receive queue) in bytes of the TCP socket from local to remote, from
    /proc/net/tcp: unsent or unacknowledged bytes, and received bytes not yet read."""
    want_local, want_remote = _hex_address(local), _hex_address(remote)
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[1] == want_local and fields[2] == want_remote:
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    return 0, 0
