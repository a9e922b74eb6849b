vim9script
# The trelvane-engine client for Vim plug-ins: start the engine, send requests with callbacks or
# wait for them, get exact answers, and one error value for every way a request can fail.
#   import autoload 'trelvane.vim'            (Vim9 script: trelvane.Start(), trelvane.Ping(), ...)
#   call trelvane#Start(), trelvane#Ping(...)  (legacy script)
# See :help trelvane.
#
# The engine answers strictly in the order of the lines it reads, so the next answer always
# belongs to the oldest request still waiting. The one answer that cannot carry its id is
# "bad_request" with id null (the engine could not read the id back); it settles the oldest
# request. Anything else out of order means the two sides no longer agree on the stream: every
# waiting request fails with a `protocol` error and the engine is killed.
#
# Vim runs channel callbacks and timers only while it waits. A request that waits reads its
# engine's output itself with ch_readraw() (what it reads goes through the same handler as the
# callback's, in order), and sleeps a millisecond between reads that bring nothing, so that
# timers, other engines and exits are seen too. Output is taken as it comes and split into lines
# here (one call for many lines), and the results among them that come in a row are read with one
# json_decode(). The lines of requests with a callback are written together when Vim next waits
# or after FLUSH_EVERY of them (one write for many requests); a waiting request writes at once,
# after them.

import autoload 'trelvane/errors.vim'
import autoload 'trelvane/json.vim'
import autoload 'trelvane/process.vim'

# The protocol this client speaks, and the most arrays and objects args may nest (args itself
# counted): the client contract's values, which the tests hold these to.
export const PROTOCOL = 1
export const ARGS_NESTING = 126

const DEFAULT_START_TIMEOUT = 10000
const DEFAULT_CLOSE_TIMEOUT = 2000
# After standard output ends, how long the process may take to exit before it counts as an
# engine that closed its output and kept running; and how often a running engine is looked at.
const OUTPUT_CLOSED_GRACE_MS = 500
const WATCH_MS = 100
# Requests with a callback are written when Vim next waits, or after this many requests (so
# that the engine starts on a long run of them; writing more often costs more than it gains).
const FLUSH_EVERY = 4096
# A waiting request reads for at most this long before it lets timers run.
const WAIT_SLICE_MS = 20
# The most answer lines decoded together. Larger batches cost more per answer, not less: with
# 20,000 answers in flight, decoding them all at once took twice as long per answer as batches of
# 128, whose text and values stay in the processor's caches.
const MOST_LINES_DECODED_TOGETHER = 128

const RESULT_MARK = 'true,"result":'
const RESULT_HEAD = ',"ok":' .. RESULT_MARK
const ERROR_MARK = 'false,"error":'
const ERROR_HEAD = ',"ok":false'
const NULL_ID_BAD_REQUEST = '{"id":null,"ok":false,"error":{"code":"bad_request",'

# ---- State -------------------------------------------------------------------------------

# What the client keeps of each engine, by the engine's number (the `no` of the Dict the caller
# holds, which carries nothing else but the documented fields). Vim 9.0 works out the type of a
# Dict or List handed to a function by walking all of it, so the state that grows (the requests
# waiting, the lines read and to write, the process) stays here and functions are handed the
# number. Its fields: pub (the caller's Dict), proc, channel, default_timeout, close_timeout,
# strict_floats, Trace, next_id, head (the id of the oldest waiting request), partial (output
# after the last line end), flush_timer, end_error, broken, closing, watch_timer, close_timer,
# close_callbacks, output_closed_at, exit, queue (the waiting requests, oldest first: answers
# come in order, so only the first is ever looked up or removed, which a List does at once),
# inbox (lines read and not yet handled: a callback that waits lets later lines in, and they must
# wait behind these) and outbox (lines written on the next wait).
var states: list<any> = [{}]

# A request is a List (cheaper to make than a Dict), which is also the handle Request() gives:
const E_SETTLED = 0   # true once its outcome was handed over
const E_CALLBACK = 1  # the caller's Callback(err, result), or v:null
const E_CMD = 2
const E_TIMER = 3     # its timeout's timer, or 0
const E_ERR = 4       # the outcome a waiting call reads
const E_RESULT = 5
const E_INTERNAL = 6  # the client's own handler of the outcome, or v:null
const E_SYNC = 7      # true when a call waits for it
const E_ID = 8
const E_ENGINE = 9    # the engine's number

