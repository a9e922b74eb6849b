vim9script
# JSON text both ways, exact, without recursion (Vim allows 100 nested calls and a line may nest
# 127 levels).
#
# Values: Vim's own where they are exact: Strings, v:true/v:false, v:null, Numbers, Floats,
# Lists and Dicts ({} and [] stay apart). Two values stand in where Vim has none:
#   - an integer above 2^63 - 1 (up to 2^64 - 1) is Int(): a Dict holding its decimal text under
#     'int' and a Funcref under 'trelvane', which no JSON text can make;
#   - a string holding U+0000, which a Vim String cannot, is a Blob of its UTF-8 bytes.
# Both are read this way and sent as what they stand for.
#
# Reading uses json_decode() where it is exact, which is for everything but integers above
# 2^63 - 1 (it clamps them), the escape \u0000 (it drops the character), exponents it would turn
# into inf, and the words NaN and Infinity, which it takes in any case. A text that may hold one
# of those goes to the exact reader here. Vim's regular expressions (and tr()) are slow, so
# nothing here scans a text with one: the escape is found with a substring search before
# json_decode(), and what it clamps or invents is found in the value it made, written again
# (IsWrittenAlike()) or searched (IsExact(), with the word NaN searched for in the text).

import autoload 'trelvane/floats.vim'

const U64_MAX = '18446744073709551615'
const I64_MAX = '9223372036854775807'
const I64_MIN_DIGITS = '9223372036854775808'

# ---- Values that stand in -----------------------------------------------------------------

# The integer whose decimal text is digits, for integers beyond Vim's Numbers (2^63 to
# 2^64 - 1). Sent as that integer; any other decimal text is refused when sending.
export def Int(digits: string): dict<any>
  return {int: digits, trelvane: function('trelvane#json#Int')}
enddef

export def IsInt(value: any): bool
  return type(value) == v:t_dict && len(value) == 2 && has_key(value, 'trelvane')
    && type(value.trelvane) == v:t_func && type(get(value, 'int')) == v:t_string
enddef

# ---- UTF-8 --------------------------------------------------------------------------------

# Whether s is valid UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF): the C
# library's converter refuses every such sequence, and Vim puts a "?" for each refusal.
export def IsUtf8(s: string): bool
  # ASCII, the usual case, without a regular expression (they are slow to start in Vim). Both
  # tests are needed: str2list() reads the overlong "\xc0\x80" as 0, and strchars() counts a
  # byte that is not UTF-8 as one character.
  if strchars(s) == strlen(s) && max(str2list(s)) < 0x80
    return true
  endif
  var converted = iconv(s, 'utf-8', 'utf-7')
  return converted != '' && count(converted, '?') == count(s, '?')
enddef

# The UTF-8 bytes of code point cp.
def AddUtf8(bytes: blob, cp: number)
  if cp < 0x80
    bytes->add(cp)
  elseif cp < 0x800
    bytes->add(0xc0 + cp / 64)->add(0x80 + cp % 64)
  elseif cp < 0x10000
    bytes->add(0xe0 + cp / 4096)->add(0x80 + cp / 64 % 64)->add(0x80 + cp % 64)
  else
    bytes->add(0xf0 + cp / 262144)->add(0x80 + cp / 4096 % 64)->add(0x80 + cp / 64 % 64)->add(0x80 + cp % 64)
  endif
enddef

# The code points of UTF-8 bytes, or [] when they are not valid UTF-8 (strict: no overlong
# forms, no surrogates, nothing above U+10FFFF).
def DecodeUtf8(bytes: blob): list<number>
  var cps: list<number> = []
  var i = 0
  var n = len(bytes)
  while i < n
    var b = bytes[i]
    var need = 0
    var cp = 0
    var least = 0
    if b < 0x80
      cps->add(b)
      i += 1
      continue
    elseif b >= 0xc2 && b <= 0xdf
      need = 1
      cp = b - 0xc0
      least = 0x80
    elseif b >= 0xe0 && b <= 0xef
      need = 2
      cp = b - 0xe0
      least = 0x800
    elseif b >= 0xf0 && b <= 0xf4
      need = 3
      cp = b - 0xf0
      least = 0x10000
    else
      return [-1]
    endif
    if i + need > n - 1
      return [-1]
    endif
    for j in range(1, need)
      var c = bytes[i + j]
      if c < 0x80 || c > 0xbf
        return [-1]
      endif
      cp = cp * 64 + c - 0x80
    endfor
    if cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)
      return [-1]
    endif
    cps->add(cp)
    i += need + 1
  endwhile
  return cps
