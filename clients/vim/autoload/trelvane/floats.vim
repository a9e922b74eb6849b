vim9script
# Floats for the wire: the text that makes the engine read a Vim Float as the same double, and
# the bit-level helpers (ulp, neighbours, IEEE bits) that the search for such a text needs.
#
# The engine does not read decimal text with a correctly rounded conversion. It gathers all
# significant digits into an unsigned 64-bit s and a decimal exponent e (the exponent minus the
# number of fraction digits), takes f = the double nearest s, divides by 1e308 while e < -308,
# and then makes one IEEE-rounded multiplication by P(e) (e >= 0) or division by P(-e), P(k)
# being the double nearest 10^k. ReadModel() is that reading, step for step, in Vim's doubles:
# every step is one IEEE operation, so the model is exact.
#
# Sending a float: the shortest text that reads back as the value when the engine's reading of
# it does; otherwise a text found by trying every number of significant digits a 64-bit
# significand allows, fewest first; a double that no text reaches (about one in 500 uniform
# values on [0, 1)) is sent as its nearest neighbour that some text reaches, toward zero first,
# unless the strict option refuses it.

# P(k), the double nearest 10^k for k = 0 .. 308: Vim's str2float() rounds correctly.
const POWERS: list<float> = range(0, 308)->mapnew((_, k) => str2float('1e' .. k))
const TWO_52: float = 4503599627370496.0
const TWO_53: float = 9007199254740992.0
const TWO_62: float = 4611686018427387904.0
const TWO_64: float = 18446744073709551616.0
const MIN_NORMAL: float = str2float('2.2250738585072014e-308')
const MIN_SUBNORMAL: float = str2float('5e-324')

# The engine's reading of (f, e), f being the double nearest the significand s. Gives 0.0 for
# the texts the engine refuses as out of range (no caller of the sender makes them).
export def ReadModel(f: float, e: number): float
  var x = f
  var k = e
  while k < -308
    x = x / POWERS[308]
    k += 308
    if x == 0.0
      return x
    endif
  endwhile
  if k > 308
    return 0.0
  endif
  if k >= 0
    return x * POWERS[k]
  endif
  return x / POWERS[-k]
enddef

# The binary exponent of a positive finite x: 2^n <= x < 2^(n+1).
def BinaryExponent(x: float): number
  var n = float2nr(floor(log(x) / log(2.0)))
  while pow(2.0, n) > x
    n -= 1
  endwhile
  while pow(2.0, n + 1) <= x
    n += 1
  endwhile
  return n
enddef

# The unit in the last place of a positive finite x (the gap to the next larger double).
export def Ulp(x: float): float
  if x < MIN_NORMAL
    return MIN_SUBNORMAL
  endif
  return pow(2.0, BinaryExponent(x) - 52)
enddef

# The next larger double of a positive finite x (inf past the largest).
export def NextUp(x: float): float
  return x + Ulp(x)
enddef

# The next smaller double of a positive x (0.0 below the smallest subnormal). Below a power of
# two the gap is half the gap above.
export def NextDown(x: float): float
  var u = Ulp(x)
  if x > MIN_NORMAL && x == pow(2.0, BinaryExponent(x))
    u = u / 2.0
  endif
  return x - u
enddef

# The 16 lower-case hex digits of the IEEE-754 bits of x (sign included: -0.0 is 8000...).
export def Bits(x: float): string
  var sign = x < 0.0 || (x == 0.0 && 1.0 / x < 0.0) ? 0x800 : 0
  var a = abs(x)
  if isnan(x)
    return '7ff8000000000000'
  elseif isinf(x) != 0
    return printf('%03x0000000000000', sign + 0x7ff)
  elseif a == 0.0
    return printf('%03x0000000000000', sign)
  elseif a < MIN_NORMAL
    return printf('%03x%013x', sign, float2nr(a / MIN_SUBNORMAL))
  endif
  var n = BinaryExponent(a)
  # a / 2^(n-52) is an integer in [2^52, 2^53): exact.
  var mantissa = float2nr(a / pow(2.0, n - 52)) - 4503599627370496
  return printf('%03x%013x', sign + n + 1023, mantissa)
enddef

# The double whose IEEE-754 bits are these 16 hex digits.
export def FromBits(hex: string): float
  var top = str2nr(strpart(hex, 0, 3), 16)
  var mantissa = str2nr(strpart(hex, 3), 16)
  var exponent = top % 0x800
  var x: float
  if exponent == 0x7ff
    x = mantissa == 0 ? 1.0 / 0.0 : 0.0 / 0.0
  elseif exponent == 0
    x = (mantissa + 0.0) * MIN_SUBNORMAL
  else
    x = (mantissa + TWO_52) * pow(2.0, exponent - 1075)
  endif
  return top >= 0x800 ? -x : x
enddef

# s and e of a float text as the engine gathers them (texts made here keep s below 2^63).
def SignificandExponent(text: string): list<number>
  var parts = matchlist(text, '^\(\d*\)\%(\.\(\d*\)\)\=\%([eE]\([-+]\=\d\+\)\)\=$')
  var digits = parts[1] .. parts[2]
  return [str2nr(substitute(digits, '^0\+\ze.', '', '')), str2nr(parts[3]) - strlen(parts[2])]
