#!/usr/bin/env python3
"""Checks engine/protocol_names.json and makes everything that is written from it.

CMake runs it at configure time (engine/protocol_names.cmake):

    python3 tools/protocol_names.py --version V --out DIR [--check-readme README.md]

It writes into DIR:
  protocol_names.hpp    the engine's command entries, error codes and messages (C++)
  protocol_names.cmake  the names as CMake variables, for the build and the tests
  man_commands.roff     the body of the manual page's COMMANDS section
  man_errors.roff       the body of its ERRORS section
  debian_description    the Debian package's description
  fuzz.dict             fuzz/json.dict and the protocol's own tokens, for libFuzzer
and, with --check-readme, fails when README.md's command table, error table or a shown
"commands" list differs from the file. After changing the file:

    python3 tools/protocol_names.py --version "$(cat VERSION)" --write-readme README.md

rewrites those tables in place. Any fault of the file itself (a bad name, a message whose
example does not fit it, a code that no entry describes) fails with its place in the file.
"""

import argparse
import json
import re
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAMES_FILE = ROOT / "engine" / "protocol_names.json"
GRAMMAR_DICT = ROOT / "fuzz" / "json.dict"

COMMAND_NAME = re.compile(r"[a-z][a-z0-9_]*")
CODE = re.compile(r"[a-z_]+")
ARGUMENT_KEY = re.compile(r"[a-z][a-z0-9_]*")
PLACEHOLDER = re.compile(r"\{[a-z][a-z ]*\}")

# The headers of README.md's two tables, which the rows generated here follow.
COMMAND_TABLE_HEAD = "| `cmd` | `args` | result | errors |\n|---|---|---|---|\n"
ERROR_TABLE_HEAD = "| `code` | when | `message` |\n|---|---|---|\n"
SHOWN_LIST = re.compile(r'"commands":\[["a-z0-9_,]*\]')


class EntryError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Reading and checking the file


def expect(condition, where, text):
    if not condition:
        raise EntryError(f"{NAMES_FILE.name}: {where}: {text}")


def text_field(entry, key, where):
    value = entry.get(key)
    expect(isinstance(value, str) and value.strip(), where, f'needs a text "{key}"')
    return value


def message_pieces(message):
    """The fixed pieces of a message around its varying parts: one more than the parts."""
    return PLACEHOLDER.split(message)


def fits(text, pieces):
    """Whether `text` is the message of `pieces` with some text for each varying part."""
    if len(pieces) == 1:
        return text == pieces[0]
    if not (text.startswith(pieces[0]) and text.endswith(pieces[-1])):
        return False
    at = len(pieces[0])
    end = len(text) - len(pieces[-1])
    for piece in pieces[1:-1]:
        found = text.find(piece, at, end)
        if found < 0:
            return False
        at = found + len(piece)
    return at <= end


def check_message(error, where):
    """Checks an error's message and example; gives its pieces."""
    message = text_field(error, "message", where)
    pieces = message_pieces(message)
    expect(
        not any("{" in piece or "}" in piece for piece in pieces),
        where,
        "a brace in a message must open a {word} of lower-case letters",
    )
    if len(pieces) > 1:
        example = text_field(error, "example", where)
        expect(fits(example, pieces), where, f'the example "{example}" does not fit the message')
    else:
        expect("example" not in error, where, "a message without varying parts is its example")
    return pieces


def load(path=NAMES_FILE):
    """The file, checked."""
    names = json.loads(path.read_text(encoding="utf-8"))
    codes = {}
    for index, entry in enumerate(names["error_codes"]):
        where = f"error_codes[{index}]"
        code = entry.get("code")
        expect(isinstance(code, str) and CODE.fullmatch(code), where, "a code is a-z and _")
        expect(code not in codes, where, f'code "{code}" is repeated')
        text_field(entry, "when", where)
        if "message" in entry:
            check_message(entry, f"{where} ({code})")
        codes[code] = entry
    seen = set()
    for index, command in enumerate(names["commands"]):
        where = f"commands[{index}]"
        name = command.get("name")
        expect(isinstance(name, str) and COMMAND_NAME.fullmatch(name), where, "bad name")
        expect(name not in seen, where, f'command "{name}" is repeated')
        seen.add(name)
        where = f"{where} ({name})"
        expect(isinstance(command.get("ends_engine"), bool), where, "ends_engine is true or false")
        for key in ("doc", "args", "result"):
            text_field(command, key, where)
        keys = command.get("argument_keys")
        expect(isinstance(keys, list), where, "argument_keys is a list")
        for key in keys:
            expect(isinstance(key, str) and ARGUMENT_KEY.fullmatch(key), where, f"key {key!r}")
        expect(len(set(keys)) == len(keys), where, "an argument key is repeated")
        errors = command.get("errors")
        expect(isinstance(errors, list), where, "errors is a list")
        error_codes = []
        for error in errors:
            code = error.get("code")
            expect(code in codes, where, f'error code "{code}" is not in error_codes')
            expect(
                "message" not in codes[code],
                where,
                f'"{code}" has the engine\'s own message; a command does not give it',
            )
            # The fuzz oracle and the engine's names know a command's message by its code.
            expect(code not in error_codes, where, f'two messages for "{code}"')
            error_codes.append(code)
            text_field(error, "when", f"{where} {code}")
            check_message(error, f"{where} {code}")
    for code, entry in codes.items():
        given = "message" in entry or any(
            error["code"] == code for command in names["commands"] for error in command["errors"]
        )
        expect(given, f"error code {code}", "no command gives it and it has no message")
    return names


