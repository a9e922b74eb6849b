// Replays every case of the conformance kit (conformance/cases/*.cases, whatever files are there)
// through the client's raw line interface, comparing standard output, standard error and exit
// status byte for byte.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { EngineProcess, startEngine } from "../dist/index.js";
import { parseCases } from "./cases.mjs";
import { ENGINE, ENGINE_COMMANDS, repoRoot } from "./helpers.mjs";

const caseDir = join(repoRoot, "conformance/cases");
const caseFiles = readdirSync(caseDir)
  .filter((f) => f.endsWith(".cases"))
  .sort()
  .map((f) => join(caseDir, f));

test("the conformance kit has cases to replay", () => {
  assert.ok(caseFiles.length > 0, `no *.cases in ${caseDir}`);
});

async function replay(testCase) {
  const lines = [];
  const engine = await EngineProcess.start({ path: ENGINE, onLine: (line) => lines.push(line, Buffer.from("\n")) });
  engine.write(testCase.stdin);
  engine.endInput();
  // An engine that hangs is killed, and the case fails on the signal.
  const limit = setTimeout(() => engine.kill(), 20_000);
  const exit = await engine.exited;
  clearTimeout(limit);
  return { stdout: Buffer.concat([...lines, exit.trailing]), stderr: exit.stderrText, exit };
}

// The engine reports its version in "hello"; the cases write it as $ENGINE_VERSION.
const version = await (async () => {
  const engine = await startEngine({ path: ENGINE });
  await engine.close();
  return engine.info.engine;
})();

for (const file of caseFiles) {
  test(`conformance ${file.slice(file.lastIndexOf("/") + 1)}`, async (t) => {
    const cases = parseCases(readFileSync(file, "utf8"), file, version, ENGINE_COMMANDS);
    assert.ok(cases.length > 0, "the file holds cases");
    for (const testCase of cases) {
      await t.test(testCase.name, async () => {
        const { stdout, stderr, exit } = await replay(testCase);
        assert.equal(exit.signal, null, `${testCase.where}: killed by ${exit.signal}`);
        assert.equal(stdout.toString("latin1"), testCase.stdout.toString("latin1"), `${testCase.where}: standard output`);
        assert.equal(stderr, testCase.stderr.toString("utf8"), `${testCase.where}: standard error`);
        assert.equal(exit.status, testCase.status, `${testCase.where}: exit status`);
      });
    }
  });
}
