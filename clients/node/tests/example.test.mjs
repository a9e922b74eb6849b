// The runnable example in examples/ works against the engine and prints what it promises.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { ENGINE, repoRoot } from "./helpers.mjs";

test("examples/node_addon.mjs runs against the engine", () => {
  const out = execFileSync(process.execPath, [join(repoRoot, "examples/node_addon.mjs")], {
    env: { ...process.env, TRELVANE_ENGINE: ENGINE },
    encoding: "utf8",
  });
  const lines = out.trimEnd().split("\n");
  assert.match(lines[0], /^engine \d+\.\d+\.\d+, protocol 1, pid \d+$/);
  assert.deepEqual(lines.slice(1), [
    "{ file: 'main.ts', id: 1915883588174806058n, line: 12 }",
    "[ 'a', 'b', 'c' ]",
    'unknown_command: no command "format"',
    "engine exited with status 0",
  ]);
});
