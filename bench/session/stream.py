"""(a) Stream mode: the client's standard input a pseudo-terminal, its standard output a file
on tmpfs, a pipe this process reads, or /dev/null.

Timed from the partner's accept() (cat: from its spawn) until
  file  the file holds every byte the client writes for the payload (its size sampled every
        ~0.2 ms): the payload itself for nc and socat, the expected stream form for cat and,
        for fernkom, its dialogue and the stream form;
  pipe  this process has read those bytes from the pipe (into one buffer, read as soon as
        the pipe is readable, the same reader for every client);
  null  the client has ended (nc -d and socat -t0, so that they end at the partner's close;
        fernkom ends there by itself).
Every output of a file or pipe run is compared byte for byte afterwards: fernkom's with its
dialogue, the stream form and the closing lines, the peers' with the payload, cat's with
the stream form. /dev/null keeps nothing to compare: the file runs of the same binary and
payload check it.
"""

import os
import select

from fernkom_harness.pty_driver import Terminal, mono

from .terminal import Client, dial_blind

SINKS = ["file", "pipe", "null"]
LOG_SINKS = ["file", "null"]  # where the runs with -l go
SINK_TEXT = {"file": "a file (tmpfs)", "pipe": "a pipe", "null": "/dev/null"}
TIMEOUT_S = 120.0