def NewEntry(n: number, cmd: string, Callback: any, sync: bool = false): list<any>
  return [false, Callback, cmd, 0, v:null, v:null, v:null, sync, 0, n]
enddef

# ---- Callbacks ---------------------------------------------------------------------------

# Requests settled whose callbacks are due, in the order they were settled, read from due_next
# on: each calls its E_CALLBACK(E_ERR, E_RESULT). (Other callbacks come as such Lists too.)
var due: list<any> = []
var due_next = 0
var callback_errors: list<string> = []

# Runs the callbacks due, oldest first. A callback that waits lets the next ones run during its
# wait (they start in order all the same); an error it raises is reported and goes no further.
def RunDue()
  while due_next < len(due)
    # One try for many callbacks: after an error, the loop goes on with the next.
    try
      var size = len(due)
      while due_next < size
        var entry = due[due_next]
        due_next += 1
        if due_next >= size
          # All taken: the List starts again (a callback that waits may add to it meanwhile).
          due = []
          due_next = 0
        endif
        var Callback: func = entry[E_CALLBACK]
        Callback(entry[E_ERR], entry[E_RESULT])
        # The callback may have waited, and so added to the List or run it to its end.
        size = len(due)
      endwhile
    catch /^Vim:Interrupt$/
      ReportCallbackError('interrupted')
    catch
      ReportCallbackError(v:exception .. ' (' .. v:throwpoint .. ')')
    endtry
  endwhile
enddef

# Makes Callback(err, result) due, for what is not a request.
def AddDue(Callback: func, err: any, result: any)
  due->add([true, Callback, '', 0, err, result])
enddef

def ReportCallbackError(message: string)
  var text = 'trelvane: a request callback failed: ' .. message
  callback_errors = add(callback_errors[-19 :], text)
  echohl ErrorMsg
  echomsg text
  echohl None
enddef

# The last errors raised inside callbacks (at most 20), oldest first.
export def CallbackErrors(): list<string>
  return copy(callback_errors)
enddef

def RunDueLater()
  timer_start(0, (_) => RunDue())
enddef

# Hands the outcome to the request's owner exactly once: a waiting call or the client itself
# directly, a callback through the callbacks due. (The answers that come in order settle their
# requests the same way without this call, which is handed the request.)
def Settle(entry: list<any>, err: any, result: any = v:null)
  if entry[E_SETTLED]
    return
  endif
  entry[E_SETTLED] = true
  if entry[E_TIMER] != 0
    timer_stop(entry[E_TIMER])
    entry[E_TIMER] = 0
  endif
  entry[E_ERR] = err
  entry[E_RESULT] = result
  if entry[E_INTERNAL] != v:null
    call(entry[E_INTERNAL], [err, result])
  elseif type(entry[E_CALLBACK]) == v:t_func
    due->add(entry)
  endif
enddef

# ---- Starting ----------------------------------------------------------------------------

# Starts the engine and sends "hello". Gives [engine, v:null], or [{}, error] (kind `start`)
# when the binary cannot be started. opts: path, timeout (default per request, ms),
# start_timeout (of "hello", ms), close_timeout (ms), strict_floats, on_ready(err, info),
# trace(direction, line).
export def Start(opts: dict<any> = {}): list<any>
  var n = len(states)
  var pub: dict<any> = {no: n, pid: 0, info: {}, exit: {}}
  var [proc, path, reason] = process.Spawn({
    path: get(opts, 'path', ''),
    mode: 'raw',
    OnOutput: (text) => OnOutput(n, text),
    OnExit: (exit) => OnExit(n, exit),
  })
  if reason != ''
    return [{}, errors.Start(path, reason)]
  endif
  pub.pid = proc.pid
  var engine: dict<any> = {
    pub: pub, proc: proc, channel: proc.channel,
    default_timeout: get(opts, 'timeout', 0),
    close_timeout: get(opts, 'close_timeout', DEFAULT_CLOSE_TIMEOUT),
    strict_floats: get(opts, 'strict_floats', false),
    Trace: get(opts, 'trace', v:null),
    next_id: 1, head: 1, partial: '', flush_timer: 0,
    end_error: v:null, broken: false, closing: false,
    watch_timer: 0, close_timer: 0, close_callbacks: [], output_closed_at: v:null, exit: {},
    queue: [], inbox: [], outbox: [],
  }
  states->add(engine)
  engine.watch_timer = timer_start(WATCH_MS, (_) => Watch(n), {repeat: -1})
  SendHello(n, get(opts, 'on_ready', v:null), get(opts, 'start_timeout', DEFAULT_START_TIMEOUT))
  return [pub, v:null]
