"""The text of a float that the engine reads back as the very same double.

The engine does not round a decimal text to the nearest double. It gathers the digits into an
unsigned 64-bit integer s and a decimal exponent e (the exponent written minus the number of
fraction digits), and then does one IEEE operation: float(s) times, or divided by, the double
nearest to 10**abs(e); below 1e-308 it first divides by the double nearest to 1e308 as often as
needed (each one rounding, stopping at 0). `engine_reads` is that reading.

So Python's shortest text of a double, which a correctly rounding reader turns back into it, is
misread by the engine for about one double in ten ("1e-23" becomes 1.0000000000000001e-23). A
float is therefore sent as:

1. its shortest text, when the engine reads that as the same double (always so when s fits in 53
   bits and abs(e) <= 22: the operation then has exact operands and rounds once);
2. else a text k"e"e found by trying every number of significant digits that a 64-bit s allows,
   fewest first: at each exponent e, the integers around a / 10**e;
3. else, when no text at all reaches the double (about 2 in 1,000 of random.random()'s values,
   half of them in [0.9007, 1) where a 16-digit s passes 2**53 and is rounded before dividing, and 1
   in 1,000 random bit patterns), the text of the nearest double that some text reaches, of two
   equally near the one toward zero (one unit in the last place away in every case found). With
   strict floats such a double is refused instead.
"""

from __future__ import annotations

import math
import struct

# The double nearest to 10**k, from Python's correctly rounded reading of "1e<k>".
POWERS_OF_TEN = tuple(float("1e%d" % k) for k in range(309))
U64_MAX = 2**64 - 1
_EXACT_INTEGER = 2**53  # float(s) is s itself up to here
_INTEGER_POWERS = tuple(10**k for k in range(330))
_HALF_EXACT = float(2**52)  # from here on every double is an integer
_NEARLY_EXACT = float(2**53 - 4)  # below it, all of q's candidates are below 2**53
_TWO_TO_64 = float(2**64)  # an integer double is at most 2**64 - 1 when below it
_INFINITY = math.inf
# A candidate s at exponent e can only read as a double x when s * 10**e lies within 2**-50 * x
# of it: float(s), the power of ten and the operation each round by at most 2**-53 relative,
# and the approximate a / 10**e below by at most 2**-52; 2**-50 leaves room to spare. The bound
# holds where one operation makes a normal double: for doubles from 1e-280 to 1e280, whose
# exponents e stay within -300 to 300 (see _search).
_REACH = 2.0**-50
_PRUNE_MIN, _PRUNE_MAX = 1e-280, 1e280


class UnreachableFloat(Exception):
    """No text makes the engine read this double (raised only with strict floats)."""

    def __init__(self, value: float) -> None:
        super().__init__(value)
        self.value = value


def engine_reads(s: int, e: int) -> float:
    """The double the engine makes of significand s (0 to 2**64-1) and decimal exponent e; inf
    where it answers "number out of range"."""
    f = float(s)  # correctly rounded, ties to even, as the engine's conversion
    while e < -308:
        if f == 0.0:
            return f
        f /= POWERS_OF_TEN[308]
        e += 308
    if e > 308:
        return _INFINITY if f != 0.0 else f
    return f * POWERS_OF_TEN[e] if e >= 0 else f / POWERS_OF_TEN[-e]


def split_text(text: str) -> tuple[int, int]:
    """(s, e) of an unsigned decimal text such as "0.25", "1e-05" or "12.5e+300"."""
    mantissa, _, exponent = text.partition("e")
    whole, _, fraction = mantissa.partition(".")
    return int(whole + fraction), (int(exponent) if exponent else 0) - len(fraction)


def misread(shortest: str) -> bool:
    """Whether the engine reads Python's shortest text of a double > 0 as another double."""
    s, e = split_text(shortest)
    if s <= _EXACT_INTEGER and -22 <= e <= 22:
        return False
    return engine_reads(s, e) != float(shortest)


def misread_positional(shortest: str) -> bool:
    """misread() for a shortest text without an exponent ("0.1234", "12.5"), in fewer steps:
    s is the digits without the point, e minus the number of fraction digits (at most 20 in
    such a text, so e is never below -308)."""
    return float(shortest.replace(".", "")) / POWERS_OF_TEN[
        len(shortest) - shortest.index(".") - 1
    ] != float(shortest)


