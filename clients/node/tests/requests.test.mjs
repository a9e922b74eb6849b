// Requests against the real engine: answers matched in order under heavy pipelining, long lines,
// the engine's error answers, timeouts and cancellation that leave later answers intact, tracing.

import assert from "node:assert/strict";
import { test } from "node:test";
import { AbortError, EncodeError, EngineError, TimeoutError, startEngine } from "../dist/index.js";
import { ENGINE, ENGINE_COMMANDS, withEngine } from "./helpers.mjs";

test("10,000 pipelined pings are all answered, each with its own value", async () => {
  await withEngine({}, async (engine) => {
    const echoes = Array.from({ length: 10_000 }, (_, i) => (i % 3 === 0 ? i : i % 3 === 1 ? `s${i}` : { n: i, a: [i, -i] }));
    const answers = await Promise.all(echoes.map((echo) => engine.ping(echo)));
    assert.deepEqual(answers, echoes);
    assert.equal(engine.pendingCount, 0);
  });
});

test("a 32 MiB answer arrives whole", async () => {
  await withEngine({}, async (engine) => {
    // Multi-byte characters and escapes, so that chunk borders fall inside characters and escapes.
    const unit = 'aé"\\\n€𝄞 x';
    const big = unit.repeat(Math.ceil((32 << 20) / Buffer.byteLength(unit)));
    const [answer, after] = await Promise.all([engine.ping(big), engine.ping("after")]);
    assert.equal(answer.length, big.length);
    assert.ok(answer === big, "the echoed string equals what was sent");
    assert.equal(after, "after");
  });
});

test("the engine's error answers reject with EngineError carrying code and message as sent", async () => {
  await withEngine({}, async (engine) => {
    const cases = [
      ["frob", undefined, "unknown_command", 'no command "frob"'],
      ["Ping", {}, "unknown_command", 'no command "Ping"'],
      ['a"b\u0001', undefined, "unknown_command", 'no command "a"b\u0001"'],
      ["hello", undefined, "bad_args", 'hello needs "protocol", a number'],
      ["hello", { protocol: 1.5 }, "bad_args", 'hello needs "protocol", a number'],
      ["hello", { protocol: 2 }, "protocol_mismatch", "the add-on speaks protocol 2, and this engine speaks 1"],
    ];
    for (const [cmd, args, code, message] of cases) {
      const error = await engine.request(cmd, args).then(() => null, (e) => e);
      assert.ok(error instanceof EngineError, `${cmd}: ${error}`);
      assert.equal(error.code, code);
      assert.equal(error.message, message);
      assert.equal(typeof error.id, "number");
    }
    // The typed command refuses the same way, rather than throwing in the client.
    for (const protocol of [1.5, -1, 2 ** 60]) {
      const error = await engine.hello(protocol).then(() => null, (e) => e);
      assert.ok(error instanceof EngineError, `hello(${protocol}): ${error}`);
    }
    // The engine goes on after an error answer.
    assert.deepEqual(await engine.hello(), { commands: ENGINE_COMMANDS, engine: engine.info.engine, protocol: 1 });
    assert.deepEqual(await engine.request("shutdown"), {});
  });
});

test("a timed-out request rejects at once; its late answer is dropped and later answers are right", async () => {
  await withEngine({}, async (engine) => {
    const slow = "x".repeat(24 << 20);
    const started = Date.now();
    const late = engine.ping(slow, { timeout: 5 });
    const next = engine.ping("next");
    await assert.rejects(late, (e) => e instanceof TimeoutError && e.cmd === "ping" && e.timeoutMs === 5);
    assert.ok(Date.now() - started < 2000);
    assert.equal(await next, "next");
    assert.deepEqual(await engine.ping([1, 2]), [1, 2]);
    assert.equal(engine.pendingCount, 0, "the late answer was consumed");
  });
});

test("the client's default timeout applies, and a request's own timeout overrides it", async () => {
  await withEngine({ timeout: 1 }, async (engine) => {
    const big = "y".repeat(24 << 20);
    await assert.rejects(engine.ping(big), TimeoutError);
    assert.equal(await engine.ping(big, { timeout: 0 }), big);
  });
});

