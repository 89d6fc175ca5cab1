#!/usr/bin/env python3
"""Bytes a scroll costs on the terminal: fernkom in an 80x25 pane of a private tmux server
against a partner on 127.0.0.1, the pane's output counted with pipe-pane.

    python3 bench/scroll_bytes.py [FERNKOM...]     # default: build/fernkom

Three figures per binary, lines of 60 characters and LF: one line per frame (30 ms apart,
bytes per line), 40 lines in one send and 1000 lines in one send (bytes in all).
"""

import os
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = b"x" * 60 + b"\n"


def measure(binary):
    name = "fernkom-scroll-bytes-%d" % os.getpid()
    capture = "/tmp/%s.out" % name

    def tmux(*args):
        return subprocess.run(["tmux", "-L", name, "-f", "/dev/null", *args],
                              capture_output=True, text=True).stdout

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(10)
    tmux("new-session", "-d", "-x", "80", "-y", "25",
         "%s 127.0.0.1 %d; sleep 30" % (binary, listener.getsockname()[1]))
    try:
        partner, _ = listener.accept()
        for _ in range(250):
            if "Bereit" in tmux("capture-pane", "-p"):
                break
            time.sleep(0.02)
        partner.sendall(b"warm-up\n" * 30)
        time.sleep(0.3)

        def counted(send):
            tmux("pipe-pane", "-o", "cat > %s" % capture)
            time.sleep(0.2)
            send()
            time.sleep(0.5)
            tmux("pipe-pane")
            time.sleep(0.2)
            size = os.path.getsize(capture)
            os.unlink(capture)
            return size

        def one_per_frame():
            for _ in range(50):
                partner.sendall(LINE)
                time.sleep(0.03)

        one = counted(one_per_frame) / 50
        forty = counted(lambda: partner.sendall(LINE * 40))
        thousand = counted(lambda: partner.sendall(LINE * 1000))
        partner.close()
    finally:
        tmux("kill-server")
        listener.close()
    print("%s: one line per frame %.1f bytes/line; 40 lines at once %d bytes; "
          "1000 lines at once %d bytes" % (binary, one, forty, thousand))


def main():
    binaries = sys.argv[1:] or [os.path.join(ROOT, "build", "fernkom")]
    for binary in binaries:
        measure(binary)


if __name__ == "__main__":
    main()