def send_tokens(parts: list[str], strict: bool = False) -> bool:
    """Rewrites, in place, the floats the engine would misread among the pieces at the odd places
    of parts (the json module's text split at its strings and at the numbers that may be such
    floats, each piece led by the "[", "{", "," or ":" before it). A piece holding a string or
    an integer stays. Whether any piece was rewritten."""
    changed = False
    powers = POWERS_OF_TEN
    for i in range(1, len(parts), 2):
        piece = parts[i]
        lead = piece[1]
        if lead == "0":
            # ",0.123...": a float below 1 written without an exponent, the usual kind, so the
            # loop every such float goes through: misread_positional(piece[1:]), written out.
            fraction_digits = piece[3:]
            a = float(piece[1:])
            if float(fraction_digits) / powers[len(fraction_digits)] == a:
                continue
            found = _search_positional(a, len(fraction_digits.lstrip("0")), len(fraction_digits))
            parts[i] = piece[0] + (found if found is not None else _unreachable(a, strict))
            changed = True
        elif lead == '"':
            continue
        else:
            start = 2 if lead == "-" else 1
            changed = _send_token(parts, i, start, strict) or changed
    return changed


def _send_token(parts: list[str], i: int, start: int, strict: bool) -> bool:
    """send_tokens for a piece other than ",0.123..." (a float of another kind, or a long
    integer): whether it was rewritten."""
    piece = parts[i]
    token = piece[start:]
    if "e" in token:
        sent = unsigned_text(token, strict)
    elif "." in token:
        digits = token.replace(".", "")
        fraction = len(token) - token.index(".") - 1
        a = float(token)
        if float(digits) / POWERS_OF_TEN[fraction] == a:
            return False  # misread_positional(token), as above
        if token[-2:] == ".0":  # the shortest digits end before the point: the long way
            sent = _replacement(a, token, strict)
        else:
            found = _search_positional(a, len(digits.lstrip("0")), fraction)
            sent = found if found is not None else _unreachable(a, strict)
    else:
        return False  # a long integer
    if sent == token:
        return False
    parts[i] = piece[:start] + sent
    return True


def float_text(x: float, strict: bool = False) -> str:
    """The text to send for the finite double x (see the module's comment); UnreachableFloat
    when strict and no text reaches x."""
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    a = abs(x)
    if a == 0.0:
        return sign + "0.0"
    return sign + unsigned_text(repr(a), strict)


def unsigned_text(shortest: str, strict: bool = False) -> str:
    """The text to send for the double > 0 whose shortest text is `shortest`."""
    if not misread(shortest):
        return shortest
    return _replacement(float(shortest), shortest, strict)


def _replacement(a: float, shortest: str, strict: bool) -> str:
    """The text to send for the double a > 0 whose shortest text the engine misreads."""
    found = _search(a, shortest)
    return found if found is not None else _unreachable(a, strict)


def _unreachable(a: float, strict: bool) -> str:
    """The text to send for the double a > 0 that no text reaches."""
    if strict:
        raise UnreachableFloat(a)
    return _nearest_reachable_text(a)


def reachable(a: float) -> bool:
    """Whether some text makes the engine read the double a > 0."""
    shortest = repr(a)
    return not misread(shortest) or _search(a, shortest) is not None


def _search(a: float, shortest: str) -> str | None:
    """A text "<k>e<e>" that the engine reads as a, trying exponents from floor(log10 a) (one
    significant digit) down by one to 20 digits; at each, the integers k0, k0 +- step and
    k0 +- 2 * step around q = a / 10**e (k0 = round(q), step = the spacing of doubles at k0,
    at least 1), and of those that work, the nearest to q (ties: the smaller)."""
    d, d_exponent = split_text(shortest)
    while d % 10 == 0:  # "1234.0": the digits are 1234, at exponent 0
        d //= 10
        d_exponent += 1
    if d == 1:
        top = _floor_log10(a)  # a may lie just below the power of ten that is its shortest text
    else:
        top = d_exponent + len(str(d)) - 1
    if not _PRUNE_MIN < a < _PRUNE_MAX:
        return _search_from(a, top, top, None)
    # Fewer digits than the shortest text's can only work when its digits d lie within reach of
    # a multiple of 10**m; the distance to the multiples only grows with m, so the first m out
    # of reach ends the exponents worth trying.
    reach = d * _REACH * 1.01
    m = 0
    while d_exponent + m < top:
        unit = _INTEGER_POWERS[m + 1]
        rest = d % unit
        if rest > reach and unit - rest > reach:
            break
        m += 1
    return _search_from(a, min(top, d_exponent + m), top, d_exponent)


