vim9script
# The JSON reader and writer alone: where Vim's own json_decode() is inexact the client's reader
# is exact, and the two agree where both are used.

import autoload 'trelvane/json.vim'

# Short and long texts are checked two ways; each is tried.
const PADDING = '[' .. repeat('"padding",', 200)

def g:Test_reading_keeps_what_json_decode_loses()
  for [text, expected] in [
      ['18446744073709551615', json.Int('18446744073709551615')],
      ['[9223372036854775807,9223372036854775808]', [9223372036854775807, json.Int('9223372036854775808')]],
      ['-9223372036854775808', -9223372036854775807 - 1],
      ['"a\u0000b"', 0z610062], ['{"k":"\u0000"}', {k: 0z00}], ['"\\u0000"', '\u0000'],
      ['"\u00e9\u0000\ud83d\ude00"', 0zC3A900F09F9880],
      ['[1.0,-0.0,5e-324,1e+16]', [1.0, -0.0, str2float('5e-324'), 1.0e16]],
      ['[1, 18446744073709551615]', [1, json.Int('18446744073709551615')]],
      ['{"a": 9223372036854775808}', {a: json.Int('9223372036854775808')}]]
    var [value, err] = json.Decode(text)
    assert_equal('', err, text)
    assert_equal(string(expected), string(value), text)
    [value, err] = json.Decode(PADDING .. text .. ']')
    assert_equal(string(expected), string(value[-1]), 'long: ' .. text)
    # The exact reader alone reads the same.
    assert_equal(string(expected), string(json.Read(text)[0]), 'exact reader: ' .. text)
  endfor
enddef

# A long text with many numbers that start like large integers is checked after json_decode().
def g:Test_a_long_text_of_many_numbers_keeps_its_large_integer()
  var text = '[' .. repeat('1,9,', 300) .. '18446744073709551615,9223372036854775807]'
  var [value, err] = json.Decode(text)
  assert_equal('', err)
  assert_equal(string([json.Int('18446744073709551615'), 9223372036854775807]), string(value[-2 :]))
  [value, err] = json.Decode('[' .. repeat('1,9,', 300) .. '3]')
  assert_equal([1, 9, 3], [value[0], value[1], value[-1]])
enddef

def g:Test_reading_refuses_what_json_decode_would_invent()
  for text in ['[1e400]', '-1e999', '18446744073709551616', '[NaN]', '[nan]', '{"a":[NAN]}', '[infinity]',
      '{"\u0000":1}', '[1] 2']
    var [value, err] = json.Decode(text)
    assert_notequal('', err, text)
    [value, err] = json.Decode(PADDING .. text .. ']')
    assert_notequal('', err, 'long: ' .. text)
  endfor
  # json_decode() takes a trailing comma, which the engine never writes; the exact reader not.
  for text in ['[1,]', '{"a":1,}', '[1', '{"a"}', '"a', 'nul']
    assert_notequal('', json.Read(text)[1], text)
  endfor
enddef

def g:Test_reading_and_writing_have_no_depth_limit_of_their_own()
  var text = repeat('[', 2000) .. repeat(']', 2000)
  var [value, err] = json.Read(text)
  assert_equal('', err)
  assert_equal([text, ''], json.Encode(value, 5000, 'value'))
enddef

def g:Test_writing()
  for [value, text] in [
      [{b: 1, a: [v:true, v:null]}, ['{"a":[true,null],"b":1}', '{"b":1,"a":[true,null]}']],
      [0z61006200, ['"a\u0000b\u0000"']], [json.Int('00018446744073709551615'), ['18446744073709551615']],
      [json.Int('-0'), ['0']], ["\u2028/\x7f\x1f", ["\"\u2028/\x7f\\u001f\""]], [1.0, ['1.0']], [-0.0, ['-0.0']],
      [str2float('1e-23'), ['10e-24']], [1.0e16, ['1e16']], [0.000015, ['0.000015']], [123.456, ['123.456']]]
    var [got, err] = json.Encode(value, 126, 'value')
    assert_equal('', err)
    assert_true(index(text, got) >= 0, string(value) .. ' written as ' .. got)
  endfor
enddef

# Small Dicts of plain values are written by json_encode() itself; inside a List they go through
# the client's own writer. Both must give the same text.
def g:Test_the_quick_writer_agrees_with_the_writer()
  for value in [{echo: 1}, {echo: 'x"\y'}, {'': v:null, a: v:true, b: v:false, c: -9223372036854775807 - 1},
      {s: "\x01\x1f\x7f/"}, {echo: ''}, {}]
    var [quick, err] = json.Encode(value, 126, 'value')
    assert_equal('', err)
    assert_equal(['[' .. quick .. ']', ''], json.Encode([value], 126, 'value'), string(value))
  endfor
enddef

# Answers are read with json_decode() when the value it made holds nothing it clamps or invents.
# That rests on json_decode() being exact for strings without U+0000, for integers from -2^63 to
# 2^63 - 1 and for floats: each is held to the exact reader on random values, written raw and
# escaped, and inside a long text too (which is checked another way).
def RandomCodePoint(seed: list<number>): number
  var ranges = [[1, 0x7f], [0x80, 0x7ff], [0x800, 0xd7ff], [0xe000, 0xffff], [0x10000, 0x10ffff]]
  var [low, high] = ranges[rand(seed) % len(ranges)]
  return low + rand(seed) % (high - low + 1)
enddef