def run(bench, tool, payload, sink, log=False):
    label = "stream %s %s%s" % (sink, payload.kind, " log" if log else "")
    what = "%s %s" % (label, tool)
    server = bench.server
    port = server.port
    if tool == "fernkom":
        head = payload.fernkom_head(port)
        expected_parts = [head, payload.form, payload.tail]
        target = len(head) + len(payload.form)
    elif tool == "cat":
        expected_parts = [payload.form]
        target = len(payload.form)
    else:
        expected_parts = [payload.data]
        target = payload.size
    expected_size = sum(len(p) for p in expected_parts)

    term = Terminal(25, 80)
    out_path = os.path.join(bench.dir, "out.bin")
    log_path = os.path.join(bench.dir, "session.log") if log else None
    reader = None
    if sink == "file":
        out = os.open(out_path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    elif sink == "pipe":
        reader, out = os.pipe()
        os.set_blocking(reader, False)
        buffer = bytearray(expected_size + (1 << 16))
        view = memoryview(buffer)
    else:
        out = os.open(os.devnull, os.O_WRONLY)
    got = 0
    proc = None
    try:
        if tool != "cat":
            server.send({"op": "send", "path": payload.path})
        argv = bench.peers.argv(tool, port, ends_at_close=(sink == "null"),
                                path=payload.form_path, log=log_path)
        proc = Client(argv, term, stdout=out, stderr=bench.errlog)
        term.close_slave()
        if sink == "pipe":
            os.close(out)  # the client holds the pipe's only writing end
            out = None
        start = proc.spawned if tool == "cat" else None
        if tool == "fernkom" and not dial_blind(term, port):
            return bench.fail(what, "the terminal never went to raw mode")
        done = None
        sent = tool == "cat"
        deadline = mono() + TIMEOUT_S
        while done is None and mono() < deadline:
            watched = [server.fd] + ([] if term.ended else [term.master])
            if reader is not None:
                watched.append(reader)
            if sink == "null" and proc.pidfd is not None:
                watched.append(proc.pidfd)
            # A file shows its growth to no wait: its size is sampled.
            sampled = sink == "file" or (sink == "null" and proc.pidfd is None)
            ready, _, _ = select.select(watched, [], [], 0.0002 if sampled else 0.05)
            if server.fd in ready or server.pending:
                msg = server.poll_message(0)
                if msg and "accepted" in msg:
                    start = msg["accepted"]
                elif msg and "sent" in msg:
                    sent = True
                elif msg and "error" in msg:
                    return bench.fail(what, "partner: " + msg["error"])
            if term.master in ready:
                term.pump(0)
            if reader is not None and reader in ready:
                got, ended = read_pipe(reader, view, got)
                if got >= target:
                    done = mono()
                elif ended:
                    break
            elif sink == "file":
                if os.fstat(out).st_size >= target:
                    done = mono()
            if sink == "null" and not proc.alive():
                done = proc.ended_at
            elif sink != "null" and not proc.alive() and done is None:
                # Ended early; a last look at what it wrote.
                if sink == "file" and os.fstat(out).st_size >= target:
                    done = mono()
                elif reader is not None:
                    got, _ = read_pipe(reader, view, got)
                    done = mono() if got >= target else None
                break
        if done is None:
            return bench.fail(what, "incomplete after %.0f s" % (mono() - proc.spawned))
        if not sent:
            server.expect("sent", 30)
        if start is None:
            return bench.fail(what, "no start time")
        # fernkom ends by itself at the partner's close; a peer is stopped once it wrote all.
        if tool == "fernkom" and not proc.wait(30, term):
            return bench.fail(what, "did not end after the partner's close")
        proc.stop(term)
        if not log:  # the table's peak RSS is that of the plain session
            bench.note_rss(tool, proc, label)
        if sink == "file":
            with open(out_path, "rb") as f:
                written = f.read()
        elif sink == "pipe":
            got = drain_pipe(reader, view, got)
            written = bytes(view[:got])
        if sink != "null":
            problem = compare(written, expected_parts)
            if problem:
                return bench.fail(what, problem)
        if log_path:
            with open(log_path, "rb") as f:
                problem = compare(f.read(), [payload.data])
            if problem:
                return bench.fail(what, "the log: " + problem)
        seconds = done - start
        rate = payload.size / 1e6 / seconds
        bench.record(label, tool, rate)
        bench.log("  %-22s %-8s %8.3f s %9.1f MB/s" % (label, tool, seconds, rate))
    finally:
        if proc:
            proc.stop(term)
        for fd in (out, reader):
            if fd is not None:
                os.close(fd)
        term.close()
        if sink == "file":
            os.unlink(out_path)
        if log_path and os.path.exists(log_path):
            os.unlink(log_path)


def read_pipe(fd, view, got):
    """Reads what the pipe holds into view at got; (new got, whether the pipe ended)."""
    while True:
        if got >= len(view):
            # Longer than expected: keep counting, the comparison will tell.
            try:
                n = len(os.read(fd, 1 << 16))
            except BlockingIOError:
                return got, False
            if n == 0:
                return got, True
            got += n
            continue
        try:
            n = os.readv(fd, [view[got:]])
        except BlockingIOError:
            return got, False
        if n == 0:
            return got, True
        got += n


def drain_pipe(fd, view, got, timeout=10.0):
    deadline = mono() + timeout
    while mono() < deadline:
        select.select([fd], [], [], 0.05)
        got, ended = read_pipe(fd, view, got)
        if ended:
            break
    return got


def compare(written, parts):
    """None when written is exactly the parts one after the other, else where it differs."""
    pos = 0
    names = ["dialogue", "stream form", "closing lines"] if len(parts) == 3 else ["data"]
    for name, part in zip(names, parts):
        piece = written[pos:pos + len(part)]
        if piece != part:
            first = first_difference(piece, part)
            return ("output differs from the expected %s at its byte %d (%d of %d bytes written)"
                    % (name, first, len(written), sum(len(p) for p in parts)))
        pos += len(part)
    if len(written) != pos:
        return "%d bytes more than expected" % (len(written) - pos)
    return None


def first_difference(a, b):
    """The index of the first byte where a and b differ (or the shorter one's length)."""
    low, high = 0, min(len(a), len(b))
    while high - low > 4096:  # the differing half, by comparisons of whole slices
        mid = (low + high) // 2
        if a[low:mid] == b[low:mid]:
            low = mid
        else:
            high = mid
    for i in range(low, high):
        if a[i] != b[i]:
            return i
    return high
