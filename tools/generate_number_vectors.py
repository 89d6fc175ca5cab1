#!/usr/bin/env python3
"""Writes tests/console/numbers/data/number_vectors.txt from the exact reference (number_reference.py).

Each line:  target start text  expected
  target   D (double) or I (16-bit integer)
  start    1-based start position
  text     '|' then the bytes; bytes outside ! to ~ and the backslash as \\xHH
  expected "error n" for run-time error n, else: double bits (16 hex digits), int16 (0 for D),
           terminator byte, next position

The inputs are drawn with a fixed seed, so the file is reproducible: --check fails when the
checked-in file differs from what the script makes now.
"""
from fractions import Fraction
import pathlib
import random
import struct
import sys

import number_reference as ref

OUTPUT = (pathlib.Path(__file__).resolve().parent.parent
          / "tests" / "console" / "numbers" / "data" / "number_vectors.txt")
SEED = 0x46E1
MAX_DOUBLE = Fraction(2) ** 1024 - Fraction(2) ** 971
MIN_NORMAL = Fraction(2) ** -1022
MIN_SUBNORMAL = Fraction(2) ** -1074


def escape(data):
    return "|" + "".join(chr(b) if 0x21 <= b <= 0x7E and b != 0x5C else f"\\x{b:02X}"
                         for b in data)


def line(target, start, data):
    outcome = ref.reference_scan(data, start, target)
    if outcome[0] == "error":
        expected = f"error {outcome[1]}"
    else:
        _, bits, integer, terminator, nxt = outcome
        expected = f"{bits:016X} {integer} {terminator} {nxt}"
    return f"{target} {start} {escape(data)} {expected}"


