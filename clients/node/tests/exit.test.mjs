// How the engine ends, as the client sees it: killed, failing on its input, missing, closed, and
// the host going away. Every check on a process looks at the real pid.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { ClosedError, EngineExitedError, EngineStartError, startEngine } from "../dist/index.js";
import { ENGINE, FAKE_ENGINE, here, isGone, waitGone } from "./helpers.mjs";

test("the engine killed mid-flight rejects every pending and later request with the signal", async () => {
  const engine = await startEngine({ path: ENGINE });
  const big = "k".repeat(4 << 20);
  const first = engine.ping("first");
  const pending = Array.from({ length: 20 }, () => engine.ping(big));
  assert.equal(await first, "first");
  process.kill(engine.pid, "SIGKILL");
  const results = await Promise.allSettled(pending);
  const rejected = results.filter((r) => r.status === "rejected");
  assert.ok(rejected.length > 0, "some requests were still pending");
  for (const r of rejected) {
    assert.ok(r.reason instanceof EngineExitedError, String(r.reason));
    assert.equal(r.reason.signal, "SIGKILL");
    assert.equal(r.reason.status, null);
  }
  const later = await engine.ping(1).then(() => null, (e) => e);
  assert.ok(later instanceof EngineExitedError && later.signal === "SIGKILL");
  assert.deepEqual(await engine.exited, { status: null, signal: "SIGKILL", diagnostic: null, stderr: [], outputClosed: false });
  assert.equal(engine.pendingCount, 0);
  assert.ok(isGone(engine.pid));
});

test("invalid UTF-8 sent raw ends the engine with status 1 and its diagnostic surfaced", async () => {
  const stderrTrace = [];
  const engine = await startEngine({ path: ENGINE, trace: (e) => e.direction === "stderr" && stderrTrace.push(e.line) });
  const before = engine.ping("before");
  const raw = engine.requestRaw(Buffer.from([0x5b, 0x22, 0xff, 0x22, 0x5d]));
  const after = engine.ping("after");
  assert.equal(await before, "before");
  const diagnostic = "trelvane-engine: stream did not contain valid UTF-8";
  for (const request of [raw, after]) {
    const error = await request.then(() => null, (e) => e);
    assert.ok(error instanceof EngineExitedError, String(error));
    assert.equal(error.status, 1);
    assert.equal(error.signal, null);
    assert.equal(error.diagnostic, diagnostic);
    assert.match(error.message, /exited with status 1: trelvane-engine: stream did not contain valid UTF-8/);
  }
  assert.deepEqual(engine.stderr(), [diagnostic]);
  assert.deepEqual(stderrTrace, [diagnostic]);
  assert.equal((await engine.exited).status, 1);
});

test("a raw line gets the engine's answer line as it is", async () => {
  const engine = await startEngine({ path: ENGINE });
  try {
    assert.equal(await engine.requestRaw('{"id":"r","cmd":"ping","args":{"echo":1e2}}'), '{"id":"r","ok":true,"result":{"echo":100.0}}');
    assert.equal(
      await engine.requestRaw("hello"),
      '{"id":null,"ok":false,"error":{"code":"bad_request","message":"not a request: expected value at line 1 column 1"}}',
    );
    // Lines that would get no answer, or two, are refused.
    for (const line of ["", " \t", "\u3000", "[1,\"ping\"]\n[2,\"ping\"]"]) {
      await assert.rejects(engine.requestRaw(line), { name: "EncodeError" });
    }
    assert.equal(await engine.ping("in order"), "in order");
  } finally {
    await engine.close();
  }
});

