#!/usr/bin/env node
// A small add-on written with the Node client: it starts the engine, asks a few things, handles
// the engine's error answers and closes it. Run it from the repository after `./run tests` (which
// builds the client):
//
//   TRELVANE_ENGINE=build/release/engine/trelvane-engine node examples/node_addon.mjs [--trace]
//
// An add-on that depends on the package imports from "trelvane-client" instead of this path.

import { EngineError, EngineExitedError, TimeoutError, startEngine } from "../clients/node/dist/index.js";

const trace = process.argv.includes("--trace")
  ? (event) => console.error(`${new Date(event.time).toISOString()} ${event.direction} ${event.line}`)
  : undefined;

// The engine binary: TRELVANE_ENGINE, else trelvane-engine on PATH (or pass { path }).
const engine = await startEngine({ trace, timeout: 5000 });
try {
  console.log(`engine ${engine.info.engine}, protocol ${engine.info.protocol}, pid ${engine.pid}`);

  // A value goes to the engine and back; an id beyond 2^53 stays exact as a bigint.
  console.log(await engine.ping({ file: "main.ts", line: 12, id: 1915883588174806058n }));

  // Many requests in flight at once; the answers come back matched to their requests.
  console.log(await Promise.all(["a", "b", "c"].map((name) => engine.ping(name))));

  // Errors are data: the engine's answer becomes an EngineError with its code and message.
  try {
    await engine.request("format", { text: "x" });
  } catch (error) {
    if (!(error instanceof EngineError)) throw error;
    console.log(`${error.code}: ${error.message}`);
  }
} catch (error) {
  if (error instanceof EngineExitedError) console.error(`the engine stopped: ${error.message}`, error.stderr);
  else if (error instanceof TimeoutError) console.error(error.message);
  else throw error;
} finally {
  const exit = await engine.close();
  console.log(`engine exited with status ${exit.status}`);
}
