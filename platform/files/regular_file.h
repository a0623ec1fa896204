// Opening files that scripts and skins name. Such a name may lead anywhere: a FIFO with no writer
// (an open that blocks for good), a terminal, /dev/zero (a read that never ends), a device. So a
// file is opened without blocking and refused unless it is a regular file, and whole reads stop at
// a byte cap checked as the bytes arrive, so a file that grows while it is read is refused too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace QV {

// Reads the regular file at `path` whole into *contents. Fails, with a reason in *error, when the
// file cannot be opened, is no regular file, or holds more than max_bytes bytes.
bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* contents,
                     std::string* error);

// Opens the regular file at `path` as a stdio stream in `mode` ("r", "w", "a", "r+", "w+", "a+",
// each optionally with 'b'). The open never blocks; anything but a regular file is refused (for
// "w" modes before the file is truncated). Returns nullptr with a reason in *error on failure; the
// caller closes the stream with fclose.
FILE* OpenRegularFile(const std::string& path, const char* mode, std::string* error);

}  // namespace QV
