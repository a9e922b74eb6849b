#!/usr/bin/env node
// Pings per second through the client, one at a time and pipelined, beside the same traffic
// written and read by a bare child_process loop that only counts line feeds (no parsing, no ids).
// The ratio bare / client is the client's cost over the least a Node add-on can do.
//
//   node bench/pings.mjs [--count N] [--runs R] [--engine PATH]
//
// Each measure runs R times (default 5) on a fresh engine, interleaved; the median is reported.
//
// Then the cost of sending floats as texts the engine reads as the same doubles: 10,000 values of
// Math.random() given their texts by formatFloat (the engine's shortest text, which is what the
// client sent before) and by floatText (what it sends now), and encoded as one args value by
// encodeJson; CPU time, median of 21 runs.

import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { encodeJson, floatText, formatFloat, startEngine } from "../dist/index.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const { values: opts } = parseArgs({
  options: {
    count: { type: "string", default: "20000" },
    runs: { type: "string", default: "5" },
    engine: { type: "string", default: process.env.TRELVANE_ENGINE || resolve(here, "../../../build/release/engine/trelvane-engine") },
  },
});
const count = Number(opts.count);
const runs = Number(opts.runs);
const enginePath = opts.engine;

const pingLine = (i) => `{"id":${i},"cmd":"ping","args":{"echo":${i}}}\n`;

// The bare loop: spawn, write lines, count "\n" in what comes back.
async function bare(pipelined) {
  const child = spawn(enginePath, [], { stdio: ["pipe", "pipe", "inherit"] });
  let answered = 0;
  let wake = null;
  child.stdout.on("data", (chunk) => {
    for (let i = chunk.indexOf(10); i >= 0; i = chunk.indexOf(10, i + 1)) answered++;
    if (wake) wake();
  });
  const until = (n) => new Promise((r) => (answered >= n ? r() : (wake = () => answered >= n && r())));
  const start = process.hrtime.bigint();
  if (pipelined) {
    for (let i = 0; i < count; i++) {
      if (!child.stdin.write(pingLine(i))) await new Promise((r) => child.stdin.once("drain", r));
    }
    await until(count);
  } else {
    for (let i = 0; i < count; i++) {
      child.stdin.write(pingLine(i));
      await until(i + 1);
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  child.stdin.end();
  await new Promise((r) => child.once("close", r));
  return count / seconds;
}

async function client(pipelined) {
  const engine = await startEngine({ path: enginePath });
  const start = process.hrtime.bigint();
  if (pipelined) {
    const answers = [];
    for (let i = 0; i < count; i++) answers.push(engine.ping(i));
    await Promise.all(answers);
  } else {
    for (let i = 0; i < count; i++) await engine.ping(i);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  await engine.close();
  return count / seconds;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const measures = { "one at a time": { client: [], bare: [] }, pipelined: { client: [], bare: [] } };
for (let run = 0; run < runs; run++) {
  for (const [name, pipelined] of [["one at a time", false], ["pipelined", true]]) {
    measures[name].bare.push(await bare(pipelined));
    measures[name].client.push(await client(pipelined));
  }
}

console.log(`engine ${enginePath}, ${count} pings per run, median of ${runs} runs`);
console.log("| traffic | client pings/s | bare loop pings/s | bare / client |");
console.log("|---|---|---|---|");
for (const [name, m] of Object.entries(measures)) {
  const c = median(m.client);
  const b = median(m.bare);
  console.log(`| ${name} | ${Math.round(c).toLocaleString("en")} | ${Math.round(b).toLocaleString("en")} | ${(b / c).toFixed(2)} |`);
}

const doubles = Array.from({ length: 10_000 }, () => Math.random());
const cpuMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};
const floatWays = {
  "formatFloat (before)": () => doubles.map(formatFloat),
  "floatText (now)": () => doubles.map((x) => floatText(x)),
  "encodeJson, one args value (now)": () => encodeJson(doubles, false, "args"),
};
const floatTimes = Object.fromEntries(Object.keys(floatWays).map((name) => [name, []]));
for (let run = 0; run < 26; run++) {
  for (const [name, way] of Object.entries(floatWays)) {
    const start = cpuMs();
    way();
    if (run >= 5) floatTimes[name].push(cpuMs() - start); // the first runs warm up
  }
}
const before = median(floatTimes["formatFloat (before)"]);
console.log();
console.log("encoding 10,000 values of Math.random(), CPU time, median of 21 runs");
console.log("| way | ms | / formatFloat |");
console.log("|---|---|---|");
for (const [name, times] of Object.entries(floatTimes)) {
  console.log(`| ${name} | ${median(times).toFixed(2)} | ${(median(times) / before).toFixed(2)} |`);
}
