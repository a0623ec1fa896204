#include "host/output_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace host {
namespace {

constexpr size_t kLongestLine = 65536;

}  // namespace

OutputWatch::OutputWatch(LineHandler onLine) : onLine_(std::move(onLine)) {
  std::fflush(stdout);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (saved_ < 0 || stop_ < 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 ||
      dup2(fds[1], STDOUT_FILENO) < 0) {
    for (const int fd : {fds[0], fds[1], saved_, stop_}) {
      if (fd >= 0) close(fd);
    }
    saved_ = stop_ = -1;
    return;
  }
  close(fds[1]);
  pipe_ = fds[0];
  thread_ = std::thread([this] { Main(); });
}

OutputWatch::~OutputWatch() {
  if (!thread_.joinable()) return;
  std::fflush(stdout);
  // Everything written so far is in the pipe; the thread passes it on before it ends.
  dup2(saved_, STDOUT_FILENO);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
  thread_.join();
  close(pipe_);
  close(stop_);
  close(saved_);
}

void OutputWatch::Main() {
  char buffer[4096];
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      pollfd fds[2] = {{pipe_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        stopping = true;
      }
      if (fds[1].revents != 0) stopping = true;
    }
    const ssize_t n = read(pipe_, buffer, sizeof buffer);
    if (n > 0) {
      Take(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // At the end of the pipe, or nothing more in it once stopping.
    if (n == 0 || stopping) break;
  }
  if (!line_.empty()) onLine_(line_);
}

void OutputWatch::Take(const char* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t n = write(saved_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // stdout went away: the lines are still watched
    done += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < count; ++i) {
    // A line that never ends is shown in pieces.
    if (bytes[i] != '\n' && line_.size() < kLongestLine) {
      line_ += bytes[i];
      continue;
    }
    onLine_(line_);
    line_.clear();
  }
}

}  // namespace host