def command_names(names):
    return [command["name"] for command in names["commands"]]


def command_list_json(names):
    """Hello's list of commands as the engine writes it."""
    return json.dumps(command_names(names), separators=(",", ":"))


def filled(text, names, version):
    return text.replace("{commands}", command_list_json(names)).replace("{version}", version)


# ---------------------------------------------------------------------------------------------
# C++


def quoted_bytes(text, escape_other):
    """`text`'s UTF-8 bytes in double quotes: printable ASCII as it is, a quote or a backslash
    behind a backslash, any other byte as `escape_other` writes it."""
    out = []
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append(escape_other(byte))
    return '"' + "".join(out) + '"'


def cpp_string(text):
    """A C++ string literal of the UTF-8 bytes of `text`."""
    return quoted_bytes(text, lambda byte: f"\\{byte:03o}")


def cpp_template(name, message):
    pieces = message_pieces(message)
    listed = ", ".join(cpp_string(piece) for piece in pieces)
    return f"inline constexpr MessageTemplate<{len(pieces) - 1}> {name}{{{{{listed}}}}};"


def render_header(names):
    commands = names["commands"]
    out = [
        "#pragma once",
        "",
        "// Generated by tools/protocol_names.py from engine/protocol_names.json; do not edit.",
        "// The command names, their entries, the error codes and every command error message.",
        "",
        "#include <span>",
        "#include <string_view>",
        "",
        '#include "message_template.hpp"',
        "",
        "namespace engine {",
        "",
        "namespace command_names {",
    ]
    for name in command_names(names):
        out.append(f"inline constexpr std::string_view {name} = {cpp_string(name)};")
    out += [
        '// In the order "hello" lists them.',
        f"inline constexpr std::string_view all[] = {{{', '.join(command_names(names))}}};",
        '// That list as "hello" writes it.',
        f"inline constexpr std::string_view list_text = {cpp_string(command_list_json(names))};",
        "}  // namespace command_names",
        "",
        "// The error codes: fixed texts that add-ons branch on. Lower-case letters and _ only, so",
        "// that they are written into the response as they are.",
        "namespace codes {",
    ]
    for entry in names["error_codes"]:
        # The note is one line of the file's text; a line break would end the comment.
        out.append("// When " + " ".join(plain(entry["when"]).split()) + ".")
        out.append(
            f"inline constexpr std::string_view {entry['code']} = {cpp_string(entry['code'])};"
        )
    listed = ", ".join(entry["code"] for entry in names["error_codes"])
    out += [
        f"inline constexpr std::string_view all[] = {{{listed}}};",
        "}  // namespace codes",
        "",
        "// The messages of the codes that the engine gives itself, not a command.",
        "namespace code_messages {",
    ]
    for entry in names["error_codes"]:
        if "message" in entry:
            out.append(cpp_template(entry["code"], entry["message"]))
    out += ["}  // namespace code_messages", "", "// Each command's error messages, by code."]
    out.append("namespace command_messages {")
    for command in commands:
        out.append(f"namespace {command['name']} {{")
        for error in command["errors"]:
            out.append(cpp_template(error["code"], error["message"]))
        out.append(f"}}  // namespace {command['name']}")
    out += [
        "}  // namespace command_messages",
        "",
        "// The keys of `args` that each command reads.",
    ]
    out.append("namespace argument_keys {")
    for command in commands:
        out.append(f"namespace {command['name']} {{")
        for key in command["argument_keys"]:
            out.append(f"inline constexpr std::string_view {key} = {cpp_string(key)};")
        out.append(f"}}  // namespace {command['name']}")
    out += [
        "}  // namespace argument_keys",
        "",
        "// One error that a command gives: its code and its message's pieces.",
        "struct CommandError {",
        "  std::string_view code;",
        "  std::span<const std::string_view> pieces;",
        "};",
        "",
        "// What the entry of a command says of it; its handler and quick answer are in commands.cpp.",
        "struct CommandEntry {",
        "  std::string_view name;",
        "  bool ends_engine;  // after its response is written",
        "  std::span<const CommandError> errors;",
        "};",
        "",
        "namespace command_entries {",
    ]
    for command in commands:
        name = command["name"]
        errors = "{}"
        if command["errors"]:
            rows = ", ".join(
                f"{{codes::{e['code']}, command_messages::{name}::{e['code']}.pieces}}"
                for e in command["errors"]
            )
            out.append(f"inline constexpr CommandError {name}_errors[] = {{{rows}}};")
            errors = f"{name}_errors"
        ends = "true" if command["ends_engine"] else "false"
        out.append(
            f"inline constexpr CommandEntry {name}{{command_names::{name}, {ends}, {errors}}};"
        )
    out += [
        f"inline constexpr const CommandEntry* all[] = {{{', '.join('&' + n for n in command_names(names))}}};",
        "}  // namespace command_entries",
        "",
        "}  // namespace engine",
        "",
    ]
    return "\n".join(out)


