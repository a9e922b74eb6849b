#!/usr/bin/env python3
"""The engine's number rules in exact arithmetic, to derive the float texts the cases expect,
and the rule by which a client sends a float so that the engine reads it as the same double.

    python3 conformance/float_model.py 1e-23 0.1 9007199254740993.0
    python3 conformance/float_model.py --send 1e-23 0.9319821584923423

prints, for each JSON number text, what "ping" echoes for it: the text of the float the reader
makes, or "number out of range"; with --send, for each double (read by Python, correctly
rounded), the text a client sends for it and the double the engine reads from that.

The reader gathers the digits into an unsigned 64-bit significand s and a decimal exponent e and
then makes one correctly rounded double operation, s times or divided by the double nearest to
a power of ten (after divisions by the double of 1e308 while e is below -308); so its float is
not always the one nearest to the text, and some doubles are the float of no text. The writer
gives the fewest significant digits that read back to the same float, the nearest such, ties to
an even last digit, laid out positionally for decimal exponents -5 to 15 and with an exponent
otherwise. Every double here is an exact Fraction, rounded by hand, so no step leans on the
platform's own conversions.
"""

import math
import re
import struct
import sys
from fractions import Fraction
from functools import lru_cache

U64_MAX = 2**64 - 1
I32_MAX = 2**31 - 1
MANTISSA_BITS = 52
MIN_EXPONENT = -1074  # exponent of the lowest bit of a subnormal
MAX_FINITE = (2**53 - 1) * Fraction(2) ** 971
NUMBER = re.compile(r"(-?)(0|[1-9][0-9]*)(?:\.([0-9]+))?(?:[eE]([+-]?)([0-9]+))?")


class OutOfRange(Exception):
    pass


def round_to_double(x):
    """x (a Fraction >= 0) rounded to the nearest double, ties to even; None when infinite."""
    if x == 0:
        return Fraction(0)
    exponent = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** exponent > x:
        exponent -= 1
    # 2**exponent <= x < 2**(exponent+1); the lowest kept bit is worth 2**quantum
    quantum = max(exponent - MANTISSA_BITS, MIN_EXPONENT)
    scaled = x / Fraction(2) ** quantum
    whole, rest = divmod(scaled.numerator, scaled.denominator)
    if 2 * rest > scaled.denominator or (2 * rest == scaled.denominator and whole % 2):
        whole += 1
    value = whole * Fraction(2) ** quantum
    if value > MAX_FINITE:
        return None
    return value


@lru_cache(maxsize=None)
def power_of_ten(k):
    return round_to_double(Fraction(10) ** k)


def read_number(text):
    """(negative, value) of the float the reader makes from a float-form number text."""
    m = NUMBER.fullmatch(text)
    if not m:
        raise ValueError(f"not a JSON number: {text}")
    sign, integer, fraction, exp_sign, exp_digits = m.groups()
    s, e = 0, 0
    dropping = False
    for d in integer:
        if not dropping and s * 10 + int(d) <= U64_MAX:
            s = s * 10 + int(d)
        else:
            dropping = True
            e += 1
    for d in fraction or "":
        if s * 10 + int(d) > U64_MAX:
            break
        s = s * 10 + int(d)
        e -= 1
    if exp_digits is not None:
        x = 0
        for d in exp_digits:
            if x * 10 + int(d) > I32_MAX:
                if s != 0 and exp_sign != "-":
                    raise OutOfRange
                return sign == "-", Fraction(0)
            x = x * 10 + int(d)
        e = e - x if exp_sign == "-" else e + x
        e = max(-(2**31), min(2**31 - 1, e))
    return sign == "-", convert(s, e)


def convert(s, e):
    """The float the reader makes of the significand s and the decimal exponent e: s rounded to
    a double, divided by the double of 1e308 while e is below -308, then one multiplication or
    division by the double of 10^|e|; each step rounded to the nearest double."""
    f = round_to_double(Fraction(s))
    while True:
        if abs(e) <= 308:
            if e >= 0:
                f = round_to_double(f * power_of_ten(e))
                if f is None:
                    raise OutOfRange
            else:
                f = round_to_double(f / power_of_ten(-e))
            return f
        if f == 0:
            return f
        if e >= 0:
            raise OutOfRange
        f = round_to_double(f / power_of_ten(308))
        e += 308


def rounding_interval(x):
    """(low, high, ends included) of the reals that round to the double x > 0."""
    exponent = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** exponent > x:
        exponent -= 1
    quantum = max(exponent - MANTISSA_BITS, MIN_EXPONENT)
    gap = Fraction(2) ** quantum
    significand = x / gap
    below = gap
    if significand == 2**MANTISSA_BITS and quantum > MIN_EXPONENT:
        below = gap / 2  # a power of two: the next smaller double is half as far
    return x - below / 2, x + gap / 2, significand.numerator % 2 == 0