def Escaped(cp: number): string
  if cp < 0x10000
    return printf('\u%04x', cp)
  endif
  var v = cp - 0x10000
  return printf('\u%04x\u%04x', 0xd800 + v / 1024, 0xdc00 + v % 1024)
enddef

def AssertReadAlike(text: string, expected: list<any>)
  for [how, got] in [['decode', json.Decode(text)], ['exact', json.Read(text)],
      ['long', json.Decode('[' .. text .. ',' .. PADDING .. '0]]')]]
    assert_equal('', got[1], how)
    var value = how == 'long' ? got[0][0] : got[0]
    assert_equal(len(expected), len(value), how)
    for i in range(len(expected))
      if type(value[i]) != type(expected[i]) || value[i] != expected[i]
          || (type(expected[i]) == v:t_float && expected[i] == 0.0 && string(1.0 / value[i]) != string(1.0 / expected[i]))
        assert_report(printf('%s: %s read as %s', how, string(expected[i]), string(value[i])))
        return
      endif
    endfor
  endfor
enddef

def g:Test_json_decode_is_exact_where_it_is_used()
  var seed = srand(24)
  # Strings: raw UTF-8 as json_encode() writes it, and every character as an escape.
  var strings: list<string> = []
  var escaped: list<string> = []
  for i in range(300)
    var cps = mapnew(range(1 + rand(seed) % 12), (_, _) => RandomCodePoint(seed))
    strings->add(list2str(cps))
    escaped->add('"' .. join(mapnew(cps, (_, cp) => Escaped(cp)), '') .. '"')
  endfor
  AssertReadAlike(json_encode(strings), strings)
  AssertReadAlike('[' .. join(escaped, ',') .. ']', strings)
  AssertReadAlike('["\"\\\/\b\f\n\r\t"]', ["\"\\/\b\f\n\r\t"])
  # Integers over the whole signed 64-bit range, and its ends.
  var integers = [-9223372036854775807 - 1, 9223372036854775807, 0, -1, 9007199254740993]
  for i in range(300)
    integers->add((rand(seed) - 2147483648) * 4294967296 + rand(seed))
  endfor
  AssertReadAlike(json_encode(integers), integers)
  # Floats with 17 significant digits over the whole exponent range, in both forms.
  var floats: list<float> = []
  var texts: list<string> = []
  for i in range(300)
    var text = printf('%s%d.%08d%08de%d', rand(seed) % 2 == 0 ? '' : '-', 1 + rand(seed) % 9,
      rand(seed) % 100000000, rand(seed) % 100000000, rand(seed) % 614 - 307)
    texts->add(text)
    floats->add(str2float(text))
    texts->add(printf('%.17g', floats[-1]))
    floats->add(floats[-1])
  endfor
  texts += ['-0.0', '5e-324', '2.2250738585072014e-308', '1.7976931348623157e308', '0.1']
  floats += [-0.0, str2float('5e-324'), str2float('2.2250738585072014e-308'), str2float('1.7976931348623157e308'), 0.1]
  AssertReadAlike('[' .. join(texts, ',') .. ']', floats)
enddef

# What json_decode() clamps or invents is found wherever it stands in the value: nested, after
# brackets inside strings (which make the count of containers too high), and in a container too
# large to look through.
def g:Test_reading_finds_what_json_decode_changed_anywhere()
  var many = repeat('1,', 100)
  for [text, expected] in [
      ['{"a":[1,{"b":[18446744073709551615]}]}', {a: [1, {b: [json.Int('18446744073709551615')]}]}],
      ['[{"s":"[[{{"},[9223372036854775808]]', [{s: '[[{{'}, [json.Int('9223372036854775808')]]],
      ['[' .. many .. '[9223372036854775808]]', repeat([1], 100) + [[json.Int('9223372036854775808')]]],
      ['{"a":{"b":{"c":-9223372036854775808}}}', {a: {b: {c: -9223372036854775807 - 1}}}],
      ['18446744073709551615', json.Int('18446744073709551615')]]
    var [value, err] = json.Decode(text)
    assert_equal('', err, text)
    assert_equal(string(expected), string(value), text)
  endfor
  for text in ['{"a":[[1e999]]}', '[{"s":"]"},{"b":[-9223372036854775809]}]', '[' .. many .. '{"a":-1e400}]',
      '-9223372036854775809', '1e309']
    assert_notequal('', json.Decode(text)[1], text)
  endfor
enddef

# The quick writer of the usual arguments takes json_encode()'s text only when it is ASCII; it
# must refuse every String that is not UTF-8, as value or as key, and still send valid UTF-8.
def g:Test_the_quick_writer_refuses_what_is_not_utf8()
  for bad in ["\xff", "\x80", "a\xe0", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80"]
    assert_equal('', json.QuickText({s: bad}), string(bad))
    assert_notequal('', json.Encode({s: bad}, 126, 'args')[1], string(bad))
    assert_notequal('', json.Encode({[bad]: 1}, 126, 'args')[1], 'key ' .. string(bad))
  endfor
  assert_equal(["{\"k\u00e9\":\"\u00e9\U0001F600\"}", ''], json.Encode({"k\u00e9": "\u00e9\U0001F600"}, 126, 'args'))
  assert_equal('null', json.QuickText(v:null))
  for value in [v:none, {a: v:none}, {a: 1.5}, {a: 0z00}, {a: [1]}, {a: json.Int('18446744073709551615')}]
    assert_equal('', json.QuickText(value), string(value))
  endfor
enddef
