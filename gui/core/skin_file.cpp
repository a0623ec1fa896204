/*
 * Adapts ReadRegularFile to skin reads. It maps that call's status onto SkinFileRead, and turns
 * the stop check into a throw from the before-chunk hook, so a passed deadline ends a read between
 * chunks.
 */
#include "gui/core/skin_file.h"

#include "platform/files/regular_file.h"

namespace QV {
namespace {

// Thrown between chunks to end a read the stop check ended.
struct ReadStopped {};

}  // namespace

SkinFileRead ReadSkinFile(const std::string& path, size_t max_bytes, const StopCheck& stop,
                          std::string* contents, std::string* error) {
  contents->clear();
  // Checked before opening, so a budget already spent touches no file.
  if (stop && stop()) return SkinFileRead::kStopped;
  ReadLimits limits;
  limits.max_bytes = max_bytes;
  if (stop) {
    // Captures stop by reference, which holds because the hook runs only inside ReadRegularFile
    // during this call.
    limits.before_chunk = [&stop] {
      if (stop()) throw ReadStopped{};
    };
  }
  try {
    switch (ReadRegularFile(path, limits, contents, error)) {
      case ReadStatus::kRead:
        return SkinFileRead::kRead;
      case ReadStatus::kTooLarge:
        return SkinFileRead::kTooLarge;
      case ReadStatus::kFailed:
        return SkinFileRead::kFailed;
    }
  } catch (const ReadStopped&) {
    // Discards the chunks read so far, so a stopped read leaves contents empty.
    contents->clear();
    return SkinFileRead::kStopped;
  }
  return SkinFileRead::kFailed;
}

}  // namespace QV
