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
  for text in ['[1e400]', '-1e999', '18446744073709551616', '[NaN]', '{"\u0000":1}', '[1] 2']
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
