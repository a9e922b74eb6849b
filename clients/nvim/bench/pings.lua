-- Pings per second through the client, beside a bare libuv loop in the same Neovim that writes
-- ready-made request lines and only counts the line feeds that come back. One at a time (each
-- ping sent when the last answer came) and pipelined (all sent, then all awaited); a fresh
-- engine for each run. Prints a table of medians and the client's time over the bare loop's.
--   TRELVANE_ENGINE=build/release/engine/trelvane-engine BENCH_COUNT=20000 \
--     nvim --headless -u NONE -i NONE -c "luafile clients/nvim/bench/pings.lua"

local root = vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":p:h:h")
vim.opt.runtimepath:prepend(root)
local trelvane = require("trelvane")
local uv = vim.uv or vim.loop

local ENGINE = assert(os.getenv("TRELVANE_ENGINE"), "set TRELVANE_ENGINE")
local COUNT = tonumber(os.getenv("BENCH_COUNT") or "20000")

local function say(text)
  io.stdout:write(text, "\n")
  io.stdout:flush()
end

local function seconds_since(start)
  return (uv.hrtime() - start) / 1e9
end

local function request_lines(count)
  local lines = {}
  for i = 1, count do
    lines[i] = ('{"id":%d,"cmd":"ping","args":{"echo":%d}}\n'):format(i, i)
  end
  return lines
end

local function bare(count, pipelined)
  local stdin, stdout = uv.new_pipe(false), uv.new_pipe(false)
  local handle = uv.spawn(ENGINE, { args = {}, stdio = { stdin, stdout, nil } }, function() end)
  local lines = request_lines(count)
  local received = 0
  local start = uv.hrtime()
  stdout:read_start(function(_, chunk)
    if chunk == nil then
      return
    end
    local at = 1
    while true do
      local found = chunk:find("\n", at, true)
      if found == nil then
        break
      end
      received = received + 1
      at = found + 1
      if not pipelined and received < count then
        stdin:write(lines[received + 1])
      end
    end
  end)
  stdin:write(pipelined and lines or lines[1])
  assert(vim.wait(120000, function()
    return received >= count
  end, 1))
  local elapsed = seconds_since(start)
  stdin:shutdown(function()
    stdin:close()
  end)
  vim.wait(2000, function()
    return not handle:is_active()
  end, 5)
  stdout:close()
  if not handle:is_closing() then
    handle:close()
  end
  return elapsed
end

local function started_engine()
  local engine = assert(trelvane.start({ path = ENGINE }))
  assert(engine:hello())
  return engine
end

local function finish(engine)
  engine:close()
  engine:wait_exit(5000)
end

local function client_sync(count)
  local engine = started_engine()
  local start = uv.hrtime()
  for i = 1, count do
    assert(engine:ping(i) == i)
  end
  local elapsed = seconds_since(start)
  finish(engine)
  return elapsed
end

local function client_chained(count)
  local engine = started_engine()
  local done = 0
  local function next_ping()
    engine:ping(done + 1, function(err, echo)
      assert(err == nil and echo == done + 1)
      done = done + 1
      if done < count then
        next_ping()
      end
    end)
  end
  local start = uv.hrtime()
  next_ping()
  assert(vim.wait(120000, function()
    return done >= count
  end, 1))
  local elapsed = seconds_since(start)
  finish(engine)
  return elapsed
end

local function client_pipelined(count)
  local engine = started_engine()
  local done = 0
  local start = uv.hrtime()
  for i = 1, count do
    engine:ping(i, function(err, echo)
      assert(err == nil and echo == i)
      done = done + 1
    end)
  end
  assert(vim.wait(120000, function()
    return done >= count
  end, 1))
  local elapsed = seconds_since(start)
  finish(engine)
  return elapsed
end

local function rate(seconds)
  return ("%.0f"):format(COUNT / seconds)
end

-- Each mode runs RUNS times, interleaved with the others; the median time is reported.
local RUNS = tonumber(os.getenv("BENCH_RUNS") or "5")
local modes = {
  { "bare one", function()
    return bare(COUNT, false)
  end },
  { "sync one", function()
    return client_sync(COUNT)
  end },
  { "chained one", function()
    return client_chained(COUNT)
  end },
  { "bare pipelined", function()
    return bare(COUNT, true)
  end },
  { "client pipelined", function()
    return client_pipelined(COUNT)
  end },
}
local times = {}
for _ = 1, RUNS do
  for _, mode in ipairs(modes) do
    times[mode[1]] = times[mode[1]] or {}
    table.insert(times[mode[1]], mode[2]())
  end
end
local function median(name)
  local list = times[name]
  table.sort(list)
  return list[math.floor((#list + 1) / 2)]
end

local version = vim.version()
say(("%d pings per run, median of %d runs, Neovim %d.%d.%d, %s"):format(COUNT, RUNS, version.major, version.minor, version.patch, jit and jit.version or _VERSION))
say("| traffic | bare loop pings/s | client pings/s | client / bare (time) |")
say("|---|---|---|---|")
local bare_one, bare_pipe = median("bare one"), median("bare pipelined")
for _, row in ipairs({
  { "one at a time, `request_sync`", bare_one, median("sync one") },
  { "one at a time, callbacks", bare_one, median("chained one") },
  { "pipelined", bare_pipe, median("client pipelined") },
}) do
  say(("| %s | %s | %s | %.2f |"):format(row[1], rate(row[2]), rate(row[3]), row[3] / row[2]))
end
vim.cmd("qall!")
