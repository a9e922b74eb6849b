// The conformance kit (conformance/cases, format in conformance/README.md) replayed in process:
// each case's standard input goes through the line loop over injected read and write calls, and
// the output, exit status and diagnostic that the engine process would give are compared with
// the case. It is replayed twice: as the engine runs, quick paths first, and by the general path
// alone, so that every case also holds for the lines that the quick paths answer in the engine.
// conformance/run replays the same cases through the real program.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol_names.hpp"
#include "serve.hpp"
#include "streams.hpp"

namespace {

struct KitCase {
  std::string name;
  std::string where;  // file:line of its "case" line
  std::string stdin_bytes;
  std::string stdout_bytes;
  std::string stderr_bytes;
  int status = 0;
};

// The kit's variables in expected output, and what they stand for in this build.
struct Variable {
  std::string_view mark;
  std::string_view value;
};
constexpr Variable variables[] = {
    {"$ENGINE_VERSION", TRELVANE_PROJECT_VERSION},
    {"$ENGINE_COMMANDS", engine::command_names::list_text},
};

std::string with_variables(std::string text) {
  for (const Variable& variable : variables) {
    for (std::size_t at = text.find(variable.mark); at != std::string::npos;
         at = text.find(variable.mark, at + variable.value.size()))
      text.replace(at, variable.mark.size(), variable.value);
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex pairs, spaces allowed between pairs; false when the text is not that.
bool append_hex(std::string& out, std::string_view text) {
  std::size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    if (text[i] == ' ' && any) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
    any = true;
  }
  return any;
}

// Adds the cases of one file; a malformed line is a test failure naming file and line.
void parse_file(const std::filesystem::path& path, std::vector<KitCase>& cases) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  const std::string file_name = path.filename().string();
  KitCase* current = nullptr;
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string where = file_name + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string tag = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (tag == "==") continue;
    if (tag == "case") {
      cases.push_back(KitCase{rest, where, "", "", "", 0});
      current = &cases.back();
      continue;
    }
    if (current == nullptr) {
      ADD_FAILURE() << where << ": a case line before the first 'case NAME'";
      continue;
    }
    if (tag == ">") {
      current->stdin_bytes += rest + "\n";
    } else if (tag == "<") {
      current->stdout_bytes += with_variables(rest) + "\n";
    } else if (tag == "!") {
      current->stderr_bytes += rest + "\n";
    } else if (tag == ">hex" || tag == "<hex") {
      std::string& out = tag == ">hex" ? current->stdin_bytes : current->stdout_bytes;
      if (!append_hex(out, rest)) ADD_FAILURE() << where << ": bad hex: " << rest;
    } else if (tag == "status") {
      current->status = std::stoi(rest);
    } else {
      ADD_FAILURE() << where << ": unknown line: " << line;
    }
  }
}

std::vector<KitCase> load_kit() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TRELVANE_CONFORMANCE_CASES)) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<KitCase> cases;
  for (const auto& path : files)
    parse_file(path, cases);
  return cases;
}

// Standard input and output of one replayed run: the input is handed over as a pipe would,
// the output collected.
struct FakeStreams {
  std::string_view input;
  std::size_t offset = 0;
  std::string output;
};
FakeStreams streams;

ssize_t read_input(int, void* data, std::size_t size) {
  const std::size_t count = std::min(size, streams.input.size() - streams.offset);
  std::memcpy(data, streams.input.data() + streams.offset, count);
  streams.offset += count;
  return static_cast<ssize_t>(count);
}

ssize_t write_output(int, const void* data, std::size_t size) {
  streams.output.append(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

struct Outcome {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int status = 0;
};

// What the engine process does with this standard input: the loop, then exit status 0, or a
// stream failure's diagnostic line and status 1.
Outcome serve(std::string_view input, engine::Paths paths) {
  streams = FakeStreams{input, 0, ""};
  Outcome outcome;
  {
    engine::StdinReader in(0, read_input);
    engine::StdoutWriter out(1, write_output);
    const engine::IoStatus served = engine::serve_lines(in, out, paths);
    if (!served) {
      outcome.status = 1;
      outcome.stderr_bytes = "trelvane-engine: " + served.error().text() + "\n";
    }
    out.finish();
  }
  outcome.stdout_bytes = std::move(streams.output);
  return outcome;
}

void replay_kit(engine::Paths paths) {
  const std::vector<KitCase> cases = load_kit();
  ASSERT_FALSE(cases.empty()) << "no cases in " << TRELVANE_CONFORMANCE_CASES;
  for (const KitCase& c : cases) {
    SCOPED_TRACE(c.where + " " + c.name);
    const Outcome outcome = serve(c.stdin_bytes, paths);
    EXPECT_EQ(outcome.stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.stderr_bytes, c.stderr_bytes);
  }
}

TEST(Conformance, EveryCaseGetsItsExactOutputStatusAndDiagnostic) {
  replay_kit(engine::Paths::quick_first);
}

TEST(Conformance, EveryCaseHoldsWithTheGeneralPathAlone) {
  replay_kit(engine::Paths::general_only);
}

}  // namespace
