// The texts of floats: the engine's own layout of the shortest digits (layoutFloat), and the text
// that the client sends, one the engine reads back as the very same double (sendableText).
//
// The engine does not round a decimal text to the nearest double. It gathers the digits into an
// unsigned 64-bit integer s and a decimal exponent e (the exponent written minus the number of
// fraction digits), and then does one IEEE operation: the double nearest s times, or divided by,
// the double nearest 10^|e|; below 1e-308 it first divides by the double nearest 1e308 as often
// as needed (each one rounding, stopping at 0). `engineReads` is that reading.
//
// So the shortest text of a double, which a correctly rounding reader turns back into it, is
// misread by the engine for about one double in ten ("1e-23" becomes 1.0000000000000001e-23). A
// float is therefore sent as:
//   1. its shortest digits in the engine's layout, the text the engine itself writes for it, when
//      the engine reads that as the same double (always so when s has at most 15 digits and
//      |e| <= 22: the operation then has exact operands and rounds once);
//   2. else a text "<k>e<e>" found by trying every number of significant digits that a 64-bit s
//      allows, fewest first: at each exponent e, the integers around |x| / 10^e;
//   3. else, when no text at all reaches the double (about 2 in 1,000 of Math.random()'s values,
//      1 in 1,000 random bit patterns), the text of the nearest double that some text reaches, of
//      two equally near the one toward zero (one unit in the last place away in every case
//      found). With strict floats such a double is refused instead.

/** The double nearest 10^k, from the correctly rounded reading of "1e<k>", for k = 0 to 308. */
const POWERS_OF_TEN: number[] = Array.from({ length: 309 }, (_, k) => Number(`1e${k}`));
const TWO_TO_64 = 18446744073709551616; // 2^64, exactly a double; s stays below it
const EXACT_INTEGER = 9007199254740992; // 2^53: every integer up to it is a double
// A candidate s at exponent e can only read as a double x when s * 10^e lies within 2^-50 * x of
// it: the double nearest s, the power of ten and the operation each round by at most 2^-53
// relative, and the approximate |x| / 10^e below by at most 2^-52; 2^-50 leaves room to spare.
// The bound holds where one operation makes a normal double: for doubles from 1e-280 to 1e280,
// whose exponents e stay within -300 to 300.
const REACH = 2 ** -50;
const PRUNE_MIN = 1e-280;
const PRUNE_MAX = 1e280;

/** No text makes the engine read this double (thrown only with strict floats). */
export class UnreachableFloat extends Error {
  constructor(readonly value: number) {
    super(`no text makes the engine read ${value}`);
  }
}

/**
 * The double the engine makes of the decimal digits `digits` (an integer from 0 to 2^64-1, at most
 * 20 digits) and the decimal exponent e; Infinity where it answers "number out of range".
 */
export function engineReads(digits: string, e: number): number {
  return engineReadsDouble(Number(digits), e); // Number(): correctly rounded, ties to even, as the engine's conversion
}

/** engineReads for digits already made the double f. */
function engineReadsDouble(f: number, e: number): number {
  while (e < -308) {
    if (f === 0) return f;
    f /= POWERS_OF_TEN[308];
    e += 308;
  }
  if (e > 308) return f === 0 ? f : Infinity;
  return e >= 0 ? f * POWERS_OF_TEN[e] : f / POWERS_OF_TEN[-e];
}

/** The shortest digits of a double a > 0, without leading or trailing zeros, and the exponent of the first. */
export interface Shortest {
  digits: string;
  exponent: number;
}

/** The shortest round-trip digits of a > 0 (String() gives them, nearest, then even). */
export function shortestOf(a: number): Shortest {
  const text = String(a);
  const e = text.indexOf("e");
  const mantissa = e < 0 ? text : text.slice(0, e);
  const shift = e < 0 ? 0 : Number(text.slice(e + 1));
  const point = mantissa.indexOf(".");
  const whole = point < 0 ? mantissa : mantissa.slice(0, point) + mantissa.slice(point + 1);
  const intLength = point < 0 ? mantissa.length : point;
  let first = 0;
  while (whole.charCodeAt(first) === 0x30) first++;
  let last = whole.length;
  while (whole.charCodeAt(last - 1) === 0x30) last--;
  return { digits: whole.slice(first, last), exponent: intLength - 1 - first + shift };
}

/**
 * The engine's layout of a float's shortest digits whose first digit has the decimal exponent
 * `exponent`, without a sign: positional for exponents -5 to 15 (always with a fraction, "100.0"),
 * else "d.ddde+NN" / "de-NN".
 */