def _search_from(a: float, start: int, top: int, shortest_e: int | None) -> str | None:
    """The search of _search over the exponents from start down to top - 19. shortest_e, the
    exponent of the shortest text's last digit, is given when a lies from 1e-280 to 1e280: then
    every exponent tried is within 300 of 0, so each reading is one operation on a normal
    double, and candidates out of reach of q are not tried."""
    if shortest_e is None:
        for e in range(start, top - 20, -1):
            q = _scaled(a, e)
            for k in _candidates(q):
                if 1 <= k <= U64_MAX and engine_reads(k, e) == a:
                    return "%de%d" % (k, e)
        return None
    for e in range(start, top - 20, -1):
        # engine_reads(k, e), as one operation with the power of ten p.
        p = POWERS_OF_TEN[-e] if e < 0 else POWERS_OF_TEN[e]
        q = a * p if e < 0 else a / p
        reach = q * _REACH
        k0 = int(q) if q >= _HALF_EXACT else math.ceil(q - 0.5)
        if abs(k0 - q) > reach:
            continue  # the usual case for few digits: no candidate near enough
        if e > shortest_e and -22 <= e <= 22 and q < _NEARLY_EXACT:
            # These read with exact operands and one rounding, as a correctly rounding reader
            # would; the shortest text has the fewest digits that such a reading turns into a,
            # so none of these fewer-digit ones does.
            continue
        if q >= _HALF_EXACT:
            step = 1 << max(0, k0.bit_length() - 53)
            order = (k0, k0 - step, k0 + step, k0 - 2 * step, k0 + 2 * step)
        elif q > k0:
            order = (k0, k0 + 1, k0 - 1, k0 + 2, k0 - 2)
        else:
            order = (k0, k0 - 1, k0 + 1, k0 - 2, k0 + 2)
        for k in order:  # as _candidates(q) gives them
            if abs(k - q) > reach:
                break
            if 1 <= k <= U64_MAX and (float(k) / p if e < 0 else float(k) * p) == a:
                return "%de%d" % (k, e)
    return None


def _search_positional(a: float, digits: int, fraction: int) -> str | None:
    """_search for a double a whose shortest text is written without an exponent, ends in a
    digit other than 0 after the point, and is misread: it has `digits` significant digits
    (16 or 17: with fewer, s is below 2**53 and the reading is exact) and `fraction` digits
    after the point. The same texts, in fewer steps:

    - The shortest text's last digit is at e_d = -fraction, its first at top = e_d + digits - 1
      (as floor(log10 a): were a on the other side of a power of ten than its shortest text,
      that power, a one-digit text, would read as a too).
    - No exponent e above e_d works. There abs(e) <= 22, so the power of ten is exact and the
      engine's reading of a candidate k is the correctly rounded value of K * 10**e, K being
      the integer double that k rounds to. A K * 10**e that rounds to a lies from 10**top to
      10**(top + 1) (or that power of ten would round to a too), so it has at most top - e + 1
      < digits significant digits: fewer than the shortest text has.
    - Every exponent tried lies from -23 to e_d < 0, and every q is above 2**52 (q is about
      s > 2**53 at e_d): q is an integer, the candidates are q + j * step for j = 0, -1, 1,
      -2, 2 with step = the spacing of doubles at q, and the engine's reading of one is q /
      10**-e in doubles. That reading never decreases as the candidate grows: when q reads
      below a only the larger candidates can work, when above only the smaller ones, so at
      most three are tried, nearest first, as _search_from would order them."""
    powers = POWERS_OF_TEN
    e = -fraction
    top = e + digits - 1
    while e >= top - 19:
        p = powers[-e]
        q = a * p
        read = q / p
        if read == a:
            if q < _TWO_TO_64:
                return "%de%d" % (int(q), e)
            j = -1  # q itself is beyond 64 bits: the smaller ones may not be
        else:
            j = 1 if read < a else -1
        step = j * math.ldexp(1.0, math.frexp(q)[1] - 53)
        for m in (1, 2):
            k = q + m * step  # rounded as float() of the integer int(q) + m * step would be
            if k < _TWO_TO_64 and k / p == a:
                return "%de%d" % (int(q) + m * int(step), e)
        e -= 1
    return None


