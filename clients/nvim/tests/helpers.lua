-- What the test files share: the engine under test, the stand-in engines, deep equality with a
-- readable message, and waiting for callbacks.

local M = {}

M.root = vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":p:h:h")
M.repo = vim.fn.fnamemodify(M.root, ":h:h")
M.ENGINE = assert(os.getenv("TRELVANE_ENGINE"), "set TRELVANE_ENGINE to the engine under test")
M.STAND_IN = M.repo .. "/conformance/stand_in_engine.py"

-- The commands that hello lists, from the one list the engine is built from: CTest passes it in
-- TRELVANE_ENGINE_COMMANDS; run by hand, the tests read the list itself.
local function engine_commands()
  local listed = os.getenv("TRELVANE_ENGINE_COMMANDS")
  if listed then
    return vim.json.decode(listed)
  end
  local names = table.concat(vim.fn.readfile(M.repo .. "/engine/protocol_names.json"), "\n")
  return vim.tbl_map(function(command)
    return command.name
  end, vim.json.decode(names).commands)
end
M.ENGINE_COMMANDS = engine_commands()

-- The client contract that every client's tests read: protocol, limits, float vectors, error
-- kinds.
M.CONTRACT = vim.json.decode(table.concat(vim.fn.readfile(M.repo .. "/conformance/contract.json"), "\n"))

-- Doubles by their bits, as the contract names them: 16 lower-case hex digits.
local ffi = require("ffi")
assert(ffi.abi("le"), "the bit helpers assume a little-endian machine")
local double_box = ffi.new("union { double d; struct { uint32_t lo, hi; } w; }")

function M.bits_of(x)
  double_box.d = x
  return ("%08x%08x"):format(double_box.w.hi, double_box.w.lo)
end

function M.double_of(bits)
  double_box.w.hi = tonumber(bits:sub(1, 8), 16)
  double_box.w.lo = tonumber(bits:sub(9, 16), 16)
  return double_box.d
end

--- Fails with both values shown unless they are deeply equal (vim.deep_equal).
local function shown(value)
  local text = vim.inspect(value)
  return #text > 600 and text:sub(1, 600) .. ("... (%d characters)"):format(#text) or text
end

function M.eq(expected, actual, what)
  if not vim.deep_equal(expected, actual) then
    error(("%s\n  expected: %s\n  actual:   %s"):format(what or "values differ", shown(expected), shown(actual)), 2)
  end
end

function M.truthy(value, what)
  if not value then
    error(what or "expected a true value", 2)
  end
  return value
end

--- Waits until condition() is true, failing after timeout ms.
function M.wait_for(condition, timeout, what)
  if not vim.wait(timeout or 10000, condition, 5) then
    error("timed out waiting for " .. (what or "a condition"), 2)
  end
end

--- Starts a stand-in engine that plays `mode` (see conformance/stand_in_engine.py); extra env entries
--- are set for it.
function M.start_stand_in(mode, opts)
  vim.env.STAND_IN_MODE = mode
  local engine, err = require("trelvane").start(vim.tbl_extend("force", { path = M.STAND_IN }, opts or {}))
  vim.env.STAND_IN_MODE = nil
  return assert(engine, tostring(err))
end

--- A callback that records every call, and the list of calls.
function M.recorder()
  local calls = {}
  return function(err, result)
    calls[#calls + 1] = { err = err, result = result }
  end, calls
end

--- Whether a process with this pid exists (a zombie counts as gone).
function M.pid_alive(pid)
  local status = io.open("/proc/" .. pid .. "/status")
  if status == nil then
    return false
  end
  local text = status:read("*a")
  status:close()
  return not text:find("\nState:%s+Z")
end

--- Spawns the engine under test at the process level; returns the process and the list that
--- its answer lines are appended to as they come.
function M.spawn_raw_engine()
  local out = {}
  local proc = assert(require("trelvane.process").spawn({
    path = M.ENGINE,
    on_line = function(line)
      out[#out + 1] = line
    end,
  }))
  return proc, out
end

function M.start_engine(opts)
  local engine, err = require("trelvane").start(vim.tbl_extend("force", { path = M.ENGINE }, opts or {}))
  return assert(engine, tostring(err))
end

return M
