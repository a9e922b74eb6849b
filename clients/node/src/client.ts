// The request client: one engine process, requests with client-assigned ids, answers matched in
// order, timeouts and cancellation, a clean close, and a typed error for every way it can fail.
//
// The engine answers strictly in the order of the lines it reads, so the answer to arrive next
// always belongs to the oldest request still waiting. It may carry the id null instead: the
// engine's "bad_request" for a line it could not read as a request, and so whose id it could not
// read back. Anything else means the two sides no longer agree on the stream; then every waiting
// request fails and the engine is stopped.

import {
  AbortError,
  ClosedError,
  EncodeError,
  EngineError,
  EngineExitedError,
  ProtocolError,
  ProtocolMismatchError,
  TimeoutError,
  type ExitInfo,
} from "./errors.js";
import { MAX_ARGS_DEPTH, decodeJson, encodeJson } from "./json.js";
import { EngineProcess, type ProcessExit } from "./process.js";

/** The protocol this client speaks. */
export const PROTOCOL = 1;

export interface EngineOptions {
  /** The engine binary; else the TRELVANE_ENGINE environment variable; else "trelvane-engine" on PATH. */
  path?: string;
  /** Every integer as `bigint` and every float as `number`, both ways (default: false). */
  exactNumbers?: boolean;
  /**
   * Refuse, with EncodeError, a float that no text makes the engine read (default: false, which
   * sends the nearest double that a text reaches, one unit in the last place away).
   */
  strictFloats?: boolean;
  /** Default timeout of each request in ms; 0 or absent: none. */
  timeout?: number;
  /** Timeout of the "hello" that starts the client, in ms (default 10000). */
  startTimeout?: number;
  /** How long close() waits for the engine to exit after "shutdown" before killing it, in ms (default 2000). */
  closeTimeout?: number;
  /** How many of the last lines of standard error to keep (default 100). */
  stderrLines?: number;
  /** Receives every line sent and received, and every line of standard error, with a time stamp. */
  trace?: (event: TraceEvent) => void;
}

export interface TraceEvent {
  direction: "send" | "receive" | "stderr";
  /** The line without its "\n" (decoded as UTF-8 for display). */
  line: string;
  /** Milliseconds since the Unix epoch, with a fraction. */
  time: number;
}

export interface RequestOptions {
  /** Timeout in ms for this request; overrides the client's default; 0: none. */
  timeout?: number;
  /** Cancels the request: it rejects at once with AbortError. */
  signal?: AbortSignal;
}

/** The engine's answer to "hello". */
export interface HelloResult {
  commands: string[];
  engine: string;
  protocol: number;
}

interface Entry {
  id: number;
  cmd: string;
  line: string | Uint8Array;
  /** A raw line: the answer is handed back as text, its id unchecked. */
  raw: boolean;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer?: NodeJS.Timeout;
  signal?: AbortSignal;
  onAbort?: () => void;
}

/** A first-in first-out queue with O(1) removal at the front. */
class Queue<T> {
  private items: T[] = [];
  private head = 0;
  get size(): number {
    return this.items.length - this.head;
  }
  push(item: T): void {
    this.items.push(item);
  }
  peek(): T | undefined {
    return this.items[this.head];
  }
  shift(): T | undefined {
    if (this.head >= this.items.length) return undefined;
    const item = this.items[this.head++];
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }
  drain(): T[] {
    const rest = this.items.slice(this.head);
    this.items = [];
    this.head = 0;
    return rest;
  }
}

// Lines are handed to the pipe in batches of about this size: one write for many small requests.
const BATCH_BYTES = 64 * 1024;

const now = (): number => performance.timeOrigin + performance.now();