export function layoutFloat(digits: string, exponent: number): string {
  const n = digits.length;
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) return "0." + "0".repeat(-exponent - 1) + digits;
    if (exponent < n - 1) return digits.slice(0, exponent + 1) + "." + digits.slice(exponent + 1);
    return digits + "0".repeat(exponent - n + 1) + ".0";
  }
  const fraction = n > 1 ? "." + digits.slice(1) : "";
  return digits[0] + fraction + "e" + (exponent < 0 ? "-" : "+") + Math.abs(exponent);
}

/** Whether the engine reads layoutFloat(digits, exponent), the shortest digits of a > 0, as a. */
export function readsBack(digits: string, exponent: number, a: number): boolean {
  const n = digits.length;
  if (exponent >= n - 1 && exponent <= 15) {
    // "ddd000.0": its s is the digits, the zeros and the zero after the point, and its e is -1.
    if (exponent + 2 <= 15) return true;
    return engineReads(digits + "0".repeat(exponent - n + 2), -1) === a;
  }
  const e = exponent - n + 1;
  // At most 15 digits and |e| <= 22: exact operands and one rounding, so the engine reads the
  // text as a correctly rounding reader does, as a. The usual case, decided at once.
  if (n <= 15 && e >= -22 && e <= 22) return true;
  return engineReads(digits, e) === a;
}

/**
 * The text to send for the double a > 0 when its shortest text is misread: "<k>e<e>", or, when no
 * text reaches a, null.
 */
export function searchText(a: number, shortest: Shortest): string | null {
  const { digits, exponent } = shortest;
  const top = digits === "1" ? floorLog10(a) : exponent; // a may lie just below its power of ten
  const dExponent = exponent - digits.length + 1;
  if (!(a > PRUNE_MIN && a < PRUNE_MAX)) return searchFrom(a, top, top, null);
  // Fewer digits than the shortest text's can only work when its digits d lie within reach of a
  // multiple of 10^m; the distance to the multiples only grows with m, so the first m out of
  // reach ends the exponents worth trying. (Beyond 15 digits the remainder is not exact in a
  // double, and no exponent is left out.)
  const reach = Number(digits) * REACH * 1.01;
  let m = 0;
  let start = top;
  while (dExponent + m < top) {
    if (m + 1 > 15) break;
    const unit = 10 ** (m + 1);
    const rest = Number(digits.slice(-(m + 1)));
    if (Math.min(rest, unit - rest) > reach) {
      start = dExponent + m;
      break;
    }
    m++;
  }
  return searchFrom(a, Math.min(start, top), top, dExponent);
}

// The search over the exponents from start down to top - 19, each tried with the integers k0,
// k0 +- step and k0 +- 2 * step around q = a / 10^e (k0 the integer nearest q, step the spacing of
// doubles at k0, at least 1); the first exponent with a working candidate gives the one nearest q
// (of two equally near, the smaller). shortestE, the exponent of the shortest digits' last digit,
// is given when a lies from 1e-280 to 1e280: then candidates out of reach of q are not tried.
function searchFrom(a: number, start: number, top: number, shortestE: number | null): string | null {
  const prune = shortestE !== null;
  for (let e = start; e > top - 20; e--) {
    const q = scaled(a, e);
    const p = POWERS_OF_TEN[Math.min(Math.abs(e), 308)];
    let k0: number;
    let step = 1;
    if (q >= EXACT_INTEGER / 2) {
      k0 = q; // q is an integer already
      step = Math.max(1, spacingAt(k0));
    } else {
      k0 = Math.ceil(q - 0.5);
    }
    const reach = prune ? q * REACH : Infinity;
    if (prune) {
      if (Math.abs(k0 - q) > reach) continue; // the usual case for few digits
      // These read with exact operands and one rounding, as a correctly rounding reader would;
      // the shortest text has the fewest digits that such a reading turns into a, so none of
      // these fewer-digit ones does.
      if (shortestE !== null && e > shortestE && e >= -22 && e <= 22 && k0 + 2 * step < EXACT_INTEGER) continue;
    }
    // The candidates nearest q first; when q is k0 itself (from 2^52 on), the neighbours on
    // either side are equally near, and the smaller goes first.
    const side = q > k0 ? step : -step;
    for (let j = 0; j < 5; j++) {
      const k = k0 + (j === 0 ? 0 : j === 1 ? side : j === 2 ? -side : j === 3 ? 2 * side : -2 * side);
      if (Math.abs(k - q) > reach) break;
      // Every candidate is a double holding an integer, which is what the engine makes of the
      // digits String() gives for it; with prune, one operation by p reads it.
      if (k >= 1 && k < TWO_TO_64 && (prune ? (e < 0 ? k / p : k * p) : engineReadsDouble(k, e)) === a) return `${String(k)}e${e}`;
    }
  }
  return null;
}

