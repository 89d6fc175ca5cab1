#!/usr/bin/env python3
"""Exact reference of fernkom's number scanner, written with rational arithmetic.

It reads the same grammar as console/numbers/number_scanner.cpp but computes every step with
fractions.Fraction and rounds explicitly: the powers of ten and each product to a 64-bit
significand, the result to a double. The C++ scanner uses a 64-bit integer arithmetic and a
generated table; this module shares neither, so the vector file it produces checks both.

reference_scan(data, start, target) returns
    ("value", double_bits, int16, terminator, next)   or   ("error", number)
"""
from fractions import Fraction
import struct

SIGNIFICANT_DIGITS = 18
SCAN_WINDOW = 255
EXPONENT_CAP = 32767
MIN_EXPONENT, MAX_EXPONENT = -346, 314
BLANKS = frozenset(b" \t\n")
DECIMAL_BLANKS = frozenset(b" \t\n\r")
OVERFLOW_THRESHOLD = Fraction(2**1024 - 2**970)
ERROR_OVERFLOW, ERROR_TYPE_MISMATCH = 6, 13


def upper(byte):
    return byte - 32 if ord("a") <= byte <= ord("z") else byte


def floor_log2(q):
    """The k with 2^k <= q < 2^(k+1), for q > 0."""
    k = q.numerator.bit_length() - q.denominator.bit_length()
    return k - 1 if Fraction(2) ** k > q else k


def nearest_integer(q):
    """q rounded to an integer, ties to even."""
    below = q.numerator // q.denominator
    rest = q - below
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and below % 2 == 1):
        return below + 1
    return below


def round_to_bits(q, bits, lowest_quantum=None):
    """q >= 0 rounded to nearest (ties to even) with `bits` significant bits; with
    lowest_quantum, no finer than 2^lowest_quantum (the subnormal range of a double)."""
    if q == 0:
        return Fraction(0)
    quantum = floor_log2(q) - (bits - 1)
    if lowest_quantum is not None:
        quantum = max(quantum, lowest_quantum)
    unit = Fraction(2) ** quantum
    return nearest_integer(q / unit) * unit


def table_exponents():
    positive = list(range(1, 8)) + list(range(8, 57, 8)) + list(range(64, 321, 64))
    return positive + [-n for n in positive]


POWERS = {n: round_to_bits(Fraction(10) ** n, 64) for n in table_exponents()}


