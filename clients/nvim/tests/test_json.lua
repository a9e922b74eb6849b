-- The exact JSON text: float text, what is written for each kind of Lua value, what is refused
-- before sending, both number mappings when reading, and the line splitter.

local h = require("helpers")
local json = require("trelvane.json")
local trelvane = require("trelvane")
local lines = require("trelvane.lines")

local int, float = trelvane.int, trelvane.float

return {
  {
    "floats are written with the fewest digits that read back, in the engine's layout",
    function()
      -- Texts from the protocol's float rules (positional for exponents -5 to 15, a fraction
      -- always, exponent notation outside with a sign).
      local cases = {
        { 0.1, "0.1" }, { 0.1 + 0.2, "0.30000000000000004" }, { 1 / 3, "0.3333333333333333" },
        { 1, "1.0" }, { 100, "100.0" }, { 1e15, "1000000000000000.0" }, { 1e16, "1e+16" },
        { 1.1e16, "1.1e+16" }, { 1234567890123456.8, "1234567890123456.8" }, { 1e-5, "0.00001" },
        { 1e-6, "1e-6" }, { 1.5e-5, "0.000015" }, { 4.35e-6, "4.35e-6" }, { -2.5, "-2.5" },
        { 0.0, "0.0" }, { -0.0, "-0.0" }, { 5e-324, "5e-324" }, { -5e-324, "-5e-324" },
        { 1e300, "1e+300" }, { 1e23, "1e+23" }, { 1.7976931348623157e308, "1.7976931348623157e+308" },
        { 2.2250738585072014e-308, "2.2250738585072014e-308" },
        { -1.2345678901234567e-308, "-1.2345678901234567e-308" },
        { -0.000012345678901234568, "-0.000012345678901234568" },
        { 9007199254740992, "9007199254740992.0" }, { 5.9604644775390625e-8, "5.960464477539063e-8" },
      }
      for _, case in ipairs(cases) do
        h.eq(case[2], json.format_float(case[1]), ("format_float(%.17g)"):format(case[1]))
        h.eq(case[1], tonumber(case[2]), case[2] .. " reads back")
      end
    end,
  },
  {
    "each kind of Lua value is written as its JSON text",
    function()
      local cases = {
        { { 1, -1, 2 ^ 53, -(2 ^ 53) }, "[1,-1,9007199254740992,-9007199254740992]" },
        { { 2 ^ 53 + 2, 0.5, -0.0, 0 }, "[9007199254740994.0,0.5,-0.0,0]" },
        { int("18446744073709551615"), "18446744073709551615" },
        { int("-9223372036854775808"), "-9223372036854775808" },
        { int("007"), "7" },
        { int(-0.0), "0" },
        { float(2), "2.0" },
        { float(-0.0), "-0.0" },
        { require("ffi").new("int64_t", -5), "-5" },
        { require("ffi").new("uint64_t", 18446744073709551615ULL), "18446744073709551615" },
        { vim.empty_dict(), "{}" },
        { {}, "[]" },
        { { vim.NIL, true, false }, "[null,true,false]" },
        { { a = { b = { vim.empty_dict() } } }, '{"a":{"b":[{}]}}' },
        { 'q"b\\s/\n\r\t\b\f\0\1\31\127é', '"q\\"b\\\\s/\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\127é"' },
        { { ["é\n"] = "😀" }, '{"é\\n":"😀"}' },
      }
      for _, case in ipairs(cases) do
        h.eq({ case[2] }, { json.encode(case[1]) }, "encode " .. vim.inspect(case[1]))
      end
      for _, bad in ipairs({ "1.5", "12a", "", "+1", 1.5, 2 ^ 60, 0 / 0, {} }) do
        h.eq(false, (pcall(int, bad)), "trelvane.int refuses " .. vim.inspect(bad))
      end
      local text = json.encode({ x = 1, y = "z" })
      h.truthy(text == '{"x":1,"y":"z"}' or text == '{"y":"z","x":1}', text)
    end,
  },
  {
    "values that cannot reach the engine unchanged are refused, naming where",
    function()
      local function nest(levels)
        local value = 1
        for _ = 1, levels do
          value = { value }
        end
        return value
      end
      local cases = {
        { { 1, { x = 0 / 0 } }, "value[2].x: NaN cannot be sent" },
        { { math.huge }, "value[1]: an infinity cannot be sent" },
        { -math.huge, "value: an infinity cannot be sent" },
        { float(0 / 0), "value: NaN cannot be sent" },
        { { s = "a\255b" }, "value.s: a string that is not valid UTF-8" },
        { { ["k\192\175"] = 1 }, 'value["k\192\175"]: a key that is not valid UTF-8' },
        { int("18446744073709551616"), "value: 18446744073709551616 is outside the engine's integers" },
        { { int("-9223372036854775809") }, "value[1]: -9223372036854775809 is outside" },
        { nest(127), "nested deeper than the engine reads (126 levels in args)" },
        { { 1, nil, 3 }, "neither an array nor an object" },
        { { 1, 2, x = 3 }, "neither an array nor an object" },
        { { [1.5] = 1 }, "neither an array nor an object" },
        { { f = print }, "value.f: a function has no JSON form" },
      }
      for _, case in ipairs(cases) do
        local text, message = json.encode(case[1])
        h.eq(nil, text, "refused: " .. vim.inspect(case[1]):sub(1, 80))
        h.truthy(message and message:find(case[2], 1, true), ("message %q holds %q"):format(tostring(message), case[2]))
      end
      h.truthy(json.encode(nest(126)), "126 levels are within the limit")
    end,
  },
  {
    "UTF-8 check: overlong forms, surrogates, beyond U+10FFFF and cut sequences fail",
    function()
      local cases = {
        { "plain", true }, { "é€😀\u{10FFFF}", true }, { "\0", true },
        { "\192\175", false }, { "\224\128\175", false }, { "\237\160\128", false },
        { "\244\144\128\128", false }, { "\245\128\128\128", false }, { "\226\130", false },
        { "\128", false }, { "a\255", false }, { "\240\159\152", false }, { "\194\160", true },
      }
      for _, case in ipairs(cases) do
        h.eq(case[2], json.is_utf8(case[1]), "is_utf8 " .. vim.inspect(case[1]))
      end
    end,
  },
  {
    "reading: the default mapping keeps integers beyond 2^53 exact and floats plain",
    function()
      local value = json.decode('[18446744073709551615,-9223372036854775808,9007199254740992,9007199254740993,1.0,-0.0,5e-324,{},[],null,"\\u00e9\\ud83d\\ude00\\n"]', false)
      h.eq(int("18446744073709551615"), value[1])
      h.truthy(rawequal(int("18446744073709551615"), value[1]), "equal integers are one value")
      h.eq(int("-9223372036854775808"), value[2])
      h.eq(9007199254740992, value[3])
      h.eq(int("9007199254740993"), value[4])
      h.eq(1, value[5])
      h.eq(true, value[6] == 0 and 1 / value[6] < 0, "-0.0 keeps its sign")
      h.eq(5e-324, value[7])
      h.eq(vim._empty_dict_mt, getmetatable(value[8]), "{} is vim.empty_dict()")
      h.eq(nil, getmetatable(value[9]), "[] is a plain table")
      h.eq(vim.NIL, value[10])
      h.eq("é😀\n", value[11])
      -- Through vim.json where that is exact: a text without long digit runs.
      h.eq({ 1, 2.5, vim.empty_dict(), "x" }, json.decode('[1,2.5,{},"x"]', false))
    end,
  },
  {
    "reading: the exact mapping boxes integral floats and writes every number back as it came",
    function()
      local text = "[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,1e+300,0.1,7,100.0,1e+16]"
      local value = json.decode(text, true)
      h.truthy(trelvane.is_float(value[3]) and trelvane.is_float(value[4]) and trelvane.is_float(value[6]), "integral floats are boxed")
      h.eq(7, value[8])
      h.eq(0.1, value[7])
      h.eq(text, json.encode(value))
    end,
  },
  {
    "reading: text that is not JSON gives nil and the reason",
    function()
      for _, text in ipairs({ "[1,]", '{"a" 1}', "[01]x", "0x10", "[NaN]", "[Infinity]", "[-inf]", '"\\x"', '"\\ud800"', "tru", "[1e999]", "[1] 2", "" }) do
        for _, exact in ipairs({ false, true }) do
          local value, message = json.decode(text, exact)
          h.eq(nil, value, ("decode %s, exact %s"):format(vim.inspect(text), tostring(exact)))
          h.truthy(type(message) == "string", "a reason for " .. vim.inspect(text))
        end
      end
      -- The reader alone is strict where vim.json is lenient (values as spelt, never seen from
      -- the engine).
      for _, text in ipairs({ "[01]", "[-01]", '"a\1"', "[1.]", "[.5]", "[+1]" }) do
        h.eq(nil, json.read(text, false), "read " .. vim.inspect(text))
      end
    end,
  },
  {
    "the reader alone and vim.json agree wherever vim.json is exact",
    function()
      local texts = {
        '{"echo":{"line":12,"path":"lua/init.lua","text":"local answer = 42"}}',
        '["\\u00e9\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f","plain","","\\ud83d\\ude00x",{"":{},"a":[[],[{}]]}]',
        "[0.1,-2.5,1e-7,1.7976931348623157e+308,5e-324,-0.0,123456789012345,-42,true,false,null]",
        ' { "a" : [ 1 , 2 ] ,\t"b":\r\n"x" } ',
      }
      for _, text in ipairs(texts) do
        h.eq(vim.json.decode(text), json.read(text, false), text)
      end
    end,
  },
  {
    "lines split across chunks anywhere are joined once, with the rest kept",
    function()
      local got = {}
      local splitter = lines.splitter(function(line)
        got[#got + 1] = line
      end)
      for _, chunk in ipairs({ "ab", "c\nd", "", "e\n\nf", "g", "\n", "tail" }) do
        splitter:push(chunk)
      end
      h.eq({ "abc", "de", "", "fg" }, got)
      h.eq("tail", splitter:rest())
      -- A line of many chunks waits as a list of pieces until its line feed.
      for _ = 1, 1000 do
        splitter:push("x")
      end
      h.eq(1001, splitter.count, "pieces are kept, not joined, until the line ends")
      splitter:push("\n")
      h.eq("tail" .. string.rep("x", 1000), got[#got])
    end,
  },
}
