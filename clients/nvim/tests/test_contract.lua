-- The client's protocol constants held to the client contract (conformance/contract.json): the
-- protocol number, the integer range, the nesting limit of args (at its boundary, against the
-- real engine too) and the names of the error kinds.

local h = require("helpers")
local client = require("trelvane.client")
local errors = require("trelvane.errors")
local json = require("trelvane.json")
local trelvane = require("trelvane")

local CONTRACT = h.CONTRACT

-- The decimal text of an integer's text plus or minus one in magnitude (no carry into a sign).
local function one_further(text)
  local sign, digits = text:match("^(%-?)(%d+)$")
  local out, carry = {}, 1
  for i = #digits, 1, -1 do
    local d = digits:byte(i) - 48 + carry
    carry = d == 10 and 1 or 0
    out[i] = tostring(d % 10)
  end
  return sign .. (carry == 1 and "1" or "") .. table.concat(out)
end

-- Args nested `levels` deep (args itself counted): {echo = [[...]]}.
local function nested_args(levels)
  local value = {}
  for _ = 1, levels - 2 do
    value = { value }
  end
  return { echo = value }
end

return {
  {
    "the protocol number is the contract's, and the engine's hello states it",
    function()
      h.eq(CONTRACT.protocol, client.PROTOCOL)
      h.eq(CONTRACT.protocol, trelvane.PROTOCOL)
      local engine = h.start_engine()
      h.eq(CONTRACT.protocol, engine:hello().protocol)
      engine:close()
      engine:wait_exit()
    end,
  },
  {
    "the contract's integer range goes out as integers, one beyond either end is refused",
    function()
      h.eq({ CONTRACT.integers.min, CONTRACT.integers.max }, { json.INT_MIN, json.INT_MAX })
      local engine = h.start_engine()
      for _, text in ipairs({ CONTRACT.integers.min, CONTRACT.integers.max }) do
        h.eq(text, json.encode(trelvane.int(text)))
        h.eq(trelvane.int(text), engine:ping(trelvane.int(text)))
        local beyond = one_further(text)
        local sent, why = json.encode(trelvane.int(beyond))
        h.eq(nil, sent, beyond)
        h.truthy(why:find("outside the engine's integers", 1, true), why)
      end
      engine:close()
      engine:wait_exit()
    end,
  },
  {
    "args may nest as deep as the contract says: the engine reads it, one more is refused by both",
    function()
      local limit = CONTRACT.nesting.args
      h.eq(limit, json.ARGS_DEPTH)
      local engine = h.start_engine()
      h.truthy(engine:request_sync("ping", nested_args(limit)), "args of the limit's depth")
      local _, err = engine:request_sync("ping", nested_args(limit + 1))
      h.eq("encode", err and err.kind)
      h.truthy(err.message:find("nested deeper than the engine reads", 1, true), err.message)
      engine:close()
      engine:wait_exit()
      -- The same line, written as it is, one level deeper: the engine refuses it itself.
      local proc, out = h.spawn_raw_engine()
      local arrays = limit -- with args' own object, one level beyond the limit
      proc:write(('{"id":1,"cmd":"ping","args":{"echo":%s%s}}\n'):format(("["):rep(arrays), ("]"):rep(arrays)))
      proc:end_input()
      h.wait_for(function()
        return proc.exit ~= nil
      end)
      local answer = assert(json.read(out[1], false))
      h.eq("bad_request", answer.error.code)
      h.truthy(answer.error.message:find("recursion limit exceeded", 1, true), answer.error.message)
    end,
  },
  {
    "every error kind of the contract is one the client makes, under the contract's name",
    function()
      local made = {
        engine = errors.engine("bad_args", "m", 1),
        exited = errors.exited({ pid = 1, status = 1 }),
        protocol = errors.protocol("m"),
        mismatch = errors.mismatch("m", 1),
        timeout = errors.timeout("ping", 1),
        cancelled = errors.cancelled("ping"),
        start = errors.start("p", "ENOENT", "r"),
        closed = errors.closed(),
        encode = errors.encode("m"),
        fast = errors.fast("x"), -- the client's own: a blocking call inside a libuv callback
      }
      local help = table.concat(vim.fn.readfile(h.root .. "/doc/trelvane.txt"), "\n")
      local kinds = {}
      for _, entry in ipairs(CONTRACT.error_kinds) do
        local name = entry.nvim
        kinds[#kinds + 1] = name
        h.eq(name, made[name] and made[name].kind, "a constructor for " .. entry.kind)
        h.truthy(help:find("\n  " .. name .. " ", 1, true), ":help trelvane-errors lists " .. name)
      end
      kinds[#kinds + 1] = "fast"
      table.sort(kinds)
      local own = vim.tbl_keys(made)
      table.sort(own)
      h.eq(kinds, own, "the client's kinds: the contract's, and fast")
    end,
  },
}
