-- The request client: one engine process, requests with client-assigned ids, answers matched in
-- order, timeouts and cancellation, blocking calls through vim.wait, a clean close, and one
-- error value for every way a request can fail.
--
-- The engine answers strictly in the order of the lines it reads, so the next answer always
-- belongs to the oldest request still waiting. The one answer that cannot carry its id is
-- "bad_request" with id null (the engine could not read the id back); it settles the oldest
-- request. Anything else out of order means the two sides no longer agree on the stream: every
-- waiting request fails with a `protocol` error and the engine is killed.

local uv = vim.uv or vim.loop
local errors = require("trelvane.errors")
local json = require("trelvane.json")
local process = require("trelvane.process")

local sub, byte, find = string.sub, string.byte, string.find

local M = {}

--- The protocol this client speaks.
M.PROTOCOL = 1

local DEFAULT_START_TIMEOUT = 10000
local DEFAULT_CLOSE_TIMEOUT = 2000
-- After standard output ends, how long the process may take to be reported as exited before
-- it counts as an engine that closed its output and kept running.
M.OUTPUT_CLOSED_GRACE_MS = 500
-- How often a blocking call wakes to look at its answer when no event arrives.
local WAIT_INTERVAL_MS = 20
-- A blocking call waits in slices of this length, looking for an interrupt after each.
local WAIT_SLICE_MS = 100

local RESULT_MARK = 'true,"result":'
local ERROR_MARK = 'false,"error":'
local NULL_ID_BAD_REQUEST = '{"id":null,"ok":false,"error":{"code":"bad_request",'

local Engine = {}
Engine.__index = Engine

local Handle = {}
Handle.__index = Handle

-- Starts a one-shot timer that fires ms from now. libuv counts from its cached loop time, which
-- stands still while Lua runs, so plug-in work just before the call would shorten the timeout;
-- the clock is refreshed first.
local function start_timer(timer, ms, callback)
  uv.update_time()
  timer:start(ms, 0, callback)
end

local function notify_callback_error(message)
  vim.notify("trelvane: a request callback failed: " .. tostring(message), vim.log.levels.ERROR)
end

-- Callbacks due on the main loop: a queue of (callback, err, result) triples in the order they
-- were settled; one vim.schedule runs all that a chunk of answers settled, rather than one each.
-- They start in that order even when one of them waits (vim.wait, a blocking request): the event
-- loop then runs inside it, and answers arriving meanwhile must not overtake the callbacks
-- already queued. So while a callback runs with others queued behind it, a drain stays
-- scheduled; a wait inside the callback runs it, and it carries on from the head of the queue.
local due, due_head, due_tail, drain_scheduled = {}, 1, 0, false

local run_due

local function schedule_drain()
  if not drain_scheduled then
    drain_scheduled = true
    vim.schedule(run_due)
  end
end

run_due = function()
  drain_scheduled = false
  while due_head <= due_tail do
    local i = due_head
    local callback, err, result = due[i], due[i + 1], due[i + 2]
    due[i], due[i + 1], due[i + 2] = nil, nil, nil
    due_head = i + 3
    if due_head <= due_tail then
      schedule_drain()
    end
    local ok, message = pcall(callback, err, result)
    if not ok then
      notify_callback_error(message)
    end
  end
  due_head, due_tail = 1, 0
end

-- Runs callback(err, result) on the main loop; an error it raises is reported with
-- vim.notify and goes no further.
local function call_later(callback, err, result)
  due[due_tail + 1], due[due_tail + 2], due[due_tail + 3] = callback, err, result
  due_tail = due_tail + 3
  schedule_drain()
end

-- Hands the outcome to the request's owner exactly once: internal waiters directly, user
-- callbacks on the main loop.
local function settle(entry, err, result)
  if entry.settled then
    return
  end
  entry.settled = true
  if entry.timer then
    entry.timer:stop()
    entry.timer:close()
    entry.timer = nil
  end
  if entry.direct then
    entry.direct(err, result)
  elseif entry.callback then
    if entry.pick and err == nil then
      result = entry.pick(result)
    end
    call_later(entry.callback, err, result)
  end
end