/** Starts the engine, checks that it speaks protocol 1, and gives the client for it. */
export async function startEngine(options: EngineOptions = {}): Promise<Engine> {
  let engine: Engine | undefined;
  const child = await EngineProcess.start({
    path: options.path,
    stderrLines: options.stderrLines,
    onLine: (line) => engine?.handleLine(line),
    onStderrLine: options.trace ? (line) => engine?.traceStderr(line) : undefined,
  });
  engine = new Engine(child, options);
  let info: HelloResult;
  try {
    info = await engine.hello(PROTOCOL, { timeout: options.startTimeout ?? 10_000 });
  } catch (error) {
    await engine.close();
    if (error instanceof EngineError && error.code === "protocol_mismatch") {
      throw new ProtocolMismatchError(PROTOCOL, error.message);
    }
    throw error;
  }
  if (info.protocol !== PROTOCOL) {
    await engine.close();
    throw new ProtocolMismatchError(PROTOCOL, `it answered "hello" with protocol ${info.protocol}`);
  }
  engine.info = info;
  return engine;
}

export class Engine {
  /** The engine's answer to the "hello" that started this client. */
  info: HelloResult = { commands: [], engine: "", protocol: 0 };
  /** The engine's process id. */
  readonly pid: number;
  /** Resolves when the engine process has ended. Never rejects. */
  readonly exited: Promise<ExitInfo>;

  private readonly exact: boolean;
  private readonly strictFloats: boolean;
  private readonly defaultTimeout: number;
  private readonly closeTimeout: number;
  private readonly trace?: (event: TraceEvent) => void;
  private nextId = 1;
  private readonly outbox = new Queue<Entry>();
  private readonly waiting = new Queue<Entry>();
  private blocked = false;
  private flushScheduled = false;
  private endInputAfterFlush = false;
  private referenced = true;
  private unrefScheduled = false;
  /** Set once no request can be sent any more: why later requests fail. */
  private endError: Error | null = null;
  private closing: Promise<ExitInfo> | null = null;
  /** Set once the client has begun to end the engine (close, or a protocol fault). */
  private stopping = false;

  /** Use startEngine(); this wraps a process that is already running. */
  constructor(
    private readonly child: EngineProcess,
    options: EngineOptions = {},
  ) {
    this.pid = child.pid;
    this.exact = options.exactNumbers ?? false;
    this.strictFloats = options.strictFloats ?? false;
    this.defaultTimeout = options.timeout ?? 0;
    this.closeTimeout = options.closeTimeout ?? 2000;
    this.trace = options.trace;
    child.onDrain(() => {
      this.blocked = false;
      this.flush();
    });
    this.exited = child.exited.then((exit) => this.handleExit(exit));
    this.updateRef();
  }

  /**
   * Sends one request and resolves to its result, or rejects with EngineError (the engine said
   * no), EncodeError (args cannot be sent unchanged; nothing was sent), TimeoutError, AbortError,
   * EngineExitedError, ProtocolError or ClosedError.
   */
  request<T = unknown>(cmd: string, args?: unknown, options: RequestOptions = {}): Promise<T> {
    if (this.endError) return Promise.reject(this.endError);
    const id = this.nextId;
    let line: string;
    try {
      line = this.requestLine(id, cmd, args);
    } catch (error) {
      return Promise.reject(error);
    }
    this.nextId++;
    return this.enqueue(id, cmd, line, false, options) as Promise<T>;
  }

  /**
   * Sends one line exactly as given (without "\n") and resolves to the engine's answer line as
   * text, unparsed and with its id unchecked. The line must not be blank, since a blank line gets
   * no answer and would leave every later answer matched to the wrong request.
   */
  requestRaw(line: string | Uint8Array, options: RequestOptions = {}): Promise<string> {
    if (this.endError) return Promise.reject(this.endError);
    const bytes = typeof line === "string" ? Buffer.from(line, "utf8") : line;
    if (bytes.includes(10)) return Promise.reject(new EncodeError("a raw line must not hold a line feed", "line"));
    if (isBlankLine(bytes)) return Promise.reject(new EncodeError("a blank line gets no answer", "line"));
    return this.enqueue(this.nextId++, "(raw line)", bytes, true, options) as Promise<string>;
  }

