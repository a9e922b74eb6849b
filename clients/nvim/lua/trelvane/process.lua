-- The engine as a child process, at the level of bytes: spawned without a shell with three
-- pipes, standard output split into lines, standard error drained into a bounded tail, how it
-- ended, and every uv handle closed. Engines still running when Neovim quits are ended on
-- VimLeavePre (a child spawned through libuv would otherwise outlive `:qa!`). The request client
-- is built on this; the conformance replay uses it directly for exact bytes.

local uv = vim.uv or vim.loop
local lines = require("trelvane.lines")
local errors = require("trelvane.errors")

local M = {}

M.ENGINE_NAME = "trelvane-engine"
M.ENGINE_ENV = "TRELVANE_ENGINE"
M.DIAGNOSTIC_PREFIX = "trelvane-engine: "
-- How long quitting Neovim waits for engines to exit after their input ends, before killing.
M.LEAVE_WAIT_MS = 200
-- After the process has exited, how long its pipes may stay open (a grandchild holding them).
local PIPE_LINGER_MS = 500
local STDERR_LIMIT = 64 * 1024

local live = {}
local leave_hook_set = false

local function set_leave_hook()
  if leave_hook_set then
    return
  end
  if vim.in_fast_event() then
    vim.schedule(set_leave_hook)
    return
  end
  leave_hook_set = true
  local group = vim.api.nvim_create_augroup("trelvane_engines", { clear = true })
  vim.api.nvim_create_autocmd("VimLeavePre", { group = group, callback = function() M.stop_all() end })
end

--- Ends every engine still running: their input is closed, and those still running after
--- LEAVE_WAIT_MS are killed. Runs on VimLeavePre.
function M.stop_all()
  local running = vim.tbl_keys(live)
  if #running == 0 then
    return
  end
  for _, proc in ipairs(running) do
    proc:end_input()
  end
  local function all_exited()
    for _, proc in ipairs(running) do
      if not proc:has_exited() then
        return false
      end
    end
    return true
  end
  if not vim.in_fast_event() then
    vim.wait(M.LEAVE_WAIT_MS, all_exited, 5)
  end
  for _, proc in ipairs(running) do
    proc:kill()
  end
  -- Long enough for libuv to reap them, so that none is left even as a zombie.
  if not vim.in_fast_event() then
    vim.wait(50, all_exited, 2)
  end
end

--- The running engines, for checks that none is left behind.
function M.live_count()
  return vim.tbl_count(live)
end

--- The binary to start: the explicit path, else $TRELVANE_ENGINE, else trelvane-engine on PATH.
--- A name with a slash is a path; a name without one is looked up on PATH.
function M.resolve_path(path)
  if path ~= nil and path ~= "" then
    return path
  end
  local from_env = os.getenv(M.ENGINE_ENV)
  if from_env ~= nil and from_env ~= "" then
    return from_env
  end
  return M.ENGINE_NAME
end

local Process = {}
Process.__index = Process

local function close_handle(handle)
  if handle ~= nil and not handle:is_closing() then
    handle:close()
  end
end

--- Starts the engine. opts: path, on_line(line) for each line of standard output (without its
--- "\n"), on_output_closed() when standard output ends before the process has exited,
--- on_exit(exit) once it has exited and its pipes are closed. Gives the process, or nil and a
--- `start` error.
function M.spawn(opts)
  opts = opts or {}
  local path = M.resolve_path(opts.path)
  local stdin, stdout, stderr = uv.new_pipe(false), uv.new_pipe(false), uv.new_pipe(false)
  local proc = setmetatable({
    path = path,
    stdin = stdin,
    stdout = stdout,
    stderr = stderr,
    on_output_closed = opts.on_output_closed,
    exit_callbacks = {},
    stderr_tail = lines.tail(STDERR_LIMIT),
    stdout_chunks = 0,
    open_pipes = 2,
  }, Process)
  proc.splitter = lines.splitter(opts.on_line or function() end)
  if opts.on_exit then
    proc.exit_callbacks[1] = opts.on_exit
  end
  local handle, pid_or_message, code = uv.spawn(path, { args = {}, stdio = { stdin, stdout, stderr } }, function(status, signal)
    proc:_exited(status, signal)
  end)
  if handle == nil then
    close_handle(stdin)
    close_handle(stdout)
    close_handle(stderr)
    local reason = tostring(pid_or_message):gsub("^%u+: ", "")
    if code == "ENOENT" and not path:find("/", 1, true) then
      reason = "not found on PATH (give a path, or set " .. M.ENGINE_ENV .. ")"
    end
    return nil, errors.start(path, code or "EUNKNOWN", reason)
  end
  proc.handle = handle
  proc.pid = pid_or_message
  live[proc] = true
  set_leave_hook()
  stdout:read_start(function(err, chunk)
    if chunk ~= nil then
      proc.stdout_chunks = proc.stdout_chunks + 1
      proc.splitter:push(chunk)
    else
      proc:_pipe_ended(stdout, err)
    end
  end)
  stderr:read_start(function(err, chunk)
    if chunk ~= nil then
      proc.stderr_tail:push(chunk)
    else
      proc:_pipe_ended(stderr, err)
    end
  end)
  return proc
