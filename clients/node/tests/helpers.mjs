// Shared by the tests: where the engine under test is, and how to tell that a process is gone.

import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");

/** The engine under test: TRELVANE_ENGINE, else the release build of this tree. */
export const ENGINE = process.env.TRELVANE_ENGINE || resolve(repoRoot, "build/release/engine/trelvane-engine");

/**
 * The commands that hello lists, from the one list the engine is built from: CTest passes it in
 * TRELVANE_ENGINE_COMMANDS; run by hand, the tests read the list itself.
 */
export const ENGINE_COMMANDS = process.env.TRELVANE_ENGINE_COMMANDS
  ? JSON.parse(process.env.TRELVANE_ENGINE_COMMANDS)
  : JSON.parse(readFileSync(resolve(repoRoot, "engine/protocol_names.json"), "utf8")).commands.map(
      (command) => command.name,
    );

/** A stand-in engine for the faults the real one never commits (see fake-engine.mjs). */
export const FAKE_ENGINE = resolve(here, "fixtures/fake-engine.mjs");

/** True when no live process has this pid (a zombie waiting for its reaper counts as gone). */
export function isGone(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    if (error.code === "ESRCH") return true;
    throw error;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

/** Waits up to `ms` for the pid to be gone; returns whether it is. */
export async function waitGone(pid, ms = 3000) {
  const end = Date.now() + ms;
  while (!isGone(pid)) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}

/** Runs fn with a started engine client and closes it afterwards, whatever happens. */
export async function withEngine(options, fn) {
  const { startEngine } = await import("../dist/index.js");
  const engine = await startEngine({ path: ENGINE, ...options });
  try {
    return await fn(engine);
  } finally {
    await engine.close();
  }
}
