#!/usr/bin/env node
// The cost of reading answers without losing a digit, against plain JSON.parse (which rounds
// integers beyond 2^53-1). For each document: JSON.parse, the client's reading in the default
// and the exact mapping, lossless-json alone with the default mapping's number hook, and, where
// this Node has it, JSON.parse with a reviver that reads each number's source text.
//
//   node bench/parse.mjs
//   node --harmony-json-parse-with-source bench/parse.mjs    # Node 20: with the reviver too

import { parse as parseLossless } from "lossless-json";
import { decodeJson } from "../dist/index.js";

let seed = 42;
const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
const pick = (n, f) => Array.from({ length: n }, (_, i) => f(i));

const documents = {
  "small ping answer": JSON.stringify({ echo: [1, "x", { a: true, b: null }] }),
  "numbers, all safe (1 MiB)": JSON.stringify({ echo: pick(60_000, (i) => (i % 2 ? Math.floor(random() * 1e6) : random() * 360 - 180)) }),
  "numbers with 64-bit ids (1 MiB)": JSON.stringify({ echo: pick(20_000, () => ({ id: "ID", v: random() })) }).replace(/"ID"/g, () => String(1915883588174806058n + BigInt(Math.floor(random() * 1e9)))),
  "strings (1 MiB)": JSON.stringify({ echo: pick(20_000, (i) => `tëxt "q" \\ line\n${"abcdefghij".repeat(3)}${i}`) }),
  "structure (1 MiB)": JSON.stringify({ echo: pick(12_000, (i) => ({ a: i, bb: [true, null, { c: "x", d: false }], e: { f: { g: 1 } } })) }),
};

const isInt = (t) => !/[.eE]/.test(t);
const defaultHook = (n) => (isInt(n) ? (Number.isSafeInteger(Number(n)) ? Number(n) : BigInt(n)) : Number(n));

// Node 20 gives revivers the source text only with --harmony-json-parse-with-source; newer ones
// by default. When it is there, it is measured too.
let reviverSource = false;
JSON.parse("1", (key, value, context) => ((reviverSource = context?.source === "1"), value));
const sourceReviver = (key, value, context) => (typeof value === "number" ? defaultHook(context.source) : value);
const variants = {
  "JSON.parse": (t) => JSON.parse(t),
  "client, default": (t) => decodeJson(t, false),
  "client, exact": (t) => decodeJson(t, true),
  "lossless-json alone": (t) => parseLossless(t, null, defaultHook),
};
if (reviverSource) variants["JSON.parse, reviver with source"] = (t) => JSON.parse(t, sourceReviver);

function nsPerParse(fn, text) {
  for (let i = 0; i < 3; i++) fn(text);
  const samples = [];
  for (let round = 0; round < 5; round++) {
    let n = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    while (elapsed < 100e6) {
      fn(text);
      n++;
      elapsed = Number(process.hrtime.bigint() - start);
    }
    samples.push(elapsed / n);
  }
  return samples.sort((a, b) => a - b)[2];
}

console.log(`Node ${process.version}; source text in JSON.parse revivers: ${reviverSource ? "yes" : "no"}`);
console.log(`| document | size | ${Object.keys(variants).join(" | ")} |`);
console.log(`|---|---|${Object.keys(variants).map(() => "---|").join("")}`);
for (const [name, text] of Object.entries(documents)) {
  const base = nsPerParse(variants["JSON.parse"], text);
  const cells = Object.values(variants).map((fn) => {
    const t = fn === variants["JSON.parse"] ? base : nsPerParse(fn, text);
    const time = t < 1e5 ? `${(t / 1e3).toFixed(2)} µs` : `${(t / 1e6).toFixed(2)} ms`;
    return `${time} (${(t / base).toFixed(2)})`;
  });
  console.log(`| ${name} | ${(text.length / 1024).toFixed(0)} KiB | ${cells.join(" | ")} |`);
}
