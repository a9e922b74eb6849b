// The engine as a child process, at the level of raw lines: spawning it without a shell, its three
// pipes, standard error drained into a bounded tail, how it ended, and killing whatever is still
// running when the host process exits. The request client is built on this; tests that need the
// exact bytes (the conformance replay) use it directly.

import { spawn, type ChildProcess } from "node:child_process";
import { EngineStartError, type ExitInfo } from "./errors.js";
import { LineSplitter, LineTail } from "./lines.js";

/** The engine's diagnostics on standard error begin with this. */
export const DIAGNOSTIC_PREFIX = "trelvane-engine: ";

export interface ProcessOptions {
  /** The engine binary; else the TRELVANE_ENGINE environment variable; else "trelvane-engine" on PATH. */
  path?: string;
  /** Called with every complete line of standard output, without its "\n". */
  onLine?: (line: Buffer) => void;
  /** Called with every line of standard error. */
  onStderrLine?: (line: string) => void;
  /** How many of the last lines of standard error to keep (default 100). */
  stderrLines?: number;
}

/** The end of the process, with the bytes of standard output after its last line feed. */
export interface ProcessExit extends ExitInfo {
  /** Standard output after the last "\n" (the engine ended in the middle of a line). */
  trailing: Buffer;
  /** Standard error as kept: the whole of it unless it was longer than the bounds. */
  stderrText: string;
}

const MAX_STDERR_LINE = 64 * 1024;

/**
 * How long the end of the engine's output may precede the end of its process, in ms: past this,
 * the engine has closed its output but runs on, and it is killed, since no answer can come.
 */
export const OUTPUT_END_GRACE = 500;

/**
 * Which binary to start: the explicit path, else TRELVANE_ENGINE, else "trelvane-engine". A name
 * with a slash is a path; a bare name is looked up on PATH when it is spawned.
 */
export function resolveEnginePath(path?: string): string {
  if (path !== undefined && path !== "") return path;
  const fromEnv = process.env.TRELVANE_ENGINE;
  return fromEnv !== undefined && fromEnv !== "" ? fromEnv : "trelvane-engine";
}

export class EngineProcess {
  /** Resolves once the OS has started the binary; rejects with EngineStartError if it cannot. */
  static start(options: ProcessOptions = {}): Promise<EngineProcess> {
    const path = resolveEnginePath(options.path);
    const child = spawn(path, [], { stdio: ["pipe", "pipe", "pipe"], shell: false });
    return new Promise((resolve, reject) => {
      const onError = (error: NodeJS.ErrnoException) => {
        child.off("spawn", onSpawn);
        reject(startError(path, error));
      };
      const onSpawn = () => {
        child.off("error", onError);
        resolve(new EngineProcess(child, options));
      };
      child.once("error", onError);
      child.once("spawn", onSpawn);
    });
  }

  /** Resolves when the process has ended and its pipes are closed. Never rejects. */
  readonly exited: Promise<ProcessExit>;
  readonly pid: number;
  private readonly splitter: LineSplitter;
  private readonly stderrTail: LineTail;
  private ended = false;
  private processExited = false;
  private outputClosed = false;

  private constructor(
    private readonly child: ChildProcess,
    options: ProcessOptions,
  ) {
    this.pid = child.pid as number;
    const onLine = options.onLine ?? (() => {});
    const onStderrLine = options.onStderrLine;
    this.splitter = new LineSplitter(onLine);
    this.stderrTail = new LineTail(options.stderrLines ?? 100, MAX_STDERR_LINE);
    liveChildren.add(child);
    watchHostExit();

    // A write to an engine that has gone fails with EPIPE; the exit tells the story, not the write.
    child.stdin!.on("error", () => {});
    child.stdout!.on("error", () => {});
    child.stderr!.on("error", () => {});
    child.on("error", () => {});
    child.stdout!.on("data", (chunk: Buffer) => this.splitter.push(chunk));
    child.once("exit", () => (this.processExited = true));
    child.stdout!.once("end", () => {
      const check = setTimeout(() => {
        if (this.processExited) return;
        this.outputClosed = true;
        this.kill();
      }, OUTPUT_END_GRACE);
      check.unref();
      child.once("close", () => clearTimeout(check));
    });
    child.stderr!.on("data", (chunk: Buffer) => {
      const lines = this.stderrTail.push(chunk);
      if (onStderrLine) for (const line of lines) onStderrLine(line);
    });

    this.exited = new Promise((resolve) => {
      child.once("close", (status: number | null, signal: NodeJS.Signals | null) => {
        this.ended = true;
        liveChildren.delete(child);
        const last = this.stderrTail.end();
        if (onStderrLine) for (const line of last) onStderrLine(line);
        const stderr = this.stderrTail.snapshot();
        resolve({
          status,
          signal,
          diagnostic: findDiagnostic(stderr),
          stderr,
          outputClosed: this.outputClosed,
          trailing: this.splitter.rest(),
          stderrText: this.stderrTail.text(),
        });
      });
    });
  }