enddef

# The handshake that starts every engine. If it fails (a refused protocol, an engine error, a
# timeout), this and every later request fail with its error and the engine is killed.
def SendHello(n: number, OnReady: any, timeout: number)
  var entry = NewEntry(n, 'hello', v:null)
  entry[E_INTERNAL] = (err, result) => HelloDone(n, OnReady, err, result)
  Submit(n, 'hello', {protocol: PROTOCOL}, entry, timeout)
enddef

def HelloDone(n: number, OnReady: any, err_in: any, result: any)
  var err = err_in
  if type(err) == v:t_dict
    if err.kind == 'engine' && err.code == 'protocol_mismatch'
      err = errors.Mismatch(PROTOCOL, err.engine_message)
    endif
  elseif type(result) != v:t_dict || type(get(result, 'protocol')) != v:t_number || result.protocol != PROTOCOL
    var said = type(result) == v:t_dict ? get(result, 'protocol', v:null) : result
    err = errors.Mismatch(PROTOCOL, 'it answered "hello" with protocol ' .. string(said))
  else
    states[n].pub.info = result
  endif
  if type(err) == v:t_dict
    Fail(n, err)
  endif
  if type(OnReady) == v:t_func
    AddDue(OnReady, err, result)
  endif
enddef

# ---- Requests ----------------------------------------------------------------------------

# The text of a request line after its id, for each command sent so far: checked and written
# once, as each request costs its share here.
var cmd_texts: dict<string> = {}
const MOST_CMD_TEXTS = 256
# The most members of args that Request() writes with json_encode() itself.
const QUICK_MEMBERS = json.QUICK_MEMBERS

# The request line of cmd with args after its id, or '' when it cannot be sent, the reason then
# being in line_error. args is handed over in line_args, not as an argument (see states).
var line_args: any = v:null
var line_error: string = ''

def LineTail(cmd: string, strict_floats: bool): string
  var cmd_text = get(cmd_texts, cmd, '')
  if cmd_text == ''
    if !json.IsUtf8(cmd)
      line_error = 'cmd: a String that is not valid UTF-8 cannot be sent'
      return ''
    endif
    cmd_text = ',"cmd":' .. json_encode(cmd) .. ',"args":'
    if len(cmd_texts) >= MOST_CMD_TEXTS
      cmd_texts = {}
    endif
    cmd_texts[cmd] = cmd_text
  endif
  var text = json.QuickText(line_args)
  if text == ''
    var err: string
    [text, err] = json.Encode(line_args, ARGS_NESTING, 'args', strict_floats)
    if err != ''
      line_error = err
      return ''
    endif
  endif
  return cmd_text .. text .. '}'
enddef

# The usual request (a command sent before, args that json_encode() writes exactly, an engine
# still open) quickly: gives its line, the request being queued, or '' (nothing done) when it
# is to go through Submit(). The calls Submit() makes cost more than this work in Vim 9.0.
def QuickLine(n: number, entry: list<any>, cmd: string, args: any): string
  var engine = states[n]
  var cmd_text = get(cmd_texts, cmd, '')
  if cmd_text == '' || type(engine.end_error) == v:t_dict
    return ''
  endif
  # What json.QuickText() takes, written out (a test holds the two to the same texts).
  var text = ''
  var t = type(args)
  if t == v:t_dict && len(args) <= QUICK_MEMBERS
    for member in values(args)
      var mt = type(member)
      if !(mt == v:t_number || mt == v:t_string || mt == v:t_bool || (mt == v:t_none && member == null))
        return ''
      endif
    endfor
    text = json_encode(args)
    if strchars(text) != strlen(text)
      return ''
    endif
  elseif t == v:t_none && args == null
    text = 'null'
  else
    return ''
  endif
  var id = engine.next_id
  engine.next_id = id + 1
  engine.queue->add(entry)
  var line = '{"id":' .. id .. cmd_text .. text .. '}'
  if engine.Trace != v:null
    Trace(n, 'send', line)
  endif
  return line
