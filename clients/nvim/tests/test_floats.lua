-- Floats sent to the engine arrive as themselves: the model of the engine's reading against the
-- engine on random texts, every float vector of the contract, and 200,000 random doubles sent
-- through the real engine and back, the ones no text reaches confirmed by the exact reference
-- model (conformance/float_model.py).

local h = require("helpers")
local floats = require("trelvane.floats")
local json = require("trelvane.json")
local trelvane = require("trelvane")

local ffi = require("ffi")
pcall(ffi.cdef, "double nextafter(double x, double y);")
local nextafter = ffi.C.nextafter

local bits_of = h.bits_of

-- What the engine echoes for float texts written into a ping line as they are.
local function engine_reads_texts(texts)
  local proc, out = h.spawn_raw_engine()
  proc:write('{"id":1,"cmd":"ping","args":{"echo":[' .. table.concat(texts, ",") .. "]}}\n")
  proc:end_input()
  h.wait_for(function()
    return proc.exit ~= nil
  end, 30000, "the engine's answer")
  local answer, why = json.read(out[1] or "", false)
  h.truthy(answer and answer.ok, "the engine read every text: " .. tostring(why or out[1]):sub(1, 300))
  return answer.result.echo
end

local function value_of(v)
  return trelvane.is_float(v) and v.value or v
end

-- A random float text: 1 to 24 significant digits (so beyond 2^64-1 too, where the engine drops
-- digits), the point anywhere in them, and an exponent that puts the value between 1e-340 and
-- 1e306.
local function random_text()
  local count = math.random(1, 24)
  local digits = { tostring(math.random(1, 9)) }
  for i = 2, count do
    digits[i] = tostring(math.random(0, 9))
  end
  digits = table.concat(digits)
  local point = math.random(0, count)
  local whole, fraction = digits:sub(1, point), digits:sub(point + 1)
  local exponent = math.random(-340, 306) - point + 1
  return ("%s%s%se%d"):format(
    math.random(2) == 1 and "-" or "",
    whole == "" and "0" or whole,
    fraction == "" and "" or "." .. fraction,
    exponent
  )
end