enddef

# ---- Writing ------------------------------------------------------------------------------

# The JSON string of a Blob of UTF-8 bytes (U+0000 allowed), or '' when they are not UTF-8.
def BlobText(bytes: blob): string
  var cps = DecodeUtf8(bytes)
  if cps == [-1]
    return ''
  endif
  var pieces: list<string> = []
  var start = 0
  var n = len(cps)
  for i in range(n + 1)
    if i == n || cps[i] == 0
      pieces->add(json_encode(list2str(cps[start : i - 1])))
      start = i + 1
    endif
  endfor
  # Each piece is a quoted string; join them with the escape of U+0000 in between.
  return '"' .. pieces->map((_, p) => strpart(p, 1, strlen(p) - 2))->join('\u0000') .. '"'
enddef

def Kind(value: any): string
  var t = type(value)
  return t == v:t_func ? 'a Funcref' : t == v:t_job ? 'a Job' : t == v:t_channel ? 'a Channel'
    : t == v:t_none ? 'v:none' : 'a value of type ' .. t
enddef

# The JSON text of a value: [text, ''] or ['', reason]. limit is the most arrays and objects
# that may be open at once; floats follow the engine's reading (strict: see floats.vim).
export def Encode(value: any, limit: number, what: string, strict: bool = false): list<string>
  if limit > 0
    var quick = QuickText(value)
    if quick != ''
      return [quick, '']
    endif
  endif
  var parts: list<string> = []
  # Open containers: [is_dict, members (values, or [key, value] pairs), next index].
  var stack: list<list<any>> = []
  var v: any = value
  var where = what
  while true
    var t = type(v)
    if t == v:t_string
      if !IsUtf8(v)
        return ['', where .. ': a String that is not valid UTF-8 cannot be sent']
      endif
      parts->add(json_encode(v))
    elseif t == v:t_number
      parts->add(string(v))
    elseif t == v:t_float
      var [text, err] = floats.Text(v, strict)
      if err != ''
        return ['', where .. ': ' .. err]
      endif
      parts->add(text)
    elseif t == v:t_bool
      parts->add(v ? 'true' : 'false')
    elseif t == v:t_none && string(v) != 'v:none'
      parts->add('null')
    elseif t == v:t_blob
      var text = BlobText(v)
      if text == ''
        return ['', where .. ': a Blob that is not valid UTF-8 cannot be sent as a string']
      endif
      parts->add(text)
    elseif t == v:t_list || t == v:t_dict
      if t == v:t_dict && has_key(v, 'trelvane') && IsInt(v)
        var digits = IntText(v.int)
        if digits == ''
          return ['', where .. ': ' .. string(v.int) .. ' is not an integer from -9223372036854775808 to ' .. U64_MAX]
        endif
        parts->add(digits)
      elseif len(stack) >= limit
        return ['', where .. ': nested deeper than ' .. limit .. ' arrays and objects, the most the engine reads']
      elseif empty(v)
        parts->add(t == v:t_list ? '[]' : '{}')
      else
        parts->add(t == v:t_list ? '[' : '{')
        stack->add([t == v:t_dict, t == v:t_list ? v : items(v), 0])
      endif
    else
      return ['', where .. ': ' .. Kind(v) .. ' cannot be sent']
    endif
    # The next member to write, closing the containers that are done.
    var found = false
    while !empty(stack)
      var frame = stack[-1]
      var index: number = frame[2]
      if index < len(frame[1])
        frame[2] = index + 1
        if index > 0
          parts->add(',')
        endif
        if frame[0]
          var [key, member] = frame[1][index]
          if !IsUtf8(key)
            return ['', where .. ': a key that is not valid UTF-8 cannot be sent']
          endif
          parts->add(json_encode(key) .. ':')
          v = member
        else
          v = frame[1][index]
        endif
        found = true
        break
      endif
      parts->add(frame[0] ? '}' : ']')
      stack->remove(-1)
    endwhile
    if !found
      break
    endif
  endwhile
  return [join(parts, ''), '']
enddef