enddef

# Encodes and writes one request, or settles it at once with the reason it cannot be sent. A
# request with a Callback waits in the outbox for the next wait; the others go out at once.
def Submit(n: number, cmd: string, args: any, entry: list<any>, timeout: number)
  var engine = states[n]
  if type(engine.end_error) == v:t_dict
    Settle(entry, copy(engine.end_error))
    return
  endif
  line_args = args
  var tail = LineTail(cmd, engine.strict_floats)
  line_args = v:null
  if tail == ''
    Settle(entry, errors.Encode(line_error))
    return
  endif
  var id = engine.next_id
  engine.next_id = id + 1
  entry[E_ID] = id
  var line = '{"id":' .. id .. tail
  engine.queue->add(entry)
  if timeout > 0 && !entry[E_SYNC]
    entry[E_TIMER] = timer_start(timeout, (_) => TimedOut(entry, timeout))
  endif
  if engine.Trace != v:null
    Trace(n, 'send', line)
  endif
  var outbox = engine.outbox
  if !entry[E_SYNC] && entry[E_INTERNAL] == v:null
    outbox->add(line)
    if engine.flush_timer == 0
      engine.flush_timer = timer_start(0, (_) => Flush(n))
    endif
    return
  endif
  if empty(outbox)
    # Nothing waits to go before it: written at once, without the outbox.
    try
      ch_sendraw(engine.channel, line .. "\n")
    catch
      # The engine's input is closed: its exit settles the requests.
    endtry
    return
  endif
  outbox->add(line)
  Flush(n)
enddef

# Writes the lines waiting in the outbox, in one piece.
def Flush(n: number)
  var engine = states[n]
  if engine.flush_timer != 0
    timer_stop(engine.flush_timer)
    engine.flush_timer = 0
  endif
  if empty(engine.outbox)
    return
  endif
  var text = join(engine.outbox, "\n") .. "\n"
  engine.outbox = []
  try
    ch_sendraw(engine.channel, text)
  catch
    # The engine's input is closed: its exit settles the requests.
  endtry
enddef

def TimedOut(entry: list<any>, timeout: number)
  entry[E_TIMER] = 0
  Settle(entry, errors.Timeout(entry[E_CMD], timeout))
  RunDue()
enddef

# Sends cmd with args (any value; v:null for none) and calls Callback(err, result) once, err
# being v:null on success. opts.timeout (ms) overrides the engine's default. Gives a handle for
# Cancel().
export def Request(pub: any, cmd: string, args: any, Callback: func, opts: dict<any> = null_dict): any
  var n: number = pub.no
  var engine = states[n]
  var entry = [false, Callback, cmd, 0, v:null, v:null, v:null, false, 0, n]
  var timeout: number = opts == null ? engine.default_timeout : get(opts, 'timeout', engine.default_timeout)
  var line = QuickLine(n, entry, cmd, args)
  if line != ''
    if timeout > 0
      entry[E_TIMER] = timer_start(timeout, (_) => TimedOut(entry, timeout))
    endif
    engine.outbox->add(line)
    if engine.next_id % FLUSH_EVERY == 0
      # Many requests in a row: the engine starts on them while more are made.
      Flush(n)
    elseif engine.flush_timer == 0
      engine.flush_timer = timer_start(0, (_) => Flush(n))
    endif
    return entry
  endif
  Submit(n, cmd, args, entry, timeout)
  if entry[E_SETTLED]
    RunDueLater()
  endif
  # The request itself is the handle.
  return entry
enddef

