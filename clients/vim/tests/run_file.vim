vim9script
# Runs the cases of one test file, in this Vim of its own: g:trelvane_test_file names the file,
# and one line per case ("ok FILE: NAME" or "FAIL FILE: NAME" and the reasons) goes to
# g:trelvane_test_results. A case is a global function Test_...(); it fails when it throws, when
# an assert_*() call failed (v:errors), or when it leaves an engine running. A case may put a
# line of figures in g:trelvane_test_note; it is shown beside the case.

const FILE: string = g:trelvane_test_file
const SHORT = fnamemodify(FILE, ':t:r')
const RESULTS: string = g:trelvane_test_results
execute 'set runtimepath^=' .. fnameescape(fnamemodify(FILE, ':p:h:h'))

import autoload 'trelvane/process.vim'

def Record(line: string)
  writefile(split(line, "\n", true), RESULTS, 'a')
enddef

def RunCase(name: string)
  v:errors = []
  g:trelvane_test_note = ''
  var problems: list<string> = []
  try
    call('g:' .. name, [])
  catch
    problems->add('threw ' .. v:exception .. ' at ' .. v:throwpoint)
  endtry
  # Engines the case closed may take a moment to exit; any still running is a leak.
  var waited = 0
  while process.LiveCount() > 0 && waited < 3000
    sleep 10m
    waited += 10
  endwhile
  if process.LiveCount() > 0
    problems->add(printf('left %d engine(s) running', process.LiveCount()))
    process.StopAll()
  endif
  problems += v:errors
  var title = SHORT .. ': ' .. substitute(name, '^Test_', '', '')
  if empty(problems)
    Record('ok   ' .. title .. (g:trelvane_test_note == '' ? '' : ' (' .. g:trelvane_test_note .. ')'))
  else
    Record('FAIL ' .. title .. "\n     " .. join(problems, "\n     "))
  endif
enddef

def RunFile()
  var filter = getenv('TRELVANE_TEST_FILTER') ?? ''
  execute 'source ' .. fnameescape(FILE)
  var names = getcompletion('Test_', 'function')->map((_, n) => substitute(n, '(.*$', '', ''))->sort()
  var run = 0
  for name in names
    if filter == '' || stridx(SHORT .. ': ' .. name, filter) >= 0 || stridx(SHORT, filter) >= 0
      RunCase(name)
      run += 1
    endif
  endfor
  if run == 0 && filter == ''
    Record('FAIL ' .. SHORT .. ': the file has no Test_ function')
  endif
enddef

try
  RunFile()
catch
  Record('FAIL ' .. SHORT .. ': cannot run: ' .. v:exception .. ' at ' .. v:throwpoint)
endtry
qall!
