#!/usr/bin/env python3
"""Fails when a source file includes a room above its own.

The rooms of the program, lowest first. A file may include files of its own room and of any
room on a lower level; nothing else of the project. The tests, benchmarks and tools may
include anything.

    level 0  console/text.hpp, console/run_time_error.*, console/byte_words.hpp,
             console/code_page_437.hpp
                                  the vocabulary: texts, error numbers, word-wide byte tests,
                                  the code page
    level 1  console/terminal/    the device interface, the real terminal, the keyboard buffer
                                  and the typed character set
    level 1  console/numbers/     number scanner, 64-bit arithmetic, power table
    level 2  console/stream/      stream mode: the stream table, its scans, its state
    level 3  console/screen/      model, renderer and what it knows shown, glyphs, print paths
    level 4  console/keys/        key decoder, the two key sources
    level 5  console/waits/       every wait of the console, the key poll, the signal reactions
    level 6  console/program_end.*  the end sequence, the program end and the two stops
    level 7  console/input/       line editor, fields, prompted input
    level 8  console/program_start.*, console/text_operations.*
    level 9  client/              the program's own logic; may use every console room
    service/                      a room of its own: includes nothing of console/ or client/

console/console.hpp is the console's state record: every console room may include it, and
it may include only the plain data headers it is built from (STATE_PARTS). No part may sit
above the lowest room that includes the record: every file of that room would reach the
part's room through the record.
"""
import pathlib
import re
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

LEVELS = [  # (prefix, level); the longest matching prefix wins
    ("console/text.hpp", 0),
    ("console/run_time_error.", 0),
    ("console/byte_words.hpp", 0),
    ("console/code_page_437.hpp", 0),
    ("console/terminal/", 1),
    ("console/numbers/", 1),
    ("console/stream/", 2),
    ("console/screen/", 3),
    ("console/keys/", 4),
    ("console/waits/", 5),
    ("console/program_end.", 6),
    ("console/input/", 7),
    ("console/program_start.", 8),
    ("console/text_operations.", 8),
    ("client/", 9),
]
STATE = "console/console.hpp"
STATE_PARTS = {
    "console/terminal/console_device.hpp",
    "console/screen/text_screen.hpp",
    "console/screen/shown_state.hpp",
    "console/stream/stream_state.hpp",
    "console/stream/output_buffer.hpp",
    "console/terminal/keyboard_buffer.hpp",
    "console/terminal/typed_charset.hpp",
    "console/screen/glyph_table.hpp",
}
CHECKED = ("console/", "service/", "client/")


def room(path):
    if path.startswith("service/"):
        return "service"
    best = None
    for prefix, level in LEVELS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, level)
    if best is None:
        return None
    return best[0].rstrip("/.") if best[0].endswith("/") else best[0].rstrip("."), best[1]


def allowed(source, target):
    if target == source:
        return True
    if not target.startswith(CHECKED):
        return True  # system headers and the like
    if source.startswith("service/"):
        return target.startswith("service/")
    if target.startswith("service/"):
        return source.startswith("client/")
    if source == STATE:
        return target in STATE_PARTS
    if target == STATE:
        return source.startswith(("console/", "client/"))
    src, dst = room(source), room(target)
    if src is None or dst is None:
        return False  # a file no room names: give it one above
    return src[0] == dst[0] or dst[1] < src[1]


def state_parts_below_its_users(includes):
    """The record's parts against the lowest room that includes the record."""
    users = sorted((room(source)[1], room(source)[0]) for source, targets in includes.items()
                   if STATE in targets and source != STATE and room(source) not in (None, "service"))
    if not users:
        return []
    lowest, lowest_room = users[0]
    failures = []
    for part in includes.get(STATE, []):
        placed = room(part)
        if placed not in (None, "service") and placed[1] > lowest:
            failures.append(f"{STATE}: includes {part} (level {placed[1]}), above "
                            f"{lowest_room}/ (level {lowest}), which includes the state record")
    return failures


def main():
    failures = []
    files = [p for d in ("console", "service", "client") for p in (TOP / d).rglob("*")
             if p.suffix in (".hpp", ".cpp", ".inc")]
    includes = {}
    for path in sorted(files):
        source = path.relative_to(TOP).as_posix()
        if source != STATE and source.startswith("console/") and room(source) is None:
            failures.append(f"{source}: in no room; add it to tools/check_layers.py")
            continue
        includes[source] = INCLUDE.findall(path.read_text(encoding="utf-8"))
        for target in includes[source]:
            if not allowed(source, target):
                failures.append(f"{source}: includes {target}, a room above its own")
    failures += state_parts_below_its_users(includes)
    for line in failures:
        print(line, file=sys.stderr)
    if failures:
        return 1
    print(f"layers: {len(files)} files, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