# The callback gets a `cancelled` error at once; the answer is dropped when it comes.
export def Cancel(handle: list<any>)
  Settle(handle, errors.Cancelled(handle[E_CMD]))
  RunDue()
enddef

# Sends a request and waits for its answer: gives [result, v:null] or [v:null, error]. An
# interrupt (CTRL-C) gives `cancelled`; the answer of a request that gave up is dropped.
export def RequestSync(pub: any, cmd: string, args: any, opts: dict<any> = null_dict): list<any>
  var n: number = pub.no
  var engine = states[n]
  var entry = [false, v:null, cmd, 0, v:null, v:null, v:null, true, 0, n]
  var timeout = opts == null ? engine.default_timeout : get(opts, 'timeout', engine.default_timeout)
  var quick = QuickLine(n, entry, cmd, args)
  if quick == ''
    Submit(n, cmd, args, entry, timeout)
  elseif empty(engine.outbox)
    # Nothing waits to go before it: written at once, without the outbox.
    try
      ch_sendraw(engine.channel, quick .. "\n")
    catch
      # The engine's input is closed: its exit settles the requests.
    endtry
  else
    engine.outbox->add(quick)
    Flush(n)
  endif
  var started = timeout > 0 ? reltime() : []
  try
    while !entry[E_SETTLED]
      var left = WAIT_SLICE_MS
      if timeout > 0
        left = timeout - float2nr(reltimefloat(reltime(started)) * 1000.0)
        if left <= 0
          Settle(entry, errors.Timeout(cmd, timeout))
          break
        endif
        left = left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS
      endif
      var line = ''
      if !engine.broken && empty(engine.exit)
        try
          line = ch_readraw(engine.channel, {timeout: left})
        catch /^Vim\%((\a\+)\)\=:E/
          # The output is closed: its end is reported by the exit, or by Watch().
          line = ''
        endtry
      endif
      if line != ''
        OnOutput(n, line)
      else
        sleep 1m
      endif
    endwhile
  catch /^Vim:Interrupt$/
    Settle(entry, errors.Cancelled(cmd))
  endtry
  if type(entry[E_ERR]) == v:t_dict
    return [v:null, entry[E_ERR]]
  endif
  return [entry[E_RESULT], v:null]
enddef

# The handshake: [info, err], info holding the engine's commands, version and protocol.
export def Hello(engine: any, opts: dict<any> = {}): list<any>
  return RequestSync(engine, 'hello', {protocol: PROTOCOL}, opts)
enddef

# The value echoed back: [echo, err].
export def Ping(engine: any, value: any, opts: dict<any> = null_dict): list<any>
  var [result, err] = RequestSync(engine, 'ping', {echo: value}, opts)
  if type(err) == v:t_dict
    return [v:null, err]
  endif
  return [type(result) == v:t_dict ? get(result, 'echo', v:null) : result, v:null]
enddef

# Asks the engine to exit after answering: [result, err].
export def Shutdown(engine: any, opts: dict<any> = {}): list<any>
  return RequestSync(engine, 'shutdown', v:null, opts)
enddef

# ---- Answers -----------------------------------------------------------------------------

def Trace(n: number, direction: string, line: string)
  var engine = states[n]
  try
    call(engine.Trace, [direction, line])
  catch
    engine.Trace = v:null
    ReportCallbackError('the trace function failed and was removed: ' .. v:exception)
  endtry
enddef

# The error of an answer's error body, code and message exactly as sent, or v:null when the
# body is malformed.
def ErrorOf(text: string, id: any): any
  var [body, err] = json.Decode(text)
  if err == '' && type(body) == v:t_dict && type(get(body, 'code')) == v:t_string
      && type(get(body, 'message')) == v:t_string
    return errors.Engine(body.code, body.message, id)
  endif
  return v:null
enddef

