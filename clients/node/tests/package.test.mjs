// The package's own npm commands work in a fresh clone, where nothing has compiled dist/ yet.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { here } from "./helpers.mjs";

const client = resolve(here, "..");

test("npm test in a fresh copy builds the client before it tests it", () => {
  const copy = mkdtempSync(join(tmpdir(), "trelvane-client-copy-"));
  try {
    for (const name of ["package.json", "package-lock.json", "tsconfig.json", "src"]) {
      cpSync(join(client, name), join(copy, name), { recursive: true });
    }
    // One small test file stands for the suite; the installed packages are shared, not fetched.
    cpSync(join(client, "tests/lines.test.mjs"), join(copy, "tests/lines.test.mjs"));
    symlinkSync(join(client, "node_modules"), join(copy, "node_modules"));
    assert.ok(!existsSync(join(copy, "dist")));
    // Run as from a shell, not as a child of this test run (which would capture its report).
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT;
    const out = execFileSync("npm", ["test", "--silent"], { cwd: copy, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    assert.match(out, /# pass 2\b/);
    assert.ok(existsSync(join(copy, "dist/index.js")));
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
});