def floor_log10(x):
    k = len(str(x.numerator)) - len(str(x.denominator))
    while Fraction(10) ** k > x:
        k -= 1
    while Fraction(10) ** (k + 1) <= x:
        k += 1
    return k


def shortest_digits(x):
    """(digits, E): the fewest significant digits whose number lies in x's rounding interval,
    the nearest to x among them, ties to an even last digit; E is the first digit's exponent."""
    low, high, inclusive = rounding_interval(x)
    inside = (lambda v: low <= v <= high) if inclusive else (lambda v: low < v < high)
    k = floor_log10(x)
    for n in range(1, 18):
        best = None
        # The interval may reach across a power of ten, so E can be one off x's own exponent.
        # Of the n-digit numbers inside it, the nearest to x is the one just below or above x.
        for e in (k - 1, k, k + 1):
            unit = Fraction(10) ** (e - n + 1)
            below = x.numerator * unit.denominator // (x.denominator * unit.numerator)
            for d in (below, below + 1):
                if 10 ** (n - 1) <= d < 10**n and inside(d * unit):
                    key = (abs(d * unit - x), d % 2)
                    if best is None or key < best[0]:
                        best = (key, d, e)
        if best is not None:
            return str(best[1]).rstrip("0"), best[2]
    raise AssertionError("no decimal of 17 digits in the interval")


def float_text(negative, x):
    sign = "-" if negative else ""
    if x == 0:
        return sign + "0.0"
    digits, e = shortest_digits(x)
    n = len(digits)
    if -5 <= e <= 15:
        if e < 0:
            return sign + "0." + "0" * (-e - 1) + digits
        if e < n - 1:
            return sign + digits[: e + 1] + "." + digits[e + 1 :]
        return sign + digits + "0" * (e - n + 1) + ".0"
    mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
    return sign + mantissa + "e" + ("-" if e < 0 else "+") + str(abs(e))


def echo_text(text):
    """What ping echoes for a float-form number text (fraction, exponent or beyond 64 bits)."""
    try:
        return float_text(*read_number(text))
    except OutOfRange:
        return "number out of range"


# Sending a float. The reading above is not correctly rounded, so the shortest text of a double
# does not always read back as that double, and some doubles cannot be produced by any text. An
# add-on sends each finite double x as follows (every client does the same):
#   1. NaN and infinities cannot be sent; zero is sent as "0.0" or "-0.0".
#   2. The shortest text of a = |x|, when the reader makes a of it.
#   3. Otherwise the first decimal exponent e, from E = floor(log10 a) (one significant digit)
#      down to E - 19 (twenty digits), for which some significand k, 1 <= k <= 2^64 - 1, reads
#      as a; of those k the one nearest a / 10^e (the smaller of two equally near), sent as
#      "<k>e<e>".
#   4. When no text reads as a, the nearest double that some text reaches (one unit in the last
#      place away in every case known), the one toward zero of two equally near; a strict
#      sender refuses x instead.
# The model below is exact: for each e it finds every k that reads as a by running the reader's
# steps backwards over intervals, so "no text" is a proof, not the failure of a search.


class Unsendable(Exception):
    """x cannot be sent as a float: NaN or an infinity, or (strict) no text reads as it."""


def bits_of(x):
    """The 64 bits of the double x, as an integer."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(bits):
    """The double whose 64 bits are `bits` (an integer, or 16 hex digits)."""
    if isinstance(bits, str):
        bits = int(bits, 16)
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def hex_bits(x):
    return format(bits_of(x), "016x")


def next_up(v):
    """The double after v >= 0 (a Fraction), or None past the largest finite double."""
    if v == MAX_FINITE:
        return None
    return Fraction(from_bits(bits_of(float(v)) + 1))


def next_down(v):
    """The double before v > 0, or None for v = 0."""
    if v == 0:
        return None
    return Fraction(from_bits(bits_of(float(v)) - 1))


def doubles_between(low, high, low_in, high_in):
    """(first, last) of the doubles d >= 0 with low < d < high (<= where included), or None."""
    first = round_to_double(max(low, Fraction(0)))
    if first is None:
        return None
    if first < low or (first == low and not low_in):
        first = next_up(first)
    last = MAX_FINITE if high > MAX_FINITE else round_to_double(high)
    if last > high or (last == high and not high_in):
        last = next_down(last)
    if first is None or last is None or first > last:
        return None
    return first, last


def reals_rounding_into(first, last):
    """(low, high, low_in, high_in): the reals >= 0 that round to a double from first to last."""
    if first == 0:
        low, low_in = Fraction(0), True
    else:
        low, _, low_in = rounding_interval(first)
    _, high, high_in = rounding_interval(last)
    return low, high, low_in, high_in


def reading_steps(e):
    """The reader's operations after rounding the significand, for the exponent e <= 308."""
    steps = []
    while e < -308:
        steps.append(("/", 308))
        e += 308
    steps.append(("*", e) if e >= 0 else ("/", -e))
    return steps


