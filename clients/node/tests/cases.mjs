// Reads the conformance kit's case files: each case is the exact standard input of one engine
// process and the exact standard output, exit status and standard error it must give.

// The cases write the engine's version as $ENGINE_VERSION and hello's command list as
// $ENGINE_COMMANDS; the command names need no escapes, so JSON.stringify writes the list as the
// engine does.
export function parseCases(text, file, engineVersion, engineCommands) {
  const commandsText = JSON.stringify(engineCommands);
  const cases = [];
  let current = null;
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  lines.forEach((line, index) => {
    if (line === "" || line.startsWith("#") || line.startsWith("== ")) return;
    const space = line.indexOf(" ");
    const tag = space < 0 ? line : line.slice(0, space);
    const rest = space < 0 ? "" : line.slice(space + 1);
    if (tag === "case") {
      current = { name: rest, where: `${file}:${index + 1}`, stdin: [], stdout: [], stderr: [], status: 0 };
      cases.push(current);
      return;
    }
    if (current === null) throw new Error(`${file}:${index + 1}: a line before the first case`);
    const utf8Line = () => Buffer.from(rest + "\n", "utf8");
    const hex = () => {
      const digits = rest.replace(/ /g, "");
      if (!/^([0-9a-fA-F]{2})*$/.test(digits)) throw new Error(`${file}:${index + 1}: bad hex`);
      return Buffer.from(digits, "hex");
    };
    switch (tag) {
      case ">": current.stdin.push(utf8Line()); break;
      case "<": current.stdout.push(Buffer.from(rest.replaceAll("$ENGINE_VERSION", engineVersion).replaceAll("$ENGINE_COMMANDS", commandsText) + "\n")); break;
      case "!": current.stderr.push(utf8Line()); break;
      case ">hex": current.stdin.push(hex()); break;
      case "<hex": current.stdout.push(hex()); break;
      case "status": current.status = Number(rest); break;
      default: throw new Error(`${file}:${index + 1}: unknown line ${JSON.stringify(line)}`);
    }
  });
  return cases.map((c) => ({
    name: c.name,
    where: c.where,
    stdin: Buffer.concat(c.stdin),
    stdout: Buffer.concat(c.stdout),
    stderr: Buffer.concat(c.stderr),
    status: c.status,
  }));
}
