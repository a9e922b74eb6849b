vim9script
# Every case of the conformance kit (conformance/cases/*.cases) replayed through the process
# layer: the exact standard input written, then standard output, standard error and the exit
# status compared byte for byte.

import autoload 'trelvane/process.vim'
import './helpers.vim' as h

# The bytes of hex pairs, as a Blob (standard input) or a String (standard output never holds
# a NUL byte).
def HexBlob(text: string): blob
  var bytes = 0z
  for pair in split(substitute(text, ' ', '', 'g'), '..\zs')
    bytes->add(str2nr(pair, 16))
  endfor
  return bytes
enddef

def HexString(text: string): string
  return eval('"' .. substitute(substitute(text, ' ', '', 'g'), '..', '\\x&', 'g') .. '"')
enddef

def ParseCases(file: string, version: string, commands: string): list<dict<any>>
  var cases: list<dict<any>> = []
  var number = 0
  for line in readfile(file)
    number += 1
    if line == '' || line =~ '^#' || line =~ '^== '
      continue
    endif
    var tag = matchstr(line, '^\S\+')
    var rest = strpart(line, strlen(tag) + 1)
    var where = fnamemodify(file, ':t') .. ':' .. number
    if tag == 'case'
      cases->add({name: rest, where: where, stdin: [], stdout: '', stderr: '', status: 0})
    elseif empty(cases)
      throw where .. ': a line before the first case'
    elseif tag == '>'
      cases[-1].stdin->add(rest .. "\n")
    elseif tag == '<'
      cases[-1].stdout ..= substitute(substitute(rest, '\$ENGINE_VERSION', version, 'g'), '\$ENGINE_COMMANDS', commands, 'g') .. "\n"
    elseif tag == '!'
      cases[-1].stderr ..= rest .. "\n"
    elseif tag == '>hex'
      cases[-1].stdin->add(HexBlob(rest))
    elseif tag == '<hex'
      cases[-1].stdout ..= HexString(rest)
    elseif tag == 'status'
      cases[-1].status = str2nr(rest)
    else
      throw where .. ': unknown line ' .. string(line)
    endif
  endfor
  return cases
enddef

def Replay(c: dict<any>): dict<any>
  var out: list<string> = []
  var exit: dict<any> = {}
  var [proc, path, reason] = process.Spawn({path: h.ENGINE, mode: 'raw',
    OnOutput: (text) => out->add(text), OnExit: (e) => {
      exit = e
    }})
  assert_equal('', reason, 'the engine starts')
  for piece in c.stdin
    process.Write(proc, piece)
  endfor
  process.EndInput(proc)
  if !h.WaitFor(() => !empty(exit), 20000)
    process.Kill(proc)
    h.WaitFor(() => !empty(exit))
  endif
  return {stdout: join(out, ''), exit: exit}
enddef

def Show(bytes: string): string
  return substitute(bytes, '[^\x20-\x7e]', '\=submatch(0) == "\n" ? "\\n\n" : printf("\\x%02x", char2nr(submatch(0)))', 'g')
enddef

def g:Test_conformance_kit()
  var files = sort(glob(h.REPO .. '/conformance/cases/*.cases', false, true))
  assert_true(len(files) > 0, 'the kit has case files')
  var commands = '["' .. join(h.EngineCommands(), '","') .. '"]'
  var version = getenv('TRELVANE_ENGINE_VERSION') ?? trim(readfile(h.REPO .. '/VERSION')[0])
  var count = 0
  for file in files
    for c in ParseCases(file, version, commands)
      var got = Replay(c)
      count += 1
      if got.stdout != c.stdout
        assert_report(printf("%s %s: standard output\n--- expected\n%s\n--- actual\n%s", c.where, c.name, Show(c.stdout), Show(got.stdout)))
      endif
      assert_equal(c.stderr, got.exit.stderr_text, c.where .. ': standard error')
      assert_equal(c.status, got.exit.status, c.where .. ': exit status')
      assert_equal('', got.exit.signal, c.where .. ': no signal')
    endfor
  endfor
  assert_true(count > 50, 'cases replayed: ' .. count)
enddef
