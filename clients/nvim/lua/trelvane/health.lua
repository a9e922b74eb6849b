-- :checkhealth trelvane: whether the engine is found, starts and speaks the client's protocol.
-- Works with Neovim 0.7's require("health") and with vim.health of later releases.

local M = {}

local function reporter()
  local health = vim.health or require("health")
  return {
    start = health.start or health.report_start,
    ok = health.ok or health.report_ok,
    error = health.error or health.report_error,
    info = health.info or health.report_info,
  }
end

function M.check()
  local report = reporter()
  report.start("trelvane-engine")
  local process = require("trelvane.process")
  report.info("binary: " .. process.resolve_path(nil))
  local engine, err = require("trelvane").start()
  if engine == nil then
    report.error(tostring(err))
    return
  end
  local info, hello_err = engine:hello(nil, { timeout = 5000 })
  engine:close()
  engine:wait_exit(3000)
  if info == nil then
    report.error("the engine did not answer hello: " .. tostring(hello_err))
    return
  end
  report.ok(("trelvane-engine %s speaks protocol %s"):format(info.engine, tostring(info.protocol)))
end

return M
