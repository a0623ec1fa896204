// Whole reads of the files a skin names (scripts, fonts, images) while an editor opens: capped in
// size and stopped when the open's time budget runs out, so that no list of huge files holds the
// user-interface thread past it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace QV {

// Answers true once the work must stop (the open's deadline has passed). Empty: never.
using StopCheck = std::function<bool()>;

enum class SkinFileRead {
  kRead,
  kFailed,    // missing, not a regular file, or the system failed a read
  kTooLarge,  // more than the cap
  kStopped,   // the stop check ended the read
};

// Reads the regular file at `path` whole into *contents, at most max_bytes; *error says why not.
SkinFileRead ReadSkinFile(const std::string& path, size_t max_bytes, const StopCheck& stop,
                          std::string* contents, std::string* error);

}  // namespace QV