# ---------------------------------------------------------------------------------------------
# CMake


def cmake_bracket(text):
    return f"[==[{text}]==]"


def render_cmake(names):
    codes = [entry["code"] for entry in names["error_codes"]]
    codes_json = json.dumps(codes, separators=(",", ":"))
    lines = [
        "# Generated by tools/protocol_names.py from engine/protocol_names.json; do not edit.",
        f"set(TRELVANE_COMMANDS {' '.join(command_names(names))})",
        f"set(TRELVANE_COMMAND_LIST_JSON {cmake_bracket(command_list_json(names))})",
        f"set(TRELVANE_ERROR_CODES {' '.join(codes)})",
        f"set(TRELVANE_ERROR_CODES_JSON {cmake_bracket(codes_json)})",
        "set(TRELVANE_PROTOCOL_NAMES_ENV",
        f"    {cmake_bracket('TRELVANE_ENGINE_COMMANDS=' + command_list_json(names))}",
        f"    {cmake_bracket('TRELVANE_ERROR_CODES=' + codes_json)})",
        "",
    ]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Documentation. The texts mark names and values with `...`: code in Markdown, bold in roff.


def code_spans(text):
    """The text split into (is_code, part) pairs at its grave accents."""
    parts = text.split("`")
    expect(len(parts) % 2 == 1, "a text", f"unpaired ` in {text!r}")
    return [(index % 2 == 1, part) for index, part in enumerate(parts) if part]


def roff_escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def roff_inline(text):
    out = []
    for is_code, part in code_spans(text):
        part = roff_escape(part)
        # A long value may break after its commas (\: is a break point that adds no hyphen).
        if is_code:
            part = "\\fB" + part.replace(",", ",\\:") + "\\fR"
        out.append(part)
    line = "".join(out)
    return "\\&" + line if line.startswith((".", "'")) else line


def plain(text):
    return text.replace("`", "")


def sentence(text):
    """A text that starts a sentence, with its first letter capitalised unless it is code."""
    return text[0].upper() + text[1:] if text[0].isalpha() else text


def roff_quoted(message):
    return f"\\(lq\\fB{roff_escape(message)}\\fR\\(rq"


def shown_message(error):
    """The message as an add-on sees it, and whether that is only an example."""
    return error.get("example", error.get("message")), "example" in error


ENDS_NOTE = "the engine then exits with status 0 without reading further"


def render_man_commands(names, version):
    out = []
    for command in names["commands"]:
        out += [".TP", f".B {command['name']}", roff_inline(sentence(command["doc"])) + "."]
        out += [".br", "Arguments: " + roff_inline(filled(command["args"], names, version)) + "."]
        result = filled(command["result"], names, version)
        if command["ends_engine"]:
            result += "; " + ENDS_NOTE
        out += [".br", "Result: " + roff_inline(result) + "."]
        codes = [f"\\fB{error['code']}\\fR" for error in command["errors"]]
        out += [".br", "Errors: " + (", ".join(codes) if codes else "none") + "."]
    return "\n".join(out) + "\n"


def error_rows(names):
    """(code, when, (shown message, whether an example)) for every error an add-on can meet, in the codes' order: a
    code's own message, else one row for each command that gives it."""
    rows = []
    for entry in names["error_codes"]:
        code = entry["code"]
        if "message" in entry:
            rows.append((code, entry["when"], shown_message(entry)))
        for command in names["commands"]:
            for error in command["errors"]:
                if error["code"] == code:
                    rows.append((code, error["when"], shown_message(error)))
    return rows


