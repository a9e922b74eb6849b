-- Byte streams to lines. The engine's output arrives in chunks that split lines anywhere; a line
-- that spans many chunks keeps them in a table and is joined once, when its line feed comes, so
-- a 32 MiB answer costs one copy however many chunks it took. Standard error is kept as a
-- bounded tail, so the pipe is always drained.

local find, sub, concat = string.find, string.sub, table.concat

local M = {}

local Splitter = {}
Splitter.__index = Splitter

--- A splitter that calls on_line(line) for every complete line, without its "\n".
function M.splitter(on_line)
  return setmetatable({ on_line = on_line, parts = {}, count = 0 }, Splitter)
end

function Splitter:push(chunk)
  local start = 1
  while true do
    local stop = find(chunk, "\n", start, true)
    if stop == nil then
      break
    end
    local line = sub(chunk, start, stop - 1)
    if self.count > 0 then
      self.count = self.count + 1
      self.parts[self.count] = line
      line = concat(self.parts, "", 1, self.count)
      self.parts, self.count = {}, 0
    end
    start = stop + 1
    self.on_line(line)
  end
  if start <= #chunk then
    self.count = self.count + 1
    self.parts[self.count] = start == 1 and chunk or sub(chunk, start)
  end
end

--- The bytes after the last line feed (a line the stream ended in the middle of).
function Splitter:rest()
  return concat(self.parts, "", 1, self.count)
end

local Tail = {}
Tail.__index = Tail

--- Keeps the last `limit` bytes of a stream (at most twice that in memory between trims).
function M.tail(limit)
  return setmetatable({ limit = limit, parts = {}, count = 0, size = 0 }, Tail)
end

function Tail:push(chunk)
  self.count = self.count + 1
  self.parts[self.count] = chunk
  self.size = self.size + #chunk
  if self.size > 2 * self.limit then
    local text = self:text()
    self.parts, self.count, self.size = { text }, 1, #text
  end
end

function Tail:text()
  local text = concat(self.parts, "", 1, self.count)
  if #text > self.limit then
    text = sub(text, -self.limit)
  end
  return text
end

--- The last `count` lines, oldest first; a last line without "\n" counts.
function Tail:lines(count)
  local all = vim.split(self:text(), "\n", { plain = true })
  if all[#all] == "" then
    all[#all] = nil
  end
  local first = math.max(1, #all - count + 1)
  return { unpack(all, first) }
end

return M