  /** The handshake: resolves to the engine's commands, version and protocol. */
  async hello(protocol: number = PROTOCOL, options?: RequestOptions): Promise<HelloResult> {
    // An integral number goes out as an integer whatever the number mapping; anything else as
    // it is, for the engine to judge.
    const value = typeof protocol === "number" && Number.isInteger(protocol) ? BigInt(protocol) : protocol;
    const result = await this.request<{ commands: string[]; engine: string; protocol: number | bigint }>(
      "hello",
      { protocol: value },
      options,
    );
    return { commands: result.commands, engine: result.engine, protocol: Number(result.protocol) };
  }

  /** Resolves to the value echoed back (null when echo is undefined). */
  ping(echo?: unknown, options?: RequestOptions): Promise<unknown> {
    return this.request<{ echo: unknown }>("ping", echo === undefined ? {} : { echo }, options).then(
      (result) => result.echo,
    );
  }

  /** Asks the engine to exit after answering; resolves once it has answered. */
  async shutdown(options?: RequestOptions): Promise<void> {
    await this.request("shutdown", undefined, options);
  }

  /**
   * Ends the engine: sends "shutdown" after the requests already made (they are still answered),
   * closes its input, waits up to closeTimeout ms for it to exit, then kills it. Requests made
   * after close() reject with ClosedError. Resolves to how the engine ended.
   */
  close(): Promise<ExitInfo> {
    if (this.closing) return this.closing;
    this.closing = this.runClose();
    return this.closing;
  }

  async [Symbol.asyncDispose](): Promise<void> {
    await this.close();
  }

  /** The last lines of the engine's standard error, oldest first. */
  stderr(): string[] {
    return this.child.stderr();
  }

  /** Requests sent or queued that have not been answered yet (cancelled ones included). */
  get pendingCount(): number {
    return this.outbox.size + this.waiting.size;
  }

  /**
   * Requests still queued in the client because the engine's input pipe is full. A caller that
   * floods the engine can wait while this grows, to bound its own memory.
   */
  get unsentCount(): number {
    return this.outbox.size;
  }

  // ---- sending ----

  private requestLine(id: number, cmd: string, args: unknown): string {
    if (typeof cmd !== "string") throw new EncodeError("the command name must be a string", "cmd");
    if (!cmd.isWellFormed()) throw new EncodeError("a string with a lone surrogate has no UTF-8 form", "cmd");
    const argsText = encodeJson(args, this.exact, "args", MAX_ARGS_DEPTH, this.strictFloats);
    const head = `{"id":${id},"cmd":${JSON.stringify(cmd)}`;
    return argsText === undefined ? head + "}" : head + `,"args":${argsText}}`;
  }

  private enqueue(
    id: number,
    cmd: string,
    line: string | Uint8Array,
    raw: boolean,
    options: RequestOptions,
  ): Promise<unknown> {
    const signal = options.signal;
    if (signal?.aborted) return Promise.reject(new AbortError(cmd, signal.reason));
    return new Promise((resolve, reject) => {
      const entry: Entry = { id, cmd, line, raw, settled: false, resolve, reject };
      const timeout = options.timeout ?? this.defaultTimeout;
      if (timeout > 0) {
        entry.timer = setTimeout(() => this.settle(entry, new TimeoutError(cmd, timeout)), timeout);
      }
      if (signal) {
        entry.signal = signal;
        entry.onAbort = () => this.settle(entry, new AbortError(cmd, signal.reason));
        signal.addEventListener("abort", entry.onAbort, { once: true });
      }
      this.outbox.push(entry);
      this.updateRef();
      this.scheduleFlush();
    });
  }

  private scheduleFlush(): void {
    if (this.flushScheduled || this.blocked) return;
    this.flushScheduled = true;
    queueMicrotask(() => {
      this.flushScheduled = false;
      this.flush();
    });
  }

