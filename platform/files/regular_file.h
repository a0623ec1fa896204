// Opening and reading files that scripts and skins name. Such a name may lead anywhere: a FIFO
// with no writer (an open that blocks for good), a terminal, /dev/zero (a read that never ends), a
// device. So a file is opened without blocking and refused unless it is a regular file, and whole
// reads go in chunks, each one counted against a byte cap and preceded by the caller's check of
// its deadline, so neither a huge file nor one that grows while it is read holds the caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace QV {

// Bytes asked of the system per read of a whole file.
inline constexpr size_t kFileReadChunk = size_t{64} << 10;

// A failed open or read: "path: reason", and the system's error number for it.
struct FileError {
  std::string text;
  int number = 0;
};

// How a file opens, from a mode text as the C library on this system takes it: 'r', 'w' or 'a'
// first; then, among the next six characters and up to a ',', '+' for reading and writing and
// 'x' for a new file only; any other character ('b', 't', ...) changes nothing.
struct FileMode {
  bool read = false;
  bool write = false;
  bool append = false;
  bool create = false;
  bool truncate = false;
  bool exclusive = false;
};
// False for a mode text that does not start with 'r', 'w' or 'a'.
bool ParseFileMode(std::string_view text, FileMode* mode);

// An open regular file, closed when it goes. Reads and writes go straight to the system: callers
// buffer as they need.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path` without blocking; anything but a regular file is refused, a folder with EISDIR
  // and the rest with EINVAL ("is not a regular file"), before a "w" mode truncates it. Closed
  // (with *error set) on failure.
  static RegularFile Open(const std::string& path, const FileMode& mode, FileError* error);
  // A new file for reading and writing with no name, gone when closed.
  static RegularFile OpenTemporary(FileError* error);

  bool IsOpen() const { return fd_ >= 0; }
  bool CanRead() const { return readable_; }
  bool CanWrite() const { return writable_; }
  // The size the system gives (0 for files in /proc, whatever they hold); -1 on failure.
  int64_t ClaimedSize() const;

  // Up to `size` bytes into `into`: the count, 0 at the end, -1 with *error_number.
  ssize_t ReadSome(char* into, size_t size, int* error_number);
  // All `size` bytes, or false with *error_number.
  bool WriteAll(const char* from, size_t size, int* error_number);
  // Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END; the new position in *position.
  bool Seek(int64_t offset, int whence, int64_t* position, int* error_number);
  // False with *error_number when the system reports a failure; closed either way.
  bool Close(int* error_number);

 private:
  RegularFile(int fd, bool readable, bool writable)
      : fd_(fd), readable_(readable), writable_(writable) {}

  int fd_ = -1;
  bool readable_ = false;
  bool writable_ = false;
};

enum class ReadStatus {
  kRead,
  kFailed,    // no open, no regular file, or the system failed a read
  kTooLarge,  // more than the cap, known from the size before anything was read, or as it came
};

// A whole-file read: at most max_bytes, and `before_chunk` (when set) is called before each
// chunk is read. It may stop the read by throwing (a script's deadline raises its error so).
struct ReadLimits {
  size_t max_bytes = 0;
  std::function<void()> before_chunk;
};

// Reads the regular file at `path` whole into *contents; *error says why not.
ReadStatus ReadRegularFile(const std::string& path, const ReadLimits& limits, std::string* contents,
                           std::string* error);
// The same with no check between chunks; true when read.
bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* contents,
                     std::string* error);

}  // namespace QV
