#!/usr/bin/env python3
"""Whole fernkom sessions under valgrind's memcheck, on a pseudo-terminal, against a partner
on 127.0.0.1.

    python3 tools/valgrind_session.py [--binary build/fernkom] [--valgrind valgrind]

Each scenario starts `valgrind --error-exitcode=1 --leak-check=full ... fernkom` on a
pseudo-terminal of its own, types the host and port, lets the partner (a thread of this
script) send and receive, and ends the session in its own way:

  keys-and-ctrl-bracket  random data and text from the partner, typed keys (letters, an
                         arrow, an umlaut, Ctrl+C), a resize, Ctrl+] at the end
  partner-reset          a burst from the partner, then a reset: "Fehler beim Lesen"
  sigterm                SIGTERM during the session: the socket closed without a word
  break-at-prompt        SIGINT at the host prompt, the key wait, a key
  hangup                 the terminal goes away during the session (its master side closed):
                         the program ends as on SIGHUP and the partner sees the close

A scenario passes when the program exited with code 0 (valgrind's --error-exitcode turns any
memcheck error or definite or possible leak into 1), the partner got exactly the bytes the
keys stand for, the terminal got its settings back, and the texts expected on the screen were
written. The valgrind report of every scenario is printed at the end (its summaries). Every
wait has a time limit (WAIT_S seconds in the environment, 60 unless given); a program that
does not end is killed by its process id.
"""

import argparse
import fcntl
import os
import pty
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HOST_PROMPT = b"IP-Adresse des Hostes (z.B. 192.168.0.2)? "
PORT_PROMPT = b"Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)? "
READY = "Bereit für Eingaben".encode()
WAIT_S = int(os.environ.get("WAIT_S", "60"))  # valgrind makes the program some 20 to 50 times slower


