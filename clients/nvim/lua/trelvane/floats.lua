-- Float texts both ways: the text the engine writes for a double, the model of how the engine
-- reads a float text, and the text the client sends so that the engine reads the very double
-- the plug-in gave.
--
-- The engine's reading is not correctly rounded (it is one rounded operation by a power of ten,
-- see engine_reads), so the shortest text of a double does not always come back as that double,
-- and a few doubles have no text at all. Sending x (finite, not zero; the sign goes in front):
--   1. the shortest text, when the engine reads it as x;
--   2. else a text of 1 to 20 significant digits found by searching, fewest digits first;
--   3. else no text reaches x: the nearest double that some text reaches goes instead (one unit
--      in the last place away in every case seen; of two equally near, the one toward zero), or,
--      when floats are strict, nothing (the caller refuses the value).

local byte, format, find, sub, rep = string.byte, string.format, string.find, string.sub, string.rep
local floor, abs, frexp, ldexp, log10, huge = math.floor, math.abs, math.frexp, math.ldexp, math.log10, math.huge

local M = {}

local TWO32 = 2 ^ 32
local TWO52 = 2 ^ 52
local TWO53 = 2 ^ 53
local TWO64 = 2 ^ 64 -- the first integer above the engine's significands
local I32_MAX = 2 ^ 31 - 1
local SMALLEST_NORMAL = 2.2250738585072014e-308
local SMALLEST_SUBNORMAL = 5e-324
local LARGEST = 1.7976931348623157e308

-- ---- The engine's layout -----------------------------------------------------------------------

local precision_formats = {}
for p = 1, 17 do
  precision_formats[p] = "%." .. p .. "g"
end

-- The fewest significant digits that read back to x (x > 0, finite), in C's %g layout. For a
-- normal double a text of at most 15 digits that reads back is also its 15-digit rounding, so
-- 15, 16 and 17 digits are the only candidates; subnormals have fewer bits and try them all.
local function shortest_g(x)
  if x >= SMALLEST_NORMAL then
    local text = format("%.15g", x)
    if tonumber(text) == x then
      return text
    end
    text = format("%.16g", x)
    if tonumber(text) == x then
      return text
    end
    return format("%.17g", x)
  end
  for p = 1, 17 do
    local text = format(precision_formats[p], x)
    if tonumber(text) == x then
      return text
    end
  end
end

-- The engine's text of x > 0: the shortest digits, positional for decimal exponents -5 to 15
-- (always with a fraction: 100.0), else 1.5e+300 or 5e-324.
local function layout(x)
  local text = shortest_g(x)
  local mantissa, shift = text:match("^([%d.]+)e([-+]%d+)$")
  if mantissa == nil then
    mantissa, shift = text, 0
  else
    shift = tonumber(shift)
  end
  local point = find(mantissa, ".", 1, true)
  local whole = point and (sub(mantissa, 1, point - 1) .. sub(mantissa, point + 1)) or mantissa
  local int_length = point and point - 1 or #mantissa
  local first = find(whole, "[1-9]")
  local digits = whole:sub(first):gsub("0+$", "")
  local exponent = int_length - first + shift
  local n = #digits
  if exponent >= -5 and exponent <= 15 then
    if exponent < 0 then
      return "0." .. rep("0", -exponent - 1) .. digits
    elseif exponent < n - 1 then
      return sub(digits, 1, exponent + 1) .. "." .. sub(digits, exponent + 2)
    end
    return digits .. rep("0", exponent - n + 1) .. ".0"
  end
  local fraction = n > 1 and ("." .. sub(digits, 2)) or ""
  return format("%s%se%s%d", sub(digits, 1, 1), fraction, exponent < 0 and "-" or "+", abs(exponent))
end

--- The text of a float as the engine writes it: the shortest digits that read back, positional
--- for decimal exponents -5 to 15 (always with a fraction: 100.0), else 1.5e+300 or 5e-324.
function M.format_float(x)
  if x == 0 then
    return 1 / x < 0 and "-0.0" or "0.0"
  end
  if x < 0 then
    return "-" .. layout(-x)
  end
  return layout(x)
end

