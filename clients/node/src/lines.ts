// Splits a byte stream into lines at "\n". No length limit: a line that spans many chunks is
// joined once, when its line feed arrives, so a reply of tens of MiB costs one copy.

export class LineSplitter {
  private parts: Buffer[] = [];

  constructor(private readonly onLine: (line: Buffer) => void) {}

  /** Feeds one chunk; calls onLine for every line it completes, without the "\n". */
  push(chunk: Buffer): void {
    let start = 0;
    for (;;) {
      const end = chunk.indexOf(10, start);
      if (end < 0) break;
      let line = chunk.subarray(start, end);
      if (this.parts.length > 0) {
        this.parts.push(line);
        line = Buffer.concat(this.parts);
        this.parts = [];
      }
      start = end + 1;
      this.onLine(line);
    }
    if (start < chunk.length) this.parts.push(chunk.subarray(start));
  }

  /** The bytes after the last line feed (a line the stream ended in the middle of). */
  rest(): Buffer {
    return Buffer.concat(this.parts);
  }
}

/** Keeps the last lines of a text stream (standard error) within fixed bounds. */
export class LineTail {
  private readonly lines: string[] = [];
  private partial = "";
  private readonly decoder = new TextDecoder();

  constructor(
    private readonly maxLines: number,
    private readonly maxLineLength: number,
  ) {}

  /** Feeds one chunk; returns the lines it completed. */
  push(chunk: Buffer): string[] {
    const text = this.partial + this.decoder.decode(chunk, { stream: true });
    const pieces = text.split("\n");
    this.partial = this.cut(pieces.pop() ?? "");
    const done = pieces.map((line) => this.cut(line));
    for (const line of done) this.keep(line);
    return done;
  }

  /** Ends the stream: a last line without "\n" counts as a line. */
  end(): string[] {
    const last = this.partial + this.decoder.decode();
    this.partial = "";
    if (last === "") return [];
    const line = this.cut(last);
    this.keep(line);
    return [line];
  }

  /** The kept lines, oldest first; a line still open at the end is included. */
  snapshot(): string[] {
    return this.partial === "" ? [...this.lines] : [...this.lines, this.partial];
  }

  /** The kept text as it came: each complete line with its "\n", then the open line. */
  text(): string {
    return this.lines.map((line) => line + "\n").join("") + this.partial;
  }

  private keep(line: string): void {
    this.lines.push(line);
    if (this.lines.length > this.maxLines) this.lines.shift();
  }

  private cut(line: string): string {
    return line.length > this.maxLineLength ? line.slice(0, this.maxLineLength) + "..." : line;
  }
}
