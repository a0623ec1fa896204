#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace QV {
namespace {

std::string Reason(const std::string& path, const char* reason) {
  return path + ": " + reason;
}

std::string ErrnoReason(const std::string& path, int error_number) {
  return Reason(path, std::strerror(error_number));
}

// Closes a descriptor on every way out unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct ModeFlags {
  int open_flags = 0;
  bool truncate = false;
};

// "r", "w" or "a", then at most one '+' and one 'b' in either order; anything else is refused.
bool ParseMode(const char* mode, ModeFlags* flags) {
  if (mode == nullptr) return false;
  const std::string_view m(mode);
  if (m.empty() || m.size() > 3) return false;
  bool plus = false, binary = false;
  for (char c : m.substr(1)) {
    bool* seen = c == '+' ? &plus : c == 'b' ? &binary : nullptr;
    if (seen == nullptr || *seen) return false;
    *seen = true;
  }
  switch (m[0]) {
    case 'r':
      flags->open_flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags->open_flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      flags->truncate = true;
      break;
    case 'a':
      flags->open_flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  return true;
}

// Opens without blocking (a FIFO with no peer would block an ordinary open for good) and keeps
// the descriptor only if it is a regular file. Truncation waits for that check, so a "w" open of
// a device never changes it.
int OpenRegularFd(const std::string& path, int open_flags, std::string* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = ErrnoReason(path, errno);
    return -1;
  }
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = ErrnoReason(path, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = Reason(path, S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file");
    return -1;
  }
  // Reads and writes of a regular file wait as ordinary ones do.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    if (error) *error = ErrnoReason(path, errno);
    return -1;
  }
  return closer.Release();
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* contents,
                     std::string* error) {
  const int fd = OpenRegularFd(path, O_RDONLY, error);
  if (fd < 0) return false;
  FdCloser closer(fd);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    data.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  // The size is checked as the bytes arrive, not from fstat alone: the file may grow meanwhile,
  // and some (in /proc, for one) report no size at all.
  char buffer[65536];
  for (;;) {
    const size_t room = max_bytes - data.size();
    // One byte past the cap tells a file of exactly max_bytes from a longer one.
    const size_t want = std::min(sizeof buffer, room + 1);
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = ErrnoReason(path, errno);
      return false;
    }
    if (got == 0) break;
    if (static_cast<size_t>(got) > room) {
      if (error)
        *error = Reason(path, ("is larger than " + std::to_string(max_bytes) + " bytes").c_str());
      return false;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  if (contents) *contents = std::move(data);
  return true;
}

FILE* OpenRegularFile(const std::string& path, const char* mode, std::string* error) {
  ModeFlags flags;
  if (!ParseMode(mode, &flags)) {
    if (error) *error = Reason(path, "invalid mode");
    return nullptr;
  }
  const int fd = OpenRegularFd(path, flags.open_flags, error);
  if (fd < 0) return nullptr;
  FdCloser closer(fd);
  if (flags.truncate && ::ftruncate(fd, 0) != 0) {
    if (error) *error = ErrnoReason(path, errno);
    return nullptr;
  }
  FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    if (error) *error = ErrnoReason(path, errno);
    return nullptr;
  }
  closer.Release();
  return stream;
}

}  // namespace QV
