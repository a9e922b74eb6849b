// The public surface of trelvane-client.

export { startEngine, Engine, PROTOCOL } from "./client.js";
export type { EngineOptions, RequestOptions, HelloResult, TraceEvent } from "./client.js";
export { EngineProcess, resolveEnginePath } from "./process.js";
export type { ProcessOptions, ProcessExit } from "./process.js";
export { decodeJson, encodeJson, floatText, formatFloat, MAX_ARGS_DEPTH } from "./json.js";
export {
  TrelvaneError,
  EngineStartError,
  ProtocolMismatchError,
  EngineError,
  EngineExitedError,
  ProtocolError,
  TimeoutError,
  AbortError,
  EncodeError,
  ClosedError,
} from "./errors.js";
export type { ExitInfo } from "./errors.js";
