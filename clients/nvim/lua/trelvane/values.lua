-- The boxed numbers that carry what a plain Lua number cannot: an integer beyond +-2^53 (Int,
-- kept as its decimal text) and a float whose value is integral (Float, so that 1.0 goes back
-- to the engine as 1.0 and not as 1). Plain tables with a metatable, so plug-in code can print
-- them, compare them and pass their text to any Neovim API, unlike LuaJIT's 64-bit cdata.

local M = {}

local Int = {}
Int.__index = Int
Int.__name = "trelvane.int"

local Float = {}
Float.__index = Float
Float.__name = "trelvane.float"

-- One table per integer text: the same integer is the same value, so `==` works between Ints
-- made in different places and an Int can be a table key.
local interned = setmetatable({}, { __mode = "v" })

local function make_int(text)
  local int = interned[text]
  if int == nil then
    int = setmetatable({ text = text }, Int)
    interned[text] = int
  end
  return int
end

M.make_int = make_int

local function int_text_of(value)
  local kind = type(value)
  if kind == "string" then
    local sign, digits = value:match("^(%-?)(%d+)$")
    if sign == nil then
      return nil
    end
    digits = digits:gsub("^0+", "")
    return digits == "" and "0" or sign .. digits
  elseif kind == "number" then
    if value ~= value or value == math.huge or value == -math.huge or value ~= math.floor(value) then
      return nil
    end
    if math.abs(value) > 2 ^ 53 then
      return nil
    end
    return (string.format("%.0f", value):gsub("^%-0$", "0"))
  elseif kind == "cdata" then
    return tostring(value):match("^(%-?%d+)U?LL$")
  elseif getmetatable(value) == Int then
    return value.text
  end
  return nil
end

M.int_text_of = int_text_of

--- trelvane.int(x): an exact integer from its decimal text, an integral Lua number within
--- +-2^53, or LuaJIT's int64_t/uint64_t cdata. Raises an error for anything else. Whether the
--- engine can take it (-2^63 .. 2^64-1) is checked when it is sent.
function M.int(value)
  local text = int_text_of(value)
  if text == nil then
    local why = "is not an integer"
    if type(value) == "number" and value == math.floor(value) and math.abs(value) < math.huge then
      why = "is beyond 2^53, where a Lua number may already be rounded: give its digits as a string"
    end
    error(("trelvane.int: %s %s"):format(vim.inspect(value), why), 2)
  end
  return make_int(text)
end

--- trelvane.float(x): a Lua number that is sent as a float even when it is integral.
function M.float(value)
  if type(value) ~= "number" then
    error(("trelvane.float: %s is not a number"):format(vim.inspect(value)), 2)
  end
  return setmetatable({ value = value }, Float)
end

function M.is_int(value)
  return getmetatable(value) == Int
end

function M.is_float(value)
  return getmetatable(value) == Float
end

M.Int = Int
M.Float = Float

-- The nearest Lua number (rounded beyond 2^53).
function Int:tonumber()
  return tonumber(self.text)
end

function Int:__tostring()
  return self.text
end

-- Ints are interned, so equal texts are the same table; this serves boxes made by hand with
-- setmetatable only.
function Int.__eq(a, b)
  return a.text == b.text
end

function Float:tonumber()
  return self.value
end

function Float:__tostring()
  return require("trelvane.json").format_float(self.value)
end

-- Equal when they are the same float: -0.0 and 0.0 differ, as they do on the wire.
function Float.__eq(a, b)
  return a.value == b.value and 1 / a.value == 1 / b.value
end

return M
