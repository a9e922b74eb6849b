-- The JSON text of the line protocol, with every number exact. Neovim's own vim.json rounds
-- integers beyond 2^53, writes floats with 14 digits and cannot tell 1.0 from 1, so numbers are
-- read and written here. Two mappings of the engine's numbers to Lua values:
--   default: integers within +-2^53 and all floats are plain numbers; other integers are Ints;
--   exact:   as default, but a float whose value is integral (1.0, -0.0, 1e+300) is a Float, so
--            that every number goes back to the engine as the value and form it came in.
-- Both write the same way: a plain integral number within +-2^53 as an integer (-0.0 as a
-- float), any other plain number as a float, an Int as its digits, a Float as a float. A float
-- goes as a text that the engine reads as that very double (floats.lua).
-- vim.json.decode is used for a text only where its result is known to be exact.

local floats = require("trelvane.floats")
local values = require("trelvane.values")

local Int, Float, make_int = values.Int, values.Float, values.make_int
local byte, sub, find, format, char = string.byte, string.sub, string.find, string.format, string.char
local concat = table.concat
local floor, huge = math.floor, math.huge
local getmetatable, type, tonumber, pairs = getmetatable, type, tonumber, pairs

local M = {}

-- The most arrays and objects a request's args may nest, args itself counted (the engine reads
-- 127 levels in a line, and the request object is one); deeper values are refused before they
-- are sent.
M.ARGS_DEPTH = 126

local TWO53 = 2 ^ 53

M.format_float = floats.format_float
local float_text = floats.float_text

-- ---- Writing -------------------------------------------------------------------------------

