vim9script
# The engine as a child process, at the level of bytes: started through job_start() without a
# shell with three pipes, standard output handed on as lines ('nl') or as it comes ('raw'),
# standard error kept from the start in a bounded tail, and how it ended, reported once its
# output has been read to the end. Engines still running when Vim quits are ended on
# VimLeavePre: their input is closed, and after a short wait they are killed. The request
# client is built on this; the conformance replay uses it directly for exact bytes.
#
# Two things of Vim 9.0 shape this file. Ending a job's input does not always reach the engine
# (a job started later inherits the pipe), so ending an engine never relies on it alone: a kill
# after a bounded wait is the guarantee. And an engine that closes its standard output while it
# keeps running gives no callback, so a running engine is watched with ch_status().

export const ENGINE_NAME = 'trelvane-engine'
export const ENGINE_ENV = 'TRELVANE_ENGINE'
export const DIAGNOSTIC_PREFIX = 'trelvane-engine: '
# How long quitting Vim waits for engines to exit after their input ends, before killing.
export const LEAVE_WAIT_MS = 200
const STDERR_LIMIT = 65536
# After the process has exited, how long its output may stay open (a grandchild holding it).
const PIPE_LINGER_MS = 500
const POLL_MS = 5

# The running processes, by job id.
var live: dict<dict<any>> = {}
var leave_hook_set = false

# The binary to start: the path given, else $TRELVANE_ENGINE, else trelvane-engine looked up on
# PATH. A name with a slash is a path; one without is looked up on PATH.
export def ResolvePath(path: string): string
  if path != ''
    return path
  endif
  return getenv(ENGINE_ENV) != v:null && $TRELVANE_ENGINE != '' ? $TRELVANE_ENGINE : ENGINE_NAME
enddef

# The program to run for a path, or ['', reason] when it cannot be run.
def Program(path: string): list<string>
  if stridx(path, '/') < 0
    var found = exepath(path)
    if found == ''
      return ['', 'not found on PATH (give a path, or set ' .. ENGINE_ENV .. ')']
    endif
    return [found, '']
  elseif isdirectory(path)
    return ['', 'it is a directory']
  elseif !filereadable(path) && getftype(path) == ''
    return ['', 'no such file']
  elseif !executable(path)
    return ['', 'not executable']
  endif
  return [path, '']
enddef

def SetLeaveHook()
  if leave_hook_set
    return
  endif
  leave_hook_set = true
  augroup trelvane_engines
    autocmd!
    autocmd VimLeavePre * StopAll()
  augroup END
enddef

# Ends every engine still running: their input is closed, and those still running after
# LEAVE_WAIT_MS are killed. Runs on VimLeavePre.
export def StopAll()
  var running = values(live)
  if empty(running)
    return
  endif
  for proc in running
    EndInput(proc)
  endfor
  var waited = 0
  while waited < LEAVE_WAIT_MS && !empty(filter(copy(running), (_, p) => job_status(p.job) == 'run'))
    sleep 5m
    waited += 5
  endwhile
  for proc in running
    Kill(proc)
  endfor
enddef

# The number of processes started here that have not been seen to exit.
export def LiveCount(): number
  return len(live)
enddef