test("a missing or non-executable binary fails promptly, naming the path and the OS reason", async () => {
  const dir = mkdtempSync(join(tmpdir(), "trelvane-client-"));
  try {
    const notExecutable = join(dir, "engine");
    writeFileSync(notExecutable, "#!/bin/sh\n");
    chmodSync(notExecutable, 0o644);
    const cases = [
      [join(dir, "missing"), "ENOENT", "no such file or directory"],
      [notExecutable, "EACCES", "permission denied"],
      [dir, "EACCES", "permission denied"],
      ["trelvane-engine-not-on-path", "ENOENT", "not found on PATH"],
    ];
    for (const [path, code, reason] of cases) {
      const started = Date.now();
      const error = await startEngine({ path }).then(() => null, (e) => e);
      assert.ok(error instanceof EngineStartError, `${path}: ${error}`);
      assert.equal(error.code, code);
      assert.equal(error.path, path);
      assert.equal(error.message, `cannot start the engine ${JSON.stringify(path)}: ${reason} (${code})`);
      assert.ok(Date.now() - started < 2000);
    }
  } finally {
    rmSync(dir, { recursive: true });
  }
});

test("TRELVANE_ENGINE names the binary when no path is given", async () => {
  const saved = process.env.TRELVANE_ENGINE;
  try {
    process.env.TRELVANE_ENGINE = "/nonexistent/from-env";
    await assert.rejects(startEngine(), (e) => e instanceof EngineStartError && e.path === "/nonexistent/from-env");
    process.env.TRELVANE_ENGINE = ENGINE;
    const engine = await startEngine();
    assert.equal((await engine.close()).status, 0);
  } finally {
    if (saved === undefined) delete process.env.TRELVANE_ENGINE;
    else process.env.TRELVANE_ENGINE = saved;
  }
});

test("close() answers what was asked, shuts the engine down, and leaves no process", async () => {
  const engine = await startEngine({ path: ENGINE });
  const asked = engine.ping("asked before close");
  const exit = await engine.close();
  assert.equal(await asked, "asked before close");
  assert.deepEqual(exit, { status: 0, signal: null, diagnostic: null, stderr: [], outputClosed: false });
  assert.ok(isGone(engine.pid), "the engine's pid is gone");
  await assert.rejects(engine.ping(1), ClosedError);
  assert.equal(await engine.close(), exit, "closing again gives the same end");
});

test("close() kills an engine that does not exit within the grace period", async () => {
  const engine = await startEngine({ path: ENGINE, closeTimeout: 50 });
  process.kill(engine.pid, "SIGSTOP");
  const exit = await engine.close();
  assert.equal(exit.signal, "SIGKILL");
  assert.ok(isGone(engine.pid));
});

test("Symbol.asyncDispose closes the engine", async () => {
  const engine = await startEngine({ path: ENGINE });
  await engine[Symbol.asyncDispose]();
  assert.ok(isGone(engine.pid));
  assert.equal((await engine.exited).status, 0);
});

test("no engine is left behind when the host process exits", async (t) => {
  // The stalled stand-in never reads its input again, so only the client's exit hook can end it;
  // a host killed outright runs no hook, and the engine ends at the end of its input instead.
  const cases = [
    ["idle", ENGINE, {}],
    ["pending", ENGINE, {}],
    ["idle", FAKE_ENGINE, { FAKE_ENGINE_MODE: "stall" }],
    ["hang", ENGINE, {}],
  ];
  for (const [mode, engine, env] of cases) {
    await t.test(`${mode} with ${engine === ENGINE ? "the engine" : "a stalled engine"}`, async () => {
      const host = spawn(process.execPath, [join(here, "fixtures/host.mjs")], {
        env: { ...process.env, ...env, TRELVANE_ENGINE: engine, HOST_MODE: mode },
        stdio: ["pipe", "pipe", "inherit"],
      });
      const pid = await new Promise((resolve, reject) => {
        let out = "";
        host.stdout.on("data", (d) => {
          out += d;
          if (out.includes("\n")) resolve(Number(out));
        });
        host.once("exit", () => reject(new Error(`host exited before starting the engine: ${out}`)));
      });
      assert.ok(pid > 0 && !isGone(pid), "the engine runs");
      host.stdin.end("go\n");
      if (mode === "hang") host.kill("SIGKILL");
      const [status] = await new Promise((resolve) => host.once("exit", (...a) => resolve(a)));
      if (mode !== "hang") assert.equal(status, 0, "the host exited by itself");
      assert.ok(await waitGone(pid), `engine ${pid} is gone`);
    });
  }
});
