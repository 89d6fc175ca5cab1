"""(j) A paste: keys written into the client's terminal as fast as it takes them, until the
partner has every byte.

The timing partner (session_bench.py --serve, "sink") accepts one client and reads as fast as
the bytes come. fernkom dials on its 80x25 pseudo-terminal; nc and socat start on one in raw
mode (they do not set it themselves), so that all three read the same bytes the same way.
Once the session is up, the paste (printable keys and CR, 1 MB and 10 MB) is written into the
terminal whenever it takes bytes, and the terminal's output is read meanwhile. Timed from the
first write until the partner has the last byte (its stamp, CLOCK_MONOTONIC like this
process's); CPU is the client's run time (/proc/<pid>/schedstat) over the same span. Every
paste is compared byte for byte at the partner; a paste not there within the timeout is
recorded as infinite.
"""

import math
import os
import select

from fernkom_harness import payloads, texts
from fernkom_harness.pty_driver import Terminal, mono, run_time_ns

from .terminal import Client, dial_on_screen

SIZES_MB = [1, 10]
TIMEOUT_S = 120.0


def label(mb):
    return "paste %d MB" % mb


def prepare(directory):
    """The paste files, one per size, the same keys for every client."""
    made = {}
    for mb in SIZES_MB:
        path = os.path.join(directory, "paste-%d.bin" % mb)
        with open(path, "wb") as f:
            f.write(payloads.typed_keys(mb * 1000 * 1000, 20 + mb))
        made[mb] = path
    return made


def run(bench, tool, mb):
    what = "%s %s" % (label(mb), tool)
    with open(bench.paste_paths[mb], "rb") as f:
        data = f.read()
    server = bench.server
    server.send({"op": "sink", "path": bench.paste_paths[mb], "timeout": TIMEOUT_S})
    term = Terminal(25, 80, raw=(tool != "fernkom"))
    proc = None
    try:
        proc = Client(bench.peers.argv(tool, server.port), term, stderr=bench.errlog)
        term.close_slave()
        if tool == "fernkom" and not dial_on_screen(term, server.port):
            return bench.fail(what, "prompts not seen")
        server.expect("accepted", 10)
        if tool == "fernkom" and not term.wait_for(texts.READY_SHOWN, 10):
            return bench.fail(what, "session not ready")
        term.wait_quiet(0.05, 2.0)
        run_before = run_time_ns(proc.pid)
        start = mono()
        term.queue(data)
        answer = None
        deadline = start + TIMEOUT_S + 5
        while answer is None and mono() < deadline:
            if mono() - proc.sampled > 0.002:
                proc.sample_hwm()  # the peak RSS; the process is not reaped here
            term.push()
            watched_out = [term.master] if term.pending else []
            ready, _, _ = select.select([term.master, server.fd], watched_out, [], 0.01)
            if term.master in ready:
                term.pump(0)
            answer = server.poll_message(0)
        if answer is None or "pasted" not in answer:
            return bench.fail(what, "no answer from the partner: %r" % (answer,))
        cpu_s = (run_time_ns(proc.pid) - run_before) / 1e9
        if answer["pasted"] is None or not answer["exact"]:
            bench.record(label(mb), tool, math.inf)
            bench.fail(what, "the partner got %d of %d bytes%s" % (
                answer["count"], len(data), "" if answer["exact"] else ", not the paste"),
                restart=False)
            return
        seconds = answer["pasted"] - start
        bench.record(label(mb), tool, seconds)
        bench.record(label(mb) + " cpu", tool, cpu_s)
        bench.log("  %-22s %-8s %8.3f s, CPU %.3f s" % (label(mb), tool, seconds, cpu_s))
    finally:
        if proc:
            if tool == "fernkom" and proc.alive():
                proc.wait(3, term)  # ends by itself at the partner's close
            proc.stop(term)
            bench.note_rss(tool, proc, label(mb))
        term.close()
