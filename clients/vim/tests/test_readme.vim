vim9script
# The plug-in of the README's section "Writing an add-on for Vim", run as written in a child
# Vim: :LineEcho on a line shows the engine's answer, the large id exact.

import './helpers.vim' as h

# The first vim code block after the section's heading.
def PluginText(): list<string>
  var lines = readfile(h.REPO .. '/README.md')
  var start = index(lines, '### Writing an add-on for Vim')
  assert_true(start >= 0, 'the README has the section')
  var open = index(lines, '```vim', start)
  var close = index(lines, '```', open)
  return lines[open + 1 : close - 1]
enddef

def g:Test_the_readme_plugin_runs_as_written()
  var folder = tempname()
  mkdir(folder .. '/plugin', 'p')
  writefile(PluginText(), folder .. '/plugin/line_echo.vim')
  var out = tempname()
  var script = tempname() .. '.vim'
  writefile(['vim9script',
    'set runtimepath^=' .. h.ROOT .. ' runtimepath+=' .. folder,
    'runtime plugin/line_echo.vim',
    'setline(1, ["first", "hello world"])',
    'cursor(2, 1)',
    'LineEcho',
    'var waited = 0',
    'while execute("messages") !~ "line 2" && waited < 5000',
    '  sleep 10m',
    '  waited += 10',
    'endwhile',
    'writefile(split(execute("messages"), "\n"), ' .. string(out) .. ')',
    'qall!'], script)
  system(printf('timeout -s KILL 60 %s -Nu NONE -i NONE -Es -S %s', shellescape(v:progpath), shellescape(script)))
  var messages = filereadable(out) ? readfile(out) : []
  assert_true(index(messages, 'line 2: hello world (id 18446744073709551615)') >= 0, string(messages))
  delete(script)
  delete(out)
  delete(folder, 'rf')
enddef
