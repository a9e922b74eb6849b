vim9script
# The client held to the client contract (conformance/contract.json): the protocol number, the
# integer range, the nesting limit, the error kinds, and every float vector, through the model
# of the engine's reading and through the engine; then a seeded run of random doubles.

import autoload 'trelvane.vim'
import autoload 'trelvane/errors.vim'
import autoload 'trelvane/floats.vim'
import './helpers.vim' as h


def Start(): dict<any>
  var [engine, err] = trelvane.Start({path: h.ENGINE})
  assert_equal(v:null, err)
  return engine
enddef

# The decimal text one above or below an integer's text (non-negative digits, or "-" digits).
def Step(text: string, up: bool): string
  var negative = text[0] == '-'
  var digits = split(negative ? text[1 :] : text, '\zs')->map((_, d) => str2nr(d))
  var add = up != negative
  var i = len(digits) - 1
  while i >= 0
    digits[i] += add ? 1 : -1
    if digits[i] >= 0 && digits[i] <= 9
      break
    endif
    digits[i] = add ? 0 : 9
    i -= 1
  endwhile
  var body = (i < 0 ? '1' : '') .. join(digits, '')
  return (negative ? '-' : '') .. substitute(body, '^0\+\ze.', '', '')
enddef

def g:Test_constants_are_the_contract()
  var CONTRACT = h.Contract()
  assert_equal(CONTRACT.protocol, trelvane.PROTOCOL)
  assert_equal(CONTRACT.nesting.args, trelvane.ARGS_NESTING)
  assert_equal(mapnew(CONTRACT.error_kinds, (_, k) => k.vim), errors.KINDS)
  assert_equal(mapnew(CONTRACT.error_kinds, (_, k) => k.kind), errors.KINDS)
enddef

def g:Test_the_integer_range_is_the_contract()
  var CONTRACT = h.Contract()
  var engine = Start()
  var lo = CONTRACT.integers.min
  var hi = CONTRACT.integers.max
  for text in [lo, hi, '0']
    var value = trelvane.Decode(text)[0]
    var [echo, err] = trelvane.Ping(engine, value)
    assert_equal(v:null, err, text)
    assert_equal(text, trelvane.Encode(echo)[0], text .. ' comes back as the same integer')
  endfor
  for text in [Step(lo, false), Step(hi, true)]
    var [_, err] = trelvane.Ping(engine, trelvane.Int(text))
    assert_equal('encode', get(err, 'kind'), text .. ' is refused')
  endfor
  trelvane.Close(engine)
enddef

# The bits of the double the engine reads from a float text (the model in floats.vim; the
# significand's double is Vim's correctly rounded reading of its digits).
def ModelBits(text: string): string
  var parts = matchlist(text, '^\(-\=\)\(\d*\)\.\=\(\d*\)\%([eE]\([-+]\=\d\+\)\)\=$')
  var read: float = floats.ReadModel(str2float(parts[2] .. parts[3]), str2nr(parts[4]) - strlen(parts[3]))
  return floats.Bits(parts[1] == '-' ? -1.0 * read : read)
enddef

# Every vector: the text sent is read by the model, and by the engine, as the stated double (or
# the one sent instead, when no text reaches it); strict floats refuse exactly those.
def g:Test_float_vectors()
  var CONTRACT = h.Contract()
  var engine = Start()
  var vectors = CONTRACT.floats.vectors
  assert_true(len(vectors) > 20)
  var sent: list<float> = []
  for v in vectors
    var x = floats.FromBits(v.bits)
    assert_equal(v.bits, floats.Bits(x), 'bits round trip')
    var expected = v.reachable ? v.bits : v.sends_bits
    var [text, err] = floats.Text(x, false)
    assert_equal('', err, v.bits)
    assert_equal(expected, ModelBits(text), v.bits .. ': the model reads ' .. text)
    assert_equal(expected, ModelBits(v.text), v.bits .. ': the model reads the contract text ' .. v.text)
    var [_, strict_err] = floats.Text(x, true)
    assert_equal(!v.reachable, strict_err != '', v.bits .. ': strict refuses exactly the unreachable')
    sent->add(x)
  endfor
  var [echo, err] = trelvane.Ping(engine, sent)
  assert_equal(v:null, err)
  for i in range(len(vectors))
    var v = vectors[i]
    assert_equal(v.reachable ? v.bits : v.sends_bits, floats.Bits(echo[i]), v.bits .. ': through the engine')
  endfor
  trelvane.Close(engine)
enddef

# 32 random bits from the seeded generator.
def Uniform(seed: list<number>): float
  # Python's way: 53 random bits over 2^53.
  return ((rand(seed) / 32) * 67108864.0 + (rand(seed) / 64)) / 9007199254740992.0
enddef

def RandomBits(seed: list<number>): string
  return printf('%08x%08x', rand(seed), rand(seed))
enddef

# Seeded random doubles through the engine: each reachable one comes back bit for bit, each
# unreachable one as its neighbour one unit in the last place away (the one toward zero when
# that is reachable), and strict floats refuse exactly those.
def g:Test_random_doubles_come_back_as_themselves()
  var count = str2nr(getenv('TRELVANE_FLOAT_COUNT') ?? '100000')
  var seed = srand(20261214)
  var values: list<float> = []
  while len(values) < count
    var x = floats.FromBits(RandomBits(seed))
    if !isnan(x) && isinf(x) == 0
      values->add(x)
    endif
  endwhile
  for i in range(count)
    values->add(Uniform(seed))
  endfor
  var engine = Start()
  var unreachable = [0, 0]
  var batch = 1000
  for start in range(0, len(values) - 1, batch)
    var chunk = values[start : start + batch - 1]
    var [echo, err] = trelvane.Ping(engine, chunk)
    assert_equal(v:null, err)
    for i in range(len(chunk))
      var x = chunk[i]
      var strict_refused = floats.Text(x, true)[1] != ''
      if !strict_refused
        if floats.Bits(echo[i]) != floats.Bits(x)
          assert_report(printf('%s (%.17g) came back as %s', floats.Bits(x), x, floats.Bits(echo[i])))
        endif
        continue
      endif
      unreachable[start < count ? 0 : 1] += 1
      var a = abs(x)
      var down = floats.NextDown(a)
      var want = floats.ReachingText(down) != '' ? down : floats.NextUp(a)
      if floats.Bits(abs(echo[i])) != floats.Bits(want) || (echo[i] < 0.0) != (x < 0.0)
        assert_report(printf('unreachable %s came back as %s, not %s', floats.Bits(x), floats.Bits(echo[i]), floats.Bits(want)))
      endif
    endfor
  endfor
  trelvane.Close(engine)
  g:trelvane_test_note = printf('%d doubles from bit patterns, %d uniform on [0, 1): no text reaches %d and %d of them', count, count, unreachable[0], unreachable[1])
enddef
