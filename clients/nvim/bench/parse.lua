-- The cost of exact numbers: the same answer texts read by the client (json.decode, which takes
-- vim.json.decode where that is exact), by its own reader alone (json.read), and by
-- vim.json.decode, which is not exact. Prints microseconds per answer and the ratios.
--   nvim --headless -u NONE -i NONE -c "luafile clients/nvim/bench/parse.lua"

local root = vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":p:h:h")
vim.opt.runtimepath:prepend(root)
local json = require("trelvane.json")
local uv = vim.uv or vim.loop

local function say(text)
  io.stdout:write(text, "\n")
  io.stdout:flush()
end

-- Answers as the engine writes them (the result part of the response line), from a fixed seed.
math.randomseed(7)
local function list(count, make)
  local items = {}
  for i = 1, count do
    items[i] = make(i)
  end
  return "[" .. table.concat(items, ",") .. "]"
end

local texts = {
  { "small ping", '{"echo":{"line":12,"path":"lua/init.lua","text":"local answer = 42"}}' },
  { "hello", '{"commands":["hello","ping","shutdown"],"engine":"0.1.0","protocol":1}' },
  {
    "1,000 floats",
    '{"echo":' .. list(1000, function()
      return json.format_float((math.random() - 0.5) * 10 ^ math.random(-8, 8))
    end) .. "}",
  },
  {
    "1,000 small integers",
    '{"echo":' .. list(1000, function()
      return tostring(math.random(-100000, 100000))
    end) .. "}",
  },
  {
    "1,000 integers beyond 2^53",
    '{"echo":' .. list(1000, function(i)
      return "1844674407370955" .. ("%04d"):format(i)
    end) .. "}",
  },
  {
    "1,000 objects of strings",
    '{"echo":' .. list(1000, function(i)
      return ('{"id":"k%d","text":"caf\\u00e9 \\"%d\\"\\n","tags":["a","b"]}'):format(i, i)
    end) .. "}",
  },
}

local function per_call_us(fn, text)
  local rounds = math.max(20, math.floor(2e6 / #text))
  fn(text)
  local start = uv.hrtime()
  for _ = 1, rounds do
    fn(text)
  end
  return (uv.hrtime() - start) / 1e3 / rounds
end

say("| answer | bytes | vim.json.decode µs | client default µs | ratio | client exact µs | ratio | reader alone (default) µs | ratio |")
say("|---|---|---|---|---|---|---|---|---|")
for _, case in ipairs(texts) do
  local name, text = case[1], case[2]
  assert(json.decode(text, true), name)
  local plain = per_call_us(vim.json.decode, text)
  local default = per_call_us(function(t)
    return json.decode(t, false)
  end, text)
  local exact = per_call_us(function(t)
    return json.decode(t, true)
  end, text)
  local reader = per_call_us(function(t)
    return json.read(t, false)
  end, text)
  say(("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |"):format(
    name, #text, plain, default, default / plain, exact, exact / plain, reader, reader / plain))
end
vim.cmd("qall!")
