"""The session benchmark's parts (bench/session_bench.py is the entry point):

    peers        the programs compared (fernkom, nc, socat, cat, tmux), their command lines,
                 versions, and the install on request
    partner      the timing partner: a process of its own that stamps accept() and arrivals
    terminal     the clients on their terminals (peak RSS sampled), fernkom's dialogue, tmux
    payloads     the payloads on tmpfs and fernkom's expected stream output for each
    stream       (a) stream mode into a file, a pipe and /dev/null
    screen       (b) a pseudo-terminal drained as fast as it goes, (c) a tmux pane
    interactive  (d) idle, (e) key latency, (f) start-up
    stuck        (h) a terminal read at a fixed rate during a flood, (i) a stuck send
    runner       the interleaved passes and the figures they record
    report       the table on standard output, bench/results.md and the README's table
"""
