-- The cost of exact numbers: the same answer texts read by the client (json.decode, which in
-- the default mapping takes vim.json.decode where that is exact), by its own reader alone
-- (json.read), and by vim.json.decode, which is not exact. Prints microseconds per answer and
-- the ratios to vim.json.decode. Then the cost of sending floats: json.encode of 10,000 doubles
-- uniform on [0, 1), and, when $BENCH_BASELINE_JSON names an earlier json.lua, the same by that
-- one and the ratio, measured in the same run:
--   git show a6ea0c4:clients/nvim/lua/trelvane/json.lua > /tmp/json-a6ea0c4.lua
--   BENCH_BASELINE_JSON=/tmp/json-a6ea0c4.lua \
--     nvim --headless -u NONE -i NONE -c "luafile clients/nvim/bench/parse.lua"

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

-- Each reading is timed RUNS times, interleaved with the others; the median is reported.
local RUNS = tonumber(os.getenv("BENCH_RUNS") or "5")
local readers = {
  vim.json.decode,
  function(t)
    return json.decode(t, false)
  end,
  function(t)
    return json.decode(t, true)
  end,
  function(t)
    return json.read(t, false)
  end,
}

local function medians(text)
  local times = { {}, {}, {}, {} }
  for _ = 1, RUNS do
    for k, reader in ipairs(readers) do
      table.insert(times[k], per_call_us(reader, text))
    end
  end
  for k = 1, #times do
    table.sort(times[k])
    times[k] = times[k][math.floor((RUNS + 1) / 2)]
  end
  return times
end

say(("median of %d runs; µs per answer"):format(RUNS))
say("| answer | bytes | vim.json.decode | client, default | ratio | client, exact | ratio | reader alone, default | ratio |")
say("|---|---|---|---|---|---|---|---|---|")
for _, case in ipairs(texts) do
  local name, text = case[1], case[2]
  assert(json.decode(text, true), name)
  local t = medians(text)
  say(("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |"):format(
    name, #text, t[1], t[2], t[2] / t[1], t[3], t[3] / t[1], t[4], t[4] / t[1]))
end

-- Sending floats: each encoder timed RUNS times, interleaved, on the same 10,000 doubles.
local doubles = {}
for i = 1, 10000 do
  doubles[i] = math.random()
end
local encoders = {}
local baseline_path = os.getenv("BENCH_BASELINE_JSON")
if baseline_path then
  encoders[1] = { "baseline " .. vim.fn.fnamemodify(baseline_path, ":t"), assert(loadfile(baseline_path))() }
end
encoders[#encoders + 1] = { "client", json }
local encode_times = {}
for _ = 1, RUNS do
  for k, encoder in ipairs(encoders) do
    local encode = encoder[2].encode
    assert(encode(doubles))
    local start = uv.hrtime()
    for _ = 1, 5 do
      encode(doubles)
    end
    encode_times[k] = encode_times[k] or {}
    table.insert(encode_times[k], (uv.hrtime() - start) / 1e3 / 5)
  end
end
say("")
say("| encoding 10,000 doubles uniform on [0, 1) | µs | µs per double | ratio to the first row |")
say("|---|---|---|---|")
local first
for k, encoder in ipairs(encoders) do
  table.sort(encode_times[k])
  local t = encode_times[k][math.floor((RUNS + 1) / 2)]
  first = first or t
  say(("| %s | %.0f | %.2f | %.2f |"):format(encoder[1], t, t / 10000, t / first))
end
vim.cmd("qall!")
