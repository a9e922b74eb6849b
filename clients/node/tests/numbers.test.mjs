// Exact numbers: the engine keeps unsigned 64-bit, negative 64-bit and float numbers apart, and the
// client neither rounds an integer nor turns a float into an integer or back.

import assert from "node:assert/strict";
import { test } from "node:test";
import { decodeJson, encodeJson } from "../dist/index.js";
import { withEngine } from "./helpers.mjs";

const echoText = (line) => line.slice(line.indexOf('"echo":') + 7, line.lastIndexOf("}}"));

test("exact numbers: what the engine sent goes back to it byte-identical", async () => {
  const lines = [];
  await withEngine({ exactNumbers: true, trace: (e) => lines.push(e) }, async (engine) => {
    const sent = "[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,0,1,-1,9007199254740993,1e+16,0.1,1.7976931348623157e+308,-2.5e-7]";
    const first = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${sent}}}`);
    assert.equal(echoText(first), sent, "the engine read these texts exactly");
    const value = decodeJson(echoText(first), true);
    assert.deepEqual(value, [2n ** 64n - 1n, -(2n ** 63n), 1, -0, 5e-324, 0n, 1n, -1n, 9007199254740993n, 1e16, 0.1, 1.7976931348623157e308, -2.5e-7]);
    assert.ok(Object.is(value[3], -0));

    const back = await engine.ping(value);
    assert.deepEqual(back, value);
    assert.ok(Object.is(back[3], -0));
    const [sendLine, receiveLine] = lines.slice(-2).map((e) => e.line);
    assert.equal(echoText(sendLine), sent, "the client wrote the texts it received");
    assert.equal(echoText(receiveLine), sent, "and the engine answered with them again");
  });
});

test("default numbers: safe integers are numbers, all other integers bigints, floats numbers", async () => {
  await withEngine({}, async (engine) => {
    const text = "[9007199254740991,-9007199254740991,9007199254740992,-9007199254740992,18446744073709551615,-9223372036854775808,1.0,1e+16,-0.0,\"9007199254740993\"]";
    const answer = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${text}}}`);
    const value = decodeJson(echoText(answer), false);
    assert.deepEqual(value, [2 ** 53 - 1, -(2 ** 53 - 1), 2n ** 53n, -(2n ** 53n), 2n ** 64n - 1n, -(2n ** 63n), 1, 1e16, -0, "9007199254740993"]);
    // Integral numbers go out as integers, the rest as floats; bigints are accepted too. -0 goes out
    // as the float -0.0, the one text that keeps its sign.
    assert.equal(encodeJson([1, -0, 0, 2 ** 53 - 1, 1.5, 1e-7, 123456.75, 2n ** 64n - 1n], false), "[1,-0.0,0,9007199254740991,1.5,1e-7,123456.75,18446744073709551615]");
    const zero = await engine.ping({ z: -0 });
    assert.ok(Object.is(zero.z, -0), "-0 came back with its sign");
    // The integers (numbers and bigints) go back as they came; an integral float such as 1e+16
    // cannot go back in this mapping, where it would be an integer beyond 2^53-1.
    const integers = value.slice(0, 6);
    assert.deepEqual(await engine.ping(integers), integers);
    await assert.rejects(engine.ping(value), { name: "EncodeError", path: "args.echo[7]" });
  });
});

test("exact numbers: every number goes out as the form it was read in", () => {
  assert.equal(encodeJson([1, -0, 0, 100, 1e16, 5e-324, 1n, -1n, 0n], true), "[1.0,-0.0,0.0,100.0,1e+16,5e-324,1,-1,0]");
  // The exact mapping is also the safe way to send an integral float that a number cannot hold.
  assert.equal(encodeJson(1e300, true), "1e+300");
});
