/*
 * Derives the per-user data paths for skins and scripts from the environment and lists their
 * contents, never reporting an error. An unknown root, or a caller's name that is not one plain
 * path component, gives an empty path or list. Every path is built below MakerFolder, and each
 * caller's name passes IsPlainName before it is joined. Listings end quietly at the first
 * directory error and are sorted before they are returned.
 */
#include "platform/prefs/user_folders.h"

#include <unistd.h>

#include <algorithm>

#include "platform/prefs/xdg_dirs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMakerFolder = "Quorvel";
constexpr std::string_view kBundleSuffix = ".bundle";
constexpr std::string_view kScriptSuffix = ".lua";

// access checks read permission and follows symbolic links.
bool IsReadable(const fs::path& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

// A skin or module name is one path component; anything else could leave the user folders.
bool IsPlainName(std::string_view name) {
  // An embedded NUL would cut the name short once the path is passed as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

fs::path MakerFolder() {
  fs::path root = GetUserDataFolder();
  return root.empty() ? root : root / kMakerFolder;
}

}  // namespace

// Unlike an XDG value, the override is taken even when relative.
fs::path GetUserDataFolder() {
  std::string_view override_folder = NonEmptyEnv("MIRELOCK_DATA_DIR");
  if (!override_folder.empty()) return fs::path(override_folder);
  return XdgBaseFolder("XDG_DATA_HOME", ".local/share");
}

void CreateUserFolders(std::string_view product) {
  fs::path skins = GetSkinsFolder(product);
  if (skins.empty()) return;
  std::error_code error;
  // The error_code overload keeps a failure from throwing; it is ignored.
  fs::create_directories(skins, error);
}

fs::path GetSkinsFolder(std::string_view product) {
  fs::path maker = MakerFolder();
  if (maker.empty() || !IsPlainName(product)) return {};
  return maker / product / "Skins";
}

fs::path ResolveSkinPath(std::string_view skin, std::string_view product) {
  fs::path skins = GetSkinsFolder(product);
  // The skin name comes from stored preferences, so something like "../x" gives an empty path
  // rather than leaving the Skins folder.
  if (skins.empty() || !IsPlainName(skin)) return {};
  fs::path named = skins / skin;
  // The plain name is tried first, so when both "Dark" and "Dark.bundle" are readable the former
  // wins.
  if (IsReadable(named)) return named;
  fs::path bundle = skins / (std::string(skin) + std::string(kBundleSuffix));
  if (IsReadable(bundle)) return bundle;
  return {};
}

std::vector<std::string> ListSkins(std::string_view product) {
  std::vector<std::string> names;
  fs::path skins = GetSkinsFolder(product);
  if (skins.empty()) return names;
  std::error_code error;
  for (fs::directory_iterator it(skins, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    // An entry whose type cannot be read counts as no directory and is skipped.
    if (!it->is_directory(type_error)) continue;
    std::string name = it->path().filename().string();
    // The size test lists a folder named just ".bundle" whole instead of as an empty name; X and
    // X.bundle both list as X.
    if (name.size() > kBundleSuffix.size() && name.ends_with(kBundleSuffix)) {
      name.resize(name.size() - kBundleSuffix.size());
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> ListUserScripts(std::string_view folder_name) {
  std::vector<fs::path> scripts;
  fs::path maker = MakerFolder();
  if (maker.empty() || !IsPlainName(folder_name)) return scripts;
  fs::path folder = maker / folder_name / "Scripts";
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    // The name test comes first because it needs no system call; is_regular_file follows symbolic
    // links.
    if (!it->path().filename().string().ends_with(kScriptSuffix)) continue;
    if (!it->is_regular_file(type_error) || !IsReadable(it->path())) continue;
    scripts.push_back(it->path());
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

}  // namespace platform