return {
  {
    "the model of the engine's reading gives the engine's double for 20,000 random texts",
    function()
      math.randomseed(11)
      local texts = {
        "18446744073709551615.0", "18446744073709551616.0", "18446744073709551615.5",
        "184467440737095516159e-1", "9007199254740993.0", "9007199254740991.0", "1e-23", "1e-30",
        "5e-324", "2e-324", "1e-400", "-1e-400", "0.0", "1.7976931348623157e308",
        "0.000000000000000000000000000000000000001e-300", "0e99999999999", "1e-99999999999",
        "-1e-2147483649", "1e-2147483648", "1e-2147483647",
      }
      for i = #texts + 1, 20000 do
        texts[i] = random_text()
      end
      local echo = engine_reads_texts(texts)
      h.eq(#texts, #echo)
      local differ = {}
      for i, text in ipairs(texts) do
        local expected, modelled = bits_of(echo[i]), bits_of(floats.engine_reading(text))
        if expected ~= modelled and #differ < 5 then
          differ[#differ + 1] = ("%s: engine %s, model %s"):format(text, expected, modelled)
        end
      end
      h.eq({}, differ)
    end,
  },
  {
    "every float vector of the contract: the text sent is read as the double it names",
    function()
      local vectors = h.CONTRACT.floats.vectors
      h.truthy(#vectors > 0, "the contract has float vectors")
      local sent, expected = {}, {}
      for i, vector in ipairs(vectors) do
        local x = h.double_of(vector.bits)
        local wanted = vector.reachable and vector.bits or vector.sends_bits
        local text = floats.float_text(x)
        local where = ("%s (%s)"):format(vector.bits, vector.note)
        h.eq(wanted, bits_of(floats.engine_reading(text)), where .. ": the model reads " .. text)
        h.eq(wanted, bits_of(floats.engine_reading(vector.text)), where .. ": the model reads the contract's " .. vector.text)
        h.eq(not vector.reachable, trelvane.encode(x, { strict_floats = true }) == nil, where .. ": strict refuses it exactly when unreachable")
        sent[i], expected[i] = trelvane.float(x), wanted
      end
      local engine = h.start_engine()
      local echo = assert(engine:ping(sent))
      local strict = h.start_engine({ strict_floats = true })
      for i, vector in ipairs(vectors) do
        h.eq(expected[i], bits_of(echo[i]), vector.bits .. " through the engine")
        local result, err = strict:ping(trelvane.float(h.double_of(vector.bits)))
        if vector.reachable then
          h.eq(vector.bits, bits_of(result), vector.bits .. " through the engine, strict")
        else
          h.eq("encode", err and err.kind, vector.bits .. " is refused, strict")
          h.truthy(err.message:find("no text that the engine reads", 1, true), err.message)
        end
      end
      engine:close()
      strict:close()
      engine:wait_exit()
      strict:wait_exit()
    end,
  },
  {
    "100,000 doubles of random bits and 100,000 uniform on [0, 1) come back as themselves",
    function()
      local SIZE, BATCH = 100000, 2500
      local sets = {
        {
          "doubles of random bits, all exponents",
          1,
          function()
            while true do
              local hi, lo = math.random(0, 0xFFFFFFFF), math.random(0, 0xFFFFFFFF)
              if math.floor(hi / 2 ^ 20) % 2048 ~= 2047 then -- not an infinity or NaN
                return h.double_of(("%08x%08x"):format(hi, lo))
              end
            end
          end,
        },
        { "math.random() on [0, 1)", 2, math.random },
      }
      local engine = h.start_engine({ exact = true })
      -- Doubles that the client found no text for, with the double the engine read instead.
      local none, none_read = {}, {}
      for _, set in ipairs(sets) do
        local name, make = set[1], set[3]
        math.randomseed(set[2])
        local unreachable, problems = 0, {}
        local function problem(text)
          if #problems < 5 then
            problems[#problems + 1] = text
          end
        end
        for _ = 1, SIZE / BATCH do
          local xs = {}
          for i = 1, BATCH do
            xs[i] = make()
          end
          local echo = assert(engine:ping(xs, nil, { timeout = 60000 }))
          for i, x in ipairs(xs) do
            local got = bits_of(value_of(echo[i]))
            if floats.float_text(x, true) ~= nil then
              if got ~= bits_of(x) then
                problem(("%s came back as %s"):format(bits_of(x), got))
              end
            else
              -- No text reaches x: the neighbour toward zero comes instead, or the one away
              -- from zero when no text reaches that one either.
              unreachable = unreachable + 1
              none[#none + 1], none_read[#none + 1] = ("%.17g"):format(x), got
              local toward = nextafter(x, 0)
              local away = nextafter(x, x > 0 and math.huge or -math.huge)
              local chosen = got == bits_of(toward)
                or (got == bits_of(away) and floats.float_text(toward, true) == nil)
              if not chosen then
                problem(("%s (no text) came back as %s"):format(bits_of(x), got))
              end
            end
          end
          local again = assert(engine:ping(echo, nil, { timeout = 60000 }))
          for i = 1, BATCH do
            if bits_of(value_of(again[i])) ~= bits_of(value_of(echo[i])) then
              problem(("the answer %s, sent back, came back as %s"):format(bits_of(value_of(echo[i])), bits_of(value_of(again[i]))))
            end
          end
        end
        h.eq({}, problems, name)
        io.stdout:write(("     (%s: no text reaches %d of %d)\n"):format(name, unreachable, SIZE))
      end
      engine:close()
      engine:wait_exit()
      -- The exact reference model agrees that no text reaches them (the search above missed
      -- none), and on the double sent instead.
      local model = vim.fn.systemlist(vim.list_extend({ "python3", h.repo .. "/conformance/float_model.py", "--send" }, none))
      h.eq(0, vim.v.shell_error, table.concat(model, "\n"):sub(1, 500))
      h.eq(#none, #model)
      local disagree = {}
      for i, line in ipairs(model) do
        local read, unreached = line:match("%(read as (%x+)(, no text reaches %x+)%)$")
        if read ~= none_read[i] or not unreached then
          disagree[#disagree + 1] = ("%s: the client sent %s; the model: %s"):format(none[i], none_read[i], line)
        end
      end
      h.eq({}, { unpack(disagree, 1, 5) })
    end,
  },
}
