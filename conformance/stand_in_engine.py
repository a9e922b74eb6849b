#!/usr/bin/env python3
"""A stand-in engine that misbehaves in the way $STAND_IN_MODE names, for the faults the real
engine never commits; the Neovim and Vim clients' tests start it. It answers "hello" as the
engine does unless the mode says otherwise, and writes its pid to $STAND_IN_PID_FILE when that
is set.

  mismatch       answers "hello" with protocol_mismatch
  protocol-2     answers "hello" with protocol 2
  hello-error    answers "hello" with a bad_args error
  no-hello       answers nothing, not even "hello"; exits at the end of its input
  mute           answers "hello" and nothing else; exits at the end of its input
  wrong-id       answers every request after "hello" with id 999
  not-json       answers every request after "hello" with a line that is not JSON
  extra-line     answers "hello", then writes a line nobody asked for
  null-id        answers "bad" with a bad_request of id null
  split-pair     answers the first two requests after "hello" in one write, with two lines that
                 are one answer when read together: {"id":2,"ok":true,"result":[1 and 2]};
                 later ones as "ping" does
  nan-pair       answers the first two requests after "hello" in one write, the first result
                 being nan, which JSON does not have

Any other request is answered with args.echo, as "ping" does.
  slow           answers "slow" after args.ms milliseconds, in order; others at once
  close-output   answers "hello", closes its standard output and keeps running
  ignore-eof     answers everything, and keeps running after its input ends
  die            answers "hello"; at the next request writes two lines on standard error and
                 exits with status 1
"""

import json
import os
import sys
import time

mode = os.environ.get("STAND_IN_MODE", "")
if os.environ.get("STAND_IN_PID_FILE"):
    with open(os.environ["STAND_IN_PID_FILE"], "w") as pid_file:
        pid_file.write(str(os.getpid()))

HELLO = '{"commands":["hello","ping","shutdown"],"engine":"0.0.0","protocol":%d}'


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def ok(request_id, result):
    answer('{"id":%s,"ok":true,"result":%s}' % (json.dumps(request_id), result))


def fail(request_id, code, message):
    answer(
        '{"id":%s,"ok":false,"error":{"code":"%s","message":%s}}'
        % (json.dumps(request_id), code, json.dumps(message))
    )


def stay_forever():
    while True:
        time.sleep(60)


held = None
for line in sys.stdin:
    request = json.loads(line)
    rid, cmd, args = request["id"], request["cmd"], request.get("args")
    if mode == "no-hello" or (mode == "mute" and cmd != "hello"):
        continue
    if cmd == "hello":
        if mode == "mismatch":
            fail(
                rid,
                "protocol_mismatch",
                "the add-on speaks protocol 1, and this engine speaks 2",
            )
        elif mode == "hello-error":
            fail(rid, "bad_args", "hello takes no such args")
        else:
            ok(rid, HELLO % (2 if mode == "protocol-2" else 1))
            if mode == "close-output":
                sys.stdout.close()
                os.close(1)
                stay_forever()
            if mode == "extra-line":
                answer('{"id":1,"ok":true,"result":{}}')
    elif cmd == "shutdown":
        ok(rid, "{}")
        if mode != "ignore-eof":
            sys.exit(0)
    elif mode == "die":
        sys.stderr.write("warming up\ntrelvane-engine: Broken pipe (os error 32)\n")
        sys.stderr.flush()
        sys.exit(1)
    elif mode == "wrong-id":
        ok(999, '{"echo":null}')
    elif mode in ("split-pair", "nan-pair") and held is None:
        held = rid
    elif mode in ("split-pair", "nan-pair") and held:
        if mode == "split-pair":
            answer('{"id":%d,"ok":true,"result":[1\n2]}' % held)
        else:
            answer(
                '{"id":%d,"ok":true,"result":nan}\n{"id":%d,"ok":true,"result":{}}'
                % (held, rid)
            )
        held = 0
    elif mode == "not-json":
        answer('{"id":%d,"ok":true,"result":{"echo":nul}}' % rid)
    elif mode == "null-id" and cmd == "bad":
        fail(
            None,
            "bad_request",
            "not a request: recursion limit exceeded at line 1 column 155",
        )
    else:
        if mode == "slow" and cmd == "slow":
            time.sleep(args["ms"] / 1000)
        echo = args.get("echo") if isinstance(args, dict) else None
        ok(rid, '{"echo":%s}' % json.dumps(echo))

if mode == "ignore-eof":
    stay_forever()
