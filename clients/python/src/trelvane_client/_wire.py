"""The JSON text of the line protocol: request lines out, response lines in.

Python's json module already keeps integers exact and apart from floats (2**64 - 1 stays an
int, 1.0 and -0.0 stay floats). What it gets wrong for this protocol is fixed here: it would
write NaN and infinities as bare words, which are not JSON, and read them back; both are
refused. It writes a float with the shortest digits that a correctly rounding reader turns back
into it, and the engine's reading is not that one: the floats the engine would misread are
written again by _floats. Values the engine would refuse as a whole line are refused before
sending too: integers beyond its 64-bit range (it would read them as floats, or not at all) and
nesting deeper than it reads.
"""

from __future__ import annotations

import json
import math
import re
from collections.abc import Mapping
from typing import Any

from ._floats import UnreachableFloat, reachable, send_tokens
from .errors import EncodeError, EngineError, ProtocolError

_encoder = json.JSONEncoder(ensure_ascii=False, allow_nan=False, separators=(",", ":"))


def _refuse_constant(name: str) -> Any:
    raise ValueError(f"{name} is not JSON")


_decoder = json.JSONDecoder(parse_constant=_refuse_constant)


def _refuse_type(value: object) -> Any:
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


# The json module's own C encoder, made once with the settings above: JSONEncoder.encode
# would make it anew for every value, which is most of its cost for a small one. It keeps no
# record of the containers it is in (a cycle ends in RecursionError, refused below).
_make_c_encoder = getattr(json.encoder, "c_make_encoder", None)
_c_encoder = (
    None
    if _make_c_encoder is None
    else _make_c_encoder(
        None,
        _refuse_type,
        getattr(json.encoder, "encode_basestring"),
        None,
        ":",
        ",",
        False,
        False,
        False,
    )
)

# The engine's integers: unsigned 64-bit and negative signed 64-bit.
INT_MIN, INT_MAX = -(2**63), 2**64 - 1
# The most arrays and objects an args value may nest, args itself counted: the engine reads 127
# levels in a line, and the request object that carries cmd and args is one of them.
ARGS_DEPTH = 126

# An integer outside the engine's range has at least 19 digits (-2**63 - 1 has 19); a float is
# written with at most 17. Text without a run of 19 digits holds no such integer, so the value
# need not be walked.
_LONG_DIGITS = re.compile(r"[0-9]{19}")


# The numbers in the json module's text that may be floats the engine misreads: those with an
# exponent, and those without one whose digits s pass 2**53 (17 digits, or 16 from a leading 9
# on). Any other float has s below 2**53 and at most 20 fraction digits, so its digits and its
# power of ten are exact doubles and the one division rounds correctly: the engine reads it
# right. (Long integers match too; they stay as they are.)
_RISKY_NUMBER = (
    r"0\.0*(?:[1-9][0-9]{16}|9[0-9]{15})[0-9]*|[1-9][0-9.]{17,}(?:e[-+][0-9]+)?"
    r"|9[0-9.]{16}(?![0-9.e])|[1-9][0-9.]*e[-+][0-9]+"
)
# Splits the text of an array or object at its strings and at those numbers, each piece taken
# with the "[", "{", "," or ":" before it (and a number's sign). Inside an array or object every
# string and number follows one of these; starting each match at one lets the scan skip to the
# next at C speed, where a match tried at every digit would cost a step for each character. A
# string is stepped over whole, so a "," inside it is never taken for one between values.
_STRINGS_AND_RISKY_NUMBERS = re.compile(
    r'([\[{,:](?:"[^"\\]*(?:\\.[^"\\]*)*"|-?(?:' + _RISKY_NUMBER + r")))"
)
# Whether the text may hold such a number, in a quicker scan that stops at the first: one that
# looks like it inside a string is a false alarm, which the split then tells.
_RISKY_HINT = re.compile(r"[\[{,:]-?(?:" + _RISKY_NUMBER + ")")


def encode_value(value: object, depth: int = ARGS_DEPTH, strict_floats: bool = False) -> bytes:
    """The compact UTF-8 JSON text of value, or EncodeError naming what cannot be sent.
    depth is how many nested arrays and objects value may hold. A float goes out as a text the
    engine reads as the same double; with strict_floats, a float that no text reaches is
    refused, else the nearest double that a text reaches goes out instead."""
    text = json_text(value, depth)
    if text[0] not in "[{":
        # A value alone has nothing before it: it is given a separator to be found after.
        alone = ":" + text
        if _RISKY_HINT.match(alone) is not None:
            text = _floats_as_read(alone, value, strict_floats)[1:]
    elif _RISKY_HINT.search(text) is not None:
        text = _floats_as_read(text, value, strict_floats)
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as exc:
        raise EncodeError(f"cannot send a string holding a lone surrogate: {exc}") from None


def json_text(value: object, depth: int = ARGS_DEPTH) -> str:
    """The json module's compact text of value, after refusing what the engine cannot take, with
    floats still in the json module's shortest form."""
    text = _encode_text(value)
    if text.count("[") + text.count("{") > depth or (
        len(text) >= 19 and _LONG_DIGITS.search(text) is not None
    ):
        refused = _find_refused(value, "", depth)
        if refused is not None:
            path, reason = refused
            raise EncodeError(f"cannot send {reason} at {path or 'the top'}")
    return text


# The texts of the command names used so far: a program sends few distinct ones.
_cmd_texts: dict[str, bytes] = {}


def encode_cmd(cmd: str) -> bytes:
    """The JSON text of a command name."""
    text = _cmd_texts.get(cmd)
    if text is None:
        text = encode_value(cmd)
        if len(_cmd_texts) < 256:
            _cmd_texts[cmd] = text
    return text


