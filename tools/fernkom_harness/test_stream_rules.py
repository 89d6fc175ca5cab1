"""The stream-rules oracle against hand-checked outputs, and its fast path against the rules
byte by byte.

    python3 -m unittest discover -s tools/fernkom_harness -t tools
"""

import random
import unittest

from fernkom_harness.stream_rules import StreamRules, stream_form

A80 = b"a" * 80


class HandCheckedOutputs(unittest.TestCase):
    CASES = [
        # (received, output, column after)
        (b"ab\ncd\r\x00e", b"ab\r\ncd\r\ne", 2),
        (b"\r\n", b"\r\n\r\n", 1),
        (A80, A80, 81),
        (A80 + b"b", A80 + b"\r\nb", 2),
        (A80 + b"\n", A80 + b"\r\n\r\n", 1),  # the room rule ends the line, then LF
        (A80 + b"\x00b", A80 + b"\r\nb", 2),  # a dropped NUL still needs room
        (b"a" * 200, A80 + b"\r\n" + A80 + b"\r\n" + b"a" * 40, 41),
        (b"\tx", b"\tx", 10),
        (b"abc\t", b"abc\t", 9),
        (b"a" * 75 + b"\tx", b"a" * 75 + b"\t\r\nx", 2),  # the tab reaches column 81
        (b"a" * 72 + b"\t\t", b"a" * 72 + b"\t\r\n\t", 9),
        (b"ab\x0bc", b"ab\x0bc", 2),
        (b"a" * 79 + b"\x0c" + A80, b"a" * 79 + b"\x0c" + A80, 81),
        (b"\x1b[2J\xff", b"\x1b[2J\xff", 6),  # every other byte as it is
    ]

    def test_received_bytes(self):
        for data, output, column in self.CASES:
            for receive in ("receive", "receive_bytewise"):
                with self.subTest(data=data, path=receive):
                    rules = StreamRules()
                    getattr(rules, receive)(data)
                    self.assertEqual(bytes(rules.out), output)
                    self.assertEqual(rules.column, column)

    def test_message_lines_follow_the_room_rule(self):
        rules = StreamRules(column=75)
        rules.line(b"hello world")  # does not fit behind column 75
        self.assertEqual(rules.take(), b"\r\nhello world\r\n")
        rules = StreamRules(column=70)
        rules.line(b"fits")
        self.assertEqual(rules.take(), b"fits\r\n")
        long = b"x" * 300  # 256 or more: a line end first, no wrap inside the item
        rules = StreamRules(column=2)
        rules.line(long)
        self.assertEqual(rules.take(), b"\r\n" + long + b"\r\n")
        rules = StreamRules()
        rules.line(long)
        self.assertEqual(rules.take(), long + b"\r\n")

    def test_take_keeps_the_column(self):
        rules = StreamRules()
        rules.receive(b"a" * 79)
        self.assertEqual(rules.take(), b"a" * 79)
        rules.receive(b"bc")
        self.assertEqual(rules.take(), b"b\r\nc")


class FastPathMatchesTheRules(unittest.TestCase):
    def test_random_data_in_random_pieces(self):
        rng = random.Random(14)
        alphabet = bytes([0, 9, 10, 11, 12, 13, 32, 65, 200]) + b"abcdefgh"
        for trial in range(300):
            if trial % 2:
                data = rng.randbytes(rng.randrange(1, 600))
            else:  # long plain runs and every control, so that runs cross column 81
                data = bytes(rng.choice(alphabet) if rng.random() < 0.1 else 97
                             for _ in range(rng.randrange(1, 600)))
            fast, slow = StreamRules(), StreamRules()
            pos = 0
            while pos < len(data):
                cut = pos + rng.randrange(1, 200)
                fast.receive(data[pos:cut])
                slow.receive_bytewise(data[pos:cut])
                pos = cut
                self.assertEqual(fast.column, slow.column)
            self.assertEqual(bytes(fast.out), bytes(slow.out))
        self.assertEqual(stream_form(b"x" * 81), b"x" * 80 + b"\r\nx")


if __name__ == "__main__":
    unittest.main()
