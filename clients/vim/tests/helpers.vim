vim9script
# What the test files share: the engine under test, the stand-in engine, the client contract,
# and waiting for callbacks. Test files are sourced by run_file.vim and define global
# functions Test_...().

export const ROOT = expand('<sfile>:p:h:h')
export const REPO = fnamemodify(ROOT, ':h:h')
export const ENGINE: string = getenv('TRELVANE_ENGINE') ?? ''
export const STAND_IN = fnamemodify(ROOT, ':h:h') .. '/conformance/stand_in_engine.py'

# The client contract, read as data with Vim's own reader (it holds no number json_decode()
# would change). $TRELVANE_CONTRACT names another copy.
export def Contract(): dict<any>
  var path = getenv('TRELVANE_CONTRACT') ?? REPO .. '/conformance/contract.json'
  return json_decode(join(readfile(path), "\n"))
enddef

# The commands hello lists, from the one list the engine is built from: CTest passes it in
# TRELVANE_ENGINE_COMMANDS; run by hand, the tests read the list itself.
export def EngineCommands(): list<string>
  var listed = getenv('TRELVANE_ENGINE_COMMANDS')
  if listed != v:null
    return json_decode(listed)
  endif
  var entries = json_decode(join(readfile(REPO .. '/engine/protocol_names.json'), "\n")).commands
  return mapnew(entries, (_, command) => command.name)
enddef

# Waits (sleeping, so that callbacks and timers run) until Condition() is true; false after
# timeout ms.
export def WaitFor(Condition: func(): bool, timeout: number = 10000): bool
  var waited = 0
  while !Condition()
    if waited >= timeout
      return false
    endif
    sleep 2m
    waited += 2
  endwhile
  return true
enddef

# Whether a process with this pid exists (a zombie counts as gone).
export def PidAlive(pid: number): bool
  var status = '/proc/' .. pid .. '/status'
  return filereadable(status) && match(readfile(status), '^State:\s\+Z') < 0
enddef

# The IEEE bits of a Float, to compare doubles exactly (-0.0 apart from 0.0).
export def Same(a: any, b: any): bool
  return type(a) == v:t_float && type(b) == v:t_float ? printf('%.17g', a) == printf('%.17g', b) : a == b && type(a) == type(b)
enddef
