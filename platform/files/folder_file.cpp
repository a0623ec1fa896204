/*
 * Resolves a name inside a folder to the canonical path of a regular file, every link followed,
 * and sorts the outcome into found, missing or refused, with a refusal's reason in *error.
 */
#include "platform/files/folder_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace QV {
namespace fs = std::filesystem;

FolderFile FindFileInFolder(const std::string& folder, const std::string& name, std::string* path,
                            std::string* error) {
  const auto refuse = [&](const char* reason) {
    if (error != nullptr) *error = name + ": " + reason;
    return FolderFile::kRefused;
  };
  if (name.empty() || fs::path(name).is_absolute()) return refuse("is not a name in the folder");
  std::error_code failed;
  const fs::path root = fs::canonical(folder, failed);
  if (failed) return FolderFile::kMissing;
  const fs::path named = fs::path(folder) / name;
  // symlink_status looks at a link itself, so a dangling link counts as present and is refused
  // below as leading nowhere, not reported missing.
  if (!fs::exists(fs::symlink_status(named, failed))) return FolderFile::kMissing;
  const fs::path real = fs::canonical(named, failed);
  if (failed) return refuse("leads nowhere");
  // Compares whole path components: root /s/skin and real /s/skinny/a differ at skinny, so that is
  // refused where a plain string prefix test would pass it.
  const auto in_root = std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first;
  if (in_root != root.end()) return refuse("leads out of the folder");
  if (!fs::is_regular_file(real, failed)) return refuse("is not a regular file");
  if (path != nullptr) *path = real.string();
  return FolderFile::kFound;
}

}  // namespace QV