def render_man_errors(names):
    out = []
    for code, when, (message, is_example) in error_rows(names):
        out += [".TP", f".B {code}", "When " + roff_inline(when) + "."]
        out.append(
            f"The message is{', for example,' if is_example else ''} {roff_quoted(message)}."
        )
    return "\n".join(out) + "\n"


def render_debian(names):
    listed = [f"{c['name']} ({plain(c['doc'])})" for c in names["commands"]]
    joined = ", ".join(listed[:-1]) + " and " + listed[-1] if len(listed) > 1 else listed[0]
    return textwrap.fill(f"The engine knows the commands {joined}.", width=72) + "\n"


def md_cell(text):
    return text.replace("|", "\\|")


def md_code(text):
    return f"`` {text} ``" if "`" in text else f"`{text}`"


def render_command_table(names, version):
    rows = []
    for command in names["commands"]:
        result = filled(command["result"], names, version)
        if command["ends_engine"]:
            result += "; " + ENDS_NOTE
        errors = ", ".join(f"`{error['code']}`" for error in command["errors"]) or "none"
        cells = [f'`"{command["name"]}"`', filled(command["args"], names, version), result, errors]
        rows.append("| " + " | ".join(md_cell(cell) for cell in cells) + " |\n")
    return COMMAND_TABLE_HEAD + "".join(rows)


def render_error_table(names):
    rows = []
    for code, when, (message, is_example) in error_rows(names):
        cells = [f"`{code}`", when, ("e.g. " if is_example else "") + md_code(message)]
        rows.append("| " + " | ".join(md_cell(cell) for cell in cells) + " |\n")
    return ERROR_TABLE_HEAD + "".join(rows)


def table_at(text, head):
    """(start, end) of the table that begins with `head`, or None."""
    start = text.find(head)
    if start < 0:
        return None
    end = start + len(head)
    while text.startswith("|", end):
        end = text.index("\n", end) + 1
    return start, end


def readme_with_tables(text, names, version):
    for table in (render_command_table(names, version), render_error_table(names)):
        head = table[: table.index("\n|---") + 1]
        span = table_at(text, head)
        expect(span is not None, "README.md", f"no table headed {head.splitlines()[0]}")
        text = text[: span[0]] + table + text[span[1] :]
    return SHOWN_LIST.sub('"commands":' + command_list_json(names), text)


def check_readme(path, names, version):
    text = path.read_text(encoding="utf-8")
    wanted = readme_with_tables(text, names, version)
    if wanted != text:
        raise EntryError(
            f"{path.name} differs from {NAMES_FILE.name} in its command or error table or a "
            "shown list of commands; rewrite them with\n"
            f"  python3 tools/protocol_names.py --version {version} --write-readme {path}\n"
            f"The tables should read:\n{render_command_table(names, version)}\n"
            f"{render_error_table(names)}"
        )


# ---------------------------------------------------------------------------------------------
# Fuzzing


def dict_token(text):
    """A fuzz dictionary token of the UTF-8 bytes of `text`."""
    return quoted_bytes(text, lambda byte: f"\\x{byte:02x}")


def render_dict(names):
    tokens = []
    for command in names["commands"]:
        name = command["name"]
        tokens.append(json.dumps(name))
        tokens += [json.dumps(key) for key in command["argument_keys"]]
        tokens.append(json.dumps({"id": 1, "cmd": name}, separators=(",", ":")))
        for key in command["argument_keys"]:
            request = {"id": 1, "cmd": name, "args": {key: 1}}
            tokens.append(json.dumps(request, separators=(",", ":")))
    lines = ["# The commands of engine/protocol_names.json, their keys and requests."]
    lines += [dict_token(token) for token in dict.fromkeys(tokens)]
    return GRAMMAR_DICT.read_text(encoding="utf-8") + "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so that what depends on it is not rebuilt."""
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="the engine's version")
    parser.add_argument("--out", type=Path, help="the folder to write the generated files to")
    parser.add_argument("--check-readme", type=Path, metavar="README")
    parser.add_argument("--write-readme", type=Path, metavar="README")
    args = parser.parse_args()
    try:
        names = load()
        if args.out:
            args.out.mkdir(parents=True, exist_ok=True)
            for name, text in (
                ("protocol_names.hpp", render_header(names)),
                ("protocol_names.cmake", render_cmake(names)),
                ("man_commands.roff", render_man_commands(names, args.version)),
                ("man_errors.roff", render_man_errors(names)),
                ("debian_description", render_debian(names)),
                ("fuzz.dict", render_dict(names)),
            ):
                write_if_changed(args.out / name, text)
        if args.write_readme:
            text = args.write_readme.read_text(encoding="utf-8")
            text = readme_with_tables(text, names, args.version)
            args.write_readme.write_text(text, encoding="utf-8")
        if args.check_readme:
            check_readme(args.check_readme, names, args.version)
    except EntryError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
