vim9script
# The client against the engine this build made: the handshake, exact values both ways,
# callbacks and their order, cancelling, engine errors, values that cannot be sent, closing.

import autoload 'trelvane.vim'
import './helpers.vim' as h

def Start(opts: dict<any> = {}): dict<any>
  var [engine, err] = trelvane.Start(extend({path: h.ENGINE}, opts))
  assert_equal(v:null, err)
  return engine
enddef

def g:Test_hello_reports_the_engine()
  var engine = Start()
  var [info, err] = trelvane.Hello(engine)
  assert_equal(v:null, err)
  assert_equal({commands: h.EngineCommands(), engine: getenv('TRELVANE_ENGINE_VERSION') ?? info.engine, protocol: 1}, info)
  assert_equal(info, engine.info, 'start kept the answer to its own hello')
  trelvane.Close(engine)
  assert_equal(0, trelvane.WaitExit(engine).status)
enddef

# Values that come back exactly as they went, each a case of its own kind of exactness.
def g:Test_values_come_back_unchanged()
  var engine = Start()
  var cases: list<any> = [
    0, -1, 9223372036854775807, -9223372036854775807 - 1,
    trelvane.Int('9223372036854775808'), trelvane.Int('18446744073709551615'),
    1.0, -0.0, 0.0, 0.1 + 0.2, str2float('5e-324'), str2float('1.7976931348623157e308'), str2float('1e-23'),
    '', 'é😀', "tab\tquote\"back\\slash\x01\x7f\u2028", 0z61006200, 0z00,
    v:true, v:false, v:null, [], {}, [[], {}], {'': 1, a: [1, {b: v:null}]},
  ]
  for value in cases
    var [echo, err] = trelvane.Ping(engine, value)
    assert_equal(v:null, err, string(value))
    assert_true(h.Same(value, echo) && string(value) == string(echo), 'sent ' .. string(value) .. ', got ' .. string(echo))
  endfor
  # An answer sent back unchanged comes back identical.
  var [first, _] = trelvane.Ping(engine, cases)
  var [second, _] = trelvane.Ping(engine, first)
  assert_equal(string(cases), string(second))
  trelvane.Close(engine)
enddef

def Nested(depth: number): any
  var value: any = []
  for i in range(depth - 1)
    value = [value]
  endfor
  return value
enddef

def g:Test_args_nest_as_deep_as_the_engine_reads()
  var engine = Start()
  # ping's args are {"echo": value}: the object is one level.
  var [echo, err] = trelvane.Ping(engine, Nested(125))
  assert_equal(v:null, err)
  assert_equal(Nested(125), echo)
  [echo, err] = trelvane.Ping(engine, Nested(126))
  assert_equal('encode', err.kind)
  assert_match('nested deeper than 126', err.message)
  # Nothing was sent: the next request is answered as usual.
  assert_equal([7, v:null], trelvane.Ping(engine, 7))
  trelvane.Close(engine)
enddef

# A request with a callback writes its args in line when json_encode() writes them exactly, as
# a waiting request does through the client's writer: both lines hold the writer's own text, and
# what the writer refuses is refused by both.
def g:Test_requests_with_and_without_a_callback_write_args_alike()
  var sent: list<string> = []
  var engine = Start({trace: (direction, line) => direction == 'send' ? sent->add(line) : 0})
  trelvane.Hello(engine)
  var nine = {}
  for i in range(9)
    nine['k' .. i] = i
  endfor
  for args in [{echo: 1}, {echo: 'x"\y'}, {'': v:null, a: v:true, b: v:false, c: -9223372036854775807 - 1},
      {s: "\x01\x1f\x7f/"}, {}, v:null, {k: "\u00e9"}, {"\u00e9": 1}, {a: 0.1 + 0.2}, {a: 0z6100}, {a: [1]}, nine,
      {a: trelvane.Int('18446744073709551615')}, {a: v:none}, {s: "\xff"}, {"\xc0\x80": 1}, [1]]
    var [written, refused] = trelvane.Encode([args])
    var expected = refused == '' ? strpart(written, 1, strlen(written) - 2) : ''
    sent = []
    var errs: list<any> = []
    trelvane.Request(engine, 'echo_args', args, (err, result) => errs->add(err))
    var [_, sync_err] = trelvane.RequestSync(engine, 'echo_args', args)
    assert_true(h.WaitFor(() => len(errs) == 1), string(args))
    if expected == ''
      assert_equal([[], 'encode', 'encode'], [sent, get(errs[0], 'kind'), get(sync_err, 'kind')], string(args))
      continue
    endif
    var texts = mapnew(sent, (_, line) => matchstr(line, '^{"id":\d\+,"cmd":"echo_args","args":\zs.*\ze}$'))
    assert_equal([expected, expected], texts, string(args))
  endfor
  trelvane.Close(engine)