  // Writes queued lines in batches until the pipe pushes back; then the drain event resumes.
  // A request cancelled before it was written is never sent.
  private flush(): void {
    while (!this.blocked && this.outbox.size > 0) {
      const batch: Array<string | Uint8Array> = [];
      let bytes = 0;
      while (this.outbox.size > 0 && bytes < BATCH_BYTES) {
        const entry = this.outbox.shift()!;
        if (entry.settled) continue;
        this.waiting.push(entry);
        batch.push(entry.line, "\n");
        bytes += entry.line.length + 1;
        if (this.trace) this.emitTrace("send", entry.line);
        entry.line = ""; // sent: the text need not live until the answer
      }
      if (batch.length === 0) break;
      const data = batch.every((piece) => typeof piece === "string")
        ? batch.join("")
        : Buffer.concat(batch.map((piece) => (typeof piece === "string" ? Buffer.from(piece, "utf8") : piece)));
      if (!this.child.write(data)) this.blocked = true;
    }
    if (this.endInputAfterFlush && this.outbox.size === 0) this.child.endInput();
    this.updateRef();
  }

  // ---- receiving ----

  /** Takes one line of the engine's standard output. */
  handleLine(bytes: Buffer): void {
    if (this.trace) this.emitTrace("receive", bytes);
    const entry = this.waiting.peek();
    if (!entry) {
      this.fail(new ProtocolError("the engine wrote a line when no request was waiting", cut(bytes)));
      return;
    }
    const unread = !entry.raw && isUnreadRequestAnswer(bytes);
    if (!entry.raw && !unread && !isAnswerTo(entry.id, bytes)) {
      this.fail(new ProtocolError(`expected the answer to request ${entry.id}`, cut(bytes)));
      return;
    }
    this.waiting.shift();
    // A request that timed out or was cancelled has settled already: its late answer is dropped.
    if (!entry.settled) {
      if (entry.raw) this.settle(entry, null, bytes.toString("utf8"));
      else this.answer(entry, bytes, unread ? UNREAD_PREFIX.length : answerPrefix(entry.id).length);
    }
    this.updateRef();
  }

  private answer(entry: Entry, bytes: Buffer, prefixLength: number): void {
    const text = bytes.toString("utf8");
    const rest = text.slice(prefixLength, -1);
    try {
      if (rest.startsWith('true,"result":')) {
        this.settle(entry, null, decodeJson(rest.slice(14), this.exact));
        return;
      }
      if (rest.startsWith('false,"error":')) {
        const body = JSON.parse(rest.slice(14)) as { code?: unknown; message?: unknown };
        if (typeof body.code === "string" && typeof body.message === "string") {
          this.settle(entry, new EngineError(body.code, body.message, entry.id));
          return;
        }
      }
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
    }
    const error = new ProtocolError(`the answer to request ${entry.id} is not a valid response`, cut(bytes));
    this.settle(entry, error);
    this.fail(error);
  }

  // ---- ending ----

  private settle(entry: Entry, error: Error | null, value?: unknown): void {
    if (entry.settled) return;
    entry.settled = true;
    if (entry.timer) clearTimeout(entry.timer);
    if (entry.signal && entry.onAbort) entry.signal.removeEventListener("abort", entry.onAbort);
    if (error) entry.reject(error);
    else entry.resolve(value);
  }

  private rejectAll(error: Error): void {
    for (const entry of this.waiting.drain()) this.settle(entry, error);
    for (const entry of this.outbox.drain()) this.settle(entry, error);
    this.updateRef();
  }

  /** A protocol fault: every request fails with it and the engine is stopped. */
  private fail(error: ProtocolError): void {
    this.endError ??= error;
    this.stopping = true;
    this.rejectAll(error);
    this.child.kill();
  }

