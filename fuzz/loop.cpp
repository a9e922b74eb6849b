// The whole line loop over an in-memory byte stream: standard input and output are replaced by
// functions that hand over the input in uneven pieces (with interrupted calls between them) and
// collect the output. Every non-blank, valid UTF-8 line gets exactly its own answer, in order,
// until "shutdown" or the first line that is not UTF-8, which ends the loop with that failure.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "check.hpp"
#include "lines.hpp"
#include "serve.hpp"
#include "streams.hpp"

namespace {

// The state behind the replaced read and write calls, for the one input being run.
struct FakeStreams {
  std::string_view input;
  std::size_t offset = 0;
  unsigned reads = 0;
  unsigned writes = 0;
  unsigned seed = 0;
  std::string output;
};
FakeStreams streams;

// Piece sizes that put line ends and the reader's block boundary in many places.
std::size_t piece_limit(unsigned call) {
  static constexpr std::size_t limits[] = {1, 3, 8192, 17, 100, 2, 4096, 700};
  return limits[(call + streams.seed) % (sizeof limits / sizeof limits[0])];
}

ssize_t read_input(int, void* data, std::size_t size) {
  unsigned call = ++streams.reads;
  if (call % 5 == 3) {
    errno = EINTR;
    return -1;
  }
  std::size_t count = streams.input.size() - streams.offset;
  if (count > size) count = size;
  if (count > piece_limit(call)) count = piece_limit(call);
  if (count == 0) return 0;
  std::memcpy(data, streams.input.data() + streams.offset, count);
  streams.offset += count;
  return static_cast<ssize_t>(count);
}

ssize_t write_output(int, const void* data, std::size_t size) {
  unsigned call = ++streams.writes;
  if (call % 7 == 4) {
    errno = EINTR;
    return -1;
  }
  std::size_t count = size < piece_limit(call) ? size : piece_limit(call);
  streams.output.append(static_cast<const char*>(data), count);
  return static_cast<ssize_t>(count);
}

struct Expected {
  std::string output;
  std::size_t answered = 0;
  bool invalid_utf8 = false;
};

// Splits the stream into lines independently of the loop and answers each line on its own.
Expected expected_run(std::string_view input) {
  Expected expected;
  std::size_t position = 0;
  while (position < input.size()) {
    std::size_t feed = input.find('\n', position);
    std::size_t end = feed == std::string_view::npos ? input.size() : feed + 1;
    std::string_view line = input.substr(position, end - position);
    position = end;
    if (!engine::is_valid_utf8(line)) {
      expected.invalid_utf8 = true;
      break;
    }
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (engine::is_blank(line)) continue;
    fuzz::Answer answer = fuzz::answer_line(line);
    expected.output += answer.response;
    expected.output += '\n';
    ++expected.answered;
    if (answer.stop) break;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  streams = FakeStreams{};
  streams.input = input;
  streams.seed = static_cast<unsigned>(size % 8);

  engine::IoStatus served;
  std::size_t held_at_end = 0;
  {
    engine::StdinReader in(0, read_input);
    engine::StdoutWriter out(1, write_output);
    served = engine::serve_lines(in, out);
    held_at_end = out.buffered();
  }
  Expected expected = expected_run(input);

  FUZZ_CHECK(held_at_end == 0, "every answer is flushed");
  std::size_t lines = 0;
  for (char c : streams.output)
    lines += c == '\n';
  FUZZ_CHECK(lines == expected.answered, streams.output);
  FUZZ_CHECK(streams.output == expected.output,
             streams.output + "\n-- expected --\n" + expected.output);
  if (expected.invalid_utf8) {
    FUZZ_CHECK(!served && served.error().text() == "stream did not contain valid UTF-8",
               served ? "no failure" : served.error().text());
  } else {
    FUZZ_CHECK(served, served.error().text());
  }
  return 0;
}
