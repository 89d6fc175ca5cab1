#!/usr/bin/env python3
"""Whole fernkom sessions under valgrind's memcheck, on a pseudo-terminal, against a partner
on 127.0.0.1.

    python3 tools/valgrind_session.py [--binary build/fernkom] [--valgrind valgrind]

Each scenario starts `valgrind --error-exitcode=1 --leak-check=full ... fernkom` on a
pseudo-terminal of its own (its controlling terminal), types the host and port, lets the
partner (a thread of this script) send and receive, and ends the session in its own way:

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
import os
import random
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fernkom_harness import texts  # noqa: E402
from fernkom_harness.partner import Partner  # noqa: E402
from fernkom_harness.pty_driver import Program, Terminal  # noqa: E402

WAIT_S = int(os.environ.get("WAIT_S", "60"))  # valgrind makes the program some 20 to 50 times slower


class Session:
    """The program under valgrind on a pseudo-terminal of 80x24, its controlling terminal."""

    def __init__(self, valgrind, binary, log_file):
        self.terminal = Terminal(24, 80, keep=1 << 24)
        command = [valgrind, "--error-exitcode=1", "--leak-check=full",
                   "--errors-for-leak-kinds=definite,possible", "--track-fds=no",
                   "--log-file=" + log_file, binary]
        self.program = Program(command, self.terminal, controlling=True)

    def wait_for(self, text, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while text not in self.terminal.output and time.monotonic() < deadline:
            if self.terminal.pump(0.05) == 0 and not self.program.alive():
                break
        return text in self.terminal.output

    def type(self, data):
        return self.terminal.type(data, WAIT_S)

    def wait_exit(self, timeout=WAIT_S * 2):
        """The exit code, or None when the program had to be killed."""
        if not self.program.wait(timeout, self.terminal):
            self.program.signal(signal.SIGKILL)  # our own child, by its id
            self.program.wait(WAIT_S)
            return None
        while self.terminal.pump(0.05) > 0:
            pass
        return self.program.exit_code()

    def settings_handed_back(self):
        term = self.terminal
        return term.master is None or term.settings() == term.initial_settings

    def close(self):
        self.program.stop(grace=1.0)
        self.terminal.close()


def reach_relay(session, partner):
    if not session.wait_for(texts.HOST_PROMPT) or not session.type(texts.host_line()):
        return "no host prompt"
    if not session.wait_for(texts.PORT_PROMPT) or not session.type(texts.port_line(partner.port)):
        return "no port prompt"
    if not session.wait_for(texts.READY_SHOWN) or not partner.wait_connected(WAIT_S):
        return "no connection"
    return None


def keys_and_ctrl_bracket(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    rng = random.Random(5)
    partner.send(rng.randbytes(60000) + b"\r\nmid-session text\r\n")
    if not session.wait_for(b"mid-session text"):
        return "partner data not shown"
    typed = b"hello\033[A\xc3\xbc\x03\r"
    expected = b"hello\x00\x48\x81\x03\r"
    session.type(typed)
    if not partner.wait_received(len(expected), WAIT_S) or partner.take_received() != expected:
        return "partner got %r" % partner.take_received()
    session.terminal.resize(30, 100)
    partner.send(b"after the resize\r\n")
    session.wait_for(b"after the resize")
    session.terminal.resize(24, 80)
    session.type(texts.CTRL_BRACKET)
    if not session.wait_for(texts.SESSION_ENDED):
        return "no closing message"
    return None if partner.wait_closed(WAIT_S) else "partner never saw the close"


def partner_reset(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    partner.send(random.Random(6).randbytes(100000), timeout=WAIT_S)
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
    session.program.signal(signal.SIGTERM)
    return None if partner.wait_closed(WAIT_S) else "partner never saw the close"


def break_at_prompt(session, partner):
    if not session.wait_for(texts.HOST_PROMPT) or not session.type(b"1.2"):
        return "no host prompt"
    session.wait_for(texts.HOST_PROMPT + b"1.2")
    session.program.signal(signal.SIGINT)
    if not session.wait_for(texts.KEY_WAIT):
        return "no key wait"
    # Keys until the program ends: the key wait takes none before its pause is over, which
    # under valgrind may last long.
    deadline = time.monotonic() + WAIT_S
    while session.program.alive() and time.monotonic() < deadline:
        session.type(b"k")
        session.program.wait(0.05, session.terminal)
    return None


def hangup(session, partner):
    problem = reach_relay(session, partner)
    if problem:
        return problem
    partner.send(b"before the hangup\r\n")
    if not session.wait_for(b"before the hangup"):
        return "partner data not shown"
    session.terminal.hang_up()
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
    partner = Partner("record", accept_timeout=WAIT_S * 2)
    session = Session(valgrind, binary, log_file)
    try:
        problem = SCENARIOS[name](session, partner)
        code = session.wait_exit()
        if problem is None and code is None:
            problem = "did not end"
        elif problem is None and code != 0:
            problem = "exit code %s (valgrind found errors)" % code
        if problem is None and not session.settings_handed_back():
            problem = "terminal settings not handed back"
        term = session.terminal
        # Keys typed into the key wait after the program handed the terminal back are echoed
        # by the terminal itself.
        tail = term.tail.rstrip(b"k") if name == "break-at-prompt" else term.tail
        shown_at_end = term.master is None or tail.endswith(texts.CURSOR_SHOWN)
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
    unknown = [name for name in args.scenarios if name not in SCENARIOS]
    if unknown:
        parser.error("unknown scenario: " + ", ".join(unknown))
    log_dir = tempfile.mkdtemp(prefix="fernkom-valgrind-")
    results = [run(name, args.valgrind, os.path.abspath(args.binary), log_dir)
               for name in args.scenarios]
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    print("valgrind reports: " + log_dir)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
