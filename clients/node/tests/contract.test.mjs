// The client's protocol constants against the written client contract, conformance/contract.json:
// the protocol number, the commands, the integer range, the nesting limit (held to the engine at
// its boundary as well) and the names of the error kinds.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import * as client from "../dist/index.js";
import { repoRoot, withEngine } from "./helpers.mjs";

const contract = JSON.parse(readFileSync(resolve(repoRoot, "conformance/contract.json"), "utf8"));
const { EncodeError, Engine, MAX_ARGS_DEPTH, PROTOCOL, TrelvaneError, encodeJson } = client;

test("the protocol, the commands and the integer range are the contract's", () => {
  assert.equal(PROTOCOL, contract.protocol);
  for (const cmd of contract.commands) assert.equal(typeof Engine.prototype[cmd], "function", cmd);
  const { min, max } = contract.integers;
  for (const exact of [false, true]) {
    assert.equal(encodeJson([BigInt(min), BigInt(max)], exact), `[${min},${max}]`);
    assert.throws(() => encodeJson(BigInt(max) + 1n, exact), EncodeError);
    assert.throws(() => encodeJson(BigInt(min) - 1n, exact), EncodeError);
  }
});

test("every error kind has its Node error class", () => {
  for (const kind of contract.error_kinds) {
    const error = client[kind.node];
    assert.equal(typeof error, "function", kind.node);
    assert.ok(error.prototype instanceof TrelvaneError, kind.node);
  }
});

test("args may nest as deep as the contract says, which is what the engine reads", async () => {
  const limit = contract.nesting.args;
  assert.equal(MAX_ARGS_DEPTH, limit);
  const nested = (levels) => {
    let value = 0;
    for (let i = 0; i < levels; i++) value = [value];
    return value;
  };
  // args is the object holding echo, one level of the limit.
  await withEngine({}, async (engine) => {
    assert.deepEqual(await engine.ping(nested(limit - 1)), nested(limit - 1));
    await assert.rejects(engine.ping(nested(limit)), (e) => e instanceof EncodeError && e.message.includes(`(${limit} levels in args`));
    // One level more is what the engine itself refuses.
    const line = `{"id":1,"cmd":"ping","args":${encodeJson({ echo: nested(limit) }, false, "args", limit + 1)}}`;
    const answer = JSON.parse(await engine.requestRaw(line));
    assert.match(answer.error.message, /^not a request: recursion limit exceeded/);
  });
});
