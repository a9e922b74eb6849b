vim9script
# The test runner, inside a headless Vim with no configuration:
#   vim -Nu NONE -i NONE -Es -S tests/run.vim
# Runs every tests/test_*.vim in a Vim of its own (so that a case that hangs or crashes Vim
# fails alone, with its file named), prints one line per case and then "N passed, M failed",
# and leaves with :cquit when any failed, so that the exit status tells. $TRELVANE_TEST_FILTER
# keeps the files or cases whose name holds it.

const TESTS = expand('<sfile>:p:h')
# A file's Vim is killed after this many seconds.
const FILE_LIMIT = 600

def Say(text: string)
  writefile(split(text, "\n", true), '/dev/stdout', 'a')
enddef

def RunFile(file: string): list<number>
  var results = tempname()
  var short = fnamemodify(file, ':t:r')
  var command = ['timeout', '-s', 'KILL', string(FILE_LIMIT), v:progpath, '-Nu', 'NONE', '-i', 'NONE',
    '-Es', '--cmd', 'let g:trelvane_test_file = ' .. string(file) .. ' | let g:trelvane_test_results = ' .. string(results),
    '-S', TESTS .. '/run_file.vim']
  var output = system(join(mapnew(command, (_, a) => shellescape(a)), ' '))
  var status = v:shell_error
  var lines = filereadable(results) ? readfile(results) : []
  delete(results)
  var passed = 0
  var failed = 0
  for line in lines
    Say(line)
    if line =~ '^ok '
      passed += 1
    elseif line =~ '^FAIL '
      failed += 1
    endif
  endfor
  if status != 0 && failed == 0
    failed += 1
    Say(printf('FAIL %s: its Vim ended with status %d%s', short, status, status == 137 ? ' (killed after ' .. FILE_LIMIT .. ' s)' : ''))
    if output != ''
      Say('     ' .. substitute(output, "\n", "\n     ", 'g'))
    endif
  endif
  if lines == [] && status == 0 && (getenv('TRELVANE_TEST_FILTER') ?? '') == ''
    failed += 1
    Say(printf('FAIL %s: no case ran', short))
  endif
  return [passed, failed]
enddef

def RunAll(): list<number>
  var filter = getenv('TRELVANE_TEST_FILTER') ?? ''
  var passed = 0
  var failed = 0
  for file in sort(glob(TESTS .. '/test_*.vim', false, true))
    # The filter is applied to the cases inside the file's Vim.
    var [p, f] = RunFile(file)
    passed += p
    failed += f
  endfor
  return [passed, failed]
enddef

var totals = [0, 1]
try
  totals = RunAll()
catch
  Say('the runner failed: ' .. v:exception .. ' at ' .. v:throwpoint)
endtry
Say(printf('%d passed, %d failed', totals[0], totals[1]))
if totals[1] > 0 || totals[0] == 0
  cquit 1
endif
qall!
