"""(d) idle, (e) key latency, (f) start-up.

(d) All network clients connected at once, nothing sent either way: utime+stime from
/proc/<pid>/stat (clock ticks) before and after the window, the scheduler's run time
(/proc/<pid>/schedstat) and the wake-ups (voluntary context switches) in it.
(e) Keys written into the client's pseudo-terminal (raw mode for nc and socat) 5 ms apart;
the partner stamps each byte's arrival. Latency = arrival - write. The sessions run at once
with their keys interleaved, so that the machine's drift hits them alike. Median and p99 of
each run, the median over runs.
(f) fernkom only: spawn until "IP-Adresse" appears on its 80x25 terminal (the cursor-position
query answered at once); also on 80x24 (no query) and, for scale, /bin/echo.
"""

import os
import statistics
import time

from fernkom_harness import texts
from fernkom_harness.pty_driver import Terminal, cpu_ticks, mono, run_time_ns, status_field

from .peers import NET_TOOLS
from .terminal import Client, dial_on_screen

KEYS = 200
KEY_GAP_S = 0.005


def proc_figures(pid):
    """(utime+stime in clock ticks, run time in ns, voluntary context switches)."""
    return cpu_ticks(pid), run_time_ns(pid), status_field(pid, "voluntary_ctxt_switches") or 0


def run_idle(bench, order):
    terms, procs = {}, {}
    server = bench.server
    net = [tool for tool in order if tool in NET_TOOLS]
    server.send({"op": "hold", "count": len(net)})
    try:
        for tool in order:
            term = Terminal(25, 80, raw=(tool != "fernkom"))
            terms[tool] = term
            procs[tool] = Client(bench.peers.argv(tool, server.port), term, stderr=bench.errlog)
            term.close_slave()
            if tool == "fernkom" and not (dial_on_screen(term, server.port)
                                          and term.wait_for(texts.READY_SHOWN, 10)):
                return bench.fail("idle fernkom", "session not ready")
        for _ in net:
            server.expect("accepted", 10)
        server.expect("holding", 10)
        settle = mono() + 0.5
        while mono() < settle:
            for term in terms.values():
                term.pump(0.0)
            time.sleep(0.01)
        before = {tool: proc_figures(p.pid) for tool, p in procs.items()}
        end = mono() + bench.idle_s
        while mono() < end:
            for term in terms.values():
                term.pump(0.0)
            time.sleep(0.05)
        after = {tool: proc_figures(p.pid) for tool, p in procs.items()}
        tick = os.sysconf("SC_CLK_TCK")
        for tool in order:
            b, a = before[tool], after[tool]
            if not procs[tool].alive():
                bench.fail("idle " + tool, "ended during the idle window", restart=False)
                continue
            bench.record("idle cpu", tool, (a[0] - b[0]) / tick)
            bench.record("idle run ms", tool, (a[1] - b[1]) / 1e6)
            bench.record("idle wakeups", tool, a[2] - b[2])
            bench.log("  %-22s %-8s %6.2f s CPU, %8.3f ms run time, %d wake-ups"
                      % ("idle", tool, (a[0] - b[0]) / tick, (a[1] - b[1]) / 1e6, a[2] - b[2]))
    finally:
        if bench.server is server:  # not restarted after a failure
            server.send({"op": "release"})
            try:
                server.expect("released", 10)
            except Exception as error:
                bench.fail("idle", str(error))
        for tool, proc in procs.items():
            if tool == "fernkom":
                proc.wait(3, terms[tool])
            proc.stop(terms[tool])
            bench.note_rss(tool, proc, "idle")
        for term in terms.values():
            term.close()


def run_latency(bench, order):
    """Session k gets its keys at k/len(order) of the gap after session 0."""
    terms, procs = {}, {}
    server = bench.server
    server.send({"op": "keys", "count": KEYS, "clients": len(order)})
    try:
        for tool in order:  # one after the other, so that the accept order names the client
            term = Terminal(25, 80, raw=(tool != "fernkom"))
            terms[tool] = term
            procs[tool] = Client(bench.peers.argv(tool, server.port), term, stderr=bench.errlog)
            term.close_slave()
            if tool == "fernkom" and not dial_on_screen(term, server.port):
                return bench.fail("latency fernkom", "prompts not seen")
            server.expect("accepted", 10)
            if tool == "fernkom" and not term.wait_for(texts.READY_SHOWN, 10):
                return bench.fail("latency fernkom", "session not ready")
        # Let the clients settle into their waits after the connections came up.
        settle = mono() + 0.1
        while mono() < settle:
            for term in terms.values():
                term.pump(0.0)
            time.sleep(0.005)
        writes = {tool: [] for tool in order}
        schedule = sorted((i * KEY_GAP_S + k * KEY_GAP_S / len(order), i, tool)
                          for k, tool in enumerate(order) for i in range(KEYS))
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
            os.write(terms[tool].master, key)
        for proc in procs.values():  # the clients end by themselves at the partner's close
            proc.sample_hwm()
        arrivals = server.expect("arrivals", 40)["arrivals"]
        for k, tool in enumerate(order):
            if len(arrivals[k]) != KEYS:
                bench.fail("latency " + tool, "%d of %d keys arrived" % (len(arrivals[k]), KEYS),
                           restart=False)
                continue
            lat = sorted((a - w) * 1000 for a, w in zip(arrivals[k], writes[tool]))
            median = statistics.median(lat)
            p99 = statistics.quantiles(lat, n=100, method="inclusive")[98]
            bench.record("latency median", tool, median)
            bench.record("latency p99", tool, p99)
            bench.log("  %-22s %-8s median %.3f ms, p99 %.3f ms" % ("latency", tool, median, p99))
    finally:
        for tool, proc in procs.items():
            if tool == "fernkom":
                proc.wait(3, terms[tool])  # ends by itself at the partner's close
            proc.stop(terms[tool])
            bench.note_rss(tool, proc, "latency")
        for term in terms.values():
            term.close()


def run_startup(bench, what):
    rows = 24 if what == "fernkom 80x24" else 25
    term = Terminal(rows, 80)
    argv = [bench.peers.paths["fernkom"]] if what.startswith("fernkom") else ["/bin/echo",
                                                                              "IP-Adresse"]
    prompt = texts.HOST_PROMPT[:10]
    proc = None
    try:
        proc = Client(argv, term, stderr=bench.errlog)
        term.close_slave()
        while not term.ended and mono() - proc.spawned < 5:
            if prompt in term.output:
                break
            term.pump(0.001)
        if prompt not in term.output:
            return bench.fail("start-up " + what, "no prompt", restart=False)
        seconds = mono() - proc.spawned
        bench.record("start-up " + what, "fernkom", seconds * 1000)
        bench.log("  %-22s %-16s %.3f ms" % ("start-up", what, seconds * 1000))
    finally:
        if proc:
            proc.stop(term)
            if what.startswith("fernkom"):
                bench.note_rss("fernkom", proc, "start-up " + what)
        term.close()
