vim9script
# Pings per second through the client against a bare channel loop in the same Vim, which writes
# ready-made request lines to the engine and reads the answer lines without parsing them:
#   TRELVANE_ENGINE=build/release/engine/trelvane-engine \
#     vim -Nu NONE -i NONE -Es -S clients/vim/bench/pings.vim
# One at a time (the bare loop waits with ch_read(), the client with RequestSync()) and
# pipelined (all sent, then the answers counted in callbacks while Vim sleeps; a lambda made for
# each request, and one Function for all). Median of $BENCH_RUNS runs (5) of $BENCH_COUNT pings
# (20000), a fresh engine for each, the bare loop and the client timed in turn. Also the cost of
# encoding 10,000 uniform doubles. Results go to standard output.

execute 'set runtimepath^=' .. fnameescape(expand('<sfile>:p:h:h'))
import autoload 'trelvane.vim'
import autoload 'trelvane/floats.vim'

const ENGINE: string = getenv('TRELVANE_ENGINE') ?? 'trelvane-engine'
const COUNT = str2nr(getenv('BENCH_COUNT') ?? '20000')
const RUNS = str2nr(getenv('BENCH_RUNS') ?? '5')
const LINE = '{"id":1,"cmd":"ping","args":{"echo":1}}' .. "\n"

def Say(text: string)
  writefile([text], '/dev/stdout', 'a')
enddef

def Median(values: list<float>): float
  var sorted = sort(copy(values), 'f')
  return sorted[len(sorted) / 2]
enddef

var counted = 0

def BareJob(): job
  counted = 0
  return job_start([ENGINE], {in_io: 'pipe', out_mode: 'nl', err_mode: 'raw', noblock: true,
    out_cb: (_, line) => {
      counted += 1
    }})
enddef

def BareOneAtATime(): float
  var job = BareJob()
  var channel = job_getchannel(job)
  var started = reltime()
  for i in range(COUNT)
    ch_sendraw(channel, LINE)
    ch_read(channel, {timeout: 5000})
  endfor
  var seconds = reltimefloat(reltime(started))
  job_stop(job, 'kill')
  return COUNT / seconds
enddef

def BarePipelined(): float
  var job = BareJob()
  var channel = job_getchannel(job)
  var started = reltime()
  for i in range(COUNT)
    ch_sendraw(channel, LINE)
  endfor
  while counted < COUNT
    sleep 1m
  endwhile
  var seconds = reltimefloat(reltime(started))
  job_stop(job, 'kill')
  return COUNT / seconds
enddef

def ClientOneAtATime(): float
  var [engine, _] = trelvane.Start({path: ENGINE})
  trelvane.Hello(engine)
  var started = reltime()
  for i in range(COUNT)
    trelvane.Ping(engine, 1)
  endfor
  var seconds = reltimefloat(reltime(started))
  trelvane.Close(engine)
  trelvane.WaitExit(engine)
  return COUNT / seconds
enddef

def ClientPipelined(): float
  var [engine, _] = trelvane.Start({path: ENGINE})
  trelvane.Hello(engine)
  var done = 0
  var started = reltime()
  for i in range(COUNT)
    trelvane.Request(engine, 'ping', {echo: 1}, (err, result) => {
      done += 1
    })
  endfor
  while done < COUNT
    sleep 1m
  endwhile
  var seconds = reltimefloat(reltime(started))
  trelvane.Close(engine)
  trelvane.WaitExit(engine)
  return COUNT / seconds
enddef

# The same with one callback Function for every request, as a plug-in that keeps its state
# elsewhere would pass: what is left is the client's own work (a lambda made for each request
# costs the caller a few microseconds more in Vim 9.0).
var shared_done = 0

def CountAnswer(err: any, result: any)
  shared_done += 1
enddef

def ClientPipelinedShared(): float
  var [engine, _] = trelvane.Start({path: ENGINE})
  trelvane.Hello(engine)
  shared_done = 0
  var started = reltime()
  for i in range(COUNT)
    trelvane.Request(engine, 'ping', {echo: 1}, CountAnswer)
  endfor
  while shared_done < COUNT
    sleep 1m
  endwhile
  var seconds = reltimefloat(reltime(started))
  trelvane.Close(engine)
  trelvane.WaitExit(engine)
  return COUNT / seconds
enddef

def EncodeDoubles(): float
  var seed = srand(7)
  var values: list<float> = []
  for i in range(10000)
    values->add(((rand(seed) / 32) * 67108864.0 + (rand(seed) / 64)) / 9007199254740992.0)
  endfor
  var started = reltime()
  trelvane.Encode(values)
  return reltimefloat(reltime(started)) * 1000.0
enddef

def Main()
  var rows = [['one at a time', BareOneAtATime, ClientOneAtATime], ['pipelined', BarePipelined, ClientPipelined],
    ['pipelined, one callback Function', BarePipelined, ClientPipelinedShared]]
  Say(printf('%d pings per run, median of %d runs, engine %s', COUNT, RUNS, ENGINE))
  Say('| traffic | bare loop pings/s | client pings/s | client / bare (time) |')
  Say('|---|---|---|---|')
  for [name, Bare, Client] in rows
    var bare: list<float> = []
    var client: list<float> = []
    for run in range(RUNS)
      bare->add(call(Bare, []))
      client->add(call(Client, []))
    endfor
    Say(printf('| %s | %.0f | %.0f | %.2f |', name, Median(bare), Median(client), Median(bare) / Median(client)))
  endfor
  var encode: list<float> = []
  for run in range(RUNS)
    encode->add(EncodeDoubles())
  endfor
  Say(printf('encoding 10,000 uniform doubles: %.0f ms', Median(encode)))
enddef

try
  Main()
catch
  Say('the benchmark failed: ' .. v:exception .. ' at ' .. v:throwpoint)
endtry
qall!
