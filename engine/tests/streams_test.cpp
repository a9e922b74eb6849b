/*
 * Tests the buffered standard-output writer and the standard-input reader by giving them read and
 * write functions that log every call and play back scripted results. The checks cover how bytes
 * are grouped into write calls, how each descriptor result is handled, and what stays held
 * afterwards. Further tests check the text of I/O errors and the lossy repair of invalid UTF-8.
 * Death tests, each in a child process, check how the process-ending functions order their report
 * against flushed output, and how start-up refills closed standard descriptors. The scripted
 * functions share the globals log and reads, so each test that uses one resets it before building
 * a writer or reader.
 */
#include "streams.hpp"

#include "json/utf8.hpp"
#include "process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace engine {
namespace {

// ---- A descriptor stand-in that records every write call ----

// What the next call does: accept up to `accept` bytes, or fail with `error`, or return 0.
struct WriteOutcome {
  // accept_all is the default, so an outcome taken from an empty script accepts the whole call.
  enum Kind { accept_all, accept_some, zero, fail } kind = accept_all;
  std::size_t accept = 0;
  int error = 0;
};

struct WriteLog {
  std::vector<std::string> offered;  // the bytes offered to each call
  std::string delivered;             // every byte accepted, in order
  std::deque<WriteOutcome> script;   // outcomes of the next calls; then every call accepts all
};

// Shared by logged_write and every writer test; a writer built before a reset would log into stale
// state, so tests reset this first.
WriteLog log;

// Every call is recorded in offered before its outcome is applied, so refused and zero-byte calls
// also show up in the log.
ssize_t logged_write(int, const void* data, std::size_t size) {
  log.offered.emplace_back(static_cast<const char*>(data), size);
  WriteOutcome outcome;
  if (!log.script.empty()) {
    outcome = log.script.front();
    log.script.pop_front();
  }
  switch (outcome.kind) {
    case WriteOutcome::zero:
      return 0;
    case WriteOutcome::fail:
      errno = outcome.error;
      return -1;
    case WriteOutcome::accept_some:
      // A short write: only the first accept bytes count as delivered, and the writer must offer
      // the rest again.
      size = std::min(size, outcome.accept);
      break;
    case WriteOutcome::accept_all:
      break;
  }
  log.delivered.append(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

WriteOutcome fails_with(int error) {
  return {WriteOutcome::fail, 0, error};
}
WriteOutcome accepts(std::size_t n) {
  return {WriteOutcome::accept_some, n, 0};
}
WriteOutcome returns_zero() {
  return {WriteOutcome::zero, 0, 0};
}

// SetUp clears the log before each test, and out writes to descriptor 1 only through logged_write.
class StdoutWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { log = WriteLog{}; }
  StdoutWriter out{1, logged_write};
};

std::string bytes(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

// ---- Writing straight into the free space ----

// Copying a piece into free_space() when it fits, and handing it to write_bytes otherwise, must
// give the very write calls that write_bytes alone gives for pieces without line feeds.
TEST(StdoutWriterWindow, CopyingIntoTheFreeSpaceMatchesWriteBytes) {
  // A fixed seed makes every run draw the same 200 rounds, so a failing round number can be
  // reproduced.
  std::srand(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> pieces;
    for (int i = std::rand() % 40; i > 0; --i) {
      // About one piece in three is drawn below 1500 bytes, which is often larger than the buffer
      // and forces the write_bytes branch; the others are below 40 bytes and usually fit.
      std::size_t size = std::rand() % 3 == 0 ? std::rand() % 1500 : std::rand() % 40;
      pieces.push_back(bytes(size, static_cast<char>('a' + i % 26)));
    }
    // Sometimes a complete line is still held (its flush failed) when the pieces start.
    bool line_held = round % 3 == 0;

    log = WriteLog{};
    StdoutWriter plain(1, logged_write);
    if (line_held) {
      // The flush of "yx\n" fails with EAGAIN, so a complete line stays held when the pieces
      // start.
      log.script.push_back(fails_with(EAGAIN));
      ASSERT_TRUE(plain.write_bytes("y"));
      ASSERT_FALSE(plain.write_bytes("x\n"));
      // Only the calls made for the pieces are compared, not the failed flush that set up the held
      // line.
      log.offered.clear();
    }
    for (const std::string& piece : pieces)
      ASSERT_TRUE(plain.write_bytes(piece));
    ASSERT_TRUE(plain.write_bytes("\n"));
    // The reference sequence of write calls that the windowed writer must reproduce exactly.
    const std::vector<std::string> expected = log.offered;

    log = WriteLog{};
    StdoutWriter windowed(1, logged_write);
    if (line_held) {
      log.script.push_back(fails_with(EAGAIN));
      ASSERT_TRUE(windowed.write_bytes("y"));
      ASSERT_FALSE(windowed.write_bytes("x\n"));
      log.offered.clear();
    }
    for (const std::string& piece : pieces) {
      // A view over the writer's own unused buffer bytes; writing into it changes nothing until
      // commit.
      std::string_view room = windowed.free_space();
      if (piece.size() <= room.size()) {
        // An empty piece is committed as zero bytes without any copy.
        if (!piece.empty()) std::memcpy(const_cast<char*>(room.data()), piece.data(), piece.size());
        // Makes the copied bytes part of what is held, as if write_bytes had stored them.
        windowed.commit(piece.size());
      } else {
        ASSERT_TRUE(windowed.write_bytes(piece));
      }
    }
    ASSERT_TRUE(windowed.write_bytes("\n"));
    EXPECT_EQ(log.offered, expected) << "round " << round;
  }
}

// end_line must give the very write calls and failures of write_bytes("\n") and flush().
TEST(StdoutWriterEndLine, MatchesALineFeedThenAFlush) {
  // The script applies only to the calls made at the line end, because it is assigned after the
  // pieces are written.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written before the line end
    std::vector<WriteOutcome> script;
  };
  const Case cases[] = {
      {"nothing held", {}, {}},
      {"nothing held, zero-byte write", {}, {returns_zero()}},
      {"a response held", {"{\"id\":1}"}, {}},
      {"held, short write then EINTR", {"{\"id\":1}"}, {accepts(3), fails_with(EINTR)}},
      {"held, broken pipe", {"{\"id\":1}"}, {fails_with(EPIPE)}},
      {"held, zero-byte write", {"{\"id\":1}"}, {returns_zero()}},
      {"buffer exactly full", {bytes(StdoutWriter::capacity - 1), "x"}, {}},
      {"buffer full, broken pipe", {bytes(StdoutWriter::capacity - 1), "x"}, {fails_with(EPIPE)}},
      {"longer than the buffer", {bytes(3000)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the same pieces and script through one writer, ending the line either with end_line or
    // with write_bytes("\n") followed by flush.
    const auto run = [&](bool use_end_line) {
      log = WriteLog{};
      StdoutWriter out(1, logged_write);
      for (const std::string& piece : c.pieces)
        EXPECT_TRUE(out.write_bytes(piece));
      log.script.assign(c.script.begin(), c.script.end());
      IoStatus ended = use_end_line ? out.end_line() : out.write_bytes("\n");
      if (!use_end_line && ended) ended = out.flush();
      // Both the calls and the resulting state are compared: the status text, or "ok", joined with
      // the bytes still held.
      return std::make_pair(log.offered, (ended ? std::string("ok") : ended.error().text()) + "|" +
                                             std::string(out.held()));
    };
    const auto expected = run(false);
    EXPECT_EQ(run(true), expected);
  }
}

// ---- The line rule ----

struct LineRuleCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> writes;  // the bytes of each write call, in order
  std::string held;                 // what stays buffered afterwards
};

TEST_F(StdoutWriterTest, LineRuleGroupsBytesIntoWriteCalls) {
  // The cases show a 1024-byte buffer. For example, in "a 1025-byte line" the pieces 1000 and 24
  // fill it exactly, the "\n" no longer fits, so the 1024 bytes are flushed and the stored "\n"
  // then leaves by itself.
  const LineRuleCase cases[] = {
      {"a 1024-byte line in one piece is one direct write",
       {bytes(1023) + "\n"},
       {bytes(1023) + "\n"},
       ""},
      {"a 1024-byte line in pieces leaves in one write",
       {bytes(1023), "\n"},
       {bytes(1023) + "\n"},
       ""},
      {"a response written piece by piece leaves at its line feed",
       {"{\"id\":1", ",\"ok\":true", "}", "\n"},
       {"{\"id\":1,\"ok\":true}\n"},
       ""},
      {"a 1025-byte line takes two writes",
       {bytes(1000), bytes(24), "\n"},
       {bytes(1024), "\n"},
       ""},
      {"held bytes and the new lines leave together, the tail stays",
       {"abc", "def\nxyz"},
       {"abcdef\n"},
       "xyz"},
      {"several lines in one piece leave in one write", {"a\nb\nc"}, {"a\nb\n"}, "c"},
      {"a piece that exactly fills the free space is kept",
       {bytes(1000), bytes(24)},
       {},
       bytes(1024)},
      {"a piece larger than the free space flushes first",
       {bytes(1000), bytes(24), "b"},
       {bytes(1024)},
       "b"},
      {"a piece of 1024 bytes or more bypasses the buffer",
       {"head", bytes(1500)},
       {"head", bytes(1500)},
       ""},
      {"a long line behind held bytes: flush, then one direct write",
       {"x", bytes(2000) + "\n"},
       {"x", bytes(2000) + "\n"},
       ""},
      {"a piece of exactly 1024 bytes without a line feed is written directly",
       {bytes(1024)},
       {bytes(1024)},
       ""},
      {"lines that do not fit beside the held bytes: flush, store, flush",
       {bytes(1000), bytes(100) + "\n"},
       {bytes(1000), bytes(100) + "\n"},
       ""},
  };
  // Each case uses a new writer and a cleared log, so calls from earlier cases do not count.
  for (const LineRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    log = WriteLog{};
    StdoutWriter writer(1, logged_write);
    for (const std::string& piece : c.pieces)
      ASSERT_TRUE(writer.write_bytes(piece));
    EXPECT_EQ(log.offered, c.writes);
    EXPECT_EQ(writer.held(), c.held);
  }
}

TEST_F(StdoutWriterTest, HeldCompleteLineLeavesBeforeNewBytesAreStored) {
  // A failed flush leaves a complete line held; the next piece without a line feed sends it first.
  log.script = {fails_with(EIO)};
  // "x" is only stored; the flush triggered by the line feed in "ab\n" meets the scripted EIO.
  ASSERT_TRUE(out.write_bytes("x"));
  const IoStatus written = out.write_bytes("ab\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EIO);
  EXPECT_EQ(out.held(), "xab\n");

  // The script is now empty, so the held line is delivered before "cd" is stored behind it.
  ASSERT_TRUE(out.write_bytes("cd"));
  EXPECT_EQ(log.delivered, "xab\n");
  EXPECT_EQ(out.held(), "cd");
}

TEST_F(StdoutWriterTest, FlushHandsOverEveryHeldByte) {
  ASSERT_TRUE(out.write_bytes("tail without line feed"));
  EXPECT_TRUE(log.offered.empty());
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(log.delivered, "tail without line feed");
  EXPECT_EQ(out.buffered(), 0u);
  ASSERT_TRUE(out.flush());  // nothing held: no call
  EXPECT_EQ(log.offered.size(), 1u);
}

// ---- Descriptor results ----

TEST_F(StdoutWriterTest, InterruptedAndShortWritesAreContinued) {
  // On the direct write, each EINTR is retried and the short write of 3 bytes is continued from
  // byte 3, so all 1501 bytes arrive.
  log.script = {fails_with(EINTR), accepts(3), fails_with(EINTR)};
  ASSERT_TRUE(out.write_bytes(bytes(1500, 'd') + "\n"));  // direct write
  EXPECT_EQ(log.delivered, bytes(1500, 'd') + "\n");

  log = WriteLog{};
  log.script = {accepts(2), fails_with(EINTR)};
  ASSERT_TRUE(out.write_bytes("buffered"));
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(log.delivered, "buffered");
  // The flush offers all 8 bytes and 2 are accepted; the remaining 6 bytes are interrupted once
  // and then offered again in full.
  EXPECT_EQ(log.offered, (std::vector<std::string>{"buffered", "ffered", "ffered"}));
}

TEST_F(StdoutWriterTest, ClosedDescriptorDropsOutputSilently) {
  log.script = {fails_with(EBADF)};
  // EBADF counts as success: the output is dropped, and no second call is made.
  EXPECT_TRUE(out.write_bytes(bytes(2000)));  // direct write
  EXPECT_EQ(log.offered.size(), 1u);

  log.script = {accepts(1), fails_with(EBADF)};
  ASSERT_TRUE(out.write_bytes("held"));
  // After one byte is accepted, EBADF on the rest still empties the buffer, and only "h" was
  // really delivered.
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(out.buffered(), 0u);
  EXPECT_EQ(log.delivered, "h");
}

TEST_F(StdoutWriterTest, ZeroByteWritesFailWithTheirFixedMessages) {
  log.script = {returns_zero()};
  // 1024 bytes go out as a direct write, so a zero result gets the direct-write message; the flush
  // below gets a different one.
  const IoStatus written = out.write_bytes(bytes(1024));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "failed to write whole buffer");

  ASSERT_TRUE(out.write_bytes("abc"));
  log.script = {returns_zero()};
  const IoStatus flushed = out.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().text(), "failed to write the buffered data");
  // A zero-byte flush keeps the bytes held, unlike EBADF.
  EXPECT_EQ(out.held(), "abc");
}

TEST_F(StdoutWriterTest, OtherErrorsAreReturned) {
  log.script = {fails_with(EPIPE)};
  // The line feed makes the stored "{}\n" flush at once, so the EPIPE is returned from this same
  // call, as an OS error with no fixed text.
  const IoStatus written = out.write_bytes("{}\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EPIPE);
  EXPECT_EQ(written.error().fixed_message, nullptr);
}

TEST_F(StdoutWriterTest, FailedFlushMovesTheUnwrittenRestToTheFront) {
  ASSERT_TRUE(out.write_bytes("abcdef"));
  log.script = {accepts(2), fails_with(EAGAIN)};
  ASSERT_FALSE(out.flush());
  // The 2 accepted bytes are gone and the 4 unwritten ones now start the buffer.
  EXPECT_EQ(out.held(), "cdef");

  ASSERT_TRUE(out.write_bytes("gh\n"));
  EXPECT_EQ(log.delivered, "abcdefgh\n");
  // The new bytes join the moved rest, so the line leaves in a single call starting where the
  // failed flush stopped.
  EXPECT_EQ(log.offered.back(), "cdefgh\n");
}

TEST_F(StdoutWriterTest, FinishFlushesOnceIgnoringErrorsThenWritesGoStraightThrough) {
  ASSERT_TRUE(out.write_bytes("last"));
  log.script = {fails_with(EPIPE)};
  // One flush attempt: the EPIPE is not retried or reported, and the buffer is emptied anyway.
  out.finish();
  EXPECT_EQ(log.offered, std::vector<std::string>{"last"});
  EXPECT_EQ(out.buffered(), 0u);

  ASSERT_TRUE(out.write_bytes("x"));
  ASSERT_TRUE(out.write_bytes("y"));
  // After finish nothing is buffered: each piece becomes its own write call even without a line
  // feed.
  EXPECT_EQ(log.offered, (std::vector<std::string>{"last", "x", "y"}));
}

// ---- Error texts ----

TEST(IoErrorText, OperatingSystemErrorsShowTheLibraryTextAndTheNumber) {
  // The text is the C library's message followed by the number in parentheses; an unknown number
  // shows the library's "Unknown error" text.
  EXPECT_EQ(IoError::from_errno(EPIPE).text(),
            std::string(std::strerror(EPIPE)) + " (os error 32)");
  EXPECT_EQ(IoError::from_errno(ENOSPC).text(),
            std::string(std::strerror(ENOSPC)) + " (os error 28)");
  EXPECT_EQ(IoError::from_errno(4000).text(), "Unknown error 4000 (os error 4000)");
  // A fixed message is shown alone, with no number.
  EXPECT_EQ(IoError::fixed("stream did not contain valid UTF-8").text(),
            "stream did not contain valid UTF-8");
}

TEST(IoErrorText, InvalidUtf8IsReplacedSequenceBySequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each byte that cannot start or continue a valid sequence gets its own replacement. So C0 AF
  // gives two, because C0 never starts a sequence. ED A0 80 gives three, because A0 may not follow
  // ED. A valid but unfinished prefix gives one.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"a\xE2\x82", "a" + fffd},  // a cut sequence is one replacement
      {"\xE2\x82z", fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\x80", fffd + fffd},
  };
  for (const auto& [input, expected] : cases) {
    std::string out;
    json::append_utf8_lossy(out, input);
    EXPECT_EQ(out, expected) << "input: " << ::testing::PrintToString(input);
  }
}

// ---- StdinReader ----

struct ReadLog {
  std::deque<std::string> chunks;  // returned by successive calls; then the end of input
  std::deque<int> errors;          // errors returned before the chunks
  std::vector<std::size_t> sizes;  // the size asked of each call
};

// Shared by logged_read and the reader tests that use it; each resets it first.
ReadLog reads;

// Scripted errors come first, then the chunks in order, and then 0 for every call, which is the
// end of input.
ssize_t logged_read(int, void* data, std::size_t size) {
  reads.sizes.push_back(size);
  if (!reads.errors.empty()) {
    errno = reads.errors.front();
    reads.errors.pop_front();
    return -1;
  }
  if (reads.chunks.empty()) return 0;
  std::string chunk = reads.chunks.front();
  reads.chunks.pop_front();
  std::memcpy(data, chunk.data(), chunk.size());
  return static_cast<ssize_t>(chunk.size());
}

TEST(StdinReader, RefillsWithOneReadOnlyWhenEverythingIsConsumed) {
  reads = ReadLog{};
  reads.chunks = {"one\ntwo", "\nthree"};
  // The first read is interrupted; the reader must repeat it rather than report EINTR.
  reads.errors = {EINTR};
  StdinReader in(0, logged_read);

  IoResult<std::string_view> held = in.fill_buffer();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "one\ntwo");
  in.consume(4);
  // Bytes remain after consume(4), so this fill returns them without another read, as the sizes
  // below show.
  held = in.fill_buffer();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "two");
  EXPECT_EQ(reads.sizes, (std::vector<std::size_t>{8192, 8192}));  // the interrupted one repeated

  in.consume(3);
  // The buffer is now fully consumed, so this fill makes the next read.
  held = in.fill_buffer();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "\nthree");
  in.consume(6);
  held = in.fill_buffer();
  ASSERT_TRUE(held);
  // The chunks are exhausted and the read returns 0; an empty view means the end of input.
  EXPECT_TRUE(held->empty());
}

