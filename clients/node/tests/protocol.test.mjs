// Faults on the engine's side of the stream that the real engine never commits, played by a
// stand-in: another protocol, answers out of order, an engine that stops reading or closes its
// output, and the answer to a line the engine could not read.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { EngineError, EngineExitedError, ProtocolError, ProtocolMismatchError, startEngine } from "../dist/index.js";
import { FAKE_ENGINE, isGone, waitGone } from "./helpers.mjs";

async function withFake(mode, fn) {
  const dir = mkdtempSync(join(tmpdir(), "trelvane-fake-"));
  const saved = { ...process.env };
  process.env.FAKE_ENGINE_MODE = mode;
  process.env.FAKE_ENGINE_PID_FILE = join(dir, "pid");
  try {
    return await fn(() => Number(readFileSync(join(dir, "pid"), "utf8")));
  } finally {
    process.env.FAKE_ENGINE_MODE = saved.FAKE_ENGINE_MODE;
    process.env.FAKE_ENGINE_PID_FILE = saved.FAKE_ENGINE_PID_FILE;
    delete process.env.FAKE_ENGINE_MODE;
    delete process.env.FAKE_ENGINE_PID_FILE;
    rmSync(dir, { recursive: true });
  }
}

test("an engine of another protocol gives ProtocolMismatchError and is shut down", async () => {
  await withFake("mismatch", async (fakePid) => {
    const sent = [];
    const error = await startEngine({ path: FAKE_ENGINE, trace: (e) => e.direction === "send" && sent.push(e.line) }).then(
      () => null,
      (e) => e,
    );
    assert.ok(error instanceof ProtocolMismatchError, String(error));
    assert.equal(error.clientProtocol, 1);
    assert.equal(error.detail, "the add-on speaks protocol 1, and this engine speaks 2");
    assert.deepEqual(sent, ['{"id":1,"cmd":"hello","args":{"protocol":1}}', '{"id":2,"cmd":"shutdown"}']);
    assert.ok(isGone(fakePid()), "the engine was shut down");
  });
});

test("an answer with the wrong id fails every pending request and stops the engine", async () => {
  await withFake("wrong-id", async () => {
    const engine = await startEngine({ path: FAKE_ENGINE });
    const requests = [engine.ping(1), engine.ping(2), engine.ping(3)];
    const results = await Promise.allSettled(requests);
    for (const r of results) {
      assert.equal(r.status, "rejected");
      assert.ok(r.reason instanceof ProtocolError, String(r.reason));
      assert.equal(r.reason, results[0].reason, "one error for all");
    }
    assert.equal(results[0].reason.message, 'expected the answer to request 2: "{\\"id\\":999,\\"ok\\":true,\\"result\\":{\\"echo\\":null}}"');
    await assert.rejects(engine.ping(4), ProtocolError);
    assert.equal((await engine.exited).signal, "SIGKILL");
    assert.ok(isGone(engine.pid));
  });
});

test("writes wait while the engine does not read, instead of piling up in the pipe's buffer", async () => {
  await withFake("stall", async () => {
    const engine = await startEngine({ path: FAKE_ENGINE });
    const chunk = "z".repeat(1 << 20);
    const requests = Array.from({ length: 64 }, () => engine.ping(chunk));
    await new Promise((r) => setTimeout(r, 200));
    // A pipe and the stream's buffer hold well under 64 MiB: most requests must still be unsent.
    assert.ok(engine.unsentCount > 48, `${engine.unsentCount} requests wait unsent`);
    assert.equal(engine.pendingCount, 64);
    process.kill(engine.pid, "SIGKILL");
    for (const r of await Promise.allSettled(requests)) assert.ok(r.reason instanceof EngineExitedError);
    assert.ok(await waitGone(engine.pid));
  });
});

test("an engine that closes its output but runs on fails every pending and later request, and is killed", async () => {
  await withFake("close-output", async (fakePid) => {
    const engine = await startEngine({ path: FAKE_ENGINE, closeTimeout: 100 });
    try {
      const started = Date.now();
      // The timeouts only keep a fault from hanging the test; the end of output must come first.
      const error = await engine.ping("a", { timeout: 5000 }).then(() => null, (e) => e);
      assert.ok(error instanceof EngineExitedError, String(error));
      assert.equal(error.outputClosed, true);
      assert.equal(error.signal, "SIGKILL");
      assert.equal(error.message, "the engine closed its standard output but kept running; it was stopped with SIGKILL");
      assert.ok(Date.now() - started < 3000);
      await assert.rejects(engine.ping("later", { timeout: 5000 }), (e) => e instanceof EngineExitedError && e.outputClosed);
      assert.ok(await waitGone(fakePid()));
    } finally {
      assert.equal((await engine.close()).outputClosed, true);
    }
  });
});

test("the answer to a line the engine could not read settles the oldest request, and the engine goes on", async () => {
  await withFake("unread", async () => {
    const engine = await startEngine({ path: FAKE_ENGINE });
    try {
      const [refused, after] = await Promise.allSettled([engine.ping("first"), engine.ping("second")]);
      assert.ok(refused.reason instanceof EngineError, String(refused.reason));
      assert.equal(refused.reason.code, "bad_request");
      assert.equal(refused.reason.message, "not a request: number out of range at line 1 column 437");
      assert.equal(refused.reason.id, 2);
      assert.equal(after.value, "second");
      assert.equal(await engine.ping("third"), "third");
    } finally {
      await engine.close();
    }
  });
});

test("the exited error's message ends with the engine's last line on standard error", async () => {
  await withFake("stderr", async () => {
    const engine = await startEngine({ path: FAKE_ENGINE });
    const error = await engine.ping(1).then(() => null, (e) => e);
    assert.ok(error instanceof EngineExitedError, String(error));
    assert.equal(error.message, "the engine exited with status 3; its standard error ends with: second");
    assert.deepEqual(error.stderr, ["first", "second"]);
  });
});