# A piece of standard output: its complete lines are answers, the rest waits for its end.
def OnOutput(n: number, text: string)
  var engine = states[n]
  var size = strlen(text)
  if size > 0 && engine.partial == '' && empty(engine.inbox) && stridx(text, "\n") == size - 1
    # One whole line, the usual piece: no splitting.
    OnLine(n, strpart(text, 0, size - 1))
    return
  endif
  var lines = split(engine.partial .. text, "\n", true)
  engine.partial = remove(lines, -1)
  if empty(engine.inbox)
    engine.inbox = lines
  else
    engine.inbox->extend(lines)
  endif
  # The inbox is looked up each time: a callback that waits may have handled lines meanwhile.
  var singles = 0
  # The most lines looked at together next: after results cut short by another answer, twice as
  # many as were taken, doubling while results come in a row up to the most decoded together, so
  # that the lines looked at more than once stay few however answers and errors mix.
  var batch = MOST_LINES_DECODED_TOGETHER
  while !empty(engine.inbox)
    if singles == 0 && len(engine.inbox) > 1 && engine.Trace == v:null && !engine.broken && empty(engine.exit)
      var tried = min([len(engine.inbox), len(engine.queue), batch])
      var taken = OnResults(n, tried)
      batch = taken >= tried ? min([MOST_LINES_DECODED_TOGETHER, batch * 2]) : max([2, 2 * taken])
      if taken > 0
        continue
      endif
      singles = max([1, -taken])
    endif
    OnLine(n, remove(engine.inbox, 0))
    singles = max([0, singles - 1])
  endwhile
enddef

# Answers in a row among the first limit lines of the inbox (no more than it and the requests
# waiting hold) that are results for the oldest requests (the usual traffic when many requests
# are in flight) are read together, which costs less than one by one: in one json_decode(), what
# it might have read wrongly looked for once for all of them. Settles them and gives how many
# lines it took; or -k (0 or less) when the next k lines (at least one) are to be read one by
# one: a line that is no such result, or results one of which json_decode() cannot read exactly.
def OnResults(n: number, limit: number): number
  var engine = states[n]
  var inbox = engine.inbox
  var queue = engine.queue
  var most = limit
  var lines = most < len(inbox) ? inbox[: most - 1] : inbox
  # An error answer ends the results in a row. It is found in the text (a string that holds the
  # same is a false alarm), so that the lines after it are not decoded for nothing.
  var joined = join(lines, "\n")
  var cut = stridx(joined, ERROR_HEAD)
  if cut >= 0
    most = count(strpart(joined, 0, cut), "\n")
    if most < 2
      return 0
    endif
    lines = inbox[: most - 1]
  endif
  var text = '[' .. join(lines, ',') .. ']'
  var answers: any
  try
    answers = json_decode(text)
  catch
    # Not JSON: read one by one, the first line that is not is refused there.
    return -most
  endtry
  if type(answers) != v:t_list || len(answers) != most || !json.ReadAlike(text, answers)
    return -most
  endif
  var id = engine.head
  var taken = 0
  try
    while taken < most
      # Each line must be one answer of its own (lines that are not could still read as JSON
      # together), and requests the client answers itself ("hello", "shutdown") are settled one
      # by one. An answer of another form ends the batch there (one that is no Dict, or lacks
      # id, ok or result, raises an error, which does the same); that line is then read alone.
      var answer = answers[taken]
      var entry = queue[taken]
      if len(answer) != 3 || answer.id isnot id || type(answer.ok) != v:t_bool || !answer.ok
          || entry[E_INTERNAL] != v:null
        break
      endif
      var result = answer.result
      taken += 1
      id += 1
      # One timed out or cancelled is settled already: its late answer is dropped.
      if !entry[E_SETTLED]
        # Settle(entry, v:null, result), without the call.
        entry[E_SETTLED] = true
        if entry[E_TIMER] != 0
          timer_stop(entry[E_TIMER])
          entry[E_TIMER] = 0
        endif
        entry[E_RESULT] = result
        # A request with a Callback; one that a call waits for reads its outcome itself.
        if !entry[E_SYNC]
          due->add(entry)
        endif
      endif
    endwhile
  catch
  endtry
  if taken == 0
    return 0
  endif
  engine.head = id
  remove(inbox, 0, taken - 1)
  remove(queue, 0, taken - 1)
  if due_next < len(due)
    RunDue()
  endif
  return taken
enddef

