#pragma once

// Runs the engine binary as an add-on does: a child process whose standard input, output and
// error are pipes held by the test. Either all input at once (run_engine_process) or a
// conversation, one request line and its response at a time (EngineProcess).

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define TRELVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace trelvane_test {

struct EngineOptions {
#ifdef TRELVANE_ENGINE_PATH
  std::string path = TRELVANE_ENGINE_PATH;
#else
  std::string path;
#endif
  // The engine starts with these standard descriptors closed.
  bool close_stdin_fd = false;
  bool close_stdout_fd = false;
  bool close_stderr_fd = false;
  // The engine's standard output is /dev/full (every write fails with ENOSPC).
  bool stdout_to_dev_full = false;
  // The test closes its reading end of the engine's standard output / error right at the start.
  bool close_stdout_pipe = false;
  bool close_stderr_pipe = false;
  // The test widens the engine's standard-input pipe itself, so that large inputs go in few
  // rounds; false leaves it at the size a new pipe has.
  bool widen_stdin_pipe = true;
  // RLIMIT_AS for the engine, in bytes.
  std::optional<rlim_t> address_space_limit;
  // For the whole run; after it the engine is killed and the result says timed_out.
  std::chrono::milliseconds timeout{60'000};
};

struct EngineResult {
  std::string stdout_bytes;  // all of it, including lines already taken by read_line
  std::string stderr_bytes;
  bool exited = false;  // ended by exit: exit_status holds its status
  int exit_status = -1;
  int signal = 0;  // the signal that ended it, else 0
  bool timed_out = false;
};

class EngineProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EngineProcess(const EngineOptions& options = {})
      : deadline_(Clock::now() + options.timeout) {
    // A write to an engine that has gone must fail with EPIPE rather than kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) become_engine(options, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    for (int fd : {stdin_, stdout_, stderr_})
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    if (options.widen_stdin_pipe) ::fcntl(stdin_, F_SETPIPE_SZ, 1 << 20);
    if (options.close_stdout_pipe) close_stdout_pipe();
    if (options.close_stderr_pipe) close_fd(stderr_);
  }

  ~EngineProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd != -1) ::close(fd);
    }
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // The test's writing end of the engine's standard input, and its reading end of the engine's
  // standard output.
  int stdin_descriptor() const noexcept { return stdin_; }
  int stdout_descriptor() const noexcept { return stdout_; }

  bool started() const { return pid_ > 0; }

  // Sends the bytes to the engine's standard input, taking its output meanwhile so that neither
  // side blocks. False when not all could be sent (the engine closed its input or ended).
  bool send(std::string_view bytes) {
    pending_.append(bytes);
    while (has_pending() && stdin_ != -1 && Clock::now() < deadline_)
      pump(deadline_);
    return !has_pending();
  }

  // The next line of standard output, with its line feed; nothing at the end of the output or
  // when no line came within the timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const Clock::time_point until = std::min(deadline_, Clock::now() + timeout);
    for (;;) {
      const std::size_t feed = output_.stdout_bytes.find('\n', line_start_);
      if (feed != std::string::npos) {
        std::string line = output_.stdout_bytes.substr(line_start_, feed + 1 - line_start_);
        line_start_ = feed + 1;
        return line;
      }
      if (stdout_ == -1 || Clock::now() >= until) return std::nullopt;
      pump(until);
    }
  }

  // The add-on stops reading the engine's standard output.
  void close_stdout_pipe() { close_fd(stdout_); }

  // Sends what is still pending, closes standard input, takes all remaining output and waits for
  // the engine to end.
  EngineResult finish() {
    while (has_pending() && stdin_ != -1 && Clock::now() < deadline_)
      pump(deadline_);
    close_fd(stdin_);
    while ((stdout_ != -1 || stderr_ != -1) && Clock::now() < deadline_)
      pump(deadline_);
    wait_for_end();
    return output_;
  }

 private:
  // In the child: the standard streams onto the pipes, the requested changes, then the engine.
  // Only async-signal-safe calls from here on.
  [[noreturn]] static void become_engine(const EngineOptions& options, int in, int out, int err) {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (options.stdout_to_dev_full) {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full == -1) ::_exit(126);
      ::dup2(full, STDOUT_FILENO);
      ::close(full);
    }
    if (options.close_stdin_fd) ::close(STDIN_FILENO);
    if (options.close_stdout_fd) ::close(STDOUT_FILENO);
    if (options.close_stderr_fd) ::close(STDERR_FILENO);
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    char* const argv[] = {const_cast<char*>(options.path.c_str()), nullptr};
    ::execv(options.path.c_str(), argv);
    ::_exit(127);
  }

  static void close_fd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
  }

  // Waits until one of the pipes is ready (or `until`), then moves what it can: pending input to
  // the engine, its output into the result.
  void pump(Clock::time_point until) {
    pollfd fds[3];
    nfds_t count = 0;
    if (stdin_ != -1 && has_pending()) fds[count++] = {stdin_, POLLOUT, 0};
    if (stdout_ != -1) fds[count++] = {stdout_, POLLIN, 0};
    if (stderr_ != -1) fds[count++] = {stderr_, POLLIN, 0};
    if (count == 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == stdin_) {
        write_pending();
      } else {
        take_output(fds[i].fd == stdout_ ? stdout_ : stderr_,
                    fds[i].fd == stdout_ ? output_.stdout_bytes : output_.stderr_bytes);
      }
    }
  }

  bool has_pending() const { return sent_ < pending_.size(); }

  void write_pending() {
    const std::size_t size = std::min<std::size_t>(pending_.size() - sent_, 1 << 20);
    const ssize_t written = ::write(stdin_, pending_.data() + sent_, size);
    if (written > 0) {
      sent_ += static_cast<std::size_t>(written);
      if (sent_ == pending_.size()) {
        pending_.clear();
        sent_ = 0;
      }
    } else if (written == -1 && errno != EAGAIN && errno != EINTR) {
      pending_.clear();  // the engine no longer reads its input
      sent_ = 0;
      close_fd(stdin_);
    }
  }

  static void take_output(int& fd, std::string& into) {
    char block[1 << 16];
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count > 0) {
      into.append(block, static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
      close_fd(fd);
    }
  }

  void wait_for_end() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done == -1 && errno != EINTR) return;
      if (Clock::now() >= deadline_) {
        output_.timed_out = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(1000);
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
      output_.exited = true;
      output_.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      output_.signal = WTERMSIG(status);
    }
  }

  Clock::time_point deadline_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string pending_;  // input for the engine, taken up to sent_
  std::size_t sent_ = 0;
  std::size_t line_start_ = 0;  // where read_line goes on in the standard output
  EngineResult output_;
};

// Runs the engine on the whole input and collects everything it leaves.
inline EngineResult run_engine_process(std::string_view input, const EngineOptions& options = {}) {
  EngineProcess engine(options);
  engine.send(input);
  return engine.finish();
}

}  // namespace trelvane_test