def significands_reading_as(a, e):
    """(low, high): every significand k from low to high, and no other k in 1 to 2^64 - 1, reads
    with the exponent e as the double a > 0; None when none does. Each of the reader's steps is
    monotonic, so the k that give a form one range, found by taking a's rounding interval back
    through the steps, last to first."""
    if e > 308:
        return None
    first, last = a, a
    for op, k in reversed(reading_steps(e)):
        low, high, low_in, high_in = reals_rounding_into(first, last)
        p = power_of_ten(k)
        if op == "*":
            low, high = low / p, high / p
        else:
            low, high = low * p, high * p
        found = doubles_between(low, high, low_in, high_in)
        if found is None:
            return None
        first, last = found
    low, high, low_in, high_in = reals_rounding_into(first, last)
    k_low = math.floor(low) + 1 if (low.denominator == 1 and not low_in) else math.ceil(low)
    k_high = math.ceil(high) - 1 if (high.denominator == 1 and not high_in) else math.floor(high)
    k_low, k_high = max(k_low, 1), min(k_high, U64_MAX)
    return (k_low, k_high) if k_low <= k_high else None


def nearest_in(low, high, q):
    """The integer from low to high nearest q, the smaller of two equally near."""
    k = math.floor(q)
    if q - k > Fraction(1, 2):
        k += 1
    return min(max(k, low), high)


def text_reading_as(a):
    """The text of steps 2 and 3 for the double a > 0, or None when no text reads as a."""
    shortest = float_text(False, a)
    if read_number(shortest)[1] == a:
        return shortest
    top = floor_log10(a)
    for e in range(top, top - 20, -1):
        found = significands_reading_as(a, e)
        if found is not None:
            return f"{nearest_in(*found, a / Fraction(10) ** e)}e{e}"
    return None


def reachable(a):
    """Whether any text reads as the double a > 0. Every text reads as some (s, e) with
    1 <= s <= 2^64 - 1, and one reads near s * 10^e, so only e from two above a's exponent to
    twenty-one below it can give a; each of them is tried exhaustively."""
    top = floor_log10(a)
    return any(significands_reading_as(a, e) for e in range(top + 2, top - 22, -1))


def substitutes(a):
    """The doubles near a > 0, nearest first, the one toward zero of two equally near; never 0."""
    below, above = next_down(a), next_up(a)
    while below or above:
        if below and (not above or a - below <= above - a):
            yield below
            below = next_down(below)
        else:
            yield above
            above = next_up(above)


def sent_value(x, strict=False):
    """(negative, text, value): what a sender sends for the finite double x and the double the
    reader makes of the text. Raises Unsendable for NaN and infinities and, when strict, for a
    double that no text reaches."""
    if math.isnan(x) or math.isinf(x):
        raise Unsendable(f"{x} is not a finite number")
    negative = math.copysign(1.0, x) < 0
    a = Fraction(abs(x))
    if a == 0:
        return negative, "0.0", a
    text = text_reading_as(a)
    if text is not None:
        return negative, text, a
    if strict:
        raise Unsendable(f"no text reads as {x!r}")
    for b in substitutes(a):
        text = text_reading_as(b)
        if text is not None:
            return negative, text, b
    raise AssertionError(f"no double near {x!r} is reachable")


def send_text(x, strict=False):
    """The text a sender writes for the double x (see above)."""
    negative, text, _ = sent_value(x, strict)
    return ("-" if negative else "") + text


def sent_double(x):
    """The double the engine reads from send_text(x): x itself, unless no text reaches x."""
    negative, _, value = sent_value(x)
    return -float(value) if negative else float(value)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--send"]:
        for argument in sys.argv[2:]:
            x = float(argument)
            sent = sent_double(x)
            how = "" if bits_of(sent) == bits_of(x) else f", no text reaches {hex_bits(x)}"
            print(f"{argument} -> {send_text(x)} (read as {hex_bits(sent)}{how})")
    else:
        for argument in sys.argv[1:]:
            print(f"{argument} -> {echo_text(argument)}")
