// Base folders of the XDG layout, shared by the preference store and the user folders.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The value of an environment variable, or empty when it is unset or empty.
std::string_view NonEmptyEnv(const char* variable);

// $<xdg_variable> when it holds an absolute path, else $HOME/<home_relative>, else empty.
std::filesystem::path XdgBaseFolder(const char* xdg_variable, std::string_view home_relative);

}  // namespace platform
