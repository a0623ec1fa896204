#include "gui/core/skin_file.h"

#include <filesystem>
#include <system_error>

#include "platform/files/regular_file.h"

namespace QV {

SkinFileRead ReadSkinFile(const std::string& path, size_t max_bytes, const StopCheck& stop,
                          std::string* contents, std::string* error) {
  contents->clear();
  if (stop && stop()) return SkinFileRead::kStopped;
  // Refused by its size before a byte is read; the read checks the cap again as bytes arrive.
  std::error_code failed;
  if (std::filesystem::is_regular_file(path, failed) &&
      std::filesystem::file_size(path, failed) > max_bytes && !failed) {
    if (error != nullptr) *error = path + ": larger than " + std::to_string(max_bytes) + " bytes";
    return SkinFileRead::kTooLarge;
  }
  if (!ReadRegularFile(path, max_bytes, contents, error)) {
    contents->clear();
    return SkinFileRead::kFailed;
  }
  return SkinFileRead::kRead;
}

}  // namespace QV