  /** True once the process has ended and its pipes are closed. */
  get hasExited(): boolean {
    return this.ended;
  }

  /**
   * Writes bytes to the engine's standard input, as they are. Returns false when the pipe is
   * full: wait for onDrain before writing more. Writes after the engine has gone are dropped.
   */
  write(data: string | Uint8Array): boolean {
    const stdin = this.child.stdin!;
    if (!stdin.writable) return true;
    return stdin.write(data);
  }

  /** Calls back whenever the standard input pipe has room again after write returned false. */
  onDrain(callback: () => void): void {
    this.child.stdin!.on("drain", callback);
  }

  /** Closes the engine's standard input: it answers what it has read, then exits. */
  endInput(): void {
    const stdin = this.child.stdin!;
    if (stdin.writable) stdin.end();
  }

  /** Sends a signal (default SIGKILL) unless the process has already ended. */
  kill(signal: NodeJS.Signals = "SIGKILL"): void {
    if (!this.ended) this.child.kill(signal);
  }

  /** The last lines of standard error so far, oldest first. */
  stderr(): string[] {
    return this.stderrTail.snapshot();
  }

  /**
   * Whether the process and its pipes keep the host's event loop alive. The request client
   * keeps them referenced only while it waits for answers, so an idle engine never holds the
   * host open; the host-exit hook then ends the engine.
   */
  setRef(ref: boolean): void {
    const handles = [this.child, this.child.stdin, this.child.stdout, this.child.stderr] as Array<{
      ref?: () => void;
      unref?: () => void;
    } | null>;
    for (const handle of handles) {
      if (ref) handle?.ref?.();
      else handle?.unref?.();
    }
  }
}

function findDiagnostic(stderr: string[]): string | null {
  for (let i = stderr.length - 1; i >= 0; i--) {
    if (stderr[i].startsWith(DIAGNOSTIC_PREFIX)) return stderr[i];
  }
  return null;
}

// Words for the errors that spawning usually meets; others are shown by their code alone.
const SPAWN_REASONS: Record<string, string> = {
  ENOENT: "no such file or directory",
  EACCES: "permission denied",
  EPERM: "operation not permitted",
  ENOEXEC: "exec format error",
  ENOTDIR: "not a directory",
  EISDIR: "is a directory",
  ELOOP: "too many levels of symbolic links",
  ENAMETOOLONG: "file name too long",
  E2BIG: "argument list too long",
  ENOMEM: "cannot allocate memory",
  EAGAIN: "resource temporarily unavailable",
};

function startError(path: string, error: NodeJS.ErrnoException): EngineStartError {
  const code = error.code ?? "EUNKNOWN";
  let reason = SPAWN_REASONS[code] ?? error.message;
  if (code === "ENOENT" && !path.includes("/")) reason = "not found on PATH";
  return new EngineStartError(path, code, reason, { cause: error });
}

// Every engine still running when the host process exits is killed: an add-on host that quits
// without closing its clients leaves no engine behind. (If the host itself is killed, the engine
// sees the end of its input and exits on its own.)
const liveChildren = new Set<ChildProcess>();
let hostExitWatched = false;

function watchHostExit(): void {
  if (hostExitWatched) return;
  hostExitWatched = true;
  process.once("exit", () => {
    for (const child of liveChildren) child.kill("SIGKILL");
  });
}