--- Starts the engine and sends "hello". Gives the engine handle, or nil and a `start` error.
--- opts: path, exact (number mapping), strict_floats (refuse a float that no text reaches),
--- timeout (default per request, ms), start_timeout, close_timeout, trace(direction, line),
--- on_ready(err, info).
function M.start(opts)
  opts = opts or {}
  local engine = setmetatable({
    exact = opts.exact == true,
    strict_floats = opts.strict_floats == true,
    default_timeout = opts.timeout,
    close_timeout = opts.close_timeout or DEFAULT_CLOSE_TIMEOUT,
    trace = opts.trace,
    next_id = 1,
    outbox = {},
    outbox_count = 0,
    flush_timer = uv.new_timer(),
    queue = {},
    head = 1,
    tail = 0,
  }, Engine)
  local proc, err = process.spawn({
    path = opts.path,
    on_line = function(line)
      engine:_on_line(line)
    end,
    on_output_closed = function()
      engine:_on_output_closed()
    end,
    on_exit = function(exit)
      engine:_on_exit(exit)
    end,
  })
  if proc == nil then
    engine.flush_timer:close()
    return nil, err
  end
  engine.proc = proc
  engine.pid = proc.pid
  engine:_send_hello(opts.on_ready, opts.start_timeout or DEFAULT_START_TIMEOUT)
  return engine
end