  private handleExit(exit: ProcessExit): ExitInfo {
    const info: ExitInfo = {
      status: exit.status,
      signal: exit.signal,
      diagnostic: exit.diagnostic,
      stderr: exit.stderr,
      outputClosed: exit.outputClosed,
    };
    const error = new EngineExitedError(info);
    this.endError ??= error;
    this.rejectAll(error);
    return info;
  }

  private async runClose(): Promise<ExitInfo> {
    this.endError ??= new ClosedError();
    this.stopping = true;
    if (!this.child.hasExited) {
      // Goes out after everything already queued, so those requests are still answered.
      const entry: Entry = {
        id: this.nextId++,
        cmd: "shutdown",
        line: "",
        raw: false,
        settled: false,
        resolve: () => {},
        reject: () => {},
      };
      entry.line = this.requestLine(entry.id, "shutdown", undefined);
      this.outbox.push(entry);
      this.endInputAfterFlush = true;
      this.flush();
      const timer = setTimeout(() => this.child.kill(), this.closeTimeout);
      await this.child.exited;
      clearTimeout(timer);
    }
    this.updateRef();
    return this.exited;
  }

  // Keeps the host's event loop alive only while answers are awaited or the engine is being ended.
  // Letting go waits for the next turn of the loop, so that a caller who sends one request after
  // another does not toggle the handles at every answer.
  private updateRef(): void {
    if (this.isBusy()) {
      if (!this.referenced) {
        this.referenced = true;
        this.child.setRef(true);
      }
    } else if (this.referenced && !this.unrefScheduled) {
      this.unrefScheduled = true;
      setImmediate(() => {
        this.unrefScheduled = false;
        if (this.referenced && !this.isBusy()) {
          this.referenced = false;
          this.child.setRef(false);
        }
      });
    }
  }

  private isBusy(): boolean {
    return this.outbox.size > 0 || this.waiting.size > 0 || (this.stopping && !this.child.hasExited);
  }

  /** Passes a line of the engine's standard error to the trace hook. */
  traceStderr(line: string): void {
    if (this.trace) this.emitTrace("stderr", line);
  }

  private emitTrace(direction: TraceEvent["direction"], line: string | Uint8Array): void {
    const text = typeof line === "string" ? line : Buffer.from(line).toString("utf8");
    try {
      this.trace!({ direction, line: text, time: now() });
    } catch {
      // A failing trace hook must not break the stream.
    }
  }
}

const answerPrefix = (id: number): string => `{"id":${id},"ok":`;

// The start of the engine's answer to a line it could not read as a request.
const UNREAD_PREFIX = '{"id":null,"ok":';
const UNREAD_START = UNREAD_PREFIX + 'false,"error":{"code":"bad_request",';

function isUnreadRequestAnswer(bytes: Buffer): boolean {
  return (
    bytes.length > UNREAD_START.length &&
    bytes[bytes.length - 1] === 0x7d &&
    bytes.toString("latin1", 0, UNREAD_START.length) === UNREAD_START
  );
}

// Checks the fixed start of a response to the client's own numeric id, and its closing brace,
// on the bytes (an answer that is dropped is never decoded).
function isAnswerTo(id: number, bytes: Buffer): boolean {
  const prefix = answerPrefix(id);
  return (
    bytes.length > prefix.length + 1 &&
    bytes[bytes.length - 1] === 0x7d &&
    bytes.toString("latin1", 0, prefix.length) === prefix
  );
}

function cut(bytes: Buffer): string {
  const text = bytes.subarray(0, 200).toString("utf8");
  return bytes.length > 200 ? text + "..." : text;
}

// The characters the engine counts as blank: a line of only these gets no answer.
const BLANK = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

function isBlankLine(bytes: Uint8Array): boolean {
  // A "\r" before the line feed is dropped by the engine; the rest must be blank to get no answer.
  return BLANK.test(Buffer.from(bytes).toString("utf8"));
}
