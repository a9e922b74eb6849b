-- The trelvane-engine client for Neovim plug-ins: start the engine, send requests, get exact
-- answers. Everything a plug-in needs is reachable from require("trelvane").

local client = require("trelvane.client")
local json = require("trelvane.json")
local values = require("trelvane.values")

local M = {}

M.PROTOCOL = client.PROTOCOL

--- Starts the engine; gives its handle, or nil and a `start` error. See :help trelvane.start().
M.start = client.start

--- Exact numbers: trelvane.int("18446744073709551615"), trelvane.float(2).
M.int = values.int
M.float = values.float
M.is_int = values.is_int
M.is_float = values.is_float

--- The JSON text of a value as the client sends it, or nil and the reason. opts.strict_floats
--- refuses a float that no text reaches, as trelvane.start's option does.
function M.encode(value, opts)
  return json.encode(value, json.ARGS_DEPTH, "value", opts ~= nil and opts.strict_floats == true)
end

--- Lua values from JSON text with the default mapping, or the exact one when exact is true.
function M.decode(text, exact)
  return json.decode(text, exact)
end

M.format_float = json.format_float

return M