# The text of the usual arguments, quickly: v:null, or a small Dict of Numbers, booleans,
# v:null and ASCII Strings under ASCII keys, which json_encode() writes exactly as Encode()
# would. Gives '' for anything else, which then goes through Encode(). (trelvane.vim's Request()
# does the same in line.)
export const QUICK_MEMBERS = 8

export def QuickText(value: any): string
  var t = type(value)
  if t == v:t_none
    return value == null ? 'null' : ''
  elseif t != v:t_dict || len(value) > QUICK_MEMBERS
    return ''
  endif
  for member in values(value)
    var mt = type(member)
    if !(mt == v:t_number || mt == v:t_string || mt == v:t_bool || (mt == v:t_none && member == null))
      return ''
    endif
  endfor
  var text = json_encode(value)
  # ASCII only: json_encode() writes a character of more than one byte (a valid one, or U+FFFD
  # in place of a byte that is not UTF-8) or a malformed sequence as more than one byte, which
  # makes strchars() fall short of strlen() (the tests hold it to that).
  return strchars(text) == strlen(text) ? text : ''
enddef

# The decimal text of an integer given as text, without leading zeros, or '' when it is not an
# integer from -2^63 to 2^64 - 1.
def IntText(text: any): string
  if type(text) != v:t_string || text !~ '^-\=\d\+$'
    return ''
  endif
  var negative = text[0] == '-'
  var digits = substitute(negative ? text[1 :] : text, '^0\+\ze.', '', '')
  var most = negative ? I64_MIN_DIGITS : U64_MAX
  if strlen(digits) > strlen(most) || (strlen(digits) == strlen(most) && digits > most)
    return ''
  endif
  return (negative && digits != '0' ? '-' : '') .. digits
enddef

# ---- Reading ------------------------------------------------------------------------------

# The value of a JSON text: [value, ''] or [v:null, reason].
export def Decode(text: string): list<any>
  # The escape of U+0000, which json_decode() drops without a trace: a substring search, which
  # costs little even on a long text.
  if stridx(text, '\u0000') < 0
    var value: any
    try
      value = json_decode(text)
    catch
      return [null, 'not valid JSON: ' .. v:exception]
    endtry
    if strlen(text) <= SHORT_TEXT
      # What IsWrittenAlike() does, in line (a call costs as much as the searches here).
      var written = json_encode(value)
      if stridx(written, '922337203685477580') < 0 && stridx(written, 'Infinity') < 0 && stridx(written, 'NaN') < 0
        return [value, '']
      endif
    elseif !HasNanWord(text)
      looked_at = value
      var exact = IsExact(text)
      looked_at = null
      if exact
        return [value, '']
      endif
    endif
  endif
  return Read(text)
enddef

# The word NaN in each of its cases, all of which json_decode() takes: nan, naN, ... NAN.
const NAN_WORDS = mapnew(range(8), (_, i) => (i >= 4 ? 'N' : 'n') .. (i % 4 >= 2 ? 'A' : 'a') .. (i % 2 == 1 ? 'N' : 'n'))

# Whether text holds the word NaN in some case (NaN is equal to nothing, so no search of the
# value made finds it).
def HasNanWord(text: string): bool
  for word in NAN_WORDS
    if stridx(text, word) >= 0
      return true
    endif
  endfor
  return false
enddef

# The value IsExact() and IsWrittenAlike() look at. It is handed over here and not as an
# argument: Vim 9.0 works out the type of each value handed to a function, which walks all of it
# (for an answer of 1,000 floats, a third of what json_decode() costs).
var looked_at: any = null

# Up to this many bytes, what json_decode() made of a text is checked by writing it again, which
# costs less than IsExact() on short texts.
const SHORT_TEXT = 512

# Whether looked_at, made by json_decode(), holds nothing it clamps or invents: written again, an
# integer it clamped shows as 2^63 - 1 or -2^63 (the first's digits are in the second), an
# exponent it turned into inf or the word Infinity as Infinity, and the word NaN (which it takes
# in any case) as NaN. (A text that holds such an integer or word itself, in a string, is a
# false alarm: the exact reader reads it.)
def IsWrittenAlike(): bool
  var written = json_encode(looked_at)
  return stridx(written, '922337203685477580') < 0 && stridx(written, 'Infinity') < 0 && stridx(written, 'NaN') < 0
enddef

