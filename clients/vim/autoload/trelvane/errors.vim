vim9script
# Every failure the client reports is one of these values: a Dict with 'kind', a 'message' that
# names the cause, and the fields of its kind. Errors are handed to callbacks or returned, never
# thrown. The kinds are those of the client contract that conformance/ holds.

export const KINDS = ['engine', 'exited', 'protocol', 'mismatch', 'timeout', 'cancelled', 'start',
  'closed', 'encode']

def New(kind: string, message: string, fields: dict<any> = {}): dict<any>
  return extend({kind: kind, message: message}, fields)
enddef

# Whether value is an error of this client.
export def IsError(value: any): bool
  return type(value) == v:t_dict && has_key(value, 'kind') && has_key(value, 'message')
    && index(KINDS, value.kind) >= 0
enddef

# The engine answered with ok false: code and message exactly as it sent them.
export def Engine(code: string, message: string, id: any): dict<any>
  return New('engine', code .. ': ' .. message, {code: code, engine_message: message, id: id})
enddef

# The engine ended, or closed its output while still running (exit.output_closed). exit holds
# pid, status (-1 after a signal), signal, diagnostic and stderr (its last lines).
export def Exited(exit: dict<any>): dict<any>
  var how: string
  if exit.output_closed
    how = 'closed its standard output while still running, and was killed'
  elseif exit.signal != ''
    how = 'was killed by ' .. exit.signal
  else
    how = 'exited with status ' .. exit.status
  endif
  var message = printf('the engine (pid %d) %s', exit.pid, how)
  if exit.diagnostic != ''
    message ..= ': ' .. exit.diagnostic
  elseif !empty(exit.stderr)
    message ..= '; its standard error ends with: ' .. exit.stderr[-1]
  endif
  return New('exited', message, {pid: exit.pid, status: exit.status, signal: exit.signal,
    diagnostic: exit.diagnostic, stderr: copy(exit.stderr), output_closed: exit.output_closed})
enddef

# The engine wrote something the line protocol does not allow; the engine has been stopped.
export def Protocol(message: string, line: string = ''): dict<any>
  var shown = strlen(line) > 200 ? string(strpart(line, 0, 200)) .. printf('... (%d bytes)', strlen(line)) : string(line)
  return New('protocol', message .. (line == '' ? '' : ': ' .. shown), {line: line})
enddef

# The engine does not speak this client's protocol; it has been stopped.
export def Mismatch(protocol: number, detail: string): dict<any>
  return New('mismatch', printf('the engine does not speak protocol %d: %s', protocol, detail))
enddef

export def Timeout(cmd: string, ms: number): dict<any>
  return New('timeout', printf('no answer to "%s" within %d ms', cmd, ms), {cmd: cmd, timeout: ms})
enddef

export def Cancelled(cmd: string): dict<any>
  return New('cancelled', printf('request "%s" was cancelled', cmd), {cmd: cmd})
enddef

# The binary could not be started: the path and the reason.
export def Start(path: string, reason: string): dict<any>
  return New('start', printf('cannot start the engine "%s": %s', path, reason), {path: path, reason: reason})
enddef

export def Closed(): dict<any>
  return New('closed', 'the engine client is closed')
enddef

# A value cannot be sent unchanged; nothing was sent.
export def Encode(message: string): dict<any>
  return New('encode', message)
enddef
