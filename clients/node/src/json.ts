// Values to and from the engine's JSON text without losing a digit.
//
// The engine keeps three number forms apart: unsigned 64-bit integers, negative 64-bit integers
// and floats (always written with "." or an exponent). Two mappings are offered:
//   default: integers within +-(2^53-1) are `number`, all other integers `bigint`, floats `number`;
//   exact:   every integer is `bigint` and every float `number`, so any value read goes back as
//            the same value (1.0 stays a float, -0.0 keeps its sign).
// Every float goes out as a text that the engine reads as the same double (floats.ts): its own
// text where the engine reads that right, which is nearly always.
// Decoding takes the fast native JSON.parse whenever its result is already exact, and reads the
// text again through lossless-json's number hook only when it is not.

import { parse as parseLossless } from "lossless-json";
import { EncodeError } from "./errors.js";
import { UnreachableFloat, layoutFloat, sendableText, shortestOf } from "./floats.js";

const U64_MAX = (1n << 64n) - 1n;
const I64_MIN = -(1n << 63n);

/**
 * The most arrays and objects an args value may nest, args itself counted: the engine reads 127
 * levels in a line, and the request object that carries cmd and args is one of them.
 */
export const MAX_ARGS_DEPTH = 126;

// ---- decoding ----

function isIntegerText(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x2e || c === 0x65 || c === 0x45) return false; // ".", "e", "E"
  }
  return true;
}

function defaultNumber(text: string): number | bigint {
  if (!isIntegerText(text)) return Number(text);
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : BigInt(text);
}

function exactNumber(text: string): number | bigint {
  return isIntegerText(text) ? BigInt(text) : Number(text);
}

// Any integer text beyond 2^53-1 parses to an integral number of magnitude 2^53 or more, so a tree
// without such a number was read exactly by JSON.parse (in the default mapping).
function hasUnsafeInteger(value: unknown): boolean {
  if (typeof value === "number") return Number.isInteger(value) && !Number.isSafeInteger(value);
  if (value === null || typeof value !== "object") return false;
  if (Array.isArray(value)) {
    for (const item of value) if (hasUnsafeInteger(item)) return true;
    return false;
  }
  for (const key in value) if (hasUnsafeInteger((value as Record<string, unknown>)[key])) return true;
  return false;
}

// In the exact mapping JSON.parse is exact only for a tree that holds no number at all.
function hasNumber(value: unknown): boolean {
  if (typeof value === "number") return true;
  if (value === null || typeof value !== "object") return false;
  if (Array.isArray(value)) {
    for (const item of value) if (hasNumber(item)) return true;
    return false;
  }
  for (const key in value) if (hasNumber((value as Record<string, unknown>)[key])) return true;
  return false;
}

/** Reads one JSON text with the chosen number mapping. Throws SyntaxError on invalid text. */
export function decodeJson(text: string, exact: boolean): unknown {
  const value: unknown = JSON.parse(text);
  if (exact ? hasNumber(value) : hasUnsafeInteger(value)) {
    return parseLossless(text, null, exact ? exactNumber : defaultNumber);
  }
  return value;
}

// ---- encoding ----

/**
 * The text of a float as the engine writes it: the shortest digits that read back to the same
 * double under correct rounding, in the engine's layout.
 */
export function formatFloat(x: number): string {
  if (x === 0) return Object.is(x, -0) ? "-0.0" : "0.0";
  const { digits, exponent } = shortestOf(Math.abs(x));
  return (x < 0 ? "-" : "") + layoutFloat(digits, exponent);
}

/**
 * The text the client sends for the finite float x: one the engine reads as x itself (see
 * floats.ts). It is the engine's own text of x whenever the engine reads that back as x, so a
 * float the engine sent goes back as the very text it wrote. For a double that no text reaches,
 * the text of the nearest one that a text reaches, or with `strict` an UnreachableFloat.
 */
export function floatText(x: number, strict = false): string {
  return sendableText(x, strict);
}

class Refusal {
  readonly path: string[] = [];
  constructor(
    readonly message: string,
    readonly cause?: unknown,
  ) {}
}

// The caller's own code (a getter, toJSON, a proxy) threw while the value was being read.
function refusalOf(error: unknown): Refusal {
  if (error instanceof Refusal) return error;
  const text = error instanceof Error ? error.message : String(error);
  return new Refusal(`reading the value threw: ${text}`, error);
}

function encodeFloat(value: number, strict: boolean): string {
  try {
    return floatText(value, strict);
  } catch (error) {
    if (error instanceof UnreachableFloat) {
      throw new Refusal(`${value} cannot be sent: no text makes the engine read this double (strictFloats)`);
    }
    throw error;
  }
}