# Whether values, made by json_decode() from text, are what the text holds: the substring search
# of Decode(), then the values written again, which shows what json_decode() clamps or invents
# (the way that costs least on many small answers).
export def ReadAlike(text: string, values: any): bool
  if stridx(text, '\u0000') >= 0
    return false
  endif
  looked_at = values
  var exact = IsWrittenAlike()
  looked_at = null
  return exact
enddef

const INF = 1.0e308 * 10.0
# A container with more members than this is not looked through one member at a time (what
# json_decode() made is written again instead).
const MOST_MEMBERS_LOOKED_AT = 64

# Whether looked_at, made by json_decode() from text, is what the text holds. json_decode() is exact
# for strings without U+0000, for integers from -2^63 to 2^63 - 1 and for floats (it reads them
# as str2float() does, which the exact reader uses too); it clamps larger integers to v:numbermax
# or v:numbermin, turns an exponent too large into inf, and takes the words NaN and Infinity (in
# any case). So a value holding none of those is exact (NaN, which no search finds, is looked
# for in the text by the caller). (A text that holds 2^63 - 1 itself is a false alarm: the exact
# reader reads it.)
# The members of each container are searched with index(), which costs little; only the
# containers are visited here, and count() of the brackets in the text tells how many there are,
# so that a container holding none is not looked through (brackets inside strings only make it
# look through more). A container with too many members to look through is checked by writing
# the whole value again.
def IsExact(text: string): bool
  var value = looked_at
  var t = type(value)
  if t != v:t_list && t != v:t_dict
    return index([value], v:numbermax) < 0 && index([value], v:numbermin) < 0
      && index([value], INF) < 0 && index([value], -INF) < 0
  endif
  var containers = count(text, '[') + count(text, '{')
  var found = 1
  var open: list<any> = [value]
  while !empty(open)
    var v = remove(open, -1)
    var members = type(v) == v:t_dict ? values(v) : v
    if index(members, v:numbermax) >= 0 || index(members, v:numbermin) >= 0
        || index(members, INF) >= 0 || index(members, -INF) >= 0
      return false
    endif
    if found < containers
      if len(members) > MOST_MEMBERS_LOOKED_AT
        return IsWrittenAlike()
      endif
      for member in members
        var mt = type(member)
        if mt == v:t_list || mt == v:t_dict
          open->add(member)
          found += 1
        endif
      endfor
    endif
  endwhile
  return true
enddef

# The value of a string token (quotes included) that may hold the escape \u0000: a Blob when it
# does, else a String.
def NulStringValue(token: string): any
  var content = strpart(token, 1, strlen(token) - 2)
  var pieces: list<string> = []
  var start = 0
  var pos = 0
  while true
    pos = match(content, '\\', pos)
    if pos < 0
      break
    endif
    if strpart(content, pos, 6) == '\u0000'
      pieces->add(strpart(content, start, pos - start))
      pos += 6
      start = pos
    else
      pos += 2
    endif
  endwhile
  pieces->add(strpart(content, start))
  if len(pieces) == 1
    return json_decode(token)
  endif
  var bytes = 0z
  var first = true
  for piece in pieces
    if !first
      bytes->add(0)
    endif
    first = false
    for cp in str2list(json_decode('"' .. piece .. '"'))
      AddUtf8(bytes, cp)
    endfor
  endfor
  return bytes
enddef

const STRING_TOKEN = '^"\%([^"\\]\|\\.\)*"'
const NUMBER_TOKEN = '^-\=\%(0\|[1-9]\d*\)\%(\.\d\+\)\=\%([eE][-+]\=\d\+\)\='