/** a / 10^e, approximately (within a few units in the last place). */
function scaled(a: number, e: number): number {
  if (e >= 0) return a / POWERS_OF_TEN[e];
  if (e >= -308) return a * POWERS_OF_TEN[-e];
  return a * POWERS_OF_TEN[308] * POWERS_OF_TEN[-e - 308];
}

const view = new DataView(new ArrayBuffer(8));

/** The spacing of doubles at x (a finite double > 0). */
function spacingAt(x: number): number {
  view.setFloat64(0, x);
  const biased = (view.getUint32(0) >>> 20) & 0x7ff;
  return 2 ** (Math.max(biased, 1) - 1075);
}

/** floor(log10(a)) exactly, for a double a > 0 (compared as exact integers next to a power of ten). */
function floorLog10(a: number): number {
  const k = Math.floor(Math.log10(a));
  if (comparePower(a, k) < 0) return k - 1;
  if (comparePower(a, k + 1) >= 0) return k + 1;
  return k;
}

/** The sign of a - 10^k, exactly. */
function comparePower(a: number, k: number): number {
  view.setFloat64(0, a);
  const bits = view.getBigUint64(0);
  const biased = Number(bits >> 52n);
  const fraction = bits & ((1n << 52n) - 1n);
  const m = biased === 0 ? fraction : fraction | (1n << 52n);
  const p = Math.max(biased, 1) - 1075; // a = m * 2^p
  let left = m;
  let right = 1n;
  if (p >= 0) left <<= BigInt(p);
  else right <<= BigInt(-p);
  if (k >= 0) right *= 10n ** BigInt(k);
  else left *= 10n ** BigInt(-k);
  return left > right ? 1 : left < right ? -1 : 0;
}

function nextUp(x: number): number {
  view.setFloat64(0, x);
  view.setBigUint64(0, view.getBigUint64(0) + 1n);
  return view.getFloat64(0);
}

function nextDown(x: number): number {
  view.setFloat64(0, x);
  view.setBigUint64(0, view.getBigUint64(0) - 1n);
  return view.getFloat64(0);
}

/**
 * The text of the double nearest a (> 0) that some text reaches; of two equally near, the one
 * toward zero. Walks outward from a one double at a time on each side.
 */
function nearestReachableText(a: number): string {
  let below = nextDown(a);
  let above = nextUp(a);
  for (;;) {
    let candidate: number;
    if (below >= 0 && (above === Infinity || a - below <= above - a)) {
      candidate = below;
      below = below > 0 ? nextDown(below) : -1;
    } else if (above !== Infinity) {
      candidate = above;
      above = nextUp(above);
    } else {
      throw new Error("no reachable double"); // 0 is always reachable: never here
    }
    if (candidate === 0) return "0.0";
    const shortest = shortestOf(candidate);
    if (readsBack(shortest.digits, shortest.exponent, candidate)) return layoutFloat(shortest.digits, shortest.exponent);
    const found = searchText(candidate, shortest);
    if (found !== null) return found;
  }
}

/** Whether some text makes the engine read the double a > 0. */
export function reachable(a: number): boolean {
  const shortest = shortestOf(a);
  return engineReads(shortest.digits, shortest.exponent - shortest.digits.length + 1) === a || searchText(a, shortest) !== null;
}

/**
 * The text to send for the finite double x: its shortest digits in the engine's layout when the
 * engine reads that text as x, else as this file's first comment says. Throws UnreachableFloat
 * when strict and no text reaches x.
 */
export function sendableText(x: number, strict: boolean): string {
  if (x === 0) return Object.is(x, -0) ? "-0.0" : "0.0";
  const sign = x < 0 ? "-" : "";
  const a = Math.abs(x);
  const shortest = shortestOf(a);
  if (readsBack(shortest.digits, shortest.exponent, a)) return sign + layoutFloat(shortest.digits, shortest.exponent);
  const found = searchText(a, shortest);
  if (found !== null) return sign + found;
  if (strict) throw new UnreachableFloat(x);
  return sign + nearestReachableText(a);
}
