#include "platform/prefs/xdg_dirs.h"

#include <cstdlib>

namespace platform {

std::string_view NonEmptyEnv(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

std::filesystem::path XdgBaseFolder(const char* xdg_variable, std::string_view home_relative) {
  // Relative values are invalid in the XDG layout and are ignored like unset ones.
  std::filesystem::path xdg(NonEmptyEnv(xdg_variable));
  if (xdg.is_absolute()) return xdg;
  std::string_view home = NonEmptyEnv("HOME");
  if (home.empty()) return {};
  return std::filesystem::path(home) / home_relative;
}

}  // namespace platform
