#!/usr/bin/env python3
"""The engine's number rules in exact arithmetic, to derive the float texts the cases expect.

    python3 conformance/float_model.py 1e-23 0.1 9007199254740993.0

prints, for each JSON number text, what "ping" echoes for it: the text of the float the reader
makes, or "number out of range". The reader gathers the digits into an unsigned 64-bit
significand s and a decimal exponent e and then makes one correctly rounded double operation,
s times or divided by the double nearest to a power of ten; so its float is not always the one
nearest to the text. The writer gives the fewest significant digits that read back to the same
float, the nearest such, ties to an even last digit, laid out positionally for decimal exponents
-5 to 15 and with an exponent otherwise. Every double here is an exact Fraction, rounded by
hand, so no step leans on the platform's own conversions.
"""

import re
import sys
from fractions import Fraction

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
    f = round_to_double(Fraction(s))
    while True:
        if abs(e) <= 308:
            if e >= 0:
                f = round_to_double(f * power_of_ten(e))
                if f is None:
                    raise OutOfRange
            else:
                f = round_to_double(f / power_of_ten(-e))
            return sign == "-", f
        if f == 0:
            return sign == "-", f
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


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        print(f"{argument} -> {echo_text(argument)}")
