-- The plug-in inside Neovim itself: no engine survives :qa!, :help trelvane, the shipped help
-- tags, :TrelvanePing, :checkhealth, and the README's plug-in, run as written.

local h = require("helpers")
local process = require("trelvane.process")

local NVIM = vim.v.progpath

local function capture_notify(run)
  local seen = {}
  local notify = vim.notify
  vim.notify = function(message, level)
    seen[#seen + 1] = { message = message, level = level }
  end
  local ok, err = pcall(run, seen)
  vim.notify = notify
  assert(ok, err)
  return seen
end

local function write_file(path, text)
  local file = assert(io.open(path, "w"))
  file:write(text)
  file:close()
end

return {
  {
    "no engine survives :qa!, even one that ignores the end of its input",
    function()
      local dir = vim.fn.tempname()
      vim.fn.mkdir(dir, "p")
      local script = dir .. "/quit.lua"
      write_file(script, ([[
vim.opt.runtimepath:prepend(%q)
local trelvane = require("trelvane")
local engine = assert(trelvane.start({ path = %q }))
vim.env.STAND_IN_MODE = "ignore-eof"
local stubborn = assert(trelvane.start({ path = %q }))
assert(engine:ping(1) == 1 and stubborn:ping(2) == 2)
local file = assert(io.open(%q, "w"))
file:write(engine.pid, " ", stubborn.pid)
file:close()
local uv = vim.uv or vim.loop
local quitting = uv.hrtime()
vim.api.nvim_create_autocmd("VimLeave", { callback = function()
  local timing = assert(io.open(%q, "w"))
  timing:write(("%%.0f"):format((uv.hrtime() - quitting) / 1e6))
  timing:close()
end })
vim.cmd("qa!")
]]):format(h.root, h.ENGINE, h.STAND_IN, dir .. "/pids", dir .. "/quit_ms"))
      local output = vim.fn.system({ NVIM, "--headless", "-u", "NONE", "-i", "NONE", "-c", "luafile " .. script })
      h.eq(0, vim.v.shell_error, "the child Neovim quit normally: " .. output)
      local pids = assert(io.open(dir .. "/pids")):read("*a")
      local engine_pid, stubborn_pid = pids:match("^(%d+) (%d+)$")
      h.truthy(engine_pid, "the child wrote both pids: " .. pids)
      local alive = { engine = h.pid_alive(engine_pid), stubborn = h.pid_alive(stubborn_pid) }
      -- A failing run must not leave them behind either.
      for name, pid in pairs({ engine = engine_pid, stubborn = stubborn_pid }) do
        if alive[name] then
          (vim.uv or vim.loop).kill(tonumber(pid), "sigkill")
        end
      end
      h.eq({ engine = false, stubborn = false }, alive, "no engine is left, not even one that ignores its input's end")
      local quit_ms = assert(io.open(dir .. "/quit_ms")):read("*a")
      io.stdout:write(("     (:qa! with two engines running took %s ms up to VimLeave)\n"):format(quit_ms))
      vim.fn.delete(dir, "rf")
    end,
  },
  {
    ":help trelvane opens the plug-in's help",
    function()
      vim.cmd("help trelvane")
      h.eq("trelvane.txt", vim.fn.expand("%:t"))
      h.truthy(vim.api.nvim_get_current_line():find("*trelvane*", 1, true), vim.api.nvim_get_current_line())
      vim.cmd("help trelvane-numbers")
      h.truthy(vim.api.nvim_get_current_line():find("*trelvane-numbers*", 1, true), "a section tag")
      vim.cmd("helpclose")
    end,
  },
  {
    "the shipped doc/tags are what :helptags makes of doc/trelvane.txt",
    function()
      local dir = vim.fn.tempname()
      vim.fn.mkdir(dir, "p")
      vim.fn.writefile(vim.fn.readfile(h.root .. "/doc/trelvane.txt", "b"), dir .. "/trelvane.txt", "b")
      vim.fn.system({ NVIM, "--headless", "-u", "NONE", "-i", "NONE", "-c", "helptags " .. dir, "-c", "q" })
      h.eq(vim.fn.readfile(dir .. "/tags"), vim.fn.readfile(h.root .. "/doc/tags"), "doc/tags is current (regenerate with :helptags doc)")
      vim.fn.delete(dir, "rf")
    end,
  },
  {
    ":TrelvanePing pings the engine and shows the answer",
    function()
      vim.cmd("runtime plugin/trelvane.lua")
      local seen = capture_notify(function()
        vim.cmd("TrelvanePing hi there")
      end)
      h.eq(1, #seen)
      h.truthy(seen[1].message:find('^trelvane%-engine %d+%.%d+%.%d+ %(pid %d+%) answered "hi there"$'), seen[1].message)
    end,
  },
  {
    ":checkhealth trelvane reports the engine",
    function()
      vim.cmd("silent checkhealth trelvane")
      local text = table.concat(vim.api.nvim_buf_get_lines(0, 0, -1, false), "\n")
      vim.cmd("bwipeout!")
      h.truthy(text:find("OK:? trelvane%-engine %d+%.%d+%.%d+ speaks protocol 1"), text)
    end,
  },
  {
    "the plug-in in the README's Neovim section works as written",
    function()
      local readme = table.concat(vim.fn.readfile(h.repo .. "/README.md"), "\n")
      local section = readme:match("\n### Writing an add%-on for Neovim\n(.-)\n##")
      h.truthy(section, "README.md has the section")
      local code = section:match("```lua\n(.-)\n```")
      h.truthy(code, "the section holds a lua block")
      local path = vim.fn.tempname() .. ".lua"
      write_file(path, code)
      vim.cmd("enew!")
      vim.api.nvim_buf_set_lines(0, 0, -1, false, { "first", "local answer = 42" })
      vim.api.nvim_win_set_cursor(0, { 2, 0 })
      local seen = capture_notify(function(seen)
        vim.cmd("source " .. path)
        vim.cmd("LineEcho")
        h.wait_for(function()
          return #seen > 0
        end)
      end)
      h.eq({ "line 2: local answer = 42 (id 18446744073709551615)" }, vim.tbl_map(function(s)
        return s.message
      end, seen))
      -- The plug-in leaves its engine to the end of the session.
      h.eq(1, process.live_count())
      process.stop_all()
      h.eq(0, process.live_count())
      vim.cmd("bwipeout!")
      os.remove(path)
    end,
  },
}
