"""The report: one table of medians (standard output), and on request the Markdown page
bench/results.md and the table of the README's Benchmarks section (between its two markers).
MB is 10^6 bytes and KB 10^3 bytes throughout.

The figures travel as a dictionary that can be saved as JSON (--json) and reported again
later (--from-json): {"results": {"measure|client": [figures]}, "rss": {client: KiB},
"rss_runs": {run: {client: KiB}},
"failures": [...], "meta": {...}}.
"""

import math
import statistics

from .paste import SIZES_MB, label as paste_label
from .peers import NET_TOOLS, TOOLS
from .stream import LOG_SINKS, SINK_TEXT, SINKS
from .stuck import PASTE_BYTES, RATES, rate_label

README_BEGIN = "<!-- session benchmark table: bench/session_bench.py --write-results -->"
README_END = "<!-- end of the session benchmark table -->"


def figures(bench, meta):
    return {"results": {"%s|%s" % key: values for key, values in bench.results.items()},
            "rss": bench.rss, "rss_runs": bench.rss_runs, "failures": bench.failures, "meta": meta}


class Table:
    def __init__(self, data):
        self.results = {tuple(k.split("|", 1)): v for k, v in data["results"].items()}
        self.rss = data["rss"]
        self.meta = data["meta"]
        self.failures = data.get("failures", [])
        self.timeout = self.meta["settings"]["end_timeout_s"]
        self.rows = []  # (measure, {client: text}, target, ratio, met)
        self.build()

    def median(self, measure, tool):
        values = self.results.get((measure, tool))
        return statistics.median(values) if values else None

    def cell(self, measure, tool, digits):
        values = self.results.get((measure, tool))
        if not values:
            return "-"
        value = statistics.median(values)
        if math.isinf(value):
            return "> %.0f s" % self.timeout
        text = "%.*f" % (digits, value)
        stuck = sum(1 for v in values if math.isinf(v))
        if stuck:
            text += " (%d of %d did not end)" % (stuck, len(values))
        return text

    def row(self, measure, key, digits, target="-", ratio="-", met="-", tools=TOOLS):
        cells = {t: self.cell(key, t, digits) for t in tools}
        self.rows.append((measure, cells, target, ratio, met))

    def build(self):
        m = self.median
        s = self.meta["settings"]

        def fmt(value, digits=2):
            return "-" if value is None else "%.*f" % (digits, value)

        def times(ratio, what):
            return "-" if ratio is None else "%.2f x %s" % (ratio, what)

        def verdict(ok):
            return "-" if ok is None else ("yes" if ok else "NO")

        for sink in SINKS:
            goal = 0.8 if sink == "null" else 1.0
            for kind in ("text", "random"):
                key = "stream %s %s" % (sink, kind)
                f, n, c = m(key, "fernkom"), m(key, "nc"), m(key, "cat")
                to_nc = f / n if f and n else None
                to_cat = f / c if f and c else None
                self.row("(a) stream to %s, %d MB %s, MB/s" % (SINK_TEXT[sink], s["stream_mb"],
                                                               kind),
                         key, 1, ">= %.1f x nc" % goal,
                         "-" if to_nc is None and to_cat is None
                         else "%s x nc, %s x cat" % (fmt(to_nc), fmt(to_cat)),
                         verdict(None if to_nc is None else to_nc >= goal))

        for sink in LOG_SINKS:
            for kind in ("text", "random"):
                key = "stream %s %s" % (sink, kind)
                f, logged = m(key, "fernkom"), m(key + " log", "fernkom")
                ratio = logged / f if f and logged else None
                self.row("(a) the same with -l FILE, to %s, %s, MB/s" % (SINK_TEXT[sink], kind),
                         key + " log", 1, "> 0.5 x without -l", times(ratio, "without -l"),
                         verdict(None if ratio is None else ratio > 0.5), tools=["fernkom"])

        def screen_row(key, name):
            f = m(key, "fernkom")
            peers = [m(key, t) for t in ("nc", "socat", "cat") if m(key, t)]
            ratio = f / max(peers) if f and peers else None
            self.row("%s, %d MB text, MB/s" % (name, s["screen_mb"]), key, 1,
                     ">= 20 x fastest peer", times(ratio, "fastest"),
                     verdict(None if ratio is None else ratio >= 20.0))

        screen_row("pty drained", "(b) pty drained")
        peers = [m("pty raw", t) for t in ("nc", "socat", "cat") if m("pty raw", t)]
        f = m("pty drained", "fernkom")
        ratio = f / max(peers) if f and peers else None
        cells = {t: self.cell("pty raw", t, 1) for t in ("nc", "socat", "cat")}
        cells["fernkom"] = self.cell("pty drained", "fernkom", 1)
        self.rows.append(("(b) for comparison: peers on a raw pty, MB/s", cells, "-",
                          times(ratio, "fastest"), "-"))
        screen_row("tmux pane", "(c) tmux pane 80x25")
        idle = "in %.0f s" % s["idle_s"]
        f = m("idle cpu", "fernkom")
        self.row("(d) idle CPU %s, s" % idle, "idle cpu", 2, "0.00 s", "-",
                 verdict(None if f is None else round(f, 2) == 0.0))
        self.row("(d) idle run time %s, ms" % idle, "idle run ms", 3)
        self.row("(d) idle wake-ups %s" % idle, "idle wakeups", 0)
        f, n = m("latency median", "fernkom"), m("latency median", "nc")
        ratio = f / n if f and n else None
        self.row("(e) key latency median, ms", "latency median", 3, "<= 1.0 x nc",
                 times(ratio, "nc"), verdict(None if ratio is None else ratio <= 1.0),
                 NET_TOOLS)
        f, n = m("latency p99", "fernkom"), m("latency p99", "nc")
        ratio = f / n if f and n else None
        self.row("(e) key latency p99, ms", "latency p99", 3, "<= 1.0 x nc", times(ratio, "nc"),
                 verdict(None if ratio is None else ratio <= 1.0), NET_TOOLS)
        f = m("start-up fernkom 80x25", "fernkom")
        self.row("(f) start-up to first prompt, 80x25, ms", "start-up fernkom 80x25", 2,
                 "< 10 ms", met=verdict(None if f is None else f < 10), tools=["fernkom"])
        self.row("(f) start-up to first prompt, 80x24, ms", "start-up fernkom 80x24", 2,
                 tools=["fernkom"])
        self.row("(f) for scale: /bin/echo, spawn to its output, ms", "start-up echo", 2,
                 tools=["fernkom"])
        rss = {t: ("%.2f" % (self.rss[t] * 1024 / 1e6) if t in self.rss else "-") for t in TOOLS}
        f = self.rss.get("fernkom")
        self.rows.append(("(g) peak RSS (max over runs), MB", rss, "<= 3.69 MB", "-",
                          verdict(None if f is None else f * 1024 <= 3.69e6)))
        for rate in RATES:
            label = "slow " + rate_label(rate)
            f = m(label + " end ms", "fernkom")
            bound = rate == RATES[0]  # the bound is set for the slowest terminal
            self.row("(h) terminal read at %s: Ctrl+] to exit, ms" % rate_label(rate),
                     label + " end ms", 1, "<= 150 ms" if bound else "-",
                     met=verdict(None if f is None or not bound else f <= 150),
                     tools=["fernkom"])
            self.row("(h) terminal read at %s: bytes to it per MB received" % rate_label(rate),
                     label + " bytes per MB", 0, tools=["fernkom"])
        window = "%.0f s" % s["stuck_window_s"]
        f = m("stuck cpu", "fernkom")
        self.row("(i) stuck send (partner never reads, %d MB pasted): CPU in %s, s"
                 % (PASTE_BYTES // 1000000, window), "stuck cpu", 2, "< 0.05 s",
                 met=verdict(None if f is None else f < 0.05), tools=["fernkom"])
        f = m("stuck end ms", "fernkom")
        self.row("(i) stuck send: Ctrl+] to exit, ms", "stuck end ms", 1, "<= 100 ms",
                 met=verdict(None if f is None else f <= 100), tools=["fernkom"])

        for mb in SIZES_MB:
            key = paste_label(mb)
            f, n = m(key, "fernkom"), m(key, "nc")
            ratio = f / n if f and n else None
            self.row("(j) paste of %d MB until the partner has it, s" % mb, key, 3,
                     "<= 2 x nc", times(ratio, "nc"),
                     verdict(None if ratio is None else ratio <= 2.0), NET_TOOLS)
            f, n = m(key + " cpu", "fernkom"), m(key + " cpu", "nc")
            ratio = f / n if f and n else None
            self.row("(j) paste of %d MB: CPU, s" % mb, key + " cpu", 3, "<= 2 x nc",
                     times(ratio, "nc"), verdict(None if ratio is None else ratio <= 2.0),
                     NET_TOOLS)

    def lines(self):
        """The header and every row with at least one figure (a partial run shows its
        part)."""
        header = ["measure"] + TOOLS + ["target", "ratio", "met"]
        measured = [r for r in self.rows if any(c not in ("", "-") for c in r[1].values())]
        return [header] + [[r[0]] + [r[1].get(t, "") for t in TOOLS] + [r[2], r[3], r[4]]
                           for r in measured]

    def text(self):
        table = self.lines()
        widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
        out = []
        for i, line in enumerate(table):
            out.append("  ".join(cell.ljust(widths[k]) if k == 0 else cell.rjust(widths[k])
                                 for k, cell in enumerate(line)))
            if i == 0:
                out.append("  ".join("-" * w for w in widths))
        return "\n".join(out)

    def markdown(self):
        table = self.lines()
        md = ["| " + " | ".join(table[0]) + " |",
              "|" + "|".join(["---"] + ["---:"] * (len(table[0]) - 1)) + "|"]
        md += ["| " + " | ".join(line) + " |" for line in table[1:]]
        return md

    def page(self):
        meta, s = self.meta, self.meta["settings"]
        doc = ["# Session benchmark results", "",
               "`%s`, %s, %d pass%s (medians), %s, kernel %s, %d CPUs; fernkom build: %s; %s."
               % (meta["command"], meta["date"], s["repeats"], "" if s["repeats"] == 1 else "es",
                  meta["cpu"], meta["kernel"],
                  meta["cpus"], meta["build"], ", ".join(meta["versions"])),
               "", "MB = 10^6 bytes, KB = 10^3 bytes. Peers: `nc HOST PORT` (netcat-openbsd), "
               "`socat - TCP:HOST:PORT`, `cat FILE` (no network); where the command must end "
               "at the partner's close (/dev/null, the tmux pane) `nc -d` and `socat -t0`.", ""]
        doc += self.markdown()
        doc += ["", "What is timed (medians over the interleaved passes):", ""] + [
            "- (a) Standard input a pseudo-terminal, standard output a file on tmpfs, a pipe "
            "read by the benchmark, or /dev/null; the same payload for every client. From the "
            "partner's accept() until the file holds, or the pipe's reader has, every byte "
            "the client writes for the payload (fernkom: its dialogue and the stream form), "
            "or for /dev/null until the client has ended. cat copies a file holding fernkom's "
            "expected stream output of the payload (the limit for writing the same bytes), "
            "from its spawn. Figures are payload MB per second. Every file and pipe output is "
            "compared byte for byte with the payload (nc, socat), the expected stream output "
            "(cat) or the dialogue, the stream output and the closing lines the stream rules "
            "give (fernkom); the file runs check what the /dev/null runs write.",
            "- (b) accept() until the reader of the 80x25 pseudo-terminal has every byte "
            "(fernkom: until the terminal reports its end after fernkom ended by itself at "
            "the partner's close). Peers on a terminal as found (LF leaves as CR LF); the "
            "comparison row puts the terminal in raw mode for them first.",
            "- (c) accept() until the command in a detached tmux pane of 80x25 has ended and "
            "`capture-pane` shows the payload's last line.",
            "- (d) utime+stime (/proc/<pid>/stat) of a connected session in which nothing "
            "moves; run time from /proc/<pid>/schedstat, wake-ups = voluntary context "
            "switches.",
            "- (e) key written into the client's terminal until its byte arrives at the "
            "partner; 200 keys 5 ms apart, the sessions at once, keys interleaved.",
            "- (f) spawn until \"IP-Adresse\" appears on the terminal (80x25: the "
            "cursor-position query answered at once).",
            "- (g) VmHWM, sampled every ~2 ms and before the end, the maximum over all runs.",
            "- (h) The 80x25 terminal read at a fixed rate while the partner floods text "
            "lines for %.0f s; then Ctrl+] (byte 29) written to the terminal, timed until "
            "fernkom has ended. Bytes to the terminal: wchar of /proc/<pid>/io in the flood; "
            "MB received: the partner's sent bytes less what waits in the queues of both "
            "ends (/proc/net/tcp) at the Ctrl+]." % s["slow_window_s"],
            "- (i) A partner that accepts and never reads; keys typed until the kernel's "
            "queues take no more of fernkom's sends (on loopback some 4 MB), then %d MB more "
            "pasted into the terminal: utime+stime in %.0f s of the stuck send; then Ctrl+] "
            "after the paste, timed from its write until fernkom has ended."
            % (PASTE_BYTES // 1000000, s["stuck_window_s"]),
            "- (j) The timing partner reads everything as it comes; the client on an 80x25 "
            "pseudo-terminal (nc and socat: put in raw mode first). Printable keys and CR "
            "written into the terminal whenever it takes them, from the first write until "
            "the partner has the last byte, checked byte for byte; CPU is the client's run "
            "time (/proc/<pid>/schedstat) over that span.",
            "- \"> %.0f s\": did not end within %.0f s (then stopped with SIGTERM, or "
            "SIGKILL)." % (self.timeout, self.timeout)]
        if self.failures:
            doc += ["", "Failed runs:", ""] + ["- " + f for f in self.failures]
        return "\n".join(doc) + "\n"


def replace_readme_table(readme_text, table_lines):
    """The README with its session table replaced; None when its markers are missing."""
    begin = readme_text.find(README_BEGIN)
    end = readme_text.find(README_END)
    if begin < 0 or end < begin:
        return None
    head = readme_text[:begin + len(README_BEGIN)]
    return head + "\n" + "\n".join(table_lines) + "\n" + readme_text[end:]
