vim9script
# The cost of reading answers exactly against json_decode() of the same text (which is not
# exact for every text):
#   vim -Nu NONE -i NONE -Es -S clients/vim/bench/parse.vim
# Microseconds per answer, median of 9 runs, for the hello answer, an answer of 1,000 floats (the
# common case, read with json_decode() itself after a look for what it would read wrongly), and
# answers that need the client's own reader: 1,000 integers beyond 2^63 - 1, strings with U+0000.

execute 'set runtimepath^=' .. fnameescape(expand('<sfile>:p:h:h'))
import autoload 'trelvane/json.vim'

const RUNS = 9

def Say(text: string)
  writefile([text], '/dev/stdout', 'a')
enddef

# Microseconds per read by json_decode() and by the client: the median of RUNS runs, the two
# timed in turn within each run so that both see the same load on a shared machine.
def Micros(text: string, repeat: number): list<float>
  var plain: list<float> = []
  var exact: list<float> = []
  for run in range(RUNS)
    var started = reltime()
    for i in range(repeat)
      json_decode(text)
    endfor
    plain->add(reltimefloat(reltime(started)) * 1000000.0 / repeat)
    started = reltime()
    for i in range(repeat)
      json.Decode(text)
    endfor
    exact->add(reltimefloat(reltime(started)) * 1000000.0 / repeat)
  endfor
  return [sort(plain, 'f')[RUNS / 2], sort(exact, 'f')[RUNS / 2]]
enddef

def Main()
  var seed = srand(11)
  var floats_text = json_encode(mapnew(range(1000), (_, i) => printf('%.17g', rand(seed) / 4294967296.0)))
  floats_text = substitute(floats_text, '"', '', 'g')
  var cases = [
    ['hello', '{"commands":["hello","ping","shutdown"],"engine":"0.1.0","protocol":1}', 2000],
    ['1,000 floats', '{"echo":' .. floats_text .. '}', 50],
    ['1,000 floats with exponents', '{"echo":[' .. join(mapnew(range(1000), (_, i) => printf('%.16e', (rand(seed) + 1.0) * 1.0e20)), ',') .. ']}', 50],
    ['1,000 small integers', '{"echo":[' .. join(mapnew(range(1000), (_, i) => string(rand(seed) % 100000)), ',') .. ']}', 50],
    ['1,000 integers beyond 2^63 - 1', '{"echo":[' .. join(mapnew(range(1000), (_, i) => '1844674407370955' .. printf('%04d', i)), ',') .. ']}', 20],
    ['100 strings with U+0000', '{"echo":[' .. join(repeat(['"a\u0000b"'], 100), ',') .. ']}', 50],
  ]
  Say('| answer | bytes | json_decode µs | client µs | client / json_decode |')
  Say('|---|---|---|---|---|')
  for [name, text, repeat] in cases
    var [_, err] = json.Decode(text)
    if err != ''
      throw name .. ': ' .. err
    endif
    var [plain, exact] = Micros(text, repeat)
    Say(printf('| %s | %d | %.1f | %.1f | %.2f |', name, strlen(text), plain, exact, exact / plain))
  endfor
enddef

try
  Main()
catch
  Say('the benchmark failed: ' .. v:exception .. ' at ' .. v:throwpoint)
endtry
qall!