end

function Process:_pipe_ended(pipe, _)
  pipe:read_stop()
  close_handle(pipe)
  self.open_pipes = self.open_pipes - 1
  if pipe == self.stdout then
    self.output_ended = true
    if not self:has_exited() and self.on_output_closed then
      self.on_output_closed()
    end
  end
  self:_maybe_finish()
end

function Process:_exited(status, signal)
  self.exit_status = status
  self.exit_signal = signal
  live[self] = nil
  close_handle(self.handle)
  close_handle(self.stdin)
  if self.open_pipes > 0 then
    -- Normally both pipes end at once; a grandchild holding them must not hold up the end.
    self.linger = uv.new_timer()
    self.linger:start(PIPE_LINGER_MS, 0, function()
      for _, pipe in ipairs({ self.stdout, self.stderr }) do
        if not pipe:is_closing() then
          self:_pipe_ended(pipe)
        end
      end
    end)
  end
  self:_maybe_finish()
end

function Process:_maybe_finish()
  if self.exit or self.exit_status == nil or self.open_pipes > 0 then
    return
  end
  close_handle(self.linger)
  local stderr = self.stderr_tail:lines(100)
  local diagnostic
  for i = #stderr, 1, -1 do
    if stderr[i]:sub(1, #M.DIAGNOSTIC_PREFIX) == M.DIAGNOSTIC_PREFIX then
      diagnostic = stderr[i]
      break
    end
  end
  local signal = errors.signal_name(self.exit_signal)
  self.exit = {
    pid = self.pid,
    status = signal == nil and self.exit_status or nil,
    signal = signal,
    diagnostic = diagnostic,
    stderr = stderr,
    stderr_text = self.stderr_tail:text(),
    trailing = self.splitter:rest(),
  }
  for _, callback in ipairs(self.exit_callbacks) do
    callback(self.exit)
  end
  self.exit_callbacks = {}
end

--- True once the OS reported the process's end.
function Process:has_exited()
  return self.exit_status ~= nil
end

--- Calls callback(exit) once the process has exited and its pipes are closed (at once if so).
function Process:on_exit(callback)
  if self.exit then
    callback(self.exit)
  else
    self.exit_callbacks[#self.exit_callbacks + 1] = callback
  end
end

--- Writes bytes (a string, or a list of strings written in one go) to standard input as they
--- are. Writes after the input was ended or the engine has gone are dropped: how it ended is
--- reported by its exit, not by a failed write.
function Process:write(data)
  if self.input_ended or self.stdin:is_closing() then
    return false
  end
  self.stdin:write(data, function() end)
  return true
end

--- Ends standard input: the engine answers what it has read, then exits.
function Process:end_input()
  if self.input_ended then
    return
  end
  self.input_ended = true
  if self.stdin:is_closing() then
    return
  end
  self.stdin:shutdown(function()
    close_handle(self.stdin)
  end)
end

--- Sends a signal (default SIGKILL) unless the process has already exited.
function Process:kill(signal)
  if not self:has_exited() and not self.handle:is_closing() then
    self.handle:kill(signal or "sigkill")
  end
end

--- The bytes of standard error kept so far (the last 64 KiB).
function Process:stderr_text()
  return self.stderr_tail:text()
end

--- Whether every uv handle of this process is closed or closing.
function Process:handles_closed()
  for _, handle in ipairs({ self.handle, self.stdin, self.stdout, self.stderr, self.linger }) do
    if handle ~= nil and not handle:is_closing() then
      return false
    end
  end
  return true
end

return M
