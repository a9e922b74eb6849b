// How floats are sent: the contract's float vectors through the client's model of the engine's
// reading and through the engine, and random doubles through the engine. Each double comes back
// as itself, or, when no text makes the engine read it, as the nearest double that one does;
// strictFloats refuses exactly those.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import { EncodeError, decodeJson, encodeJson, floatText } from "../dist/index.js";
import { UnreachableFloat, engineReads } from "../dist/floats.js";
import { repoRoot, withEngine } from "./helpers.mjs";

const contract = JSON.parse(readFileSync(resolve(repoRoot, "conformance/contract.json"), "utf8"));
const vectors = contract.floats.vectors;

const view = new DataView(new ArrayBuffer(8));
const bitsOf = (x) => (view.setFloat64(0, x), view.getBigUint64(0).toString(16).padStart(16, "0"));
const fromBits = (hex) => (view.setBigUint64(0, BigInt(`0x${hex}`)), view.getFloat64(0));
const ulpsApart = (x, y) => (view.setFloat64(0, x), view.getBigInt64(0)) - (view.setFloat64(0, y), view.getBigInt64(0));
/** The double next to x (not 0) toward zero. */
const towardZero = (x) => (view.setFloat64(0, x), view.setBigUint64(0, view.getBigUint64(0) - 1n), view.getFloat64(0));

/** The double the client's model says the engine reads from a float text. */
function modelReads(text) {
  const sign = text.startsWith("-") ? -1 : 1;
  const [mantissa, exponent = "0"] = text.replace(/^-/, "").split("e");
  const [whole, fraction = ""] = mantissa.split(".");
  return sign * engineReads(whole + fraction, Number(exponent) - fraction.length);
}

const echoText = (line) => line.slice(line.indexOf('"echo":') + 7, line.lastIndexOf("}}"));

test("each contract vector is sent as a text the model reads as the double it names", () => {
  for (const vector of vectors) {
    const x = fromBits(vector.bits);
    const expected = vector.sends_bits ?? vector.bits;
    const text = floatText(x);
    assert.match(text, /[.e]/, vector.note);
    assert.equal(bitsOf(modelReads(text)), expected, `${vector.bits} (${vector.note}): ${text}`);
    if (vector.reachable) assert.equal(floatText(x, true), text);
    else assert.throws(() => floatText(x, true), UnreachableFloat, vector.bits);
  }
});

test("the contract vectors through the engine, in both number mappings, and strictly", async () => {
  const values = vectors.map((v) => fromBits(v.bits));
  const expected = vectors.map((v) => v.sends_bits ?? v.bits);
  await withEngine({ exactNumbers: true }, async (engine) => {
    assert.deepEqual((await engine.ping(values)).map(bitsOf), expected);
  });
  // The default mapping sends an integral number beyond 2^53-1 as an integer it refuses; the rest
  // go out as floats.
  const sendable = values.map((x, i) => i).filter((i) => !Number.isInteger(values[i]) || Number.isSafeInteger(values[i]));
  await withEngine({}, async (engine) => {
    const back = await engine.ping(sendable.map((i) => values[i]));
    assert.deepEqual(back.map(bitsOf), sendable.map((i) => expected[i]));
  });
  await withEngine({ exactNumbers: true, strictFloats: true }, async (engine) => {
    const reachable = values.filter((_, i) => vectors[i].reachable);
    assert.deepEqual((await engine.ping(reachable)).map(bitsOf), reachable.map(bitsOf));
    const unreachable = values.filter((_, i) => !vectors[i].reachable);
    assert.ok(unreachable.length > 0);
    for (const x of unreachable) {
      await assert.rejects(engine.ping({ a: [1, x] }), (e) => e instanceof EncodeError && e.path === "args.echo.a[1]");
    }
    assert.equal(await engine.ping("still answering"), "still answering");
  });
});

/** 100,000 finite doubles from seeded random bit patterns, over all exponents and both signs. */
function bitPatterns() {
  let state = 0x2026121405n;
  const values = [0, -0];
  while (values.length < 100_000) {
    state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    view.setBigUint64(0, state ^ (state >> 29n));
    const x = view.getFloat64(0);
    if (Number.isFinite(x)) values.push(x);
  }
  return values;
}

/** 100,000 values of Math.random(), which cannot be seeded: a failure names the values. */
const uniform = () => Array.from({ length: 100_000 }, () => Math.random());

for (const [name, make] of [["bit patterns", bitPatterns], ["Math.random()", uniform]]) {
  test(`100,000 doubles from ${name} through the engine come back as themselves, or one ulp away when no text reaches them`, async (t) => {
    const values = make();
    const batch = 5000;
    const echoed = [];
    await withEngine({ exactNumbers: true }, async (engine) => {
      for (let i = 0; i < values.length; i += batch) echoed.push(...(await engine.ping(values.slice(i, i + batch))));
    });
    const moved = values.filter((x, i) => bitsOf(x) !== bitsOf(echoed[i]));
    t.diagnostic(`${name}: ${moved.length} of ${values.length} doubles have no text`);
    await withEngine({ exactNumbers: true, strictFloats: true }, async (strict) => {
      for (const x of moved) {
        const y = echoed[values.indexOf(x)];
        // One unit in the last place away, toward zero unless the double there has no text either.
        const apart = ulpsApart(x, y);
        assert.ok(apart === 1n || apart === -1n, `${x} came back as ${y}`);
        if (Math.abs(y) > Math.abs(x)) assert.throws(() => floatText(towardZero(x), true), UnreachableFloat);
        await assert.rejects(strict.ping(x), EncodeError, `strict refuses ${x}`);
      }
      // Strict floats send every other one as it is.
      const movedBits = new Set(moved.map(bitsOf));
      const kept = values.filter((x) => !movedBits.has(bitsOf(x)));
      for (let i = 0; i < kept.length; i += batch) {
        const part = kept.slice(i, i + batch);
        assert.deepEqual((await strict.ping(part)).map(bitsOf), part.map(bitsOf));
      }
    });
  });
}

test("an answer sent back unchanged comes back identical, and a float text the engine reads right is sent as it is", async () => {
  const values = [...bitPatterns().slice(0, 3000), ...uniform().slice(0, 3000), 1e-23, 1e-30, 9007199254740991, 0.9319821584923423];
  await withEngine({ exactNumbers: true }, async (engine) => {
    const first = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${encodeJson(values, true)}}}`);
    const answer = decodeJson(echoText(first), true);
    const again = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${encodeJson(answer, true)}}}`);
    assert.equal(again, first);
    // The engine's own texts, sent back raw: those it reads as the same double must be the very
    // texts the client sends for them; the others must not be.
    const texts = echoText(first).slice(1, -1).split(",");
    const raw = echoText(await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${echoText(first)}}}`)).slice(1, -1).split(",");
    let misread = 0;
    texts.forEach((text, i) => {
      const readRight = raw[i] === text;
      if (!readRight) misread++;
      assert.equal(encodeJson(answer[i], true) === text, readRight, text);
    });
    assert.ok(misread > 0, "some of the engine's own texts are misread by it");
  });
  // The default mapping: non-integral floats, and integers as integers.
  await withEngine({}, async (engine) => {
    const mixed = [...uniform().slice(0, 2000), 1, -5, 2 ** 53 - 1, 2n ** 64n - 1n, -0, 1.5];
    const first = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${encodeJson(mixed, false)}}}`);
    const again = await engine.requestRaw(`{"id":0,"cmd":"ping","args":{"echo":${encodeJson(decodeJson(echoText(first), false), false)}}}`);
    assert.equal(again, first);
  });
});