def scale(m, e):
    """M * 10^e the scanner's way: one rounded product per non-zero octal digit of |e|."""
    x = Fraction(m)
    sign = 1 if e >= 0 else -1
    magnitude = abs(e)
    for place in range(3):
        digit = (magnitude // 8**place) % 8
        if digit:
            x = round_to_bits(x * POWERS[sign * digit * 8**place], 64)
    return x


def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def decimal_magnitude(m, e):
    """None when too large for a double, else the double (positive)."""
    x = scale(m, e)
    if x >= OVERFLOW_THRESHOLD:
        return None
    rounded = round_to_bits(x, 53, -1074)
    result = float(rounded)
    assert Fraction(result) == rounded and result == float(x)  # x is exact: one rounding
    return result


class Number:
    """What the suffix test and the result need of a scanned number."""

    def __init__(self, value, overflow, integer_form, integer_value, percent_limit, end):
        self.value = value
        self.overflow = overflow
        self.integer_form = integer_form
        self.integer_value = integer_value
        self.percent_limit = percent_limit
        self.end = end


def read_decimal(data, begin):
    limit = min(len(data), begin + SCAN_WINDOW)
    # The visible characters of the window with their positions: blanks do not count.
    chars = [(i, data[i]) for i in range(begin, limit) if data[i] not in DECIMAL_BLANKS]
    k = 0

    def current():
        return chars[k][1] if k < len(chars) else None

    negative = False
    if current() in (ord("+"), ord("-")):
        negative = current() == ord("-")
        k += 1
    whole, fraction, period = "", "", False
    while current() is not None:
        c = current()
        if ord("0") <= c <= ord("9"):
            if period:
                fraction += chr(c)
            else:
                whole += chr(c)
        elif c == ord(".") and not period:
            period = True
        else:
            break
        k += 1
    letter, exponent_negative, exponent_digits = False, False, ""
    if current() is not None and upper(current()) in (ord("E"), ord("D")):
        letter = True
        k += 1
        if current() in (ord("+"), ord("-")):
            exponent_negative = current() == ord("-")
            k += 1
        while current() is not None and ord("0") <= current() <= ord("9"):
            exponent_digits += chr(current())
            k += 1
    end = chars[k][0] if k < len(chars) else limit

    exponent = min(int(exponent_digits or "0"), EXPONENT_CAP)
    if exponent_negative:
        exponent = -exponent
    digits = whole + fraction
    significant = digits.lstrip("0")
    value, overflow = 0.0, False
    if significant:
        # The number is 0.<significant> * 10^point; M takes its first 18 digits.
        point = len(whole) - (len(digits) - len(significant))
        m = int(significant[:SIGNIFICANT_DIGITS].ljust(SIGNIFICANT_DIGITS, "0"))
        e = min(max(point - SIGNIFICANT_DIGITS + exponent, MIN_EXPONENT), MAX_EXPONENT)
        magnitude = decimal_magnitude(m, e)
        if magnitude is None:
            overflow = True
        else:
            value = -magnitude if negative else magnitude
    integer_form = bool(whole) and not period and not letter
    integer_value = (-1 if negative else 1) * int(whole or "0")
    return Number(value, overflow, integer_form, integer_value, 32767, end)


def read_prefixed(data, ampersand):
    pos = ampersand + 1
    base = 8
    if pos < len(data) and upper(data[pos]) == ord("H"):
        base, pos = 16, pos + 1
    elif pos < len(data) and upper(data[pos]) == ord("O"):
        pos += 1
    limit = min(len(data), pos + SCAN_WINDOW)
    negative = False
    if pos < limit and data[pos] in (ord("+"), ord("-")):
        negative = data[pos] == ord("-")
        pos += 1
    alphabet = "0123456789ABCDEF"[:base]
    digits = ""
    too_long = False
    while pos < limit and chr(upper(data[pos])) in alphabet:
        digits += chr(upper(data[pos]))
        pos += 1
        if int(digits, base) >= 2**32:  # the digit that does not fit is the last one read
            too_long = True
            break
    v = int(digits or "0", base) % 2**32
    i = -v if negative else v
    ampersand_follows = pos < len(data) and data[pos] == ord("&")
    if 0 <= i <= 65535 and not ampersand_follows:
        value = i - 65536 if i >= 32768 else i
    else:
        value = i % 2**32
        value = value - 2**32 if value >= 2**31 else value
    return Number(float(value), False, bool(digits) and not too_long, i, 65535, pos)


def reference_scan(data, start, target):
    pos = min(max(start - 1, 0), len(data))
    while pos < len(data) and data[pos] in BLANKS:
        pos += 1
    if pos < len(data) and data[pos] == ord("&"):
        number = read_prefixed(data, pos)
    else:
        number = read_decimal(data, pos)
    pos = number.end
    if pos < len(data) and data[pos] in b"%&!#":
        suffix = data[pos]
        fits = {
            ord("%"): lambda n: -32768 <= n <= number.percent_limit,
            ord("&"): lambda n: -(2**31) <= n <= 2**31 - 1,
        }.get(suffix, None)
        if fits is not None and not (number.integer_form and fits(number.integer_value)):
            return ("error", ERROR_TYPE_MISMATCH)
        pos += 1
    if number.overflow:
        return ("error", ERROR_OVERFLOW)
    integer = 0
    if target == "I":
        integer = nearest_integer(Fraction(number.value))
        if not -32768 <= integer <= 32767:
            return ("error", ERROR_OVERFLOW)
    while pos < len(data) and data[pos] in BLANKS:
        pos += 1
    terminator = data[pos] if pos < len(data) else 0
    return ("value", double_bits(number.value), integer, terminator, pos + 2)
