-- The test runner, inside headless Neovim with no configuration and no plug-in manager:
--   nvim --headless -u NONE -i NONE -c "luafile tests/run.lua"
-- Runs every case of tests/test_*.lua under pcall, prints one line per case and then
-- "N passed, M failed", and quits with :cquit when any failed, so that the exit status tells
-- (an error in a plain `-c` command would leave it 0). $TRELVANE_TEST_FILTER keeps the cases
-- whose file or name holds it. A case that leaves an engine running fails.

local root = vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":p:h:h")
vim.opt.runtimepath:prepend(root)
package.path = root .. "/tests/?.lua;" .. package.path

local function say(text)
  io.stdout:write(text, "\n")
  io.stdout:flush()
end

local function run_all()
  local process = require("trelvane.process")
  local filter = os.getenv("TRELVANE_TEST_FILTER") or ""
  local files = vim.fn.glob(root .. "/tests/test_*.lua", false, true)
  table.sort(files)
  local passed, failed = 0, 0
  for _, file in ipairs(files) do
    local short = vim.fn.fnamemodify(file, ":t:r")
    local ok, cases = xpcall(dofile, debug.traceback, file)
    if not ok then
      failed = failed + 1
      say(("FAIL %s: cannot load: %s"):format(short, cases))
      cases = {}
    end
    for _, case in ipairs(cases) do
      local name = case[1]
      if filter == "" or (short .. ": " .. name):find(filter, 1, true) then
        local case_ok, err = xpcall(case[2], debug.traceback)
        -- Engines the case closed may take a moment to exit; any still running is a leak.
        vim.wait(3000, function()
          return process.live_count() == 0
        end, 10)
        if case_ok and process.live_count() > 0 then
          case_ok, err = false, ("left %d engine(s) running"):format(process.live_count())
        end
        process.stop_all()
        if case_ok then
          passed = passed + 1
          say(("ok   %s: %s"):format(short, name))
        else
          failed = failed + 1
          say(("FAIL %s: %s\n     %s"):format(short, name, tostring(err):gsub("\n", "\n     ")))
        end
      end
    end
  end
  return passed, failed
end

local ok, passed, failed = xpcall(run_all, debug.traceback)
if not ok then
  say("the runner failed: " .. tostring(passed))
  passed, failed = 0, 1
end
say(("%d passed, %d failed"):format(passed, failed))
if failed > 0 or passed == 0 then
  vim.cmd("cquit 1")
end
vim.cmd("qall!")