function encodeNumber(value: number, exact: boolean, strict: boolean): string {
  if (!Number.isFinite(value)) throw new Refusal(`${value} cannot be sent: JSON has no such number`);
  if (exact) return encodeFloat(value, strict);
  if (!Number.isInteger(value)) return encodeFloat(value, strict);
  if (!Number.isSafeInteger(value)) {
    throw new Refusal(
      `${value} is an integral number beyond 2^53-1, where a number may already have been rounded; ` +
        "send it as a bigint, or as a float with the exactNumbers option",
    );
  }
  // -0 is integral, but "-0" would read back as the integer 0: the float keeps its sign.
  return value === 0 && Object.is(value, -0) ? "-0.0" : String(value);
}

function encodeBigInt(value: bigint): string {
  if (value > U64_MAX || value < I64_MIN) {
    throw new Refusal(`${value} is outside the engine's integers (-2^63 to 2^64-1) and would become a float`);
  }
  return value.toString();
}

function encodeString(value: string): string {
  if (!value.isWellFormed()) throw new Refusal("a string with a lone surrogate has no UTF-8 form");
  return JSON.stringify(value);
}

function encodeValue(value: unknown, exact: boolean, strict: boolean, depth: number, key: string): string | undefined {
  switch (typeof value) {
    case "string":
      return encodeString(value);
    case "number":
      return encodeNumber(value, exact, strict);
    case "boolean":
      return value ? "true" : "false";
    case "bigint":
      return encodeBigInt(value);
    case "undefined":
      return undefined;
    case "function":
    case "symbol":
      throw new Refusal(`a ${typeof value} has no JSON form`);
  }
  if (value === null) return "null";
  let toJSON: unknown;
  let replaced: unknown;
  try {
    toJSON = (value as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === "function") replaced = toJSON.call(value, key);
  } catch (error) {
    throw refusalOf(error);
  }
  if (typeof toJSON === "function") return encodeValue(replaced, exact, strict, depth, key);
  if (depth <= 0) {
    throw new Refusal(`nested deeper than the engine reads (${MAX_ARGS_DEPTH} levels in args, args itself counted)`);
  }
  if (value instanceof Map || value instanceof Set) {
    throw new Refusal(`a ${value.constructor.name} has no JSON form; convert it to an object or array`);
  }
  if (Array.isArray(value)) return encodeArray(value, exact, strict, depth - 1);
  return encodeObject(value as Record<string, unknown>, exact, strict, depth - 1);
}

function encodeArray(items: unknown[], exact: boolean, strict: boolean, depth: number): string {
  let text = "[";
  for (let i = 0; i < items.length; i++) {
    let item: string | undefined;
    try {
      item = encodeValue(items[i], exact, strict, depth, String(i));
    } catch (error) {
      const refusal = refusalOf(error);
      refusal.path.unshift(`[${i}]`);
      throw refusal;
    }
    if (i > 0) text += ",";
    text += item ?? "null";
  }
  return text + "]";
}

function encodeObject(object: Record<string, unknown>, exact: boolean, strict: boolean, depth: number): string {
  let text = "{";
  let first = true;
  let keys: string[];
  try {
    keys = Object.keys(object);
  } catch (error) {
    throw refusalOf(error);
  }
  for (const key of keys) {
    let item: string | undefined;
    try {
      item = encodeValue(object[key], exact, strict, depth, key);
      if (item !== undefined && !key.isWellFormed()) throw new Refusal("a key with a lone surrogate has no UTF-8 form");
    } catch (error) {
      const refusal = refusalOf(error);
      refusal.path.unshift(/^[A-Za-z_$][\w$]*$/.test(key) ? `.${key}` : `[${JSON.stringify(key)}]`);
      throw refusal;
    }
    if (item === undefined) continue;
    text += (first ? "" : ",") + JSON.stringify(key) + ":" + item;
    first = false;
  }
  return text + "}";
}

/**
 * The JSON text of a value, or an EncodeError (naming where, under `root`) for anything that
 * cannot reach the engine unchanged. Returns undefined for undefined, as JSON.stringify does.
 * `depth` is how many nested arrays and objects the value may hold, itself counted. A float that
 * no text makes the engine read goes out as the nearest double that one does, or, with
 * `strictFloats`, is refused.
 */
export function encodeJson(value: unknown, exact: boolean, root = "value", depth = MAX_ARGS_DEPTH, strictFloats = false): string | undefined {
  try {
    return encodeValue(value, exact, strictFloats, depth, "");
  } catch (error) {
    const refusal = refusalOf(error);
    const options = refusal.cause === undefined ? undefined : { cause: refusal.cause };
    throw new EncodeError(refusal.message, root + refusal.path.join(""), options);
  }
}
