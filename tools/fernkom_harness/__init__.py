"""What the Python drivers of fernkom share: the whole program on a pseudo-terminal against a
partner on 127.0.0.1, and the bytes its stream mode must write.

    texts         the program's prompts and messages, byte for byte, and the typed lines
    stream_rules  the exact stream-mode output for received bytes (the oracle)
    pty_driver    a pseudo-terminal of a given size, the program spawned on it, keys typed,
                  output read (as fast as it comes, or at a fixed rate), /proc figures
    partner       loopback partners: record, echo, flood, noread, answer each line, drip,
                  a listener with a full accept queue
    payloads      text lines and random bytes of a given size, reproducible from a seed

Used by tools/valgrind_session.py and bench/session_bench.py; they put tools/ on sys.path.
Nothing here leaves loopback, and every wait has a time limit.
"""