test("cancelling rejects at once, and later requests are unaffected", async () => {
  await withEngine({}, async (engine) => {
    const sent = [];
    const traced = await startEngine({ path: ENGINE, trace: (e) => e.direction === "send" && sent.push(e.line) });
    try {
      const controller = new AbortController();
      const cancelled = engine.ping("x".repeat(24 << 20), { signal: controller.signal });
      const next = engine.ping("still here");
      await new Promise((r) => setImmediate(r));
      // The long line went out and filled the pipe; the short one waits for room behind it.
      assert.equal(engine.unsentCount, 1);
      controller.abort(new Error("user closed the panel"));
      await assert.rejects(cancelled, (e) => e instanceof AbortError && e.cause.message === "user closed the panel");
      assert.equal(await next, "still here");

      // Already cancelled: rejected without anything being sent.
      const before = sent.length;
      await assert.rejects(traced.ping(1, { signal: AbortSignal.abort() }), AbortError);
      assert.equal(await traced.ping(2), 2);
      assert.equal(sent.length, before + 1);
    } finally {
      await traced.close();
    }
  });
});

test("values that cannot be sent unchanged are refused before anything is sent", async () => {
  const sent = [];
  await withEngine({ trace: (e) => e.direction === "send" && sent.push(e.line) }, async (engine) => {
    const before = sent.length;
    let deep = 1;
    for (let i = 0; i < 126; i++) deep = [deep];
    const cyclic = { a: 1 };
    cyclic.self = cyclic;
    const refused = [
      [{ echo: NaN }, "args.echo"],
      [{ echo: [1, Infinity] }, "args.echo[1]"],
      [{ echo: { "a b": -Infinity } }, 'args.echo["a b"]'],
      [{ echo: 2 ** 53 }, "args.echo"],
      [{ echo: 1e300 }, "args.echo"],
      [{ echo: 2n ** 64n }, "args.echo"],
      [{ echo: -(2n ** 63n) - 1n }, "args.echo"],
      [{ echo: "\ud800" }, "args.echo"],
      [{ echo: { "\udc00": 1 } }, 'args.echo["\\udc00"]'],
      [{ echo: deep }, "args.echo" + "[0]".repeat(125)],
      [{ echo: cyclic }, "args.echo" + ".self".repeat(125)],
      [{ echo: new Map() }, "args.echo"],
      [{ echo: () => 1 }, "args.echo"],
    ];
    for (const [args, path] of refused) {
      await assert.rejects(engine.request("ping", args), (e) => e instanceof EncodeError && e.path === path, path);
    }
    await assert.rejects(engine.request("\udfff"), EncodeError);
    // The caller's own code throwing while the value is read is an EncodeError too, with the cause.
    const thrown = new Error("getter failed");
    const throwing = [
      [{ get x() { throw thrown; } }, "args.echo.x"],
      [{ toJSON() { throw thrown; } }, "args.echo"],
      [[1, { toJSON: () => { throw thrown; } }], "args.echo[1]"],
      [new Proxy({}, { ownKeys() { throw thrown; } }), "args.echo"],
    ];
    for (const [echo, path] of throwing) {
      const error = await engine.ping(echo).then(() => null, (e) => e);
      assert.ok(error instanceof EncodeError, `${path}: ${error}`);
      assert.equal(error.path, path);
      assert.equal(error.cause, thrown);
      assert.equal(error.message, `${path}: reading the value threw: getter failed`);
    }
    assert.equal(sent.length, before, "nothing was sent");
    // At the limit it goes through: args nests 126 levels, itself counted (the request object is a 127th).
    let limit = 1;
    for (let i = 0; i < 125; i++) limit = [limit];
    assert.deepEqual(await engine.ping(limit), limit);
  });
});

test("the trace hook sees every line sent and received, in order, with time stamps", async () => {
  const events = [];
  const engine = await startEngine({ path: ENGINE, trace: (e) => events.push(e) });
  await engine.ping("t");
  await engine.close();
  const lines = events.map((e) => `${e.direction} ${e.line}`);
  assert.deepEqual(lines.slice(0, 2), [
    'send {"id":1,"cmd":"hello","args":{"protocol":1}}',
    `receive {"id":1,"ok":true,"result":{"commands":${JSON.stringify(ENGINE_COMMANDS)},"engine":"${engine.info.engine}","protocol":1}}`,
  ]);
  assert.deepEqual(lines.slice(2), [
    'send {"id":2,"cmd":"ping","args":{"echo":"t"}}',
    'receive {"id":2,"ok":true,"result":{"echo":"t"}}',
    'send {"id":3,"cmd":"shutdown"}',
    'receive {"id":3,"ok":true,"result":{}}',
  ]);
  for (let i = 1; i < events.length; i++) assert.ok(events[i].time >= events[i - 1].time);
  assert.ok(Math.abs(events[0].time - Date.now()) < 60_000);
});