def decimal_digits(q, count):
    """(digit string of length count, power p) with q ~ 0.digits * 10^p, truncated; q > 0."""
    p = 0
    while q >= 1:
        q /= 10
        p += 1
    while q < Fraction(1, 10):
        q *= 10
        p -= 1
    digits = q * 10**count
    return str(digits.numerator // digits.denominator).rjust(count, "0"), p


def scientific(digits, p, rng):
    """A decimal text for 0.digits * 10^p in one of several layouts."""
    layout = rng.randrange(4)
    letter = rng.choice("EeDd")
    if layout == 0:
        return f"{digits[0]}.{digits[1:]}{letter}{p - 1:+d}"
    if layout == 1:
        return f".{digits}{letter}{p}"
    if layout == 2:
        return f"{digits}{letter}{p - len(digits)}"
    return f"0.000{digits}{letter}{p + 3:+d}"


def random_digits(rng, count):
    first = rng.choice("0123456789" if rng.random() < 0.2 else "123456789")
    return first + "".join(rng.choice("0123456789") for _ in range(count - 1))


def sprinkle_blanks(text, rng):
    """Blanks (also CR) inside a decimal number are ignored; put a few in."""
    out = []
    for ch in text:
        if rng.random() < 0.08:
            out.append(rng.choice([" ", "\t", "\n", "\r", "  "]))
        out.append(ch)
    return "".join(out)


def random_decimal(rng):
    text = rng.choice(["", "", "", "-", "+", "- ", " -"])
    digits = random_digits(rng, rng.randint(1, 40))
    if rng.random() < 0.6:
        cut = rng.randint(0, len(digits))
        digits = digits[:cut] + "." + digits[cut:]
    text += digits
    if rng.random() < 0.7:
        text += rng.choice("EeDd") + rng.choice(["", "+", "-"])
        text += str(abs(rng.randint(-400, 400)))
    if rng.random() < 0.3:
        text = sprinkle_blanks(text, rng)
    if rng.random() < 0.15:
        text += rng.choice(["%", "&", "!", "#", " %", " #"])
    if rng.random() < 0.15:
        text += rng.choice([",", " x", ", 5", "\r", "\x00", "-", "."])
    return text.encode("latin-1")


def near(q, rng):
    """A decimal text close to q: 15 to 40 digits, truncated or one unit up or down."""
    digits, p = decimal_digits(q, rng.randint(15, 40))
    shift = rng.choice([-1, 0, 0, 1])
    value = int(digits) + shift
    if value <= 0 or len(str(value)) != len(digits):
        value = int(digits)
    return scientific(str(value), p, rng).encode()


def range_end_cases(rng, count):
    anchors = [MAX_DOUBLE, MAX_DOUBLE + Fraction(2) ** 970, Fraction(2) ** 1024,
               MIN_NORMAL, MIN_NORMAL - MIN_SUBNORMAL / 2, MIN_SUBNORMAL,
               MIN_SUBNORMAL / 2, MIN_SUBNORMAL * 3 / 2, Fraction(10) ** -324,
               Fraction(10) ** 308, Fraction(10) ** -308]
    for _ in range(count):
        yield near(rng.choice(anchors), rng)


def random_double(rng):
    while True:
        bits = rng.getrandbits(63)
        if bits >> 52 != 0x7FF:
            return struct.unpack("<d", struct.pack("<Q", bits))[0]


def halfway_cases(rng, count):
    """Decimals near the midpoint of two neighbouring doubles."""
    for _ in range(count):
        low = Fraction(random_double(rng))
        if low == 0:
            continue
        step = round_unit(low)
        yield near(low + step / 2, rng)


def round_unit(q):
    exponent = max(ref.floor_log2(q) - 52, -1074)
    return Fraction(2) ** exponent


def double_rounding_cases(rng, count, budget=20000):
    """18-digit decimals whose 64-bit value lies exactly halfway between two doubles, so that
    the second rounding decides by ties to even. Found by search."""
    found = 0
    for _ in range(budget):
        if found == count:
            return
        exponent = rng.randint(-1080, 1000)
        tie = Fraction((rng.getrandbits(52) | 2**52) * 2 + 1) * Fraction(2) ** exponent
        digits, p = decimal_digits(tie, ref.SIGNIFICANT_DIGITS)
        for m in (int(digits), int(digits) + 1):
            e = p - ref.SIGNIFICANT_DIGITS
            if ref.MIN_EXPONENT <= e <= ref.MAX_EXPONENT and ref.scale(m, e) == tie:
                found += 1
                yield f"{m}E{e}".encode()


def has_product_tie(m, e):
    """True when one of the scaling products lies exactly halfway between two 64-bit values."""
    x = Fraction(m)
    sign = 1 if e >= 0 else -1
    for place in range(3):
        digit = (abs(e) // 8**place) % 8
        if digit:
            product = x * ref.POWERS[sign * digit * 8**place]
            unit = Fraction(2) ** (ref.floor_log2(product) - 63)
            if (product / unit).denominator == 2:
                return True
            x = ref.round_to_bits(product, 64)
    return False


def product_tie_cases(rng, count, budget=6000):
    """18-digit significands with a tiny odd part (c * 2^k) make exact ties in the 64-bit
    products, where ties to even decides. Found by search."""
    found = 0
    for _ in range(budget):
        if found == count:
            return
        c = rng.randrange(1, 64, 2)
        powers = [k for k in range(64) if 10**17 <= c * 2**k < 10**18]
        m = c * 2 ** rng.choice(powers)
        e = rng.randint(ref.MIN_EXPONENT, ref.MAX_EXPONENT)
        if has_product_tie(m, e):
            found += 1
            yield f"{m}E{e}".encode()


def prefixed_case(rng):
    base = rng.choice(["&H", "&h", "&O", "&o", "&", "&H", "&"])
    alphabet = "0123456789ABCDEFabcdef" if base in ("&H", "&h") else "01234567"
    text = base + rng.choice(["", "", "", "-", "+"])
    text += "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))
    text += rng.choice(["", "", "", "&", "%", "!", "#", "&&", " ", "8", "G", " &"])
    return text.encode()


def window_cases():
    yield b"1" * 255
    yield b"1" * 256
    yield b"1" * 300
    yield b"1" * 254 + b"%"
    yield b"1" * 255 + b"%"
    yield b"1" * 255 + b" %"
    yield b"7" * 254 + b"E5"
    yield b"7" * 253 + b"E5"
    yield b"0" * 250 + b"12345"
    yield b"0." + b"0" * 252 + b"5"
    yield b"0." + b"0" * 253 + b"5"
    yield b"-" + b" " * 253 + b"5"
    yield b"-" + b" " * 254 + b"5"
    yield b" " * 400 + b"42"
    yield b"&H" + b"0" * 254 + b"F"
    yield b"&H" + b"0" * 255 + b"F"
    yield b"&" + b"0" * 254 + b"7&"
    yield b"&" + b"0" * 255 + b"7"
    yield b"9" * 40 + b"." + b"9" * 200 + b"E-300"
    yield b"1" + b"0" * 300
    yield b"." + b"0" * 300 + b"1"
    yield b"123456789012345678999E-3"
    yield b"1234567890123456789012"
    yield b"1E32767"
    yield b"1E99999"
    yield b"1E-99999"
    yield b"0E99999"
    yield b"&HFFFFFFFF"
    yield b"&H100000000"
    yield b"&HFFFFFFFFF%"
    yield b"&O37777777777"
    yield b"&O40000000000"
    yield b"&777777777777&"


GARBAGE = b"0123456789+-.EeDd&HhOo%!# \t\n\r\x00\xff,xAFaf"


def garbage_case(rng):
    return bytes(rng.choice(GARBAGE) for _ in range(rng.randint(0, 24)))


FIXED = [
    "", "abc", "+", "-", ".", " \t42", "4 2", "- 7", "--7", "1.2.3", ".5", "5.",
    "1E3", "1d3", "25E-1", "2E", "1E+", "1+5", "E5", "&HFF", "&hff", "&O17", "&17", "&8",
    "&H", "&H 10", "&HFFFF", "&HFFFF&", "&H10000", "&HFFFFFFFF", "&H-10", "&H1E5", "12%",
    "12 %", "1.5%", "1E2%", "40000%", "%", "&HFFFF%", "&H10000%", "1.5#", "1.5!", "70000&",
    "1.5&", "3000000000&", "1E400", "1E400%", "1E-400", "-0", "-1E-400", "32767%",
    "-32768%", "32768%", "-32769%", "2147483647&", "-2147483648&", "2147483648&", "&H%",
    "&HFFFF&&", "&-1", "&H-0", "&H+7F", "0.1", "0.2", "0.3", "1E23", "8.589973e9",
    "9007199254740993", "9007199254740995", "18014398509481986", "1.7976931348623157E308",
    "1.7976931348623158E308", "1.797693134862315807E308", "1.797693134862315808E308",
    "2.2250738585072014E-308", "2.2250738585072011E-308", "4.9406564584124654E-324",
    "2.4703282292062328E-324", "2.4703282292062327E-324", "1E-323", "1E308", "1E309",
    "123456789012345678", "1234567890123456789", "0.000000000000000000001234",
    "1\r2", "\r5", "5\r", "&H5\r", "12,34", "12 , 34", "1e5e3", "1E+-5", "1..2", "+-1",
    "1 2 3", "1 E 5", "-.", "-.E", "\x00" "5", "5\x00", "1%%", "1!#",
]


def integer_cases(rng):
    for text in ["0.5", "1.5", "2.5", "3.5", "-0.5", "-1.5", "-2.5", "32767.4", "32767.5",
                 "32767.49999999999", "-32768.5", "-32768.50000000001", "-32769", "32768",
                 "&HFFFF", "&HFFFF&", "&H8000", "&H7FFF", "&O177777", "65535", "-32768",
                 "1E4", "1E5", "12%", "4.5E-1", "1.23456E3", "&H10000", "&H-8000",
                 "&H-8001&", " 80 ", "23,", "1E400", "32767.5%"]:
        yield text.encode()
    for _ in range(300):
        value = Fraction(rng.randint(-70000, 70000), rng.choice([1, 2, 4, 10, 100, 1000]))
        digits = f"{float(value)!r}" if rng.random() < 0.5 else str(float(value))
        yield digits.encode()


def all_lines():
    rng = random.Random(SEED)
    out = [line("D", 1, text.encode("latin-1")) for text in FIXED]
    out += [line("D", 1, data) for data in window_cases()]
    out += [line("D", 1, random_decimal(rng)) for _ in range(1500)]
    out += [line("D", 1, data) for data in range_end_cases(rng, 400)]
    out += [line("D", 1, data) for data in halfway_cases(rng, 900)]
    out += [line("D", 1, data) for data in double_rounding_cases(rng, 120)]
    out += [line("D", 1, data) for data in product_tie_cases(rng, 150)]
    out += [line("D", 1, prefixed_case(rng)) for _ in range(400)]
    out += [line("D", 1, garbage_case(rng)) for _ in range(400)]
    for _ in range(250):
        data = rng.choice([garbage_case, random_decimal, prefixed_case])(rng)
        out.append(line(rng.choice("DI"), rng.randint(0, len(data) + 3), data))
    out += [line("I", 1, data) for data in integer_cases(rng)]
    return out


def render():
    header = [
        "# Number scanner vectors from tools/generate_number_vectors.py (exact reference in",
        "# tools/number_reference.py); do not edit.",
        "# target start |text expected: error <number>, or double-bits int16 terminator next",
    ]
    return "\n".join(header + all_lines()) + "\n"


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        if OUTPUT.read_text() != text:
            sys.exit(f"{OUTPUT} is out of date: run {sys.argv[0]}")
        return
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text(text)


if __name__ == "__main__":
    main()
