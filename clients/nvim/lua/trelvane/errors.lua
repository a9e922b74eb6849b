-- Every failure the client reports is one of these values: a table with `kind`, a `message`
-- that names the cause, and the fields of its kind. Errors are handed to callbacks or returned,
-- never raised, and tostring(err) gives a readable line.

local M = {}

local Error = {}
Error.__index = Error
Error.__name = "trelvane.error"

function Error:__tostring()
  if self.kind == "engine" then
    return self.code .. ": " .. self.message
  end
  return self.message
end

local function new(kind, message, fields)
  fields = fields or {}
  fields.kind = kind
  fields.message = message
  return setmetatable(fields, Error)
end

function M.is_error(value)
  return getmetatable(value) == Error
end

--- A copy, so that each callback gets its own table of a failure shared by many requests.
function M.copy(err)
  local copy = {}
  for key, value in pairs(err) do
    copy[key] = value
  end
  return setmetatable(copy, Error)
end

--- The engine answered with ok false: code and message exactly as it sent them.
function M.engine(code, message, id)
  return new("engine", message, { code = code, id = id })
end

local SIGNAL_NAMES = {
  [1] = "SIGHUP", [2] = "SIGINT", [3] = "SIGQUIT", [4] = "SIGILL", [6] = "SIGABRT", [7] = "SIGBUS",
  [8] = "SIGFPE", [9] = "SIGKILL", [11] = "SIGSEGV", [13] = "SIGPIPE", [14] = "SIGALRM", [15] = "SIGTERM",
}

function M.signal_name(number)
  if number == nil or number == 0 then
    return nil
  end
  return SIGNAL_NAMES[number] or ("signal " .. number)
end

--- The engine ended, or closed its output while still running (exit.output_closed).
--- `exit` holds pid, status (nil when a signal ended it), signal, diagnostic and stderr.
function M.exited(exit)
  local how
  if exit.output_closed then
    how = "closed its standard output while still running, and was killed"
  elseif exit.signal then
    how = "was killed by " .. exit.signal
  else
    how = "exited with status " .. tostring(exit.status)
  end
  local message = ("the engine (pid %d) %s"):format(exit.pid, how)
  if exit.diagnostic then
    message = message .. ": " .. exit.diagnostic
  elseif exit.stderr and #exit.stderr > 0 then
    message = message .. "; its standard error ends with: " .. exit.stderr[#exit.stderr]
  end
  return new("exited", message, {
    pid = exit.pid,
    status = exit.status,
    signal = exit.signal,
    diagnostic = exit.diagnostic,
    stderr = exit.stderr or {},
    output_closed = exit.output_closed or false,
  })
end

local function preview(line)
  if #line > 200 then
    return vim.inspect(line:sub(1, 200)) .. ("... (%d bytes)"):format(#line)
  end
  return vim.inspect(line)
end

--- The engine wrote something the line protocol does not allow; the engine has been stopped.
function M.protocol(message, line)
  if line ~= nil then
    message = message .. ": " .. preview(line)
  end
  return new("protocol", message, { line = line })
end

--- The engine does not speak this client's protocol; it has been stopped.
function M.mismatch(detail, protocol)
  return new("mismatch", ("the engine does not speak protocol %d: %s"):format(protocol, detail))
end

function M.timeout(cmd, ms)
  return new("timeout", ("no answer to %q within %d ms"):format(cmd, ms), { cmd = cmd, timeout = ms })
end

function M.cancelled(cmd)
  return new("cancelled", ("request %q was cancelled"):format(cmd), { cmd = cmd })
end

--- The binary could not be started: the path given to the OS and its reason.
function M.start(path, code, reason)
  return new("start", ("cannot start the engine %q: %s (%s)"):format(path, reason, code), {
    path = path,
    code = code,
    reason = reason,
  })
end

function M.closed()
  return new("closed", "the engine client is closed")
end

--- A value cannot be sent unchanged; nothing was sent.
function M.encode(message)
  return new("encode", message)
end

--- A blocking call was made where Neovim cannot wait (inside a libuv callback).
function M.fast(what)
  return new(
    "fast",
    what .. " cannot wait inside a fast event (a libuv callback); use the callback form or vim.schedule"
  )
end

return M
