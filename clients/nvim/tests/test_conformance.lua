-- Every case of the conformance kit (conformance/cases/*.cases) replayed through the process
-- layer: the exact standard input written, then standard output, standard error and the exit
-- status compared byte for byte.

local h = require("helpers")
local process = require("trelvane.process")

local function hex_bytes(text, where)
  local digits = text:gsub(" ", "")
  if not digits:match("^%x*$") or #digits % 2 == 1 then
    error(where .. ": bad hex")
  end
  return (digits:gsub("%x%x", function(pair)
    return string.char(tonumber(pair, 16))
  end))
end

-- The cases write hello's command list as $ENGINE_COMMANDS: the list in its written form
-- (command names need no escapes).
local COMMANDS = '["' .. table.concat(h.ENGINE_COMMANDS, '","') .. '"]'

local function parse_cases(text, file, version)
  local cases, current = {}, nil
  local number = 0
  for line in (text .. (text:sub(-1) == "\n" and "" or "\n")):gmatch("(.-)\n") do
    number = number + 1
    local where = file .. ":" .. number
    if line ~= "" and line:sub(1, 1) ~= "#" and line:sub(1, 3) ~= "== " then
      local tag, rest = line:match("^(%S+) (.*)$")
      tag = tag or line
      rest = rest or ""
      if tag == "case" then
        current = { name = rest, where = where, stdin = {}, stdout = {}, stderr = {}, status = 0 }
        cases[#cases + 1] = current
      elseif current == nil then
        error(where .. ": a line before the first case")
      elseif tag == ">" then
        table.insert(current.stdin, rest .. "\n")
      elseif tag == "<" then
        local expected = rest:gsub("%$ENGINE_VERSION", version):gsub("%$ENGINE_COMMANDS", COMMANDS)
        table.insert(current.stdout, expected .. "\n")
      elseif tag == "!" then
        table.insert(current.stderr, rest .. "\n")
      elseif tag == ">hex" then
        table.insert(current.stdin, hex_bytes(rest, where))
      elseif tag == "<hex" then
        table.insert(current.stdout, hex_bytes(rest, where))
      elseif tag == "status" then
        current.status = tonumber(rest)
      else
        error(where .. ": unknown line " .. vim.inspect(line))
      end
    end
  end
  for _, case in ipairs(cases) do
    case.stdin = table.concat(case.stdin)
    case.stdout = table.concat(case.stdout)
    case.stderr = table.concat(case.stderr)
  end
  return cases
end

local function replay(case)
  local out = {}
  local proc = assert(process.spawn({
    path = h.ENGINE,
    on_line = function(line)
      out[#out + 1] = line .. "\n"
    end,
  }))
  proc:write(case.stdin)
  proc:end_input()
  if not vim.wait(20000, function()
    return proc.exit ~= nil
  end, 2) then
    proc:kill()
    h.wait_for(function()
      return proc.exit ~= nil
    end)
  end
  h.truthy(proc:handles_closed(), "every uv handle of the process is closed")
  return table.concat(out) .. proc.exit.trailing, proc.exit
end

local function show(bytes)
  return (bytes:gsub("[%c\128-\255]", function(c)
    return c == "\n" and "\\n\n" or ("\\x%02x"):format(c:byte())
  end))
end

-- The engine reports its version in "hello"; the cases write it as $ENGINE_VERSION.
local engine = h.start_engine()
local info = assert(engine:hello())
engine:close()
engine:wait_exit()

local dir = h.repo .. "/conformance/cases"
local files = vim.fn.glob(dir .. "/*.cases", false, true)
table.sort(files)

local tests = {
  {
    "the conformance kit has cases to replay",
    function()
      h.truthy(#files > 0, "no *.cases in " .. dir)
    end,
  },
}
for _, file in ipairs(files) do
  local short = vim.fn.fnamemodify(file, ":t")
  local handle = assert(io.open(file, "rb"))
  local cases = parse_cases(handle:read("*a"), short, info.engine)
  handle:close()
  for _, case in ipairs(cases) do
    tests[#tests + 1] = {
      short .. ": " .. case.name,
      function()
        local stdout, exit = replay(case)
        h.eq(nil, exit.signal, case.where .. ": killed by a signal")
        if stdout ~= case.stdout then
          error(("%s: standard output\n--- expected\n%s\n--- actual\n%s"):format(case.where, show(case.stdout), show(stdout)))
        end
        h.eq(case.stderr, exit.stderr_text, case.where .. ": standard error")
        h.eq(case.status, exit.status, case.where .. ": exit status")
      end,
    }
  end
end
return tests
