/*
 * Runs a program without a shell through posix_spawnp, with stdin, stdout and stderr wired to
 * three pipes. It writes the input, reads both output pipes with poll until each reaches end of
 * file, then reaps the child with wait4 to get its exit code and peak memory. If a pipe cannot be
 * made or the spawn fails, the default result comes back, with exitCode -1. Lines splits text at
 * line ends. ProgramOnPath searches the PATH folders in order.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

// Passed to the child, so it inherits this process's current environment, including variables set
// with setenv.
extern char** environ;

namespace testsupport {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  ProcessResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these ends out of the child. dup2 onto descriptors 0, 1 and 2 gives the child
  // only its own ends, without the flag.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. Without closing the write ends of out and err, read would
  // never see end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  if (!input.empty()) {
    [[maybe_unused]] ssize_t written = write(inPipe[1], input.data(), input.size());
  }
  // Closing the write end gives the child end of file on its stdin.
  close(inPipe[1]);

  // Both pipes are polled together, so the child never blocks on a full pipe while the other one
  // is being read.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // The timeout is infinite. Interrupted calls are retried, and any other error ends the loop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // A read of zero (end of file) or an error closes that pipe. poll ignores entries with a
      // negative fd.
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 is retried on EINTR. It reaps the child and fills usage.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.maxResidentKiB = usage.ru_maxrss;
  // A child killed by a signal leaves exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ProgramOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  // Using <= means the segment after the last colon is also tried. For "/usr/bin:/bin", start goes
  // 0, then 9, then 14, which ends the loop. An empty PATH tries the bare name, relative to the
  // current folder.
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

}  // namespace testsupport
