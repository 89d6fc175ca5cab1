"""Payloads of an exact size, the same bytes for a given seed on every run."""

import random

END_MARKER = b"==== end of the benchmark payload ===="

_ALPHABET = (b"abcdefghijklmnopqrstuvwxyz" * 3 + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
             + b"          .,;:-()/")
_TABLE = bytes(_ALPHABET[i % len(_ALPHABET)] for i in range(256))


def text_lines(size, seed, marker=END_MARKER):
    """Printable lines of 8 to 79 characters ending in LF, size bytes in all, the marker line
    last (so that a screen shows where the payload ended)."""
    rng = random.Random(seed)
    body_size = size - len(marker) - 1
    raw = rng.randbytes(body_size).translate(_TABLE)
    lines = []
    pos = 0
    while pos < body_size:
        length = rng.randint(8, 79)
        lines.append(raw[pos:pos + length])
        pos += length + 1
    body = b"\n".join(lines)
    body = body[:body_size - 1] + b"\n"
    return body + marker + b"\n"


def random_bytes(size, seed, marker=END_MARKER):
    """Random bytes (every value, controls included), then a line feed and the marker line."""
    body = random.Random(seed).randbytes(size - len(marker) - 2)
    return body + b"\n" + marker + b"\n"


def typed_keys(size, seed):
    """Bytes a terminal delivers as one key each with the same code: printable ASCII and CR,
    no ESC (sequences), no Ctrl+] (the end), no 8 or 127 (the Backspace pair)."""
    rng = random.Random(seed)
    keys = bytearray()
    while len(keys) < size:
        line = rng.randbytes(rng.randint(8, 79)).translate(_TABLE)
        keys += line + b"\r"
    return bytes(keys[:size])