def OnLine(n: number, line: string)
  var engine = states[n]
  if engine.Trace != v:null
    Trace(n, 'receive', line)
  endif
  if engine.broken || !empty(engine.exit)
    return
  endif
  if engine.head >= engine.next_id
    Fail(n, errors.Protocol('the engine wrote a line when no request was waiting', line))
    return
  endif
  var id = engine.head
  var size = strlen(line)
  # The usual answer first: a result for the oldest request.
  var result_head = '{"id":' .. id .. ',"ok":' .. RESULT_MARK
  if stridx(line, result_head) == 0 && strpart(line, size - 1) == '}'
    var entry = remove(engine.queue, 0)
    engine.head = id + 1
    if entry[E_SETTLED]
      return # timed out or cancelled: its late answer is dropped unread
    endif
    var at = strlen(result_head)
    var [result, err] = json.Decode(strpart(line, at, size - at - 1))
    if err == ''
      if entry[E_INTERNAL] != v:null
        Settle(entry, v:null, result)
      else
        # Settle(entry, v:null, result), without the call.
        entry[E_SETTLED] = true
        if entry[E_TIMER] != 0
          timer_stop(entry[E_TIMER])
          entry[E_TIMER] = 0
        endif
        entry[E_RESULT] = result
        # A request with a Callback; one that a call waits for reads its outcome itself.
        if !entry[E_SYNC]
          due->add(entry)
        endif
      endif
      if !empty(due)
        RunDue()
      endif
      return
    endif
    var fault = errors.Protocol(printf('the answer to request %d is not a valid response', id), line)
    Settle(entry, fault)
    Fail(n, fault)
    return
  endif
  var prefix = '{"id":' .. id .. ',"ok":'
  if strpart(line, 0, strlen(prefix)) != prefix || strpart(line, size - 1) != '}'
    if strpart(line, 0, strlen(NULL_ID_BAD_REQUEST)) == NULL_ID_BAD_REQUEST
      # The engine could not read the id of the oldest request back.
      var oldest = remove(engine.queue, 0)
      engine.head = id + 1
      var bad = ErrorOf(strpart(line, 30, size - 31), v:null)
      if type(bad) != v:t_dict
        Fail(n, errors.Protocol('the engine wrote a malformed error answer', line))
        return
      endif
      Settle(oldest, bad)
      RunDue()
      return
    endif
    Fail(n, errors.Protocol(printf('expected the answer to request %d', id), line))
    return
  endif
  var entry = remove(engine.queue, 0)
  engine.head = id + 1
  if entry[E_SETTLED]
    return # timed out or cancelled: its late answer is dropped unread
  endif
  var start = strlen(prefix)
  if strpart(line, start, strlen(ERROR_MARK)) == ERROR_MARK
    var at = start + strlen(ERROR_MARK)
    var failure = ErrorOf(strpart(line, at, size - at - 1), id)
    if type(failure) == v:t_dict
      Settle(entry, failure)
      RunDue()
      return
    endif
  endif
  var err = errors.Protocol(printf('the answer to request %d is not a valid response', id), line)
  Settle(entry, err)
  Fail(n, err)
enddef

# ---- Ending ------------------------------------------------------------------------------

def FailPending(n: number, err: dict<any>)
  var engine = states[n]
  engine.outbox = []
  var waiting = engine.queue
  engine.queue = []
  engine.head = engine.next_id
  for entry in waiting
    Settle(entry, copy(err))
  endfor
enddef

# A protocol fault or a failed "hello": every request fails with it; the engine is killed.
def Fail(n: number, err: dict<any>)
  var engine = states[n]
  engine.broken = true
  if type(engine.end_error) != v:t_dict
    engine.end_error = err
  endif
  FailPending(n, err)
  process.EndInput(engine.proc)
  process.Kill(engine.proc)
  RunDue()
enddef

# Looks for an engine that closed its standard output and keeps running.
def Watch(n: number)
  var engine = states[n]
  if !empty(engine.exit) || engine.closing || !process.OutputClosed(engine.proc) || process.HasExited(engine.proc)
    engine.output_closed_at = v:null
    return
  endif
  if engine.output_closed_at == v:null
    engine.output_closed_at = reltime()
    return
  endif
  if reltimefloat(reltime(engine.output_closed_at)) * 1000.0 < OUTPUT_CLOSED_GRACE_MS
    return
  endif
  var exit = {pid: engine.pub.pid, status: -1, signal: '', diagnostic: '',
    stderr: process.StderrLines(engine.proc)[-100 :], output_closed: true}
  timer_stop(engine.watch_timer)
  engine.watch_timer = 0
  Fail(n, errors.Exited(exit))
