// The engine as a whole process: standard descriptors missing at start, standard output and
// error failing under it, and running out of memory.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>

#include "process_harness.hpp"

namespace {

using trelvane_test::EngineOptions;
using trelvane_test::EngineProcess;
using trelvane_test::EngineResult;
using trelvane_test::run_engine_process;

// The ping has no args, so its expected response echoes null. Each request and each response is
// one line ending in a line feed.
constexpr std::string_view ping = "{\"id\":1,\"cmd\":\"ping\"}\n";
constexpr std::string_view ping_response = "{\"id\":1,\"ok\":true,\"result\":{\"echo\":null}}\n";

// The exact text the engine writes to standard error when writing its output fails: its name, the
// library's text for the error, and the error number.
std::string diagnostic_for(int error) {
  return "trelvane-engine: " + std::string(std::strerror(error)) + " (os error " +
         std::to_string(error) + ")\n";
}

// Both requests come in one input; the engine answers them in order and exits with 0 once its
// input ends.
TEST(ProcessFrame, AnswersThroughThePipes) {
  const EngineResult result = run_engine_process(std::string(ping) + std::string(ping));
  EXPECT_EQ(result.stdout_bytes, std::string(ping_response) + std::string(ping_response));
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(ProcessFrame, MissingStandardDescriptorsAreFilledAndTheRunEndsNormally) {
  struct Case {
    const char* name;
    bool close_stdin, close_stdout, close_stderr;
  };
  const Case cases[] = {
      {"all three closed", true, true, true},
      {"input and error closed", true, false, true},
      {"output closed: the responses vanish", false, true, false},
  };
  // With standard input closed no request is read, and with standard output closed the response
  // reaches nothing the test captures. So in every case both captured streams stay empty and the
  // exit status is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineOptions options;
    options.close_stdin_fd = c.close_stdin;
    options.close_stdout_fd = c.close_stdout;
    options.close_stderr_fd = c.close_stderr;
    const EngineResult result = run_engine_process(std::string(ping), options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_EQ(result.stderr_bytes, "");
  }
}

TEST(ProcessFrame, ReaderGoneFromStandardOutputEndsWithBrokenPipe) {
  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.send(ping));
  EXPECT_EQ(engine.read_line(std::chrono::seconds(30)), std::string(ping_response));

  engine.close_stdout_pipe();
  // The test has stopped reading, so this response meets EPIPE. The send result is not checked
  // because the engine may end before taking all the input.
  engine.send(ping);
  const EngineResult result = engine.finish();
  // The child starts with SIGPIPE at its default, so signal 0 shows that the engine itself keeps
  // SIGPIPE from ending it.
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, diagnostic_for(EPIPE));
}

TEST(ProcessFrame, StandardOutputAndErrorBothGoneEndsAsInternalFailure) {
  EngineOptions options;
  options.close_stdout_pipe = true;
  options.close_stderr_pipe = true;
  // With no reader for either stream, the diagnostic about the failed output cannot be written
  // either, and that ends the run with 101.
  const EngineResult result = run_engine_process(std::string(ping), options);
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 101);
}

TEST(ProcessFrame, FullDeviceOnStandardOutput) {
  EngineOptions options;
  options.stdout_to_dev_full = true;
  const EngineResult result = run_engine_process(std::string(ping), options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, diagnostic_for(ENOSPC));
}

TEST(ProcessFrame, RunningOutOfMemoryAbortsWithTheRequestedSize) {
#ifdef TRELVANE_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's own mappings do not fit under an address-space limit";
#else
  EngineOptions options;
  // 32 << 20 is 33554432 bytes; the 48 << 20 id below, 50331648 bytes, is larger than the whole
  // address-space limit.
  options.address_space_limit = rlim_t{32} << 20;
  // One line far longer than the engine can hold.
  std::string huge = "{\"id\":\"";
  huge.append(std::size_t{48} << 20, 'x');
  huge += "\",\"cmd\":\"ping\"}\n";
  const EngineResult result = run_engine_process(huge, options);
  EXPECT_FALSE(result.exited) << "exit status " << result.exit_status;
  // The failed allocation aborts instead of exiting, and the message names the size that was asked
  // for; no response is written.
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_TRUE(std::regex_match(result.stderr_bytes,
                               std::regex("memory allocation of [0-9]+ bytes failed\n")))
      << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "");
#endif
}

}  // namespace