enddef

def g:Test_values_that_cannot_be_sent_are_refused_before_sending()
  var sent: list<string> = []
  var engine = Start({trace: (direction, line) => direction == 'send' ? sent->add(line) : 0})
  var self_list: list<any> = [1]
  self_list->add(self_list)
  for [value, why] in [
      ["a\xffb", 'not valid UTF-8'], ["\xed\xa0\x80", 'not valid UTF-8'], [{"k\xff": 1}, 'key that is not valid UTF-8'],
      [0z61ff, 'Blob that is not valid UTF-8'], [str2float('nan'), 'cannot be sent'], [str2float('inf'), 'cannot be sent'],
      [v:none, 'v:none'], [function('len'), 'Funcref'], [self_list, 'nested deeper'],
      [trelvane.Int('18446744073709551616'), 'not an integer'], [trelvane.Int('1.5'), 'not an integer'],
      [trelvane.Int('-9223372036854775809'), 'not an integer']]
    var [echo, err] = trelvane.Ping(engine, value)
    assert_equal('encode', get(err, 'kind'), string(value))
    assert_match(why, get(err, 'message', ''))
  endfor
  var [_, err] = trelvane.RequestSync(engine, "ping\xff", v:null)
  assert_equal('encode', err.kind)
  assert_equal(['still here', v:null], trelvane.Ping(engine, 'still here'))
  assert_equal(2, len(sent), 'only hello and the last ping were sent: ' .. string(sent))
  trelvane.Close(engine)
enddef

def g:Test_engine_errors_are_values()
  var engine = Start()
  var [result, err] = trelvane.RequestSync(engine, 'frob', {x: 1})
  assert_equal(v:null, result)
  assert_equal({kind: 'engine', code: 'unknown_command', engine_message: 'no command "frob"',
    message: 'unknown_command: no command "frob"', id: err.id}, err)
  [result, err] = trelvane.RequestSync(engine, 'hello', {protocol: 2})
  assert_equal('protocol_mismatch', err.code)
  assert_equal('the add-on speaks protocol 2, and this engine speaks 1', err.engine_message)
  trelvane.Close(engine)
enddef

def g:Test_callbacks_run_in_answer_order_even_when_one_waits()
  var engine = Start()
  var order: list<any> = []
  for n in range(1, 5)
    var k = n
    trelvane.Request(engine, 'ping', {echo: k}, (err, result) => {
      order->add(result.echo)
      if k == 1
        trelvane.Request(engine, 'ping', {echo: 6}, (e, r) => order->add(r.echo))
        sleep 200m
        var [echo, _] = trelvane.Ping(engine, 'sync')
        order->add(echo)
      endif
    })
  endfor
  assert_true(h.WaitFor(() => len(order) == 7))
  assert_equal([1, 2, 3, 4, 5, 6, 'sync'], order)
  trelvane.Close(engine)
enddef

def g:Test_many_requests_in_flight_each_get_their_own_answer()
  var engine = Start()
  var got: list<any> = []
  for n in range(2000)
    trelvane.Request(engine, 'ping', {echo: [n, 'x']}, (err, result) => got->add(result.echo[0]))
  endfor
  assert_true(h.WaitFor(() => len(got) == 2000))
  assert_equal(range(2000), got)
  trelvane.Close(engine)
enddef

# Results that come in a row are read together; one that json_decode() would read wrongly, a
# malformed-looking string and a cancelled request among them change nothing for the others.
def g:Test_results_read_together_stay_exact_and_in_order()
  var engine = Start()
  var big = trelvane.Int('18446744073709551615')
  var values: list<any> = []
  for n in range(300)
    values->add(n % 7 == 3 ? big : n % 7 == 5 ? '],[{"x":' .. n : [n, 1.5, {k: -9223372036854775807 - 1}])
  endfor
  var got: list<any> = []
  var handles: list<any> = []
  for value in values
    handles->add(trelvane.Request(engine, 'ping', {echo: value}, (err, result) => got->add(err == v:null ? result.echo : err.kind)))
  endfor
  trelvane.Cancel(handles[100])
  assert_true(h.WaitFor(() => len(got) == 300))
  var expected = copy(values)
  # The cancelled callback ran first, at once; the others in order.
  expected->remove(100)
  assert_equal(string(['cancelled'] + expected), string(got))
  trelvane.Close(engine)
