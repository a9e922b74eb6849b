vim9script
# The client inside Vim itself: engines do not outlive :qa! or :cquit, and CTRL-C (a real
# SIGINT) ends a waiting request with `cancelled`. Each case runs a child Vim.

import './helpers.vim' as h

# Runs a child Vim on the lines of a Vim9 script (the client on its runtime path) and gives its
# exit status; the script can write what it saw to g:out.
def Child(lines: list<string>, out: string): number
  var script = tempname() .. '.vim'
  writefile(['vim9script', 'set runtimepath^=' .. h.ROOT, 'import autoload "trelvane.vim"',
    'g:out = ' .. string(out)] + lines, script)
  system(printf('timeout -s KILL 60 %s -Nu NONE -i NONE -Es -S %s', shellescape(v:progpath), shellescape(script)))
  var status = v:shell_error
  delete(script)
  return status
enddef

def g:Test_no_engine_outlives_qa_or_cquit()
  for quit in ['qall!', 'cquit 3']
    var out = tempname()
    var pids = tempname()
    var status = Child([
      'setenv("STAND_IN_MODE", "ignore-eof")',
      'setenv("STAND_IN_PID_FILE", ' .. string(pids) .. ')',
      'var [a, e1] = trelvane.Start({path: ' .. string(h.ENGINE) .. '})',
      'var [b, e2] = trelvane.Start({path: ' .. string(h.STAND_IN) .. '})',
      'trelvane.Ping(a, 1)',
      'trelvane.Ping(b, 1)',
      'writefile([a.pid, b.pid], g:out)',
      quit], out)
    assert_equal(quit == 'qall!' ? 0 : 3, status, quit)
    var started = readfile(out)
    assert_equal(2, len(started), quit .. ': both engines started')
    for pid in started
      assert_true(h.WaitFor(() => !h.PidAlive(str2nr(pid)), 2000), quit .. ': engine ' .. pid .. ' is gone')
    endfor
    delete(out)
    delete(pids)
  endfor
enddef

def g:Test_ctrl_c_cancels_a_waiting_request()
  var out = tempname()
  Child([
    'setenv("STAND_IN_MODE", "slow")',
    'var [engine, _] = trelvane.Start({path: ' .. string(h.STAND_IN) .. '})',
    'trelvane.Ping(engine, 1)',
    'job_start(["sh", "-c", "sleep 0.3; kill -INT " .. getpid()])',
    'var started = reltime()',
    'var [r, err] = trelvane.RequestSync(engine, "slow", {ms: 5000, echo: 1})',
    'var waited = reltimefloat(reltime(started))',
    'var [echo, err2] = trelvane.Ping(engine, "after")',
    'writefile([get(err, "kind", "none"), string(waited < 3.0), string(echo)], g:out)',
    'trelvane.Close(engine, {})',
    'qall!'], out)
  assert_equal(['cancelled', 'true', "'after'"], filereadable(out) ? readfile(out) : [])
  delete(out)
enddef

def g:Test_the_command_and_the_help()
  var out = tempname()
  Child([
    'runtime plugin/trelvane.vim',
    'TrelvanePing hi there',
    'help trelvane.Request()',
    'writefile(split(execute("messages"), "\n") + [expand("%:t"), getline(".")], g:out)',
    'qall!'], out)
  var lines = filereadable(out) ? readfile(out) : []
  assert_true(match(lines, "^trelvane-engine .* answered 'hi there'$") >= 0, string(lines))
  assert_equal('trelvane.txt', get(lines, -2, ''))
  assert_match('\*trelvane.Request()\*', get(lines, -1, ''))
  delete(out)
enddef
