// The engine as an add-on runs it: a child process fed through pipes.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "process_harness.hpp"

namespace {

using namespace std::chrono_literals;
using trelvane_test::EngineOptions;
using trelvane_test::EngineProcess;
using trelvane_test::EngineResult;
using trelvane_test::run_engine_process;

const std::string ping = "{\"id\":1,\"cmd\":\"ping\"}";
const std::string ping_answer = "{\"id\":1,\"ok\":true,\"result\":{\"echo\":null}}\n";

void expect_clean_exit(const EngineResult& result) {
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stderr_bytes, "");
}

TEST(EngineProcess, BlankLinesGetNoAnswer) {
  const std::string blanks = "\n  \n\t\r\n\xc2\xa0\n\xe3\x80\x80\n\r\r\n";
  EngineResult only_blanks = run_engine_process(blanks);
  EXPECT_EQ(only_blanks.stdout_bytes, "");
  expect_clean_exit(only_blanks);

  EngineResult empty = run_engine_process("");
  EXPECT_EQ(empty.stdout_bytes, "");
  expect_clean_exit(empty);

  // A last line without its line feed is answered, a trailing "\r" kept as JSON white space.
  EngineResult mixed = run_engine_process(blanks + ping + "\n" + blanks + " \t" + ping + "\r");
  EXPECT_EQ(mixed.stdout_bytes, ping_answer + ping_answer);
  expect_clean_exit(mixed);
}

TEST(EngineProcess, EachAnswerArrivesBeforeTheNextRequestIsSent) {
  EngineProcess engine;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(engine.send(ping + "\n"));
    EXPECT_EQ(engine.read_line(10s), ping_answer) << "round " << i;
  }
  expect_clean_exit(engine.finish());
}

// Room for a whole long response in the pipe, so that the engine need not wait for the add-on
// to read it before it goes on; the pipe starts at the usual 64 KiB.
TEST(EngineProcess, WidensItsOutputPipeForLongResponses) {
  EngineProcess engine;
  ASSERT_LT(::fcntl(engine.stdout_descriptor(), F_GETPIPE_SZ), 1 << 20);
  ASSERT_TRUE(engine.send(ping + "\n"));
  EXPECT_EQ(engine.read_line(10s), ping_answer);
  EXPECT_GE(::fcntl(engine.stdout_descriptor(), F_GETPIPE_SZ), 1 << 20);
  expect_clean_exit(engine.finish());
}

// And room for a long request, for hosts that write a pipe full at a time and then pause.
TEST(EngineProcess, WidensItsInputPipeForLongRequests) {
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  const int new_pipe_size = ::fcntl(probe[0], F_GETPIPE_SZ);
  ::close(probe[0]);
  ::close(probe[1]);
  ASSERT_LT(new_pipe_size, 1 << 20) << "a new pipe is already as wide; nothing to check";

  EngineOptions options;
  options.widen_stdin_pipe = false;
  EngineProcess engine(options);
  ASSERT_TRUE(engine.send(ping + "\n"));
  EXPECT_EQ(engine.read_line(10s), ping_answer);
  EXPECT_GE(::fcntl(engine.stdin_descriptor(), F_GETPIPE_SZ), 1 << 20);
  expect_clean_exit(engine.finish());
}

TEST(EngineProcess, ALineArrivingByteByByteIsAnsweredOnce) {
  EngineProcess engine;
  const std::string line = "{\"id\":\"slow\",\"cmd\":\"ping\",\"args\":{\"echo\":\"\xc3\xa9\"}}\n";
  for (char byte : line) {
    ASSERT_TRUE(engine.send(std::string(1, byte)));
    std::this_thread::sleep_for(1ms);
  }
  const std::string answer = "{\"id\":\"slow\",\"ok\":true,\"result\":{\"echo\":\"\xc3\xa9\"}}\n";
  EXPECT_EQ(engine.read_line(10s), answer);
  EngineResult result = engine.finish();
  EXPECT_EQ(result.stdout_bytes, answer);
  expect_clean_exit(result);
}

TEST(EngineProcess, InvalidUtf8EndsTheRunAfterTheEarlierAnswers) {
  const EngineResult result = run_engine_process(
      ping + "\n" + ping + "\n{\"id\":\"\xff\",\"cmd\":\"ping\"}\n" + ping + "\n");
  EXPECT_EQ(result.stdout_bytes, ping_answer + ping_answer);
  EXPECT_EQ(result.stderr_bytes, "trelvane-engine: stream did not contain valid UTF-8\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 1);
}

TEST(EngineProcess, LongLineIsAnsweredWhole) {
  // A line far longer than every buffer on the way, sent in one piece.
  // Raw tabs may not stand in a JSON string: they are sent escaped and come back escaped.
  std::string escaped;
  escaped.reserve(25 << 20);
  for (int block = 0; block < 6144; ++block)
    escaped += "\\t" + std::string(4094, 'x');
  const std::string line = "{\"id\":1,\"cmd\":\"ping\",\"args\":{\"echo\":\"" + escaped + "\"}}\n";
  EngineOptions options;
#ifndef TRELVANE_ADDRESS_SANITIZER
  // The engine holds the line, the value read from it and little else.
  options.address_space_limit = static_cast<rlim_t>(line.size()) * 4 + (rlim_t{96} << 20);
#endif
  const EngineResult result = run_engine_process(line, options);
  EXPECT_EQ(result.stdout_bytes,
            "{\"id\":1,\"ok\":true,\"result\":{\"echo\":\"" + escaped + "\"}}\n");
  expect_clean_exit(result);
}

}  // namespace
