#pragma once

// Redirects the process's stderr (or stdout) into a pipe for the life of the
// object, so a test can block until a line has been printed and then check what
// was printed.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace platform::testing {

class StderrCapture {
 public:
  StderrCapture() : StderrCapture(stderr, STDERR_FILENO) {}
  StderrCapture(std::FILE* stream, int fd) : stream_(stream), fd_(fd) {
    std::fflush(stream_);
    saved_fd_ = dup(fd_);
    int fds[2];
    if (pipe(fds) != 0) return;
    read_fd_ = fds[0];
    dup2(fds[1], fd_);
    close(fds[1]);
  }
  ~StderrCapture() {
    Restore();
    if (read_fd_ >= 0) close(read_fd_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // The next line without its '\n', or std::nullopt if none came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Puts stderr back and returns everything printed that was not read yet.
  std::string Finish() {
    Restore();
    while (ReadSome(-1)) {
    }
    return std::exchange(buffer_, {});
  }

 private:
  void Restore() {
    if (saved_fd_ < 0) return;
    std::fflush(stream_);
    dup2(saved_fd_, fd_);  // drops the last write end of the pipe
    close(saved_fd_);
    saved_fd_ = -1;
  }

  // False on time-out or end of the pipe.
  bool ReadSome(int timeout_ms) {
    if (read_fd_ < 0) return false;
    pollfd fd{read_fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(read_fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::FILE* stream_;
  int fd_;
  int saved_fd_ = -1;
  int read_fd_ = -1;
  std::string buffer_;
};

// The same for stdout; what is printed there is flushed by whoever prints it.
class StdoutCapture : public StderrCapture {
 public:
  StdoutCapture() : StderrCapture(stdout, STDOUT_FILENO) {}
};

}  // namespace platform::testing
