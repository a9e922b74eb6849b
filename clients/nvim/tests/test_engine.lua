-- The client against the real engine: the handshake, answers and engine errors, many requests
-- in flight, a long answer in many chunks, exact numbers on a round trip, cancellation,
-- blocking calls, the engine's end, a missing binary and input that is not UTF-8.

local h = require("helpers")
local trelvane = require("trelvane")

local uv = vim.uv or vim.loop

local function closed(engine)
  engine:close()
  return h.truthy(engine:wait_exit(5000), "the engine exited")
end

return {
  {
    "start says hello, checks protocol 1 and keeps the engine's answer",
    function()
      local ready, calls = h.recorder()
      local engine = h.start_engine({ on_ready = ready })
      h.wait_for(function()
        return #calls == 1
      end)
      h.eq(nil, calls[1].err)
      h.eq(h.ENGINE_COMMANDS, engine.info.commands)
      h.eq(1, engine.info.protocol)
      h.truthy(engine.info.engine:match("^%d+%.%d+%.%d+$"), "a version")
      h.eq(engine.info, engine:hello())
      local exit = closed(engine)
      h.eq(0, exit.status)
      h.truthy(engine:handles_closed(), "every uv handle is closed")
    end,
  },
  {
    "answers come back as Lua values, engine errors with code and message exactly as sent",
    function()
      local engine = h.start_engine()
      h.eq({ 1, "x", vim.NIL, true, { a = vim.empty_dict(), b = {} } }, engine:ping({ 1, "x", vim.NIL, true, { b = {}, a = vim.empty_dict() } }))
      h.eq("\0\1\n\"é😀", engine:ping("\0\1\n\"é😀"))
      h.eq(vim.NIL, engine:ping())
      h.eq(false, engine:ping(false))
      local result, err = engine:request_sync("frob", { text = "x" })
      h.eq(nil, result)
      h.eq({ "engine", "unknown_command", 'no command "frob"' }, { err.kind, err.code, err.message })
      h.eq('unknown_command: no command "frob"', tostring(err))
      _, err = engine:request_sync("hello", { protocol = 2 })
      h.eq({ "protocol_mismatch", "the add-on speaks protocol 2, and this engine speaks 1" }, { err.code, err.message })
      -- The engine's own errors leave it running.
      h.eq(5, engine:ping(5))
      closed(engine)
    end,
  },
  {
    "2,000 requests in flight at once are each answered once, in order",
    function()
      local engine = h.start_engine()
      h.wait_for(function()
        return engine.info ~= nil
      end)
      local answers, count = {}, 0
      for i = 1, 2000 do
        engine:request("ping", { echo = { i, tostring(i) } }, function(err, result)
          count = count + 1
          answers[#answers + 1] = (err == nil and result.echo[1] == i and result.echo[2] == tostring(i)) and i or -i
        end)
      end
      h.eq(2000, engine:pending_count())
      h.wait_for(function()
        return count == 2000
      end, 30000, "2,000 answers")
      local expected = {}
      for i = 1, 2000 do
        expected[i] = i
      end
      h.eq(expected, answers)
      h.eq(0, engine:pending_count())
      closed(engine)
    end,
  },
  {
    "a 32 MiB echo arrives in many chunks and comes back whole",
    function()
      local engine = h.start_engine()
      local text = string.rep("0123456789abcdef", 2 * 1024 * 1024)
      local before = engine.proc.stdout_chunks
      local echo, err = engine:ping(text, nil, { timeout = 60000 })
      h.eq(nil, err)
      h.truthy(echo == text, "the echo equals the 32 MiB string")
      local chunks = engine.proc.stdout_chunks - before
      h.truthy(chunks > 100, ("the answer came in %d chunks"):format(chunks))
      closed(engine)
    end,
  },
  {
    "exact mode: 2^64-1, -2^63, 1.0, -0.0, 5e-324 and 1e+300 come back as the engine wrote them",
    function()
      local received, sent_lines = {}, {}
      local engine = h.start_engine({
        exact = true,
        trace = function(direction, line)
          table.insert(direction == "receive" and received or sent_lines, line)
        end,
      })
      local sent = { trelvane.int("18446744073709551615"), trelvane.int("-9223372036854775808"), trelvane.float(1), trelvane.float(-0.0), 5e-324, trelvane.float(1e300) }
      local first = assert(engine:ping(sent))
      local second = assert(engine:ping(first))
      local answer_text = '[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,1e+300]'
      h.eq('{"id":2,"ok":true,"result":{"echo":' .. answer_text .. "}}", received[2])
      h.eq('{"id":3,"ok":true,"result":{"echo":' .. answer_text .. "}}", received[3])
      h.eq('{"id":3,"cmd":"ping","args":{"echo":' .. answer_text .. "}}", sent_lines[3])
      h.eq(sent, first)
      h.eq(first, second)
      closed(engine)
    end,
  },
  {
    "default mode: integers beyond 2^53 come back as Ints, floats as plain numbers",
    function()
      local engine = h.start_engine()
      local echo = engine:ping({ trelvane.int("18446744073709551615"), 9007199254740993, 1.0, trelvane.float(2), -0.0 })
      h.eq({ trelvane.int("18446744073709551615"), 9007199254740992, 1, 2, -0.0 }, echo)
      h.eq("18446744073709551615", tostring(echo[1]))
      closed(engine)
    end,
  },
  {
    "encode refusals send nothing and the engine goes on",
    function()
      local engine = h.start_engine()
      for _, args in ipairs({ { echo = 0 / 0 }, { echo = "\255" }, { ["\255"] = 1 }, { echo = trelvane.int("18446744073709551616") } }) do
        local record, calls = h.recorder()
        engine:request("ping", args, record)
        h.wait_for(function()
          return #calls == 1
        end)
        h.eq("encode", calls[1].err.kind, vim.inspect(args))
      end
      local _, err = engine:request_sync("p\255ng")
      h.eq("encode", err.kind)
      -- A refusal among lines that go out in one write leaves the others whole.
      local record, calls = h.recorder()
      engine:request("ping", { echo = 1 }, record)
      engine:request("ping", { echo = { 2, { 0 / 0 } } }, record)
      engine:request("ping", { echo = 3 }, record)
      h.wait_for(function()
        return #calls == 3
      end)
      h.eq("encode", calls[1].err and calls[1].err.kind)
      h.eq({ { echo = 1 }, { echo = 3 } }, { calls[2].result, calls[3].result })
      h.eq("ok", engine:ping("ok"))
      local exit = closed(engine)
      h.eq(0, exit.status)
    end,
  },
  {
    "cancel() gives cancelled at once and drops the answer; later requests are unaffected",
    function()
      local engine = h.start_engine()
      local record, calls = h.recorder()
      local handle = engine:request("ping", { echo = "late" }, record)
      handle:cancel()
      handle:cancel()
      local second, second_calls = h.recorder()
      engine:request("ping", { echo = "next" }, second)
      h.wait_for(function()
        return #second_calls == 1
      end)
      vim.wait(50)
      h.eq(1, #calls, "one callback")
      h.eq("cancelled", calls[1].err.kind)
      h.eq({ echo = "next" }, second_calls[1].result)
      closed(engine)
    end,
  },
  {
    "request_sync works inside a callback, and returns fast inside a libuv callback",
    function()
      local engine = h.start_engine()
      local inner
      engine:request("ping", { echo = 1 }, function()
        inner = { engine:request_sync("ping", { echo = 2 }) }
      end)
      h.wait_for(function()
        return inner ~= nil
      end)
      h.eq({ { echo = 2 } }, inner)
      local fast
      local timer = uv.new_timer()
      timer:start(1, 0, function()
        timer:close()
        fast = { engine:request_sync("ping", { echo = 3 }) }
      end)
      h.wait_for(function()
        return fast ~= nil
      end)
      h.eq(nil, fast[1])
      h.eq("fast", fast[2].kind)
      h.eq(4, engine:ping(4))
      closed(engine)
    end,
  },
  {
    "callbacks start in the order their answers came, even when one of them waits",
    function()
      local engine = h.start_engine()
      h.wait_for(function()
        return engine.info ~= nil
      end)
      local order, first_done = {}, false
      for i = 1, 5 do
        engine:request("ping", { echo = i }, function(_, result)
          order[#order + 1] = result.echo
          if i == 1 then
            engine:request("ping", { echo = 6 }, function(_, later)
              order[#order + 1] = later.echo
            end)
            vim.wait(200)
            h.eq("sync", engine:ping("sync"))
            first_done = true
          end
        end)
      end
      -- The five lines go out now rather than on the next turn of the loop, and the five
      -- answers wait in the pipe while Lua is busy, so that they are read in one chunk.
      engine:_flush()
      local stop = uv.hrtime() + 200 * 1e6
      while uv.hrtime() < stop do
      end
      h.wait_for(function()
        return first_done and #order == 6
      end)
      h.eq({ 1, 2, 3, 4, 5, 6 }, order)
      closed(engine)
    end,
  },
  {
    "an error raised in a callback is reported with vim.notify and the client goes on",
    function()
      local engine = h.start_engine()
      local notified = {}
      local notify = vim.notify
      vim.notify = function(message, level)
        notified[#notified + 1] = { message, level }
      end
      local ok, err = pcall(function()
        engine:request("ping", { echo = 1 }, function()
          error("boom")
        end)
        h.wait_for(function()
          return #notified == 1
        end)
      end)
      vim.notify = notify
      assert(ok, err)
      h.truthy(notified[1][1]:find("boom"), notified[1][1])
      h.eq(vim.log.levels.ERROR, notified[1][2])
      h.eq(2, engine:ping(2))
      closed(engine)
    end,
  },
  {
    "close() answers what was asked, then shutdown; later requests get closed",
    function()
      local engine = h.start_engine()
      local record, calls = h.recorder()
      for i = 1, 50 do
        engine:request("ping", { echo = i }, record)
      end
      local exit_seen
      engine:close(function(exit)
        exit_seen = exit
      end)
      local after, after_calls = h.recorder()
      engine:request("ping", { echo = 0 }, after)
      h.wait_for(function()
        return exit_seen ~= nil and #calls == 50 and #after_calls == 1
      end)
      for i = 1, 50 do
        h.eq({ echo = i }, calls[i].result)
      end
      h.eq("closed", after_calls[1].err.kind)
      h.eq({ 0, nil }, { exit_seen.status, exit_seen.signal })
    end,
  },
  {
    "the engine killed mid-flight: every pending callback gets one exited error",
    function()
      local engine = h.start_engine()
      local results, count = {}, 0
      for i = 1, 500 do
        engine:request("ping", { echo = string.rep("y", 10000) }, function(err)
          count = count + 1
          results[i] = (results[i] or 0) + 1
          if err then
            h.eq("exited", err.kind)
            h.eq("SIGKILL", err.signal)
          end
        end)
      end
      uv.kill(engine.pid, "sigkill")
      h.wait_for(function()
        return count == 500
      end)
      vim.wait(50)
      h.eq(500, count)
      for i = 1, 500 do
        h.eq(1, results[i], "one callback for request " .. i)
      end
      local _, err = engine:request_sync("ping")
      h.eq("exited", err.kind)
      h.truthy(err.message:find("killed by SIGKILL"), err.message)
    end,
  },
  {
    "shutdown: the engine exits with status 0 and later requests get exited",
    function()
      local engine = h.start_engine()
      h.eq(vim.empty_dict(), engine:shutdown())
      local exit = h.truthy(engine:wait_exit(5000))
      h.eq(0, exit.status)
      local _, err = engine:request_sync("ping")
      h.eq("exited", err.kind)
    end,
  },
  {
    "a missing binary is a start error that names the path and the reason",
    function()
      local engine, err = trelvane.start({ path = "/nonexistent/trelvane-engine" })
      h.eq(nil, engine)
      h.eq({ "start", "/nonexistent/trelvane-engine", "ENOENT" }, { err.kind, err.path, err.code })
      h.truthy(err.message:find("no such file or directory"), err.message)
      engine, err = trelvane.start({ path = "trelvane-engine-not-on-path" })
      h.eq(nil, engine)
      h.truthy(err.message:find("not found on PATH"), err.message)
      local saved = vim.env.TRELVANE_ENGINE
      vim.env.TRELVANE_ENGINE = "/nonexistent/from-env"
      engine, err = trelvane.start()
      vim.env.TRELVANE_ENGINE = saved
      h.eq("/nonexistent/from-env", err.path)
    end,
  },
  {
    "a line that is not UTF-8, sent raw, ends the engine with status 1 and its diagnostic",
    function()
      local proc, out = h.spawn_raw_engine()
      proc:write({ '{"id":1,"cmd":"ping"}\n', '{"id":"\255","cmd":"ping"}\n', '{"id":3,"cmd":"ping"}\n' })
      h.wait_for(function()
        return proc.exit ~= nil
      end)
      h.eq({ '{"id":1,"ok":true,"result":{"echo":null}}' }, out)
      h.eq(1, proc.exit.status)
      h.eq("trelvane-engine: stream did not contain valid UTF-8", proc.exit.diagnostic)
      h.truthy(proc:handles_closed(), "handles closed")
    end,
  },
}