enddef

def EngineReads(text: string, a: float): bool
  var [s, e] = SignificandExponent(text)
  # One exact operand each way: the reading is correctly rounded, and so is the text's parse.
  if s < 1000000000000000 && e >= -22 && e <= 22
    return true
  endif
  return ReadModel(s + 0.0, e) == a
enddef

# The shortest text that reads back as a > 0 (fewest digits, the nearest of them), laid out as
# the engine lays out floats: positional for decimal exponents -5 to 14, else with an exponent.
def ShortestText(a: float): string
  var lo = 1
  var hi = 17
  while lo < hi
    var mid = (lo + hi) / 2
    if str2float(printf('%.*e', mid - 1, a)) == a
      hi = mid
    else
      lo = mid + 1
    endif
  endwhile
  var parts = matchlist(printf('%.*e', lo - 1, a), '^\(\d\)\.\=\(\d*\)e\([-+]\d\+\)$')
  var digits = parts[1] .. parts[2]
  var exp10 = str2nr(parts[3])
  var n = strlen(digits)
  if exp10 < -5 || exp10 > 14
    return parts[1] .. (n > 1 ? '.' .. parts[2] : '') .. 'e' .. exp10
  elseif exp10 < 0
    return '0.' .. repeat('0', -exp10 - 1) .. digits
  elseif exp10 < n - 1
    return strpart(digits, 0, exp10 + 1) .. '.' .. strpart(digits, exp10 + 1)
  endif
  return digits .. repeat('0', exp10 - n + 1) .. '.0'
enddef

# q / 10^e for a decimal exponent e, approximately (only a starting point for the search).
def Scaled(a: float, e: number): float
  if e >= 0
    return a / POWERS[e]
  elseif e >= -308
    return a * POWERS[-e]
  endif
  return a * POWERS[308] * POWERS[-e - 308]
enddef

# The search: for e from floor(log10 a) down by 19 more digits, the integers k near a / 10^e
# (k0 and two steps either side, a step being one unit of k0's last place) whose reading as
# (s = k, e) is a; at the first e that has one, the one nearest a / 10^e (the smaller on a
# tie). Gives the text "<k>e<e>", or '' when no text reaches a.
def SearchText(a: float): string
  var top = str2nr(matchstr(printf('%.16e', a), 'e\zs.*'))
  for e in range(top, top - 19, -1)
    var q = Scaled(a, e)
    if q >= TWO_64 || q < 0.5
      continue
    endif
    var best = ''
    var best_gap = 0.0
    var k0 = round(q)
    var step = k0 > TWO_53 ? Ulp(k0) : 1.0
    for j in [-2, -1, 0, 1, 2]
      # Below 2^62 a candidate is a Number, exact, and its double is correctly rounded from it;
      # above, every candidate is a double, and so its own nearest double.
      var k: float
      var digits: string
      if k0 < TWO_62
        var kn = float2nr(k0) + j * float2nr(step)
        if kn < 1
          continue
        endif
        k = kn + 0.0
        digits = string(kn)
      else
        k = k0 + j * step
        if k >= TWO_64
          continue
        endif
        digits = printf('%.0f', k)
      endif
      if ReadModel(k, e) != a
        continue
      endif
      var gap = abs(k - q)
      if best == '' || gap < best_gap
        best = digits .. 'e' .. e
        best_gap = gap
      endif
    endfor
    if best != ''
      return best
    endif
  endfor
  return ''
enddef

# A text that the engine reads as a > 0, or '' when there is none.
export def ReachingText(a: float): string
  var text = ShortestText(a)
  if EngineReads(text, a)
    return text
  endif
  return SearchText(a)
enddef

# The text to send for a Float: [text, ''] or ['', reason]. strict refuses a double that no
# text reaches instead of sending its nearest reachable neighbour.
export def Text(x: float, strict: bool): list<string>
  if isnan(x) || isinf(x) != 0
    return ['', printf('%s cannot be sent: JSON has no such number', string(x))]
  endif
  if x == 0.0
    return [1.0 / x < 0.0 ? '-0.0' : '0.0', '']
  endif
  var sign = x < 0.0 ? '-' : ''
  var a = abs(x)
  var text = ReachingText(a)
  if text != ''
    return [sign .. text, '']
  endif
  if strict
    return ['', printf('%s: no text makes the engine read this double (strict floats)', printf('%.17g', x))]
  endif
  # The nearest reachable neighbour, toward zero first; a step further out if ever needed.
  var below = a
  var above = a
  while true
    below = NextDown(below)
    text = below > 0.0 ? ReachingText(below) : '0.0'
    if text != ''
      return [sign .. text, '']
    endif
    above = NextUp(above)
    text = isinf(above) != 0 ? '' : ReachingText(above)
    if text != ''
      return [sign .. text, '']
    endif
  endwhile
  return ['', 'unreachable']
enddef