TEST(StdinReader, ReadFailures) {
  reads = ReadLog{};
  reads.errors = {EIO};
  StdinReader failing(0, logged_read);
  const IoResult<std::string_view> failed = failing.fill_buffer();
  ASSERT_FALSE(failed);
  // Any error other than EINTR is returned, carrying its number.
  EXPECT_EQ(failed.error().os_error, EIO);

  // Not an open descriptor: the end of input.
  StdinReader closed(-1);
  // Descriptor -1 gives an empty view, the end of input, not an error.
  const IoResult<std::string_view> held = closed.fill_buffer();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

TEST(StdinReader, ReadsBlocksFromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 9000 bytes are more than one 8192-byte read, so the loop has to refill and consume several
  // times.
  const std::string input = bytes(9000, 'p');
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);

  StdinReader in(fds[0]);
  std::string received;
  for (;;) {
    const IoResult<std::string_view> held = in.fill_buffer();
    ASSERT_TRUE(held);
    if (held->empty()) break;
    EXPECT_LE(held->size(), StdinReader::capacity);
    received.append(*held);
    in.consume(held->size());
  }
  ::close(fds[0]);
  EXPECT_EQ(received, input);
}

// ---- The ends of the process (each runs in a child process) ----

// Sends what the process-wide writer puts on standard output into the captured standard error,
// so that the order of report and flushed output shows.
void route_stdout_to_stderr() {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Standard output is routed into standard error, so the regex, which sees only standard error,
// shows that the report comes first and the held bytes are flushed after it.
TEST(ProcessEndsDeathTest, InternalFailureReportsThenFlushesAndExits101) {
  EXPECT_EXIT(
      {
        route_stdout_to_stderr();
        static_cast<void>(StdoutWriter::instance().write_bytes("held bytes"));
        internal_failure("value out of range");
      },
      ::testing::ExitedWithCode(101),
      "^\ninternal failure in thread main \\(tid [0-9]+\\) at "
      "engine/tests/streams_test.cpp:[0-9]+:[0-9]+:\n"
      "value out of range\n"
      "for a backtrace, [^\n]*\n"
      "held bytes$");
}

// The held bytes have no line feed, so they only appear because exit_process flushes before
// exiting with the given code.
TEST(ProcessEndsDeathTest, ExitProcessFlushesStandardOutput) {
  EXPECT_EXIT(
      {
        route_stdout_to_stderr();
        static_cast<void>(StdoutWriter::instance().write_bytes("no line feed yet"));
        exit_process(3);
      },
      ::testing::ExitedWithCode(3), "^no line feed yet$");
}

// std::_Exit skips exit-time cleanup, so the text must already have been written when
// print_diagnostic returns.
TEST(ProcessEndsDeathTest, DiagnosticIsWrittenPieceByPiece) {
  EXPECT_EXIT(
      {
        print_diagnostic({"trelvane-engine: ", "some text", "\n"});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^trelvane-engine: some text\n$");
}

// Writing to a closed standard error is not an error: the exit code stays 4 and nothing is output.
TEST(ProcessEndsDeathTest, DiagnosticToClosedStandardErrorIsDropped) {
  EXPECT_EXIT(
      {
        ::close(STDERR_FILENO);
        print_diagnostic({"lost"});
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(4), "");
}

// Writes to /dev/full fail with ENOSPC. Since the diagnostic cannot be written, the process ends
// with 101, and nothing reaches the captured standard error.
TEST(ProcessEndsDeathTest, FailingStandardErrorTurnsADiagnosticIntoAnInternalFailure) {
  EXPECT_EXIT(
      {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDERR_FILENO);
        print_diagnostic({"trelvane-engine: ", "text", "\n"});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "");
}

// ---- Start-up ----

bool is_dev_null(int fd) {
  // True for an open character device with the same device number as /dev/null, opened for both
  // reading and writing.
  struct stat open_fd, dev_null;
  return ::fstat(fd, &open_fd) == 0 && ::stat("/dev/null", &dev_null) == 0 &&
         S_ISCHR(open_fd.st_mode) && open_fd.st_rdev == dev_null.st_rdev &&
         (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

bool sigpipe_ignored() {
  struct sigaction action;
  return ::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Closes the listed standard descriptors, starts the process frame and checks that they all are
// open again, the closed ones on /dev/null for reading and writing, the open ones untouched.
int start_with_closed(std::initializer_list<int> closed) {
  // The identity of each standard descriptor is recorded before any is closed, so the ones that
  // stayed open can be checked as untouched.
  struct stat before[3];
  for (int fd = 0; fd < 3; ++fd)
    ::fstat(fd, &before[fd]);
  for (int fd : closed)
    ::close(fd);
  start_process();
  for (int fd = 0; fd < 3; ++fd) {
    bool was_closed = false;
    for (int c : closed)
      was_closed |= c == fd;
    struct stat now;
    // The return value encodes the failed check and the descriptor: 10+fd means not open, 20+fd
    // means not /dev/null, 30+fd means replaced, 40 means descriptor 3 is left open, and 50 means
    // SIGPIPE is not ignored.
    if (::fstat(fd, &now) != 0) return 10 + fd;
    if (was_closed && !is_dev_null(fd)) return 20 + fd;
    if (!was_closed && (now.st_ino != before[fd].st_ino || now.st_dev != before[fd].st_dev))
      return 30 + fd;
  }
  // Start-up may use a spare descriptor to open /dev/null; it must not stay open as descriptor 3.
  if (::fcntl(3, F_GETFD) != -1) return 40;  // no descriptor left behind
  return sigpipe_ignored() ? 0 : 50;
}

TEST(StartProcessDeathTest, RefillsMissingStandardDescriptorsFromDevNull) {
  // The empty case checks that start-up changes nothing when all three descriptors are open.
  const std::initializer_list<int> cases[] = {{}, {0}, {1}, {0, 2}, {0, 1, 2}, {1, 2}};
  for (const auto& closed : cases) {
    EXPECT_EXIT(
        {
          // Descriptors above 2 that the test framework holds would hide a leak.
          for (int fd = 3; fd < 64; ++fd)
            ::close(fd);
          std::_Exit(start_with_closed(closed));
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace engine