# Starts the engine. opts: path; mode 'nl' (OnLine(line) for each line of standard output,
# without its "\n") or 'raw' (OnOutput(text) for each piece); OnExit(exit) once it has exited
# and its output has been read to the end. Gives [process, path, ''] or [{}, path, reason], path
# being the binary as resolved.
export def Spawn(opts: dict<any>): list<any>
  var path = ResolvePath(get(opts, 'path', ''))
  var [program, reason] = Program(path)
  if program == ''
    return [{}, path, reason]
  endif
  var proc: dict<any> = {path: path, stderr: '', exit: {}, exit_status: v:null, ended: false, input_ended: false,
    OnExit: get(opts, 'OnExit', v:null)}
  var mode = get(opts, 'mode', 'nl')
  var OnOut = mode == 'nl' ? get(opts, 'OnLine') : get(opts, 'OnOutput')
  var job = job_start([program], {
    in_io: 'pipe', out_io: 'pipe', err_io: 'pipe',
    out_mode: mode, err_mode: 'raw',
    out_cb: (_, text) => OnOut(text),
    err_cb: (_, text) => AddStderr(proc, text),
    exit_cb: (_, status) => Exited(proc, status),
    noblock: true,
    stoponexit: 'kill',
  })
  if job_status(job) == 'fail'
    return [{}, path, 'the job could not be started']
  endif
  proc.job = job
  proc.channel = job_getchannel(job)
  proc.pid = job_info(job).process
  live[string(proc.pid)] = proc
  SetLeaveHook()
  return [proc, path, '']
enddef

def AddStderr(proc: dict<any>, text: string)
  proc.stderr ..= text
  if strlen(proc.stderr) > STDERR_LIMIT
    proc.stderr = strpart(proc.stderr, strlen(proc.stderr) - STDERR_LIMIT)
  endif
enddef

# The last lines of standard error, oldest first.
export def StderrLines(proc: dict<any>): list<string>
  return split(proc.stderr, "\n")
enddef

# Writes text (a String, or a Blob for any bytes); false when the engine's input is closed.
export def Write(proc: dict<any>, text: any): bool
  try
    ch_sendraw(proc.channel, text)
    return true
  catch
    return false
  endtry
enddef

export def EndInput(proc: dict<any>)
  if !proc.input_ended
    proc.input_ended = true
    try
      ch_close_in(proc.channel)
    catch
    endtry
  endif
enddef

export def Kill(proc: dict<any>)
  if !proc.ended && job_status(proc.job) == 'run'
    job_stop(proc.job, 'kill')
  endif
enddef

export def HasExited(proc: dict<any>): bool
  return job_status(proc.job) != 'run'
enddef

# Whether standard output is closed (read to its end) while the process may still run.
export def OutputClosed(proc: dict<any>): bool
  return ch_status(proc.channel, {part: 'out'}) == 'closed'
enddef

def SignalName(name: any): string
  if type(name) == v:t_number
    return name == 0 ? '' : 'signal ' .. name
  endif
  return name == '' ? '' : name =~ '^\a\+$' ? 'SIG' .. toupper(name) : 'signal ' .. name
enddef

# The job has exited; once its output has been read to the end (or after PIPE_LINGER_MS, when
# something else holds the pipe) the exit is reported.
def Exited(proc: dict<any>, status: number)
  if proc.exit_status != v:null
    return
  endif
  proc.exit_status = status
  var waited = 0
  var Finish = (timer: number) => {
    waited += POLL_MS
    var out = ch_status(proc.channel, {part: 'out'})
    var err = ch_status(proc.channel, {part: 'err'})
    if (out == 'closed' || out == 'fail') && (err == 'closed' || err == 'fail') || waited > PIPE_LINGER_MS
      timer_stop(timer)
      Report(proc)
    endif
  }
  timer_start(POLL_MS, Finish, {repeat: -1})
enddef

def Report(proc: dict<any>)
  if proc.ended
    return
  endif
  proc.ended = true
  remove(live, string(proc.pid))
  var info = job_info(proc.job)
  var lines = StderrLines(proc)
  var diagnostic = ''
  for line in reverse(copy(lines))
    if stridx(line, DIAGNOSTIC_PREFIX) == 0
      diagnostic = line
      break
    endif
  endfor
  proc.exit = {pid: proc.pid, status: info.exitval, signal: SignalName(info.termsig),
    diagnostic: diagnostic, stderr: lines[-100 :], stderr_text: proc.stderr, output_closed: false}
  if proc.OnExit != v:null
    call(proc.OnExit, [proc.exit])
  endif
enddef