-- ---- The engine's reading ------------------------------------------------------------------

-- P(k), the double nearest 10^k for k = 0..308, from the correctly rounded reading of "1e<k>".
local POW10 = {}
for k = 0, 308 do
  POW10[k] = tonumber("1e" .. k)
end

-- The model of the engine's reading of a float text whose significant digits make the integer
-- s (at most 2^64-1) and whose exponent, less the number of fraction digits, is e. s arrives as
-- the double nearest it (ties to even; see gathered_digits). Every step is one IEEE-rounded
-- double operation, as in the engine: while e < -308, f = f / P(308) and e = e + 308 (stopping
-- once f is 0); then f * P(e) or f / P(-e). An e above 308 with s not 0 is out of range: huge,
-- which equals no finite double.
local function engine_reads(s, e)
  while e < -308 do
    if s == 0 then
      return s
    end
    s = s / POW10[308]
    e = e + 308
  end
  if e > 308 then
    return s == 0 and s or huge
  elseif e >= 0 then
    return s * POW10[e]
  end
  return s / POW10[-e]
end

-- A 64-bit significand is kept exact as hi * 2^32 + lo, two doubles below 2^32. This appends
-- the digit d (s * 10 + d) and gives the new halves, or nil when s would pass 2^64-1. Every step
-- is exact: lo * 10 + d and hi * 10 + carry stay below 2^36.
local function appended(hi, lo, d)
  local low = lo * 10 + d
  local carry = floor(low / TWO32)
  local high = hi * 10 + carry
  if high >= TWO32 then
    return nil
  end
  return high, low - carry * TWO32
end

-- The significand and exponent the engine gathers from the digits of a float text, the way it
-- gathers them: integer digits while the significand stays within 2^64-1 (each dropped one adds
-- 1 to the exponent), fraction digits while it stays within (each kept one takes 1 from it),
-- then the written exponent. Gives the double nearest the significand, hi * 2^32 + lo (hi *
-- 2^32 is exact, so this is one correctly rounded addition), and the exponent.
local function gathered_digits(text, i)
  local hi, lo, e = 0, 0, 0
  local c = byte(text, i)
  local dropping = false
  while c ~= nil and c >= 48 and c <= 57 do
    local high, low = nil, nil
    if not dropping then
      high, low = appended(hi, lo, c - 48)
    end
    if high then
      hi, lo = high, low
    else
      dropping = true
      e = e + 1
    end
    i = i + 1
    c = byte(text, i)
  end
  if c == 46 then
    i = i + 1
    c = byte(text, i)
    local keeping = true
    while c ~= nil and c >= 48 and c <= 57 do
      if keeping then
        local high, low = appended(hi, lo, c - 48)
        if high then
          hi, lo = high, low
          e = e - 1
        else
          keeping = false
        end
      end
      i = i + 1
      c = byte(text, i)
    end
  end
  local s = hi * TWO32 + lo
  if c == 101 or c == 69 then
    i = i + 1
    c = byte(text, i)
    local negative = c == 45
    if c == 43 or c == 45 then
      i = i + 1
      c = byte(text, i)
    end
    -- The written exponent as a signed 32-bit value; beyond it the number is out of range, or
    -- zero for a zero significand or a negative exponent.
    local x = 0
    while c ~= nil and c >= 48 and c <= 57 do
      x = x * 10 + (c - 48)
      if x > I32_MAX then
        if s ~= 0 and not negative then
          return s, huge
        end
        return 0, 0
      end
      i = i + 1
      c = byte(text, i)
    end
    e = negative and e - x or e + x
    e = e < -I32_MAX - 1 and -I32_MAX - 1 or (e > I32_MAX and I32_MAX or e)
  end
  return s, e
end

--- The double the engine reads from a float text (fraction or exponent; the JSON number
--- grammar), by the model above; huge for a text it refuses as out of range.
function M.engine_reading(text)
  local negative = byte(text, 1) == 45
  local f = engine_reads(gathered_digits(text, negative and 2 or 1))
  return negative and -f or f
end

local engine_reading = M.engine_reading

-- ---- Sending -------------------------------------------------------------------------------

