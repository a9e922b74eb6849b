vim9script
# The client against stand-in engines (conformance/stand_in_engine.py), each misbehaving one way: every
# fault becomes the error value of its kind, every waiting request gets exactly one error, and
# no engine is left behind.

import autoload 'trelvane.vim'
import './helpers.vim' as h

def StandIn(mode: string, opts: dict<any> = {}): dict<any>
  setenv('STAND_IN_MODE', mode)
  var [engine, err] = trelvane.Start(extend({path: h.STAND_IN}, opts))
  setenv('STAND_IN_MODE', v:null)
  assert_equal(v:null, err)
  return engine
enddef

# A failed hello fails it, every pending and every later request with its error, and kills
# the engine.
def g:Test_a_failed_hello_fails_everything_and_kills_the_engine()
  for [mode, kind, pattern] in [['mismatch', 'mismatch', 'this engine speaks 2'],
      ['protocol-2', 'mismatch', 'with protocol 2'], ['hello-error', 'engine', 'no such args'],
      ['no-hello', 'timeout', 'no answer to "hello" within 300 ms']]
    var ready: list<any> = []
    var engine = StandIn(mode, {start_timeout: mode == 'no-hello' ? 300 : 10000, on_ready: (err, info) => ready->add(err)})
    var pending: list<any> = []
    trelvane.Request(engine, 'ping', {echo: 1}, (err, result) => pending->add(err))
    var [_, later] = trelvane.Ping(engine, 2)
    assert_equal(kind, get(later, 'kind'), mode)
    assert_match(pattern, get(later, 'message', ''), mode)
    assert_true(h.WaitFor(() => len(pending) == 1 && len(ready) == 1), mode)
    assert_equal(kind, get(pending[0], 'kind'), mode)
    assert_equal(kind, get(ready[0], 'kind'), mode)
    assert_true(h.WaitFor(() => !h.PidAlive(engine.pid)), mode .. ': the engine is killed')
  endfor
enddef

def g:Test_protocol_faults_fail_every_request_and_kill_the_engine()
  for mode in ['wrong-id', 'not-json', 'extra-line', 'split-pair', 'nan-pair']
    var engine = StandIn(mode)
    var errs: list<any> = []
    for n in range(3)
      trelvane.Request(engine, 'ping', {echo: n}, (err, result) => errs->add(err))
    endfor
    assert_true(h.WaitFor(() => len(errs) == 3), mode)
    assert_equal(['protocol', 'protocol', 'protocol'], mapnew(errs, (_, e) => get(e, 'kind')), mode)
    assert_equal('protocol', trelvane.Ping(engine, 1)[1].kind, mode .. ': and later requests')
    assert_true(h.WaitFor(() => !h.PidAlive(engine.pid)), mode .. ': the engine is killed')
  endfor
enddef

def g:Test_a_bad_request_with_a_null_id_settles_the_oldest_request()
  var engine = StandIn('null-id')
  var [_, err] = trelvane.RequestSync(engine, 'bad', v:null)
  assert_equal({kind: 'engine', code: 'bad_request', id: v:null,
    engine_message: 'not a request: recursion limit exceeded at line 1 column 155',
    message: 'bad_request: not a request: recursion limit exceeded at line 1 column 155'}, err)
  assert_equal(['next', v:null], trelvane.Ping(engine, 'next'))
  trelvane.Close(engine)
enddef

def g:Test_timeouts_and_cancels_drop_the_late_answer()
  var engine = StandIn('slow')
  var [_, err] = trelvane.RequestSync(engine, 'slow', {ms: 300, echo: 'late'}, {timeout: 50})
  assert_equal('timeout', err.kind)
  assert_equal('no answer to "slow" within 50 ms', err.message)
  var got: list<any> = []
  trelvane.Request(engine, 'slow', {ms: 300, echo: 'late'}, (e, r) => got->add(e.kind), {timeout: 50})
  var handle = trelvane.Request(engine, 'slow', {ms: 300, echo: 'late'}, (e, r) => got->add(e.kind))
  trelvane.Cancel(handle)
  assert_equal(['cancelled'], got, 'the callback gets cancelled at once')
  # The next request gets its own answer, not one of the late ones.
  assert_equal(['mine', v:null], trelvane.Ping(engine, 'mine'))
  assert_equal(['cancelled', 'timeout'], got)
  trelvane.Close(engine)
enddef

def g:Test_an_engine_that_exits_fails_its_requests_with_its_diagnostic()
  var engine = StandIn('die')
  var got: list<any> = []
  trelvane.Request(engine, 'ping', {echo: 1}, (err, result) => got->add(err))
  trelvane.Request(engine, 'ping', {echo: 2}, (err, result) => got->add(err))
  assert_true(h.WaitFor(() => len(got) == 2))
  for err in got
    assert_equal('exited', err.kind)
    assert_equal(1, err.status)
    assert_equal('trelvane-engine: Broken pipe (os error 32)', err.diagnostic)
    assert_equal(['warming up', 'trelvane-engine: Broken pipe (os error 32)'], err.stderr)
    assert_match('exited with status 1: trelvane-engine: Broken pipe', err.message)
  endfor
  assert_equal('exited', trelvane.Ping(engine, 3)[1].kind)
enddef

def g:Test_an_engine_that_closes_its_output_is_killed()
  var engine = StandIn('close-output')
  var started = reltime()
  var [_, err] = trelvane.Ping(engine, 1)
  assert_equal('exited', err.kind)
  assert_true(err.output_closed)
  assert_match('closed its standard output while still running', err.message)
  assert_true(reltimefloat(reltime(started)) < 3.0, 'found within seconds')
  assert_true(h.WaitFor(() => !h.PidAlive(engine.pid)))
enddef

def g:Test_close_kills_an_engine_that_lingers()
  var engine = StandIn('ignore-eof', {close_timeout: 200})
  assert_equal([1, v:null], trelvane.Ping(engine, 1))
  trelvane.Close(engine)
  var exit = trelvane.WaitExit(engine)
  assert_equal('SIGKILL', exit.signal)
  assert_false(h.PidAlive(engine.pid))
enddef