-- The handshake that starts every engine. If it fails (a refused protocol gives `mismatch`; no
-- answer in time, an engine error, the engine's end), that error fails every pending and later
-- request and the engine is killed: an engine that cannot say hello is not talked to.
function Engine:_send_hello(on_ready, timeout)
  local function ready(err, info)
    if on_ready then
      call_later(on_ready, err, info)
    end
  end
  self:_submit("hello", { protocol = M.PROTOCOL }, {
    cmd = "hello",
    direct = function(err, result)
      if err and err.kind == "engine" and err.code == "protocol_mismatch" then
        err = errors.mismatch(err.message, M.PROTOCOL)
      elseif err == nil and (type(result) ~= "table" or result.protocol ~= M.PROTOCOL) then
        local protocol = type(result) == "table" and result.protocol or result
        err = errors.mismatch(('it answered "hello" with protocol %s'):format(tostring(protocol)), M.PROTOCOL)
      end
      -- on_ready first: its callback is due before those of the requests that fail with it.
      ready(err, result)
      if err then
        self:_fail(err)
      else
        self.info = result
      end
    end,
  }, timeout)
end

-- ---- Requests --------------------------------------------------------------------------------

-- The JSON text of the command names sent lately, or false for one that cannot be sent.
local cmd_texts, cmd_text_count = {}, 0

local function cmd_text(cmd)
  local text = cmd_texts[cmd]
  if text == nil then
    if type(cmd) ~= "string" then
      return false
    end
    text = json.is_utf8(cmd) and json.quote(cmd)
    if cmd_text_count >= 256 then
      cmd_texts, cmd_text_count = {}, 0
    end
    cmd_texts[cmd] = text
    cmd_text_count = cmd_text_count + 1
  end
  return text
end

-- Encodes and writes one request, or settles it at once with the reason it cannot be sent.
function Engine:_submit(cmd, args, entry, timeout)
  if self.end_error then
    settle(entry, errors.copy(self.end_error))
    return entry
  end
  local quoted = cmd_text(cmd)
  if not quoted then
    local why = type(cmd) ~= "string" and "the command name must be a string" or "a string that is not valid UTF-8 cannot be sent"
    settle(entry, errors.encode("cmd: " .. why))
    return entry
  end
  -- The line goes into the outbox in pieces, joined once for all lines at the next write.
  local id = self.next_id
  local buf, first = self.outbox, self.outbox_count
  local n = first + 1
  buf[n] = '{"id":' .. id .. ',"cmd":' .. quoted
  if args ~= nil then
    n = n + 1
    buf[n] = ',"args":'
    local last, message = json.encode_into(args, json.ARGS_DEPTH, buf, n, "args", self.strict_floats)
    if last == nil then
      for i = first + 1, n do
        buf[i] = nil
      end
      settle(entry, errors.encode(message))
      return entry
    end
    n = last
  end
  n = n + 1
  buf[n] = "}\n"
  self.outbox_count = n
  if first == 0 then
    self.flush_timer:start(0, 0, function()
      self:_flush()
    end)
  end
  self.next_id = id + 1
  entry.id = id
  self.tail = self.tail + 1
  self.queue[self.tail] = entry
  if timeout and timeout > 0 then
    local timer = uv.new_timer()
    entry.timer = timer
    start_timer(timer, timeout, function()
      settle(entry, errors.timeout(cmd, timeout))
    end)
  end
  if self.trace then
    self:_trace("send", table.concat(buf, "", first + 1, n - 1) .. "}")
  end
  return entry
end

-- Lines go out together on the next turn of the event loop: one write for all the requests
-- made in one go. A blocking call waits on that loop, so its line leaves at once.
function Engine:_flush()
  if self.outbox_count == 0 then
    return
  end
  local text = table.concat(self.outbox, "", 1, self.outbox_count)
  self.outbox, self.outbox_count = {}, 0
  self.flush_timer:stop()
  self.proc:write(text)
end

--- Sends cmd with args (any JSON value; nil for none) and calls callback(err, result) on the
--- main loop. opts.timeout in ms overrides the engine's default. Gives a handle with cancel().
function Engine:request(cmd, args, callback, opts)
  return self:_request(cmd, args, callback, opts, nil)
end

-- pick, if given, takes the part of a result that the callback gets.
function Engine:_request(cmd, args, callback, opts, pick)
  local entry = { cmd = cmd, callback = callback, pick = pick }
  local timeout = (opts and opts.timeout) or self.default_timeout
  self:_submit(cmd, args, entry, timeout)
  return setmetatable({ entry = entry, id = entry.id }, Handle)
end

--- The callback gets a `cancelled` error at once; the answer is dropped when it comes.
function Handle:cancel()
  settle(self.entry, errors.cancelled(self.entry.cmd))
end

--- Sends a request and waits for its answer: gives the result, or nil and the error. Refused
--- with a `fast` error inside a libuv callback, where Neovim cannot wait. An interrupt (CTRL-C)
--- gives `cancelled`. The answer of a request that gave up is dropped when it comes.
function Engine:request_sync(cmd, args, opts)
  if vim.in_fast_event() then
    return nil, errors.fast(("request_sync(%q)"):format(tostring(cmd)))
  end
  local done, error_value, result = false, nil, nil
  local entry = {
    cmd = cmd,
    direct = function(err, value)
      done, error_value, result = true, err, value
    end,
  }
  local timeout = (opts and opts.timeout) or self.default_timeout
  self:_submit(cmd, args, entry, timeout)
  -- Waits in slices: Neovim 0.7's vim.wait notices an interrupt only when its time is up.
  while not done do
    local _, status = vim.wait(WAIT_SLICE_MS, function()
      return done
    end, WAIT_INTERVAL_MS)
    if status == -2 and not done then
      settle(entry, errors.cancelled(cmd))
    end
  end
  if error_value then
    return nil, error_value
  end
  return result
end

-- The commands. With a callback they answer through it and give a handle; without one they
-- wait and give the result, or nil and the error.
local function call(engine, cmd, args, callback, opts, pick)
  if callback == nil then
    local result, err = engine:request_sync(cmd, args, opts)
    if err then
      return nil, err
    end
    return pick(result)
  end
  return engine:_request(cmd, args, callback, opts, pick)
end

local function whole(result)
  return result
end

local function echo_of(result)
  if type(result) == "table" then
    return result.echo
  end
  return result
end

--- The handshake: the engine's commands, version and protocol.
function Engine:hello(callback, opts)
  return call(self, "hello", { protocol = M.PROTOCOL }, callback, opts, whole)
end

--- The value echoed back (vim.NIL for nil).
function Engine:ping(value, callback, opts)
  local args = value == nil and vim.empty_dict() or { echo = value }
  return call(self, "ping", args, callback, opts, echo_of)
end

--- Asks the engine to exit after answering.
function Engine:shutdown(callback, opts)
  return call(self, "shutdown", nil, callback, opts, whole)
end

-- ---- Answers ---------------------------------------------------------------------------------

function Engine:_trace(direction, line)
  local ok, message = pcall(self.trace, direction, line)
  if not ok then
    self.trace = nil
    vim.schedule(function()
      vim.notify("trelvane: the trace function failed and was removed: " .. tostring(message), vim.log.levels.ERROR)
    end)
  end
end

function Engine:_pop()
  local entry = self.queue[self.head]
  self.queue[self.head] = nil
  self.head = self.head + 1
  return entry
end

-- The error body of an answer: code and message exactly as sent, or nil if it is malformed.
local function error_of(text, id)
  local body = json.decode(text, false)
  if type(body) == "table" and type(body.code) == "string" and type(body.message) == "string" then
    return errors.engine(body.code, body.message, id)
  end
end

function Engine:_on_line(line)
  if self.trace then
    self:_trace("receive", line)
  end
  if self.broken then
    return
  end
  local entry = self.queue[self.head]
  if entry == nil then
    self:_fail(errors.protocol("the engine wrote a line when no request was waiting", line))
    return
  end
  local prefix = '{"id":' .. entry.id .. ',"ok":'
  local start = #prefix + 1
  if sub(line, 1, #prefix) ~= prefix or byte(line, -1) ~= 125 then
    if sub(line, 1, #NULL_ID_BAD_REQUEST) == NULL_ID_BAD_REQUEST then
      -- The engine could not read the id of the oldest request back.
      self:_pop()
      local err = error_of(sub(line, 31, -2), vim.NIL)
      if err == nil then
        self:_fail(errors.protocol("the engine wrote a malformed error answer", line))
      else
        settle(entry, err)
      end
      return
    end
    self:_fail(errors.protocol(("expected the answer to request %d"):format(entry.id), line))
    return
  end
  self:_pop()
  if entry.settled then
    return -- timed out or cancelled: its late answer is dropped unread
  end
  if sub(line, start, start + #RESULT_MARK - 1) == RESULT_MARK then
    local result = json.decode(sub(line, start + #RESULT_MARK, -2), self.exact)
    if result ~= nil then
      settle(entry, nil, result)
      return
    end
  elseif sub(line, start, start + #ERROR_MARK - 1) == ERROR_MARK then
    local err = error_of(sub(line, start + #ERROR_MARK, -2), entry.id)
    if err then
      settle(entry, err)
      return
    end
  end
  local err = errors.protocol(("the answer to request %d is not a valid response"):format(entry.id), line)
  settle(entry, err)
  self:_fail(err)
end

-- ---- Ending ----------------------------------------------------------------------------------

function Engine:_fail_pending(err)
  self.outbox, self.outbox_count = {}, 0
  while self.head <= self.tail do
    local entry = self:_pop()
    settle(entry, errors.copy(err))
  end
end

-- A protocol fault (or a refused protocol): every request fails with it; the engine is killed.
function Engine:_fail(err)
  self.broken = true
  self.end_error = self.end_error or err
  self:_fail_pending(err)
  self.proc:end_input()
  self.proc:kill()
end

function Engine:_on_output_closed()
  if self.closing then
    return -- the engine is ending; close() kills it if it lingers
  end
  local timer = uv.new_timer()
  start_timer(timer, M.OUTPUT_CLOSED_GRACE_MS, function()
    timer:close()
    if self.proc:has_exited() then
      return
    end
    local exit = {
      pid = self.pid,
      output_closed = true,
      stderr = self.proc.stderr_tail:lines(100),
    }
    local err = errors.exited(exit)
    self.broken = true
    self.end_error = self.end_error or err
    self:_fail_pending(err)
    self.proc:end_input()
    self.proc:kill()
  end)
end

function Engine:_on_exit(exit)
  self.exit = exit
  local err = errors.exited(exit)
  self.end_error = self.end_error or err
  self:_fail_pending(err)
  self.outbox, self.outbox_count = {}, 0
  if not self.flush_timer:is_closing() then
    self.flush_timer:close()
  end
  if self.close_timer then
    self.close_timer:stop()
    self.close_timer:close()
    self.close_timer = nil
  end
  local callbacks = self.close_callbacks or {}
  self.close_callbacks = nil
  for _, callback in ipairs(callbacks) do
    call_later(callback, exit)
  end
end

--- Ends the engine: the requests already made are still answered, then "shutdown" goes out and
--- the input ends; an engine still running after close_timeout ms is killed. Later requests
--- get `closed`. callback(exit), if given, runs once the engine has exited, with its status,
--- signal, diagnostic and standard error tail.
function Engine:close(callback)
  if self.exit then
    if callback then
      call_later(callback, self.exit)
    end
    return
  end
  self.close_callbacks = self.close_callbacks or {}
  if callback then
    table.insert(self.close_callbacks, callback)
  end
  if self.closing then
    return
  end
  self.closing = true
  if not self.end_error then
    self:_submit("shutdown", nil, { cmd = "shutdown", direct = function() end })
    self.end_error = errors.closed()
  end
  self:_flush()
  self.proc:end_input()
  local timer = uv.new_timer()
  self.close_timer = timer
  start_timer(timer, self.close_timeout, function()
    self.proc:kill()
  end)
end

--- Waits (at most timeout ms) until the engine has exited; gives its exit, or nil.
function Engine:wait_exit(timeout)
  if not vim.in_fast_event() then
    vim.wait(timeout or self.close_timeout + 1000, function()
      return self.exit ~= nil
    end, WAIT_INTERVAL_MS)
  end
  return self.exit
end

--- Requests sent and not yet answered (timed out and cancelled ones included).
function Engine:pending_count()
  return self.tail - self.head + 1
end

--- Whether every uv handle of the engine and of this client is closed or closing.
function Engine:handles_closed()
  return self.flush_timer:is_closing() and self.close_timer == nil and self.proc:handles_closed()
end

--- The last lines of the engine's standard error, oldest first.
function Engine:stderr()
  return self.proc.stderr_tail:lines(100)
end

M.Engine = Engine

return M
