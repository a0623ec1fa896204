/*
 * Picks the descriptor, then calls write until the whole length is out, resuming after partial
 * writes and signals; any other error drops the rest without a report.
 */
#include "platform/files/standard_stream.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void WriteStandardStream(StandardStream stream, const char* text, std::size_t length) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace platform
