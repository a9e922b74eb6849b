-- The faults the real engine never commits, played by the stand-in engine (engines/stand-in.py):
-- a refused protocol, answers out of order or not JSON, a bad_request with id null, slow
-- answers for timeouts and interrupts, and an engine that closes its output and keeps running.

local h = require("helpers")

local function ready_error(mode)
  local ready, calls = h.recorder()
  local engine = h.start_stand_in(mode, { on_ready = ready })
  h.wait_for(function()
    return #calls == 1
  end)
  return engine, calls[1].err
end

return {
  {
    "a refused protocol fails hello and every request with mismatch, and stops the engine",
    function()
      for _, case in ipairs({
        { "mismatch", "the add-on speaks protocol 1, and this engine speaks 2" },
        { "protocol-2", 'it answered "hello" with protocol 2' },
      }) do
        local engine, err = ready_error(case[1])
        h.eq("mismatch", err and err.kind, case[1])
        h.truthy(err.message:find(case[2], 1, true), err.message)
        local _, later = engine:request_sync("ping")
        h.eq("mismatch", later.kind)
        h.truthy(engine:wait_exit(5000), "the engine was stopped")
      end
    end,
  },
  {
    "an answer out of order, not JSON, or unasked for is a protocol error for every request",
    function()
      for _, mode in ipairs({ "wrong-id", "not-json" }) do
        local engine = h.start_stand_in(mode)
        local record, calls = h.recorder()
        engine:request("ping", nil, record)
        engine:request("ping", nil, record)
        h.wait_for(function()
          return #calls == 2
        end)
        h.eq({ "protocol", "protocol" }, { calls[1].err.kind, calls[2].err.kind }, mode)
        local _, later = engine:request_sync("ping")
        h.eq("protocol", later.kind)
        h.truthy(engine:wait_exit(5000), "the engine was killed")
      end
      local engine = h.start_stand_in("extra-line")
      local _, err = engine:request_sync("ping")
      h.eq("protocol", err.kind)
      engine:wait_exit(5000)
    end,
  },
  {
    "a bad_request with id null settles the oldest request as an engine error",
    function()
      local engine = h.start_stand_in("null-id")
      local record, calls = h.recorder()
      engine:request("bad", { x = 1 }, record)
      engine:request("ping", nil, record)
      h.wait_for(function()
        return #calls == 2
      end)
      h.eq("engine", calls[1].err.kind)
      h.eq("bad_request", calls[1].err.code)
      h.eq("not a request: recursion limit exceeded at line 1 column 155", calls[1].err.message)
      h.eq(vim.NIL, calls[1].err.id)
      h.eq({ echo = vim.NIL }, calls[2].result)
      engine:close()
      h.eq(0, engine:wait_exit(5000).status)
    end,
  },
  {
    "a timeout gives timeout, its late answer is dropped, and later answers are right",
    function()
      local engine = h.start_stand_in("slow")
      local record, calls = h.recorder()
      engine:request("slow", { ms = 300 }, record, { timeout = 50 })
      local after, after_calls = h.recorder()
      engine:request("ping", { n = 1 }, after)
      local result, err = engine:request_sync("slow", { ms = 300 }, { timeout = 50 })
      h.eq(nil, result)
      h.eq("timeout", err.kind)
      h.wait_for(function()
        return #calls == 1 and #after_calls == 1
      end)
      h.eq("timeout", calls[1].err.kind)
      h.eq({ echo = vim.NIL }, after_calls[1].result)
      h.eq("x", engine:ping("x"))
      h.eq(1, #calls, "one callback for the timed-out request")
      engine:close()
      engine:wait_exit(5000)
    end,
  },
  {
    "a default timeout from start applies to every request",
    function()
      local engine = h.start_stand_in("slow", { timeout = 50 })
      local _, err = engine:request_sync("slow", { ms = 300 })
      h.eq("timeout", err.kind)
      h.eq(1, engine:ping(1, nil, { timeout = 5000 }))
      engine:close()
      engine:wait_exit(5000)
    end,
  },
  {
    "an interrupt while waiting gives cancelled, and the late answer is dropped",
    function()
      local engine = h.start_stand_in("slow")
      vim.api.nvim_input("<C-c>")
      local result, err = engine:request_sync("slow", { ms = 300 })
      h.eq(nil, result)
      h.eq("cancelled", err and err.kind)
      h.eq(1, engine:ping(1))
      engine:close()
      engine:wait_exit(5000)
    end,
  },
  {
    "an engine that closes its output and keeps running: exited, output closed, then killed",
    function()
      local pid_file = vim.fn.tempname()
      vim.env.STAND_IN_PID_FILE = pid_file
      local engine = h.start_stand_in("close-output")
      vim.env.STAND_IN_PID_FILE = nil
      local record, calls = h.recorder()
      engine:request("ping", nil, record)
      engine:request("ping", nil, record)
      h.wait_for(function()
        return #calls == 2
      end)
      for _, call in ipairs(calls) do
        h.eq("exited", call.err.kind)
        h.eq(true, call.err.output_closed)
        h.truthy(call.err.message:find("closed its standard output while still running"), call.err.message)
      end
      local exit = h.truthy(engine:wait_exit(5000), "the engine was killed")
      h.eq("SIGKILL", exit.signal)
      h.eq(false, h.pid_alive(engine.pid))
      os.remove(pid_file)
    end,
  },
  {
    "an engine that exits: every request gets exited with the status, diagnostic and stderr",
    function()
      local engine = h.start_stand_in("die")
      local record, calls = h.recorder()
      for _ = 1, 3 do
        engine:request("ping", nil, record)
      end
      h.wait_for(function()
        return #calls == 3
      end)
      for _, call in ipairs(calls) do
        local err = call.err
        h.eq({ "exited", 1, nil }, { err.kind, err.status, err.signal })
        h.eq("trelvane-engine: Broken pipe (os error 32)", err.diagnostic)
        h.eq({ "warming up", "trelvane-engine: Broken pipe (os error 32)" }, err.stderr)
        h.truthy(err.message:find("exited with status 1: trelvane%-engine: Broken pipe"), err.message)
      end
      h.truthy(engine:handles_closed(), "every uv handle is closed")
    end,
  },
  {
    "an engine that ignores the end of its input is killed after close's grace period",
    function()
      local engine = h.start_stand_in("ignore-eof", { close_timeout = 100 })
      h.eq(1, engine:ping(1))
      engine:close()
      local exit = h.truthy(engine:wait_exit(5000))
      h.eq("SIGKILL", exit.signal)
    end,
  },
}
