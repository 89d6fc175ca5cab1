#!/usr/bin/env python3
"""Session benchmark: the whole fernkom program over loopback, beside nc, socat and cat.

    python3 bench/session_bench.py                  # 100 MB / 20 MB payloads, 5 passes
    python3 bench/session_bench.py --quick          # 10 MB / 4 MB payloads, 3 passes
    python3 bench/session_bench.py --only stream    # a part: see --only
    python3 bench/session_bench.py --write-results  # also bench/results.md and the README

Every figure is the median over the passes; the passes are interleaved (one pass runs every
measure for every client, the client order rotating from pass to pass). A timing partner
process listens on 127.0.0.1, accepts one client per run and stamps accept() with
CLOCK_MONOTONIC, the start of every network timing. Nothing leaves loopback. MB is 10^6
bytes, KB 10^3 bytes.

  (a) stream mode into a file (tmpfs), a pipe and /dev/null, 100 MB of text and of random
      bytes, fernkom / nc / socat / cat of fernkom's expected output; every output of a file
      or pipe checked byte for byte (fernkom's against the stream-rules oracle)
  (b) an 80x25 pseudo-terminal drained as fast as it goes, 20 MB of text
  (c) a tmux pane of 80x25, the same 20 MB
  (d) CPU, run time and wake-ups of a connected session in which nothing moves
  (e) key latency: a key written into the terminal until its byte reaches the partner
  (f) start-up until the first prompt
  (g) peak RSS over all runs
  (h) a terminal read at 5, 50 and 500 KB/s while the partner floods: Ctrl+] to exit, and
      the bytes written to the terminal per MB received
  (i) a send stuck for 5 s (the partner never reads, 4 MB pasted): CPU time; Ctrl+] to exit
  (j) a paste of 1 MB and 10 MB into the terminal until the partner has it: time and CPU

bench/session/ holds the parts (each module's docstring says exactly what it times);
tools/fernkom_harness/ the pseudo-terminal driver, the partners and the oracle. The
benchmark installs nothing unless --install is given (then `bash tools/setup.sh bench`); a
missing peer is reported and its column left empty. It builds build/fernkom (Release) when
that is missing. Results go to standard output; bench/results.md and the README's table
only with --write-results.
"""

import argparse
import datetime
import json
import os
import platform
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from session import peers, report  # noqa: E402
from session.runner import MEASURES, Bench, log  # noqa: E402

RESULTS = os.path.join(ROOT, "bench", "results.md")
README = os.path.join(ROOT, "README.md")


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="10 MB / 4 MB payloads, 3 passes, shorter windows")
    parser.add_argument("--repeats", type=int, default=0, help="override the number of passes")
    parser.add_argument("--fernkom", default=os.path.join(ROOT, "build", "fernkom"),
                        help="the fernkom binary (default: build/fernkom)")
    parser.add_argument("--only", default="",
                        help="comma-separated subset of " + ",".join(MEASURES)
                        + " (stream-file, stream-pipe, stream-null for one output of stream, "
                        "stream-log for its runs with -l FILE)")
    parser.add_argument("--install", action="store_true",
                        help="install missing peers first: bash tools/setup.sh bench")
    parser.add_argument("--write-results", action="store_true",
                        help="write bench/results.md and the README's session table")
    parser.add_argument("--output", help="also write the Markdown page to this file")
    parser.add_argument("--json", help="save the figures to this file")
    parser.add_argument("--from-json", help="report figures saved with --json; run nothing")
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    known = set(MEASURES) | {"stream-file", "stream-pipe", "stream-null", "stream-log"}
    unknown = [m for m in args.only.split(",") if m and m not in known]
    if unknown:
        parser.error("unknown measure: " + ", ".join(unknown))
    if args.write_results and args.only:
        parser.error("--write-results takes a whole run: without --only")
    return args


def measure(args):
    if args.install:
        peers.install(ROOT)
    args.fernkom = os.path.abspath(args.fernkom)
    peers.ensure_fernkom(ROOT, args.fernkom, log)
    found = peers.Peers(args.fernkom)
    bench = Bench(args, found, os.path.abspath(__file__))
    try:
        bench.run()
    finally:
        bench.cleanup()
    meta = {"command": " ".join(["python3", "bench/session_bench.py"] + sys.argv[1:]),
            "date": datetime.date.today().isoformat(), "cpu": peers.cpu_model(),
            "kernel": platform.release(), "cpus": os.cpu_count(),
            "build": peers.build_type(args.fernkom), "versions": found.versions(),
            "settings": bench.settings()}
    return report.figures(bench, meta)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    print("written to " + os.path.relpath(path, ROOT))


def main():
    args = parse()
    if args.serve:
        from session.partner import serve
        serve()
        return 0
    if args.from_json:
        with open(args.from_json) as f:
            data = json.load(f)
    else:
        data = measure(args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(data, f, indent=1)
    table = report.Table(data)
    print()
    print(table.text())
    runs = data.get("rss_runs", {})
    if runs:
        print("\npeak RSS by run, MB (the max over the passes; (g) is the max of these):")
        for run in sorted(runs, key=lambda r: -runs[r].get("fernkom", 0)):
            print("  %-26s %s" % (run, "  ".join("%s %.2f" % (tool, kib * 1024 / 1e6)
                                                  for tool, kib in sorted(runs[run].items()))))
    if data["failures"]:
        print("\nfailed runs:")
        for failure in data["failures"]:
            print("  " + failure)
    page = table.page()
    if args.output:
        write(args.output, page)
    if args.write_results:
        write(RESULTS, page)
        with open(README) as f:
            readme = f.read()
        updated = report.replace_readme_table(readme, table.markdown())
        if updated is None:
            print("README.md: the session table's markers are missing; not changed")
            return 1
        write(README, updated)
    return 1 if data["failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
