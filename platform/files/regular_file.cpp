#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace QV {
namespace {

// Characters after the first that the C library looks at for flags.
constexpr size_t kModeFlagCharacters = 6;

void SetError(FileError* error, const std::string& path, const char* reason, int number) {
  if (error == nullptr) return;
  error->text = path + ": " + reason;
  error->number = number;
}

void SetErrno(FileError* error, const std::string& path, int number) {
  SetError(error, path, std::strerror(number), number);
}

int CloseFd(int fd) {
  // A close interrupted by a signal has still closed the descriptor on Linux: never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

// Closes a descriptor on every way out unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) CloseFd(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenFlags(const FileMode& mode) {
  int flags = mode.read && mode.write ? O_RDWR : mode.write ? O_WRONLY : O_RDONLY;
  if (mode.create) flags |= O_CREAT;
  if (mode.exclusive && mode.create) flags |= O_EXCL;
  if (mode.append) flags |= O_APPEND;
  return flags;
}

// Opens without blocking (a FIFO with no peer would block an ordinary open for good) and keeps
// the descriptor only if it is a regular file, which then reads and writes as usual.
int OpenRegularFd(const std::string& path, int flags, FileError* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetErrno(error, path, errno);
    return -1;
  }
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetErrno(error, path, errno);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    SetErrno(error, path, EISDIR);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, path, "is not a regular file", EINVAL);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    SetErrno(error, path, errno);
    return -1;
  }
  return closer.Release();
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// Makes room in *data for `more` bytes past its size, up to `limit`. The room grows by doubling,
// and the bytes already read move over a chunk at a time with the caller's check before each, so
// no step between two checks copies or first touches more than a chunk.
void MakeRoom(std::string* data, size_t more, size_t limit, const std::function<void()>& check) {
  const size_t needed = data->size() + more;
  if (needed <= data->capacity()) return;
  std::string bigger;
  bigger.reserve(std::min(std::max(needed, data->capacity() * 2), std::max(needed, limit)));
  for (size_t at = 0; at < data->size(); at += kFileReadChunk) {
    if (check) check();
    bigger.append(*data, at, kFileReadChunk);
  }
  data->swap(bigger);
}

}  // namespace

bool ParseFileMode(std::string_view text, FileMode* mode) {
  if (text.empty()) return false;
  FileMode parsed;
  switch (text[0]) {
    case 'r':
      parsed.read = true;
      break;
    case 'w':
      parsed.write = parsed.create = parsed.truncate = true;
      break;
    case 'a':
      parsed.write = parsed.create = parsed.append = true;
      break;
    default:
      return false;
  }
  const std::string_view flags = text.substr(1, kModeFlagCharacters);
  for (char c : flags.substr(0, flags.find(','))) {
    if (c == '+') parsed.read = parsed.write = true;
    if (c == 'x') parsed.exclusive = true;
  }
  *mode = parsed;
  return true;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) CloseFd(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readable_(other.readable_), writable_(other.writable_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseFd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    readable_ = other.readable_;
    writable_ = other.writable_;
  }
  return *this;
}

RegularFile RegularFile::Open(const std::string& path, const FileMode& mode, FileError* error) {
  // Truncation waits for the check, so a "w" open of a device never changes it.
  const int fd = OpenRegularFd(path, OpenFlags(mode), error);
  if (fd < 0) return {};
  RegularFile file(fd, mode.read, mode.write);
  if (mode.truncate && ::ftruncate(fd, 0) != 0) {
    SetErrno(error, path, errno);
    return {};
  }
  return file;
}

RegularFile RegularFile::OpenTemporary(FileError* error) {
  const std::string folder = TemporaryFolder();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, removed at once.
    std::string name = folder + "/mirelock-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      SetErrno(error, folder, errno);
      return {};
    }
    ::unlink(name.c_str());
  }
  return RegularFile(fd, true, true);
}

int64_t RegularFile::ClaimedSize() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

ssize_t RegularFile::ReadSome(char* into, size_t size, int* error_number) {
  if (!readable_ || fd_ < 0) {
    *error_number = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, into, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      *error_number = errno;
      return -1;
    }
  }
}

bool RegularFile::WriteAll(const char* from, size_t size, int* error_number) {
  if (!writable_ || fd_ < 0) {
    *error_number = EBADF;
    return false;
  }
  while (size > 0) {
    const ssize_t put = ::write(fd_, from, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      *error_number = errno;
      return false;
    }
    from += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool RegularFile::Seek(int64_t offset, int whence, int64_t* position, int* error_number) {
  if (fd_ < 0) {
    *error_number = EBADF;
    return false;
  }
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) {
    *error_number = errno;
    return false;
  }
  *position = at;
  return true;
}

bool RegularFile::Close(int* error_number) {
  if (fd_ < 0) return true;
  const int failed = CloseFd(std::exchange(fd_, -1));
  if (failed != 0) *error_number = failed;
  return failed == 0;
}

ReadStatus ReadRegularFile(const std::string& path, const ReadLimits& limits, std::string* contents,
                           std::string* error) {
  const auto fail = [&](const FileError& failure, ReadStatus status) {
    if (error != nullptr) *error = failure.text;
    return status;
  };
  const auto too_large = [&] {
    return fail({path + ": is larger than " + std::to_string(limits.max_bytes) + " bytes", EFBIG},
                ReadStatus::kTooLarge);
  };
  FileError failure;
  FileMode reading;
  reading.read = true;
  RegularFile file = RegularFile::Open(path, reading, &failure);
  if (!file.IsOpen()) return fail(failure, ReadStatus::kFailed);
  const int64_t claimed = file.ClaimedSize();
  if (claimed > 0 && static_cast<uint64_t>(claimed) > limits.max_bytes) return too_large();
  std::string data;
  if (claimed > 0) data.reserve(static_cast<size_t>(claimed));
  // The cap holds against the bytes read, not against the claimed size alone: the file may grow
  // meanwhile, and some (in /proc) claim no size at all.
  const auto chunk = std::make_unique<char[]>(kFileReadChunk);
  for (;;) {
    if (limits.before_chunk) limits.before_chunk();
    const size_t room = limits.max_bytes - data.size();
    // One byte past the cap tells a file of exactly max_bytes from a longer one.
    const size_t want = std::min(kFileReadChunk, room + 1);
    int number = 0;
    const ssize_t got = file.ReadSome(chunk.get(), want, &number);
    if (got < 0) return fail({path + ": " + std::strerror(number), number}, ReadStatus::kFailed);
    if (got == 0) break;
    if (static_cast<size_t>(got) > room) return too_large();
    MakeRoom(&data, static_cast<size_t>(got), limits.max_bytes, limits.before_chunk);
    data.append(chunk.get(), static_cast<size_t>(got));
  }
  if (contents != nullptr) *contents = std::move(data);
  return ReadStatus::kRead;
}

bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* contents,
                     std::string* error) {
  ReadLimits limits;
  limits.max_bytes = max_bytes;
  return ReadRegularFile(path, limits, contents, error) == ReadStatus::kRead;
}

}  // namespace QV