-- The gap from k >= 2^53 to the next double up.
local function ulp_of(k)
  local _, exponent = frexp(k)
  return ldexp(1, exponent - 53)
end

-- The doubles next to a > 0 toward zero and away from it (0 and huge at the ends).
local function next_down(a)
  local mantissa, exponent = frexp(a)
  local gap = ldexp(1, exponent - 53)
  if mantissa == 0.5 then
    gap = gap / 2
  end
  if gap < SMALLEST_SUBNORMAL then
    gap = SMALLEST_SUBNORMAL
  end
  return a - gap
end

local function next_up(a)
  if a == LARGEST then
    return huge
  end
  local _, exponent = frexp(a)
  local gap = ldexp(1, exponent - 53)
  if gap < SMALLEST_SUBNORMAL then
    gap = SMALLEST_SUBNORMAL
  end
  return a + gap
end

-- a / 10^e for the search, approximately (a few roundings; the candidates around it absorb
-- them). 10^-e beyond 308 is applied in two steps, for the subnormals.
local function scaled(a, e)
  if e >= 0 then
    return a / POW10[e]
  elseif e >= -308 then
    return a * POW10[-e]
  end
  return a * POW10[-e - 308] * POW10[308]
end

-- The decimal exponent of a's first digit.
local function first_digit_exponent(a)
  local e = floor(log10(a))
  local q = scaled(a, e)
  if q >= 10 then
    return e + 1
  elseif q < 1 then
    return e - 1
  end
  return e
end

-- A text k e<e> that the engine reads as a > 0, searched over every number of significant digits
-- that a 64-bit significand holds, fewest first. For each exponent e, q = a / 10^e and the
-- integers k0, k0 +- step, k0 +- 2 step around it (step: 1, or the gap between doubles where k0 is
-- beyond 2^53, so that every k is a double and is its own nearest double); of the k that the
-- engine reads as a, the nearest to q (the smaller on a tie). Nil when none works.
local function searched_text(a)
  local first = first_digit_exponent(a)
  for e = first, first - 19, -1 do
    local q = scaled(a, e)
    local k0 = q >= TWO52 and q or floor(q + 0.5)
    local step = k0 >= TWO53 and ulp_of(k0) or 1
    local best, best_distance = nil, nil
    for j = -2, 2 do
      local k = k0 + j * step
      if k >= 1 and k < TWO64 and engine_reads(k, e) == a then
        local distance = abs(k - q)
        if best == nil or distance < best_distance then
          best, best_distance = k, distance
        end
      end
    end
    if best ~= nil then
      return format("%.0fe%d", best, e)
    end
  end
  return nil
end

-- A text the engine reads as a > 0 (the shortest when it serves), or nil when there is none.
local function reaching_text(a)
  local text = layout(a)
  if engine_reading(text) == a then
    return text
  end
  return searched_text(a)
end

-- For a > 0 that no text reaches: the text of the nearest double that some text reaches,
-- nearest first and toward zero on a tie. One unit in the last place has served in every case
-- seen; the widening is bounded, and past it the shortest text of a goes, whose reading is a
-- double that a text reaches by definition, just not known to be the nearest.
local function nearest_reachable_text(a)
  local down, up = next_down(a), next_up(a)
  for _ = 1, 64 do
    local candidate
    if a - down <= up - a then
      candidate, down = down, next_down(down)
    else
      candidate, up = up, next_up(up)
    end
    if candidate == 0 then
      return "0.0"
    elseif candidate ~= huge then
      local text = reaching_text(candidate)
      if text then
        return text
      end
    end
  end
  return layout(a)
end

--- The text the client sends for a finite double x, such that the engine reads x from it. When
--- no text reaches x: with strict false, the text of the nearest double that one does; with
--- strict true, nil (the caller refuses x).
function M.float_text(x, strict)
  if x == 0 then
    return 1 / x < 0 and "-0.0" or "0.0"
  end
  local sign, a = "", x
  if x < 0 then
    sign, a = "-", -x
  end
  local text = reaching_text(a)
  if text == nil then
    if strict then
      return nil
    end
    text = nearest_reachable_text(a)
  end
  return sign .. text
end

return M