enddef

def OnExit(n: number, exit: dict<any>)
  var engine = states[n]
  engine.exit = exit
  engine.pub.exit = exit
  var err: dict<any>
  if exit.status == 122 && get(exit.stderr, 0, '') =~ '^executing job failed'
    err = errors.Start(engine.proc.path, substitute(exit.stderr[0], '^executing job failed: \|\s*$', '', 'g'))
  else
    err = errors.Exited(exit)
  endif
  if type(engine.end_error) != v:t_dict
    engine.end_error = err
  endif
  FailPending(n, err)
  engine.inbox = []
  if engine.watch_timer != 0
    timer_stop(engine.watch_timer)
    engine.watch_timer = 0
  endif
  if engine.close_timer != 0
    timer_stop(engine.close_timer)
    engine.close_timer = 0
  endif
  for Callback in engine.close_callbacks
    AddDue(Callback, v:null, exit)
  endfor
  engine.close_callbacks = []
  RunDue()
enddef

# Ends the engine: the requests already made are still answered, then "shutdown" goes out and
# the input ends; an engine still running after close_timeout ms is killed. Later requests get
# `closed`. opts.callback(v:null, exit), if given, runs once the engine has exited, with its
# status, signal, diagnostic and standard error tail.
export def Close(pub: any, opts: dict<any> = {})
  var n: number = pub.no
  var engine = states[n]
  var Callback = get(opts, 'callback', v:null)
  if !empty(engine.exit)
    if type(Callback) == v:t_func
      AddDue(Callback, v:null, engine.exit)
      RunDueLater()
    endif
    return
  endif
  if type(Callback) == v:t_func
    engine.close_callbacks->add(Callback)
  endif
  if engine.closing
    return
  endif
  engine.closing = true
  if type(engine.end_error) != v:t_dict
    var entry = NewEntry(n, 'shutdown', v:null)
    entry[E_INTERNAL] = (err, result) => 0
    Submit(n, 'shutdown', v:null, entry, 0)
    engine.end_error = errors.Closed()
  endif
  Flush(n)
  process.EndInput(engine.proc)
  engine.close_timer = timer_start(engine.close_timeout, (_) => process.Kill(engine.proc))
enddef

# Waits (at most timeout ms; close_timeout + 1000 by default) until the engine has exited;
# gives its exit, or {} if it is still running.
export def WaitExit(pub: any, timeout: number = -1): dict<any>
  var engine = states[pub.no]
  var limit = timeout >= 0 ? timeout : engine.close_timeout + 1000
  var started = reltime()
  while empty(engine.exit) && reltimefloat(reltime(started)) * 1000.0 < limit
    sleep 2m
  endwhile
  return engine.exit
enddef

# Requests sent and not yet answered (timed out and cancelled ones included).
export def PendingCount(pub: any): number
  var engine = states[pub.no]
  return engine.next_id - engine.head
enddef

# The last lines of the engine's standard error, oldest first.
export def Stderr(pub: any): list<string>
  return process.StderrLines(states[pub.no].proc)[-100 :]
enddef

# ---- Values ------------------------------------------------------------------------------

# An integer beyond Vim's Numbers (up to 2^64 - 1), from its decimal text.
export def Int(digits: string): dict<any>
  return json.Int(digits)
enddef

export def IsInt(value: any): bool
  return json.IsInt(value)
enddef

export def IsError(value: any): bool
  return errors.IsError(value)
enddef

# The JSON text of a value as the client sends it: [text, ''] or ['', reason].
export def Encode(value: any, strict_floats: bool = false): list<string>
  return json.Encode(value, ARGS_NESTING, 'value', strict_floats)
enddef

# The value of a JSON text, read exactly: [value, ''] or [v:null, reason].
export def Decode(text: string): list<any>
  return json.Decode(text)
enddef