class Partner:
    """One TCP connection on 127.0.0.1: what arrives is recorded by a thread."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.received = bytearray()
        self.closed_by_peer = False
        self.lock = threading.Lock()
        self.reset_requested = threading.Event()
        self.reset_done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        deadline = time.monotonic() + WAIT_S * 2
        while self.connection is None:
            if self.reset_requested.is_set() or time.monotonic() > deadline:
                return
            ready, _, _ = select.select([self.listener], [], [], 0.05)
            if ready:
                self.connection, _ = self.listener.accept()
        while not self.reset_requested.is_set():
            # A close from another thread would wait for a recv in progress here, so the
            # reset is made by this thread, which never blocks for long.
            ready, _, _ = select.select([self.connection], [], [], 0.05)
            if not ready:
                continue
            try:
                data = self.connection.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    self.closed_by_peer = True
                return
            with self.lock:
                self.received += data
        linger = struct.pack("ii", 1, 0)  # an abortive close: the program sees a reset
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
        self.connection.close()
        self.reset_done.set()

    def wait_connected(self, timeout):
        deadline = time.monotonic() + timeout
        while self.connection is None and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.connection is not None

    def send(self, data):
        self.connection.sendall(data)

    def reset(self):
        self.reset_requested.set()
        self.reset_done.wait(WAIT_S)

    def wait_received(self, count, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.received) >= count:
                    return True
            time.sleep(0.02)
        return False

    def wait_closed(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if self.closed_by_peer:
                    return True
            time.sleep(0.02)
        return False

    def close(self):
        self.reset_requested.set()  # ends the thread
        self.thread.join(WAIT_S)
        for s in (self.connection, self.listener):
            try:
                if s is not None:
                    s.close()
            except OSError:
                pass


class Session:
    """The program under valgrind on a pseudo-terminal of 80x24."""

    def __init__(self, valgrind, binary, log_file):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.initial = termios.tcgetattr(slave)
        self.slave = slave
        command = [valgrind, "--error-exitcode=1", "--leak-check=full",
                   "--errors-for-leak-kinds=definite,possible", "--track-fds=no",
                   "--log-file=" + log_file, binary]
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True, pass_fds=(),
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.output = bytearray()

    def pump(self, timeout):
        if self.master is None:  # the terminal is gone
            time.sleep(timeout)
            return 0
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return 0
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return 0
        self.output += data
        return len(data)

    def wait_for(self, text, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while text not in self.output and time.monotonic() < deadline:
            if self.pump(0.05) == 0 and self.process.poll() is not None:
                break
        return text in self.output

    def wait_raw(self, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if termios.tcgetattr(self.slave)[3] & (termios.ECHO | termios.ICANON) == 0:
                return True
            self.pump(0.05)
        return False

    def type(self, data):
        view = memoryview(data)
        deadline = time.monotonic() + WAIT_S
        while view and time.monotonic() < deadline:
            _, writable, _ = select.select([], [self.master], [], 0.05)
            if writable:
                written = os.write(self.master, view[:4096])
                view = view[written:]
            self.pump(0)
        return not view

    def wait_exit(self, timeout=WAIT_S * 2):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.pump(0.05)
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)  # our own child, by its id
            self.process.wait()
            return None
        while self.pump(0.05) > 0:
            pass
        return self.process.returncode

    def settings_handed_back(self):
        return self.master is None or termios.tcgetattr(self.slave) == self.initial

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.master is not None:
            os.close(self.master)
        os.close(self.slave)


def port_line(port):
    return ("&H%X\r" % port).encode()


def reach_relay(session, partner):
    if not session.wait_for(HOST_PROMPT) or not session.type(b"127.0.0.1\r"):
        return "no host prompt"
    if not session.wait_for(PORT_PROMPT) or not session.type(port_line(partner.port)):
        return "no port prompt"
    if not session.wait_for(READY) or not partner.wait_connected(WAIT_S):
        return "no connection"
    return None


def keys_and_ctrl_bracket(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    rng = random.Random(5)
    partner.send(bytes(rng.randrange(256) for _ in range(60000)) + b"\r\nmid-session text\r\n")
    if not session.wait_for(b"mid-session text"):
        return "partner data not shown"
    typed = b"hello\033[A\xc3\xbc\x03\r"
    expected = b"hello\x00\x48\x81\x03\r"
    session.type(typed)
    if not partner.wait_received(len(expected), WAIT_S) or bytes(partner.received) != expected:
        return "partner got %r" % bytes(partner.received)
    fcntl.ioctl(session.master, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    partner.send(b"after the resize\r\n")
    session.wait_for(b"after the resize")
    fcntl.ioctl(session.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    session.type(b"\x1d")
    if not session.wait_for(b"Telnet-Sitzung beendet."):
        return "no closing message"
    return None if partner.wait_closed(WAIT_S) else "partner never saw the close"


def partner_reset(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    rng = random.Random(6)
    partner.send(bytes(rng.randrange(256) for _ in range(100000)))
    partner.reset()
    if not session.wait_for(b"Fehler beim Lesen") or not session.wait_for(b"Code: 54"):
        return "no read error shown"
    return None


def sigterm(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    partner.send(b"before the signal\r\n")
    if not session.wait_for(b"before the signal"):
        return "partner data not shown"
    os.kill(session.process.pid, signal.SIGTERM)
    return None if partner.wait_closed(WAIT_S) else "partner never saw the close"


def break_at_prompt(session, partner):
    if not session.wait_for(HOST_PROMPT) or not session.type(b"1.2"):
        return "no host prompt"
    session.wait_for(HOST_PROMPT + b"1.2")
    os.kill(session.process.pid, signal.SIGINT)
    if not session.wait_for(b"Hit any key to return to system"):
        return "no key wait"
    time.sleep(1.0)  # past the pause before the key wait, also under valgrind
    session.type(b"k")
    return None


def hangup(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    partner.send(b"before the hangup\r\n")
    if not session.wait_for(b"before the hangup"):
        return "partner data not shown"
    session.hang_up()
    return None if partner.wait_closed(WAIT_S) else "partner never saw the close"


SCENARIOS = {
    "keys-and-ctrl-bracket": keys_and_ctrl_bracket,
    "partner-reset": partner_reset,
    "sigterm": sigterm,
    "break-at-prompt": break_at_prompt,
    "hangup": hangup,
}


def summary_lines(log_file):
    if not os.path.exists(log_file):
        return []
    with open(log_file, errors="replace") as log:
        lines = log.read().splitlines()
    keep = ("ERROR SUMMARY", "definitely lost", "indirectly lost", "possibly lost",
            "still reachable", "All heap blocks were freed", "in use at exit")
    return [line for line in lines if any(k in line for k in keep)]


def run(name, valgrind, binary, log_dir):
    log_file = os.path.join(log_dir, name + ".log")
    partner = Partner()
    session = Session(valgrind, binary, log_file)
    try:
        problem = SCENARIOS[name](session, partner)
        code = session.wait_exit()
        if problem is None and code is None:
            problem = "did not end"
        elif problem is None and code != 0:
            problem = "exit code %d (valgrind found errors)" % code
        if problem is None and not session.settings_handed_back():
            problem = "terminal settings not handed back"
        shown_at_end = session.master is None or session.output.endswith(b"\033[?25h")
        if problem is None and not shown_at_end:
            problem = "cursor not shown at the end"
    finally:
        session.close()
        partner.close()
    print("%-22s %s" % (name, "ok" if problem is None else "FAILED: " + problem))
    for line in summary_lines(log_file):
        print("    " + line)
    return problem is None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/fernkom")
    parser.add_argument("--valgrind", default="valgrind")
    parser.add_argument("scenarios", nargs="*", default=list(SCENARIOS))
    args = parser.parse_args()
    log_dir = tempfile.mkdtemp(prefix="fernkom-valgrind-")
    results = [run(name, args.valgrind, os.path.abspath(args.binary), log_dir)
               for name in args.scenarios]
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    print("valgrind reports: " + log_dir)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
