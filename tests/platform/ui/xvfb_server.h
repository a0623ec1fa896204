// A private X server for tests and benchmarks that need a display where there is none. Xvfb picks
// a free display number itself and reports it (-displayfd), so binaries running in parallel never
// race for a number; DISPLAY is set for this process; the server goes with the object. The server
// also ends by itself when its last client disconnects (-terminate), so a user that keeps one
// connection open for its whole life leaves no server behind even when it crashes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class XvfbServer {
 public:
  static constexpr int kStartTimeoutMs = 60000;

  XvfbServer() { Start(); }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Running() const { return !display_.empty(); }
  // ":N", also in DISPLAY.
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  void Start() {
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    // Only the write end goes to the server.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",       "-displayfd",   fd_text,     "-screen",
                                     "0",          "1280x1024x24", "-nolisten", "tcp",
                                     "-terminate", "+extension",   "GLX"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = 0;
      ::close(fds[0]);
      error_ = "cannot start Xvfb (scripts/install-deps.sh installs it)";
      return;
    }
    // The number arrives once the server accepts connections.
    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[32];
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      number.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
      error_ = "Xvfb did not report its display";
      return;
    }
    display_ = ":" + number.substr(0, end);
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  pid_t pid_ = 0;
  std::string display_;
  std::string error_;
};

}  // namespace testsupport