enddef

# Engine errors among results read together: each request gets its own outcome, in order,
# whether errors come alone, in a row, or first.
def g:Test_errors_among_results_keep_their_place()
  var engine = Start()
  var expected: list<any> = []
  var got: list<any> = []
  for n in range(400)
    var fails = n % 7 == 0 || (n >= 200 && n < 205) || n % 97 == 1
    expected->add(fails ? 'unknown_command' : n)
    trelvane.Request(engine, fails ? 'no_such_command' : 'ping', {echo: n},
      (err, result) => got->add(err == v:null ? result.echo : err.code))
  endfor
  assert_true(h.WaitFor(() => len(got) == 400))
  assert_equal(expected, got)
  trelvane.Close(engine)
enddef

def g:Test_an_error_raised_in_a_callback_is_reported_and_changes_nothing()
  var engine = Start()
  var done = false
  trelvane.Request(engine, 'ping', {echo: 1}, (err, result) => {
    throw 'boom'
  })
  trelvane.Request(engine, 'ping', {echo: 2}, (err, result) => {
    done = true
  })
  assert_true(h.WaitFor(() => done))
  assert_match('a request callback failed: boom', trelvane.CallbackErrors()[-1])
  assert_equal([3, v:null], trelvane.Ping(engine, 3))
  trelvane.Close(engine)
enddef

def g:Test_close_answers_what_was_asked_then_refuses_with_closed()
  var engine = Start()
  var got: list<any> = []
  var exits: list<any> = []
  trelvane.Request(engine, 'ping', {echo: 'before'}, (err, result) => got->add([err, result]))
  trelvane.Close(engine, {callback: (_, exit) => exits->add(exit)})
  var [_, err] = trelvane.Ping(engine, 'after')
  assert_equal('closed', err.kind)
  assert_true(h.WaitFor(() => len(exits) == 1))
  assert_equal([[v:null, {echo: 'before'}]], got)
  assert_equal(0, exits[0].status)
  assert_equal('', exits[0].signal)
  assert_false(h.PidAlive(engine.pid))
  # A second close after the exit reports the same exit.
  trelvane.Close(engine, {callback: (_, exit) => exits->add(exit)})
  assert_true(h.WaitFor(() => len(exits) == 2))
  assert_equal(exits[0], exits[1])
enddef

def g:Test_start_errors_name_the_cause()
  for [path, reason] in [['no-such-trelvane-engine', 'not found on PATH'], ['/nonexistent/engine', 'no such file'],
      [h.ROOT, 'directory'], [h.ROOT .. '/tests/helpers.vim', 'not executable']]
    var [engine, err] = trelvane.Start({path: path})
    assert_equal({}, engine)
    assert_equal('start', err.kind, path)
    assert_match(reason, err.message)
  endfor
  # $TRELVANE_ENGINE is the default.
  var [engine, err] = trelvane.Start()
  assert_equal(v:null, err)
  assert_equal([1, v:null], trelvane.Ping(engine, 1))
  trelvane.Close(engine)
enddef

def g:Test_trace_sees_every_line_both_ways()
  var lines: list<string> = []
  var engine = Start({trace: (direction, line) => lines->add(direction .. ' ' .. line)})
  trelvane.Ping(engine, [1.5])
  trelvane.Close(engine)
  trelvane.WaitExit(engine)
  assert_equal([
    'send {"id":1,"cmd":"hello","args":{"protocol":1}}',
    'send {"id":2,"cmd":"ping","args":{"echo":[1.5]}}',
    'receive {"id":1,"ok":true,"result":{"commands":' .. json_encode(h.EngineCommands()) .. ',"engine":"' .. engine.info.engine .. '","protocol":1}}',
    'receive {"id":2,"ok":true,"result":{"echo":[1.5]}}',
    'send {"id":3,"cmd":"shutdown","args":null}',
    'receive {"id":3,"ok":true,"result":{}}'], lines)
enddef
