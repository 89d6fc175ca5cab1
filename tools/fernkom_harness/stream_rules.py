"""The bytes fernkom writes in stream mode (standard output a file or a pipe), computed from
what it received and printed, so that a driver can compare whole outputs byte for byte.

The rules, as the program applies them to every item it prints:

- the room rule: before an item of length n, when the column is past 1 and the item does not
  fit behind it (column + n - 1 > width), or n is 256 or more, the line is ended first;
- every received byte is an item of its own, so a line end is inserted before a byte that
  would stand in column 81;
- CR (13) and LF (10) each become CR LF and start column 1; NUL (0) is dropped; a tab (9)
  stays a tab and moves to the next column 8k + 1; 11 and 12 stay and start column 1; every
  other byte is written as it is and takes one column (nothing wraps inside one item);
- a line end is CR LF.

`put` and `receive_bytewise` are these rules byte by byte; `receive` gives the same bytes a
run of plain bytes at a time, fast enough for payloads of 100 MB.
"""

import re

WIDTH = 80
CRLF = b"\r\n"
_SPECIAL = re.compile(rb"[\x00\x09-\x0d]")


class StreamRules:
    """The stream-mode output so far and the column the next byte would stand in."""

    def __init__(self, width=WIDTH, column=1):
        self.width = width
        self.column = column
        self.out = bytearray()

    def end_line(self):
        self.out += CRLF
        self.column = 1

    def room(self, length):
        if self.column > 1 and (self.column + length - 1 > self.width or length >= 256):
            self.end_line()

    def put(self, b):
        if b == 0:
            return
        if b in (10, 13):
            self.end_line()
        elif b in (11, 12):
            self.out.append(b)
            self.column = 1
        elif b == 9:
            self.out.append(9)
            self.column = (self.column - 1) // 8 * 8 + 9
        else:
            self.out.append(b)
            self.column += 1

    def receive_bytewise(self, data):
        for b in data:
            self.room(1)
            self.put(b)

    def receive(self, data):
        """Received bytes, each an item of its own (the same output as receive_bytewise)."""
        view = memoryview(data)
        pos = 0
        for match in _SPECIAL.finditer(data):
            at = match.start()
            if at > pos:
                self._plain(view[pos:at])
            if self.column > self.width:
                self.end_line()
            self.put(data[at])
            pos = at + 1
        if pos < len(data):
            self._plain(view[pos:])

    def _plain(self, run):
        """Bytes written as they are, a line end before each one that would pass the width."""
        width = self.width
        room = width + 1 - self.column
        if len(run) <= room:
            self.out += run
            self.column += len(run)
            return
        if room > 0:
            self.out += run[:room]
        rest = run[room:]
        for k in range(0, len(rest), width):
            self.out += CRLF
            self.out += rest[k:k + width]
        self.column = (len(rest) - 1) % width + 2

    def text(self, text):
        """A printed text: one item, its bytes put without wrapping."""
        self.room(len(text))
        for b in text:
            self.put(b)

    def line(self, text):
        """A message line: the text as one item, then the line end."""
        self.text(text)
        self.end_line()

    def take(self):
        """The bytes written since the last take, for outputs too large to keep whole."""
        taken = bytes(self.out)
        self.out = bytearray()
        return taken


def stream_form(data, width=WIDTH):
    """The stream-mode output of data received from column 1."""
    rules = StreamRules(width)
    rules.receive(data)
    return bytes(rules.out)
