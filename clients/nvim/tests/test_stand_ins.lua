-- The faults the real engine never commits, played by the stand-in engine (conformance/stand_in_engine.py):
-- a refused protocol, answers out of order or not JSON, a bad_request with id null, slow
-- answers for timeouts and interrupts, and an engine that closes its output and keeps running.

local h = require("helpers")
local client = require("trelvane.client")

local uv = vim.uv or vim.loop

return {
  {
    "a failed hello fails every pending and later request with its error and ends the engine",
    function()
      for _, case in ipairs({
        { "mismatch", "mismatch", "the add-on speaks protocol 1, and this engine speaks 2" },
        { "protocol-2", "mismatch", 'it answered "hello" with protocol 2' },
        { "hello-error", "engine", "hello takes no such args" },
        { "no-hello", "timeout", 'no answer to "hello" within 300 ms', 300 },
      }) do
        local mode, kind, text, start_timeout = case[1], case[2], case[3], case[4]
        local ready, ready_calls = h.recorder()
        local engine = h.start_stand_in(mode, { on_ready = ready, start_timeout = start_timeout })
        -- Sent before hello's answer: it waits behind hello and must not be left pending.
        local pending, pending_calls = h.recorder()
        engine:request("ping", { echo = 1 }, pending)
        h.wait_for(function()
          return #ready_calls == 1 and #pending_calls == 1
        end, 3000, mode .. ": hello's and the pending request's callbacks")
        local err = ready_calls[1].err
        h.eq(kind, err and err.kind, mode)
        h.truthy(err.message:find(text, 1, true), err.message)
        h.eq({ kind, err.message }, { pending_calls[1].err.kind, pending_calls[1].err.message }, mode .. ": pending")
        local later, later_calls = h.recorder()
        engine:request("ping", { echo = 2 }, later)
        h.wait_for(function()
          return #later_calls == 1
        end, 3000, mode .. ": a later request's callback")
        h.eq(kind, later_calls[1].err.kind, mode .. ": later")
        local _, blocking = engine:request_sync("ping", "x")
        h.eq(kind, blocking.kind, mode .. ": a later blocking request")
        h.truthy(engine:wait_exit(5000), mode .. ": the engine was ended")
        h.eq(false, h.pid_alive(engine.pid), mode .. ": no process is left")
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
    "every timeout counts from its call, however long plug-in code ran just before it",
    function()
      -- While Lua runs, libuv's loop time stands still; a timer started from it after 300 ms of
      -- plug-in work would fire 300 ms early.
      local TIMEOUT = 600
      local function busy(ms)
        local stop = uv.hrtime() + ms * 1e6
        while uv.hrtime() < stop do
        end
      end
      local function ms_since(start)
        return (uv.hrtime() - start) / 1e6
      end
      local function started(mode, opts)
        local engine = h.start_stand_in(mode, opts)
        h.wait_for(function()
          return engine.info ~= nil
        end, 5000, "hello")
        return engine
      end
      local cases = {
        {
          "request_sync, under start's default timeout",
          function()
            local engine = started("mute", { timeout = TIMEOUT })
            busy(300)
            local start = uv.hrtime()
            local _, err = engine:request_sync("ping", 1)
            h.eq("timeout", err and err.kind)
            return ms_since(start), engine
          end,
        },
        {
          "request with a callback",
          function()
            local engine = started("mute")
            busy(300)
            local start, elapsed = uv.hrtime(), nil
            engine:request("ping", 1, function(err)
              h.eq("timeout", err and err.kind)
              elapsed = ms_since(start)
            end, { timeout = TIMEOUT })
            h.wait_for(function()
              return elapsed ~= nil
            end)
            return elapsed, engine
          end,
        },
        {
          "start's hello",
          function()
            busy(300)
            local start, elapsed = uv.hrtime(), nil
            local engine = h.start_stand_in("no-hello", {
              start_timeout = TIMEOUT,
              on_ready = function(err)
                h.eq("timeout", err and err.kind)
                elapsed = ms_since(start)
              end,
            })
            h.wait_for(function()
              return elapsed ~= nil
            end)
            return elapsed, engine
          end,
        },
        {
          "close's grace before the kill",
          function()
            local engine = started("ignore-eof", { close_timeout = TIMEOUT })
            busy(300)
            local start, elapsed = uv.hrtime(), nil
            engine:close(function(exit)
              h.eq("SIGKILL", exit.signal)
              elapsed = ms_since(start)
            end)
            h.wait_for(function()
              return elapsed ~= nil
            end)
            return elapsed, engine
          end,
        },
        {
          "the grace after the output closed",
          function()
            local engine = started("mute")
            local start, elapsed = nil, nil
            engine:request("ping", 1, function(err)
              h.eq(true, err and err.output_closed)
              elapsed = ms_since(start)
            end)
            busy(300)
            start = uv.hrtime()
            -- What the read callback calls when standard output ends: slow work earlier in the
            -- same turn of the loop leaves the clock as stale as the busy loop here.
            engine:_on_output_closed()
            h.wait_for(function()
              return elapsed ~= nil
            end)
            return elapsed, engine, client.OUTPUT_CLOSED_GRACE_MS
          end,
        },
      }
      local short = {}
      for _, case in ipairs(cases) do
        local elapsed, engine, expected = case[2]()
        expected = expected or TIMEOUT
        if elapsed < expected - 5 then
          short[#short + 1] = ("%s: %.0f ms of %d"):format(case[1], elapsed, expected)
        end
        engine:close()
        engine:wait_exit(5000)
      end
      h.eq({}, short, "timers that fired early")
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
