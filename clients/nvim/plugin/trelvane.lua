-- :TrelvanePing [text] starts the engine ($TRELVANE_ENGINE, else trelvane-engine on PATH), pings
-- it and shows the answer with the engine's version: a quick check that the engine works here.

if vim.g.loaded_trelvane then
  return
end
vim.g.loaded_trelvane = true

vim.api.nvim_create_user_command("TrelvanePing", function(command)
  local trelvane = require("trelvane")
  local engine, err = trelvane.start()
  if engine == nil then
    vim.notify(tostring(err), vim.log.levels.ERROR)
    return
  end
  local text = command.args ~= "" and command.args or "pong"
  local info, hello_err = engine:hello(nil, { timeout = 5000 })
  local echo, ping_err = engine:ping(text, nil, { timeout = 5000 })
  engine:close()
  local failure = hello_err or ping_err
  if failure then
    vim.notify("trelvane: " .. tostring(failure), vim.log.levels.ERROR)
    return
  end
  vim.notify(("trelvane-engine %s (pid %d) answered %s"):format(info.engine, engine.pid, vim.inspect(echo)))
end, { nargs = "?", desc = "Ping trelvane-engine" })