def _candidates(q: float) -> tuple[int, ...]:
    """k0, k0 +- step and k0 +- 2 * step around q (k0 the integer nearest q, step the spacing
    of doubles at k0, at least 1), the nearest to q first, of two equally near the smaller."""
    if q >= _HALF_EXACT:
        k0 = int(q)  # q is an integer already: the neighbours on either side are equally near
        step = 1 << max(0, k0.bit_length() - 53)
        return (k0, k0 - step, k0 + step, k0 - 2 * step, k0 + 2 * step)
    k0 = math.ceil(q - 0.5)
    if q > k0:
        return (k0, k0 + 1, k0 - 1, k0 + 2, k0 - 2)
    return (k0, k0 - 1, k0 + 1, k0 - 2, k0 + 2)


def _scaled(a: float, e: int) -> float:
    """a / 10**e, approximately (within a few units in the last place)."""
    if e >= 0:
        return a / POWERS_OF_TEN[e]
    if e >= -308:
        return a * POWERS_OF_TEN[-e]
    return a * POWERS_OF_TEN[308] * POWERS_OF_TEN[-e - 308]


def _floor_log10(a: float) -> int:
    """floor(log10(a)) exactly, for a double a > 0."""
    k = math.floor(math.log10(a))
    # log10 may be one off next to a power of ten; the exact value of the double settles it.
    mantissa, exponent = math.frexp(a)
    exact = int(mantissa * 2**53), exponent - 53  # a == exact[0] * 2**exact[1]
    if _compare_power(exact, k) < 0:
        return k - 1
    if _compare_power(exact, k + 1) >= 0:
        return k + 1
    return k


def _compare_power(exact: tuple[int, int], k: int) -> int:
    """The sign of m * 2**p - 10**k, exactly, for exact == (m, p)."""
    m, p = exact
    left, right = m, 1
    if p >= 0:
        left <<= p
    else:
        right <<= -p
    if k >= 0:
        right *= 10**k
    else:
        left *= 10**-k
    return (left > right) - (left < right)


def _nearest_reachable_text(a: float) -> str:
    """The text of the double nearest to a that some text reaches; of two equally near, the one
    toward zero. Walks outward from a one double at a time on each side."""
    below, above = _next_down(a), _next_up(a)
    while True:
        # The nearer of the next double on each side is tried first; a tie goes toward zero.
        if below >= 0.0 and (above == _INFINITY or a - below <= above - a):
            candidate, below = below, _next_down(below) if below > 0.0 else -1.0
        elif above != _INFINITY:
            candidate, above = above, _next_up(above)
        else:  # pragma: no cover - 0.0 is always reachable, so the walk ends before this
            raise AssertionError("no reachable double")
        if candidate == 0.0:
            return "0.0"
        shortest = repr(candidate)
        if not misread(shortest):
            return shortest
        found = _search(candidate, shortest)
        if found is not None:
            return found


def _next_up(x: float) -> float:
    """The next double above x >= 0 (inf above the largest)."""
    (bits,) = struct.unpack("<q", struct.pack("<d", x))
    (up,) = struct.unpack("<d", struct.pack("<q", bits + 1))
    return float(up)


def _next_down(x: float) -> float:
    """The next double below x > 0."""
    (bits,) = struct.unpack("<q", struct.pack("<d", x))
    (down,) = struct.unpack("<d", struct.pack("<q", bits - 1))
    return float(down)