def _encode_text(value: object) -> str:
    try:
        if _c_encoder is not None:
            return "".join(_c_encoder(value, 0))
        return _encoder.encode(value)
    except ValueError as exc:
        where = _find_non_finite(value, "")
        if where is not None:
            path, number = where
            raise EncodeError(
                f"cannot send {number!r} at {path or 'the top'}: JSON has no NaN or infinities"
            ) from None
        raise EncodeError(f"cannot send this value: {exc}") from None
    except TypeError as exc:
        raise EncodeError(f"cannot send this value: {exc}") from None
    except RecursionError:
        raise EncodeError("cannot send this value: it is nested too deeply") from None


def _floats_as_read(text: str, value: object, strict: bool) -> str:
    """text (an array, an object, or a value alone after ":") with every float the engine would
    misread written as one it reads as the same double (or, when none exists, as the nearest
    double some text reaches)."""
    parts = _STRINGS_AND_RISKY_NUMBERS.split(text)
    try:
        changed = send_tokens(parts, strict)
    except UnreachableFloat as exc:
        path = _find_unreachable(value, "")
        raise EncodeError(
            f"cannot send {exc.value!r} at {path or 'the top'}: no text makes the engine read"
            " this double (strict floats)"
        ) from None
    return "".join(parts) if changed else text


def _find_unreachable(value: object, path: str) -> str | None:
    """Where in value a float that no text reaches sits, as a subscript path."""
    if isinstance(value, float):
        return path if value != 0.0 and not reachable(abs(value)) else None
    if isinstance(value, Mapping):
        items: Any = value.items()
    elif isinstance(value, (list, tuple)):
        items = enumerate(value)
    else:
        return None
    for key, item in items:
        found = _find_unreachable(item, f"{path}[{key!r}]")
        if found is not None:
            return found
    return None


def _find_refused(value: object, path: str, depth: int) -> tuple[str, str] | None:
    """Where in value an integer beyond the engine's range, or nesting deeper than depth,
    sits, with the reason, for the error message; the value is already known to encode."""
    if type(value) is int or (isinstance(value, int) and not isinstance(value, bool)):
        if INT_MIN <= value <= INT_MAX:
            return None
        digits = str(value)
        shown = digits if len(digits) <= 30 else f"an integer of {len(digits)} digits"
        return path, f"{shown}: the engine's integers run from -2**63 to 2**64-1"
    if isinstance(value, (dict, list, tuple)):
        if depth <= 0:
            return path, (
                f"this value: it is nested deeper than the engine reads ({ARGS_DEPTH} levels"
                " in args, args itself counted)"
            )
        items = value.items() if isinstance(value, dict) else enumerate(value)
        for key, item in items:
            found = _find_refused(item, f"{path}[{key!r}]", depth - 1)
            if found is not None:
                return found
    return None


def _find_non_finite(value: object, path: str) -> tuple[str, float] | None:
    """Where in value a NaN or infinity sits, as a subscript path, for the error message."""
    if isinstance(value, float):
        return None if math.isfinite(value) else (path, value)
    if isinstance(value, Mapping):
        for key, item in value.items():
            found = _find_non_finite(item, f"{path}[{key!r}]")
            if found is not None:
                return found
    elif isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            found = _find_non_finite(item, f"{path}[{index}]")
            if found is not None:
                return found
    return None


def request_line(id: int, cmd: bytes, args: bytes) -> bytes:
    """One request line; cmd and args are already JSON text (from encode_value)."""
    return b'{"id":%d,"cmd":%b,"args":%b}\n' % (id, cmd, args)


class Response:
    """A response line, read and checked: `error` is set exactly when `ok` was false."""

    __slots__ = ("id", "result", "error")

    def __init__(self, id: Any, result: Any, error: EngineError | None) -> None:
        self.id = id
        self.result = result
        self.error = error


def parse_response(line: bytes) -> Response:
    """Read one response line (without its line feed), or raise ProtocolError."""
    try:
        value = _decoder.decode(line.decode("utf-8"))
    except ValueError as exc:  # UnicodeDecodeError and JSONDecodeError included
        raise ProtocolError(f"the engine wrote a line that is not JSON ({exc}): {preview(line)}")
    if type(value) is dict and "id" in value:
        ok = value.get("ok")
        if ok is True and "result" in value:
            return Response(value["id"], value["result"], None)
        if ok is False:
            error = value.get("error")
            if type(error) is dict:
                code, message = error.get("code"), error.get("message")
                if type(code) is str and type(message) is str:
                    return Response(value["id"], None, EngineError(code, message, value["id"]))
    raise ProtocolError(f"the engine wrote a line that is not a response: {preview(line)}")


def preview(line: bytes, limit: int = 200) -> str:
    """The start of a line for messages, so a huge line does not flood them."""
    text = repr(line[:limit])
    return text if len(line) <= limit else f"{text}... ({len(line)} bytes)"


class LineSplitter:
    """Cuts a byte stream into lines at every line feed, with no limit on a line's length."""

    def __init__(self) -> None:
        self._head: list[bytes] = []

    def feed(self, data: bytes) -> list[bytes]:
        """The lines that data completes, without their line feeds."""
        if b"\n" not in data:
            self._head.append(data)
            return []
        lines = data.split(b"\n")
        if self._head:
            self._head.append(lines[0])
            lines[0] = b"".join(self._head)
            self._head = []
        tail = lines.pop()
        if tail:
            self._head.append(tail)
        return lines

    def rest(self) -> bytes:
        """The bytes after the last line feed (a last line without one), emptied."""
        rest = b"".join(self._head)
        self._head = []
        return rest
