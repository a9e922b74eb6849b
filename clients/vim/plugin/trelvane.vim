vim9script
# :TrelvanePing [text] starts the engine ($TRELVANE_ENGINE, else trelvane-engine on PATH), pings
# it and shows the answer with the engine's version: a quick check that the engine works here.

if exists('g:loaded_trelvane')
  finish
endif
g:loaded_trelvane = true

import autoload 'trelvane.vim'

def Ping(text: string)
  var [engine, err] = trelvane.Start()
  if type(err) == v:t_dict
    echohl ErrorMsg | echomsg 'trelvane: ' .. err.message | echohl None
    return
  endif
  var [info, hello_err] = trelvane.Hello(engine, {timeout: 5000})
  var [echo, ping_err] = trelvane.Ping(engine, text == '' ? 'pong' : text, {timeout: 5000})
  trelvane.Close(engine)
  var failure = type(hello_err) == v:t_dict ? hello_err : ping_err
  if type(failure) == v:t_dict
    echohl ErrorMsg | echomsg 'trelvane: ' .. failure.message | echohl None
    return
  endif
  echomsg printf('trelvane-engine %s (pid %d) answered %s', info.engine, engine.pid, string(echo))
enddef

command! -nargs=? TrelvanePing Ping(<q-args>)
