// Writing to the process's standard output and standard error with the system's write, past the
// C library's buffer and its lock: a thread blocked on a pipe that nobody reads then holds nothing
// that another thread, or the process's exit (which flushes the C library's buffers), waits for.
#pragma once

#include <cstddef>

namespace platform {

enum class StandardStream { kOutput, kError };

// Writes the whole text, retrying after signals and partial writes; gives up on an error.
void WriteStandardStream(StandardStream stream, const char* text, std::size_t length);

}  // namespace platform