# The exact reader: [value, ''] or [v:null, reason]. It builds the value with an explicit stack
# of open containers, so any depth is read.
export def Read(text: string): list<any>
  var n = strlen(text)
  var pos = 0
  # Open containers: [container, pending key (objects), is_dict].
  var stack: list<list<any>> = []
  var result: any = null
  while true
    pos = matchend(text, '^[ \t\r\n]*', pos)
    var c = strpart(text, pos, 1)
    var value: any
    var has_value = true
    if c == '"'
      var end = matchend(text, STRING_TOKEN, pos)
      if end < 0
        return [null, 'unterminated string at byte ' .. pos]
      endif
      var token = strpart(text, pos, end - pos)
      value = token =~ '\\u0000' ? NulStringValue(token) : json_decode(token)
      pos = end
    elseif c == '-' || (c >= '0' && c <= '9')
      var token = matchstr(text, NUMBER_TOKEN, pos)
      if token == '' || token == '-'
        return [null, 'invalid number at byte ' .. pos]
      endif
      pos += strlen(token)
      var [number, err] = NumberValue(token)
      if err != ''
        return [null, err .. ' at byte ' .. pos]
      endif
      value = number
    elseif c == '['
      pos += 1
      var list: list<any> = []
      stack->add([list, '', false])
      pos = matchend(text, '^[ \t\r\n]*', pos)
      if strpart(text, pos, 1) != ']'
        continue
      endif
      pos += 1
      stack->remove(-1)
      value = list
    elseif c == '{'
      pos += 1
      var dict: dict<any> = {}
      stack->add([dict, '', true])
      var [key, err] = ReadKey(text, pos, true)
      if err != ''
        return [null, err]
      endif
      if key[1] < 0
        pos = -key[1] - 1
        stack->remove(-1)
        value = dict
      else
        stack[-1][1] = key[0]
        pos = key[1]
        continue
      endif
    elseif strpart(text, pos, 4) == 'true'
      value = true
      pos += 4
    elseif strpart(text, pos, 5) == 'false'
      value = false
      pos += 5
    elseif strpart(text, pos, 4) == 'null'
      value = null
      pos += 4
    else
      return [null, (pos >= n ? 'unexpected end' : 'unexpected character') .. ' at byte ' .. pos]
    endif
    # A complete value: put it in its container; then close what ends after it.
    while true
      if empty(stack)
        if matchend(text, '^[ \t\r\n]*', pos) != n
          return [null, 'trailing characters at byte ' .. pos]
        endif
        return [value, '']
      endif
      var frame = stack[-1]
      if frame[2]
        frame[0][frame[1]] = value
      else
        frame[0]->add(value)
      endif
      pos = matchend(text, '^[ \t\r\n]*', pos)
      c = strpart(text, pos, 1)
      if c == ','
        pos += 1
        if frame[2]
          var [key, err] = ReadKey(text, pos, false)
          if err != ''
            return [null, err]
          endif
          frame[1] = key[0]
          pos = key[1]
        endif
        break
      elseif c == (frame[2] ? '}' : ']')
        pos += 1
        value = frame[0]
        stack->remove(-1)
      else
        return [null, 'expected , or a closing bracket at byte ' .. pos]
      endif
    endwhile
  endwhile
  return [null, 'unreachable']
enddef

# Reads an object key and its colon from pos: [[key, position after the colon], ''], or, when
# first and the object is empty, [['', -(position after "}") - 1], '']; or [[], reason].
def ReadKey(text: string, start: number, first: bool): list<any>
  var pos = matchend(text, '^[ \t\r\n]*', start)
  if first && strpart(text, pos, 1) == '}'
    return [['', -(pos + 1) - 1], '']
  endif
  var end = matchend(text, STRING_TOKEN, pos)
  if end < 0
    return [[], 'expected a key at byte ' .. pos]
  endif
  var token = strpart(text, pos, end - pos)
  if token =~ '\\u0000'
    return [[], 'a key holding U+0000 cannot be a Vim Dictionary key, at byte ' .. pos]
  endif
  var key: string = json_decode(token)
  pos = matchend(text, '^[ \t\r\n]*', end)
  if strpart(text, pos, 1) != ':'
    return [[], 'expected : at byte ' .. pos]
  endif
  return [[key, pos + 1], '']
enddef

# The value of a number token: a Float for a fraction or an exponent, a Number for an integer
# that fits, Int() from 2^63 to 2^64 - 1; or [v:null, reason].
def NumberValue(token: string): list<any>
  if token =~ '[.eE]'
    var f = str2float(token)
    if isinf(f) != 0
      return [null, 'number out of range']
    endif
    return [f, '']
  endif
  var negative = token[0] == '-'
  var digits = negative ? strpart(token, 1) : token
  var n = strlen(digits)
  if negative && digits == I64_MIN_DIGITS
    # str2nr() stops one short of the least Number.
    return [-9223372036854775807 - 1, '']
  elseif n < 19 || (n == 19 && digits <= I64_MAX)
    return [str2nr(token), '']
  endif
  if !negative && (n < 20 || (n == 20 && digits <= U64_MAX))
    return [Int(digits), '']
  endif
  return [null, 'integer out of range']
enddef
