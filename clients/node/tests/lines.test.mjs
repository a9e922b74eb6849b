// Line splitting of standard output at any chunk border, and the bounded tail kept of standard
// error.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LineSplitter, LineTail } from "../dist/lines.js";

test("lines come out whole wherever the chunks are cut", () => {
  const text = Buffer.from('{"a":"é€𝄞"}\n\nx\n{"b":2}\ntrailing', "utf8");
  for (const size of [1, 2, 3, 7, text.length]) {
    const lines = [];
    const splitter = new LineSplitter((line) => lines.push(line.toString("utf8")));
    for (let i = 0; i < text.length; i += size) splitter.push(text.subarray(i, i + size));
    assert.deepEqual(lines, ['{"a":"é€𝄞"}', "", "x", '{"b":2}'], `chunks of ${size}`);
    assert.equal(splitter.rest().toString(), "trailing");
  }
});

test("standard error keeps its last lines, each cut to a bound", () => {
  const tail = new LineTail(3, 10);
  const done = tail.push(Buffer.from("one\ntwo\nthree\nfour\n" + "x".repeat(25) + "\nopen"));
  assert.deepEqual(done, ["one", "two", "three", "four", "x".repeat(10) + "..."]);
  assert.deepEqual(tail.snapshot(), ["three", "four", "x".repeat(10) + "...", "open"]);
  // A line longer than the bound that never ends stays bounded too.
  for (let i = 0; i < 100; i++) tail.push(Buffer.from("y".repeat(1000)));
  assert.ok(tail.snapshot().at(-1).length <= 13);
  assert.deepEqual(tail.end(), ["open" + "y".repeat(6) + "..."]);
  assert.equal(tail.text(), "four\n" + "x".repeat(10) + "...\nopen" + "y".repeat(6) + "...\n");
});