local escapes = { ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f", ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }
for code = 0, 31 do
  local c = char(code)
  escapes[c] = escapes[c] or format("\\u%04x", code)
end
local NEEDS_ESCAPE = '[%z\1-\31"\\]'

-- The length of the UTF-8 sequence that starts with byte c (>= 0x80) at s[i], or 0 when it is
-- not valid: stray or missing continuation bytes, overlong forms, surrogates, beyond U+10FFFF.
local function utf8_length_at(s, i, c)
  local length, low, high = 0, 0x80, 0xBF
  if c >= 0xC2 and c <= 0xDF then
    length = 1
  elseif c >= 0xE0 and c <= 0xEF then
    length = 2
    if c == 0xE0 then
      low = 0xA0
    elseif c == 0xED then
      high = 0x9F
    end
  elseif c >= 0xF0 and c <= 0xF4 then
    length = 3
    if c == 0xF0 then
      low = 0x90
    elseif c == 0xF4 then
      high = 0x8F
    end
  else
    return 0
  end
  for k = 1, length do
    local d = byte(s, i + k)
    if d == nil or d < low or d > high then
      return 0
    end
    low, high = 0x80, 0xBF
  end
  return length + 1
end

-- One pass over a string to be sent: nil when it is not valid UTF-8 (the engine ends with
-- status 1 at such a line), else whether it holds a byte that must be escaped. A loop over the
-- bytes, which LuaJIT compiles, is ten times faster here than a pattern search.
local function scan_string(s)
  local needs_escape = false
  local i, n = 1, #s
  while i <= n do
    local c = byte(s, i)
    if c < 128 then
      if c < 32 or c == 34 or c == 92 then
        needs_escape = true
      end
      i = i + 1
    else
      local length = utf8_length_at(s, i, c)
      if length == 0 then
        return nil
      end
      i = i + length
    end
  end
  return needs_escape
end

--- Whether s is valid UTF-8: no stray or missing continuation bytes, no overlong forms, no
--- surrogates, nothing above U+10FFFF.
function M.is_utf8(s)
  return scan_string(s) ~= nil
end

-- The JSON text of a valid UTF-8 string; needs_escape as scan_string found it.
local function quote_scanned(s, needs_escape)
  if needs_escape then
    s = s:gsub(NEEDS_ESCAPE, escapes)
  end
  return '"' .. s .. '"'
end

--- The JSON text of a string known to be valid UTF-8.
function M.quote(s)
  return quote_scanned(s, scan_string(s) == true)
end

local quote = M.quote

-- The engine's integers, -2^63 .. 2^64-1, as decimal texts; other integers it reads as floats.
M.INT_MIN = "-9223372036854775808"
M.INT_MAX = "18446744073709551615"

-- Whether an integer's decimal text (no leading zeros) lies in the engine's integers: a text of
-- the same length compares as its number does.
local function int_in_range(text)
  local limit = byte(text, 1) == 45 and M.INT_MIN or M.INT_MAX
  return #text < #limit or (#text == #limit and text <= limit)
end

-- The text of a float: one that the engine reads as x (floats.lua), or a refusal.
local function float_number_text(x, strict)
  if x ~= x then
    return nil, "NaN cannot be sent: JSON has no such number"
  elseif x == huge or x == -huge then
    return nil, "an infinity cannot be sent: JSON has no such number"
  end
  local text = float_text(x, strict)
  if text == nil then
    return nil,
      ("%s has no text that the engine reads as this double, and strict_floats refuses the nearest one"):format(
        format("%.17g", x)
      )
  end
  return text
end

local function number_text(x, strict)
  if x == floor(x) and x >= -TWO53 and x <= TWO53 and (x ~= 0 or 1 / x > 0) then
    return format("%.0f", x)
  end
  return float_number_text(x, strict)
end

local function int_text(text)
  if not int_in_range(text) then
    return nil, text .. " is outside the engine's integers (-2^63 to 2^64-1) and would become a float"
  end
  return text
end

local function segment_for_key(key)
  if find(key, "^[%a_][%w_]*$") then
    return "." .. key
  end
  return "[" .. quote(key) .. "]"
end

local encode_value

-- Arrays are tables whose keys are exactly 1..n; objects have string keys only;
-- vim.empty_dict() is the empty object and any other empty table the empty array.
local function encode_table(t, depth, buf, n, strict)
  if depth <= 0 then
    return nil, ("nested deeper than the engine reads (%d levels in args)"):format(M.ARGS_DEPTH)
  end
  local count = 0
  for _ in pairs(t) do
    count = count + 1
  end
  if count == 0 then
    n = n + 1
    buf[n] = getmetatable(t) == vim._empty_dict_mt and "{}" or "[]"
    return n
  end
  local length = #t
  if count == length then
    n = n + 1
    buf[n] = "["
    for i = 1, length do
      local item = t[i]
      if item == nil then
        return nil, "a table with holes is neither an array nor an object", { "[" .. i .. "]" }
      end
      if i > 1 then
        n = n + 1
        buf[n] = ","
      end
      local next_n, message, path = encode_value(item, depth - 1, buf, n, strict)
      if next_n == nil then
        path = path or {}
        path[#path + 1] = "[" .. i .. "]"
        return nil, message, path
      end
      n = next_n
    end
    n = n + 1
    buf[n] = "]"
    return n
  end
  n = n + 1
  buf[n] = "{"
  local first = true
  for key, item in pairs(t) do
    if type(key) ~= "string" then
      return nil,
        ("a table with the %s key %s beside other keys is neither an array nor an object"):format(type(key), tostring(key))
    end
    local needs_escape = scan_string(key)
    if needs_escape == nil then
      return nil, "a key that is not valid UTF-8 cannot be sent", { segment_for_key(key) }
    end
    if not first then
      n = n + 1
      buf[n] = ","
    end
    first = false
    n = n + 1
    buf[n] = quote_scanned(key, needs_escape) .. ":"
    local next_n, message, path = encode_value(item, depth - 1, buf, n, strict)
    if next_n == nil then
      path = path or {}
      path[#path + 1] = segment_for_key(key)
      return nil, message, path
    end
    n = next_n
  end
  n = n + 1
  buf[n] = "}"
  return n
end

-- Appends the text of value to buf after index n; gives the new index, or nil, the reason and
-- the path from the value's innermost part outwards.
encode_value = function(value, depth, buf, n, strict)
  local kind = type(value)
  local text, message
  if kind == "string" then
    local needs_escape = scan_string(value)
    if needs_escape == nil then
      return nil, "a string that is not valid UTF-8 cannot be sent"
    end
    text = quote_scanned(value, needs_escape)
  elseif kind == "number" then
    text, message = number_text(value, strict)
  elseif kind == "boolean" then
    text = value and "true" or "false"
  elseif value == vim.NIL then
    text = "null"
  elseif kind == "table" then
    local mt = getmetatable(value)
    if mt == Int then
      text, message = int_text(value.text)
    elseif mt == Float then
      text, message = float_number_text(value.value, strict)
    else
      return encode_table(value, depth, buf, n, strict)
    end
  elseif kind == "cdata" then
    local digits = tostring(value):match("^(%-?%d+)U?LL$")
    if digits == nil then
      return nil, "a cdata value other than int64_t or uint64_t has no JSON form"
    end
    text, message = int_text(digits)
  elseif kind == "nil" then
    text = "null"
  else
    return nil, ("a %s has no JSON form"):format(kind)
  end
  if text == nil then
    return nil, message
  end
  n = n + 1
  buf[n] = text
  return n
end

--- Appends the JSON text of value to buf after index n, in pieces; gives the new last index.
--- A value that cannot be sent gives nil and a message that names where the refusal is
--- ("args[2].x: NaN cannot be sent ..."), and buf is left as it was. `depth` is how many nested
--- levels value may hold; `root` names value in messages; `strict` refuses a float that no text
--- reaches rather than sending the nearest double that one does.
function M.encode_into(value, depth, buf, n, root, strict)
  local last, message, path = encode_value(value, depth, buf, n, strict)
  if last == nil then
    local i = n + 1
    while buf[i] ~= nil do
      buf[i] = nil
      i = i + 1
    end
    local where = root or "value"
    if path then
      for k = #path, 1, -1 do
        where = where .. path[k]
      end
    end
    return nil, where .. ": " .. message
  end
  return last
end

--- The JSON text of value, or nil and the reason. `depth` defaults to what the engine reads
--- in a request's args.
function M.encode(value, depth, root, strict)
  local buf = {}
  local n, message = M.encode_into(value, depth or M.ARGS_DEPTH, buf, 0, root, strict)
  if n == nil then
    return nil, message
  end
  return n == 1 and buf[1] or concat(buf, "", 1, n)
end

-- ---- Reading -------------------------------------------------------------------------------

-- vim.json.decode reads every number as a double, which is exact for an integer of at most
-- 2^53 and for any float text (its conversion is correctly rounded). So in the default mapping
-- its result is kept when it holds no integral number at or beyond 2^53 (which may have been an
-- integer text, rounded). NaN and infinities (it takes "nan", "inf" and hexadecimal numbers,
-- which are not JSON) send the text to the strict reader below too. It also takes leading zeros
-- and raw control characters in strings, which the engine never writes and which read as the
-- values they spell. The exact mapping always uses the reader below: vim.json reads 1.0 and 1
-- alike, and reading twice costs more than the reader alone where there are numbers.
local function has_unsure_number(value)
  local kind = type(value)
  if kind == "number" then
    return value ~= value or (value == floor(value) and (value >= TWO53 or value <= -TWO53))
  elseif kind == "table" then
    for _, item in pairs(value) do
      if has_unsure_number(item) then
        return true
      end
    end
  end
  return false
end

local HEX_MARKS = { "0x", "0X" }

local function has_hex_mark(text)
  for _, mark in ipairs(HEX_MARKS) do
    if find(text, mark, 1, true) then
      return true
    end
  end
  return false
end

local function fail(message, at)
  error({ json_error = message .. " at byte " .. at }, 0)
end

local function utf8_of(code)
  if code < 0x80 then
    return char(code)
  elseif code < 0x800 then
    return char(0xC0 + floor(code / 0x40), 0x80 + code % 0x40)
  elseif code < 0x10000 then
    return char(0xE0 + floor(code / 0x1000), 0x80 + floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
  end
  return char(
    0xF0 + floor(code / 0x40000),
    0x80 + floor(code / 0x1000) % 0x40,
    0x80 + floor(code / 0x40) % 0x40,
    0x80 + code % 0x40
  )
end

local unescapes = { [34] = '"', [92] = "\\", [47] = "/", [98] = "\b", [102] = "\f", [110] = "\n", [114] = "\r", [116] = "\t" }

local function read_hex4(s, i)
  local hex = sub(s, i, i + 3)
  if not find(hex, "^%x%x%x%x$") then
    fail("bad \\u escape", i)
  end
  return tonumber(hex, 16)
end

-- Where the next backslash of the text being read is (at or after a position): looked up again
-- only once reading has passed it, so that finding it stays linear in the text.
local backslash_at = 0

-- s[i] is the opening quote; gives the string and the index after its closing quote. Runs
-- without escapes are found with plain searches and copied whole.
local function read_string(s, i)
  local parts, n, from = nil, 0, i + 1
  while true do
    local quote_at = find(s, '"', from, true)
    if quote_at == nil then
      fail("unterminated string", #s + 1)
    end
    if backslash_at ~= false and backslash_at < from then
      backslash_at = find(s, "\\", from, true) or false
    end
    local stop = quote_at
    if backslash_at and backslash_at < quote_at then
      stop = backslash_at
    end
    for p = from, stop - 1 do
      if byte(s, p) < 32 then
        fail("control character in a string", p)
      end
    end
    local piece = sub(s, from, stop - 1)
    if stop == quote_at then
      if parts == nil then
        return piece, quote_at + 1
      end
      n = n + 1
      parts[n] = piece
      return concat(parts, "", 1, n), quote_at + 1
    end
    parts = parts or {}
    n = n + 1
    parts[n] = piece
    local e = byte(s, stop + 1)
    local plain = unescapes[e]
    if plain then
      n = n + 1
      parts[n] = plain
      from = stop + 2
    elseif e == 117 then
      local code = read_hex4(s, stop + 2)
      from = stop + 6
      if code >= 0xD800 and code <= 0xDBFF and sub(s, from, from + 1) == "\\u" then
        local low = read_hex4(s, from + 2)
        if low >= 0xDC00 and low <= 0xDFFF then
          code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00)
          from = from + 6
        end
      end
      if code >= 0xD800 and code <= 0xDFFF then
        fail("lone surrogate escape", stop)
      end
      n = n + 1
      parts[n] = utf8_of(code)
    else
      fail("bad escape", stop)
    end
  end
end

-- An integer text within +-2^53 reads exactly as a Lua number.
local function int_is_small(digits_text, negative)
  local length = #digits_text - (negative and 1 or 0)
  if length < 16 then
    return true
  end
  if length > 16 then
    return false
  end
  return sub(digits_text, negative and 2 or 1) <= "9007199254740992"
end

-- The index after the digits that start at i (i itself when there are none).
local function skip_digits(s, i)
  local c = byte(s, i)
  while c ~= nil and c >= 48 and c <= 57 do
    i = i + 1
    c = byte(s, i)
  end
  return i
end

-- A float's value from its text at s[i..], read by the C library's strtod through LuaJIT's ffi
-- where that reads "0.5" right (correctly rounded, and without copying the text out); else by
-- tonumber, whose correctly rounded reading of long texts is several times slower.
local float_at
do
  local ok, ffi = pcall(require, "ffi")
  if ok then
    pcall(ffi.cdef, "double strtod(const char *text, char **end);")
    local strtod_ok, strtod = pcall(function()
      return ffi.C.strtod
    end)
    if strtod_ok and strtod(ffi.cast("const char *", "0.5"), nil) == 0.5 then
      local cast, char_pointer = ffi.cast, ffi.typeof("const char *")
      float_at = function(s, i)
        return strtod(cast(char_pointer, s) + (i - 1), nil)
      end
    end
  end
  float_at = float_at or function(s, i, k)
    return tonumber(sub(s, i, k - 1))
  end
end

-- A number at s[i]; the text has been checked against the JSON grammar before it is converted.
local function read_number(s, i, exact)
  local negative = byte(s, i) == 45
  local lead = negative and i + 1 or i
  local k, value = lead, 0
  local c = byte(s, k)
  while c ~= nil and c >= 48 and c <= 57 do
    value = value * 10 + (c - 48)
    k = k + 1
    c = byte(s, k)
  end
  if k == lead then
    fail("expected value", i)
  end
  if byte(s, lead) == 48 and k > lead + 1 then
    fail("leading zero", lead)
  end
  if c ~= 46 and c ~= 101 and c ~= 69 then
    if k - lead < 16 then
      -- At most 15 digits: summed exactly. The integer -0 is 0.
      return negative and value ~= 0 and -value or value, k
    end
    local text = sub(s, i, k - 1)
    if int_is_small(text, negative) then
      return tonumber(text), k
    end
    return make_int(text), k
  end
  if c == 46 then
    local e = skip_digits(s, k + 1)
    if e == k + 1 then
      fail("expected a digit after the point", k + 1)
    end
    k, c = e, byte(s, e)
  end
  if c == 101 or c == 69 then
    local start = k + 1
    c = byte(s, start)
    if c == 43 or c == 45 then
      start = start + 1
    end
    local e = skip_digits(s, start)
    if e == start then
      fail("expected exponent digits", start)
    end
    k = e
  end
  local x = float_at(s, i, k)
  if x == huge or x == -huge then
    fail("number out of range", i)
  end
  if exact and x == floor(x) then
    return setmetatable({ value = x }, Float), k
  end
  return x, k
end

local read_value

local function skip_space(s, i)
  local c = byte(s, i)
  if c ~= 32 and c ~= 9 and c ~= 10 and c ~= 13 then
    return i
  end
  local _, j = find(s, "^[ \t\r\n]*", i)
  return j + 1
end

local function read_array(s, i, exact, depth)
  local items, n = {}, 0
  i = skip_space(s, i + 1)
  if byte(s, i) == 93 then
    return items, i + 1
  end
  while true do
    local item
    item, i = read_value(s, i, exact, depth)
    n = n + 1
    items[n] = item
    i = skip_space(s, i)
    local c = byte(s, i)
    if c == 93 then
      return items, i + 1
    elseif c ~= 44 then
      fail("expected , or ]", i)
    end
    i = skip_space(s, i + 1)
  end
end

local function read_object(s, i, exact, depth)
  local object = nil
  i = skip_space(s, i + 1)
  if byte(s, i) == 125 then
    return vim.empty_dict(), i + 1
  end
  object = {}
  while true do
    if byte(s, i) ~= 34 then
      fail("expected a key", i)
    end
    local key
    key, i = read_string(s, i)
    i = skip_space(s, i)
    if byte(s, i) ~= 58 then
      fail("expected :", i)
    end
    i = skip_space(s, i + 1)
    object[key], i = read_value(s, i, exact, depth)
    i = skip_space(s, i)
    local c = byte(s, i)
    if c == 125 then
      return object, i + 1
    elseif c ~= 44 then
      fail("expected , or }", i)
    end
    i = skip_space(s, i + 1)
  end
end

local MAX_READ_DEPTH = 1000

read_value = function(s, i, exact, depth)
  local c = byte(s, i)
  if c == 34 then
    return read_string(s, i)
  elseif c == 123 or c == 91 then
    if depth >= MAX_READ_DEPTH then
      fail("nested too deeply", i)
    end
    if c == 123 then
      return read_object(s, i, exact, depth + 1)
    end
    return read_array(s, i, exact, depth + 1)
  elseif c == 116 and sub(s, i, i + 3) == "true" then
    return true, i + 4
  elseif c == 102 and sub(s, i, i + 4) == "false" then
    return false, i + 5
  elseif c == 110 and sub(s, i, i + 3) == "null" then
    return vim.NIL, i + 4
  end
  return read_number(s, i, exact)
end


--- Reads one JSON text into Lua values with the default or the exact mapping, with this
--- module's reader alone. Gives the value, or nil and the reason (with its byte position).
function M.read(text, exact)
  backslash_at = 0
  local ok, value = pcall(function()
    local i = skip_space(text, 1)
    local v, j = read_value(text, i, exact, 0)
    j = skip_space(text, j)
    if j <= #text then
      fail("trailing characters", j)
    end
    return v
  end)
  if ok then
    return value
  end
  if type(value) == "table" and value.json_error then
    return nil, value.json_error
  end
  error(value, 0)
end

--- As read(), but in the default mapping through vim.json.decode where that is exact, which
--- is faster.
function M.decode(text, exact)
  if not exact and not has_hex_mark(text) then
    local ok, value = pcall(vim.json.decode, text)
    if ok and not has_unsure_number(value) then
      return value
    end
    -- Not exact, or not JSON: its error words differ from ours, so read it again either way.
  end
  return M.read(text, exact)
end

return M
