// The typed errors of the client. Every way a request or a start can fail ends in exactly one of
// these, and each names its cause, so that an add-on can tell a refused value from a dead engine.

/** The common base of every error this package throws or rejects with. */
export class TrelvaneError extends Error {
  constructor(message: string, options?: ErrorOptions) {
    super(message, options);
    this.name = new.target.name;
  }
}

/** The engine binary could not be started: missing, not executable, or refused by the OS. */
export class EngineStartError extends TrelvaneError {
  constructor(
    /** The path or command name that was given to the OS. */
    readonly path: string,
    /** The OS error code, e.g. "ENOENT" or "EACCES". */
    readonly code: string,
    /** The OS reason in words, e.g. "no such file or directory". */
    readonly reason: string,
    options?: ErrorOptions,
  ) {
    super(`cannot start the engine ${JSON.stringify(path)}: ${reason} (${code})`, options);
  }
}

/** The engine answered "hello" but speaks another protocol than this client. */
export class ProtocolMismatchError extends TrelvaneError {
  constructor(
    /** The protocol this client speaks. */
    readonly clientProtocol: number,
    /** The engine's own words (its error message, or the protocol it reported). */
    readonly detail: string,
  ) {
    super(`the engine does not speak protocol ${clientProtocol}: ${detail}`);
  }
}

/** The engine answered a request with `ok` false; `message` is the engine's, exactly as sent. */
export class EngineError extends TrelvaneError {
  constructor(
    /** The machine-readable code, e.g. "unknown_command". */
    readonly code: string,
    message: string,
    /** The `id` of the response. */
    readonly id: unknown,
  ) {
    super(message);
  }
}

/** How the engine process ended, with what it left on standard error. */
export interface ExitInfo {
  /** The exit status, or null when a signal ended the process. */
  status: number | null;
  /** The signal that ended the process, e.g. "SIGKILL", or null. */
  signal: NodeJS.Signals | null;
  /** The engine's last "trelvane-engine: ..." line on standard error, or null. */
  diagnostic: string | null;
  /** The last lines of standard error (bounded), oldest first. */
  stderr: string[];
  /** True when the engine closed its standard output but ran on, and the client killed it. */
  outputClosed: boolean;
}

/** The engine process has ended; every pending and later request rejects with this. */
export class EngineExitedError extends TrelvaneError {
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
  readonly diagnostic: string | null;
  readonly stderr: string[];
  readonly outputClosed: boolean;

  constructor(exit: ExitInfo) {
    super(describeExit(exit));
    this.status = exit.status;
    this.signal = exit.signal;
    this.diagnostic = exit.diagnostic;
    this.stderr = exit.stderr;
    this.outputClosed = exit.outputClosed;
  }
}

function describeExit(exit: ExitInfo): string {
  let text: string;
  if (exit.outputClosed) {
    text = "the engine closed its standard output but kept running; ";
    text += exit.signal !== null ? `it was stopped with ${exit.signal}` : `it then exited with status ${exit.status}`;
  } else {
    text = exit.signal !== null ? `the engine was killed by ${exit.signal}` : `the engine exited with status ${exit.status}`;
  }
  if (exit.diagnostic) return `${text}: ${exit.diagnostic}`;
  const last = exit.stderr.at(-1);
  return last === undefined ? text : `${text}; its standard error ends with: ${last}`;
}

/** The engine wrote something that breaks the line protocol; the client stopped it. */
export class ProtocolError extends TrelvaneError {
  constructor(
    message: string,
    /** The offending line (cut to at most 200 characters), if a line was the cause. */
    readonly line: string | null,
  ) {
    super(line === null ? message : `${message}: ${JSON.stringify(line)}`);
  }
}

/** A request got no answer within its timeout; its late answer is dropped. */
export class TimeoutError extends TrelvaneError {
  constructor(
    readonly cmd: string,
    readonly timeoutMs: number,
  ) {
    super(`no answer to "${cmd}" within ${timeoutMs} ms`);
  }
}

/** A request was cancelled through its AbortSignal; its late answer is dropped. */
export class AbortError extends TrelvaneError {
  constructor(
    readonly cmd: string,
    reason: unknown,
  ) {
    super(`request "${cmd}" was cancelled`, { cause: reason });
  }
}

/**
 * A value cannot be sent without changing it (NaN, a rounded integer, a lone surrogate...), or
 * reading it threw (a getter, `toJSON`); the error thrown is the `cause`. Nothing was sent.
 */
export class EncodeError extends TrelvaneError {
  constructor(
    message: string,
    /** Where in the value: e.g. `args.points[3]`. */
    readonly path: string,
    options?: ErrorOptions,
  ) {
    super(`${path}: ${message}`, options);
  }
}

/** The client was closed; no request can be sent any more. */
export class ClosedError extends TrelvaneError {
  constructor() {
    super("the engine client is closed");
  }
}
