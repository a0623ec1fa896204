// The scripts of fixtures/ as a user installs them: copied into the Scripts folder of a module
// below a user data folder (what MIRELOCK_DATA_DIR names).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

namespace scripttest {

inline std::filesystem::path FixtureScript(const std::string& name) {
  return std::filesystem::path(MIRELOCK_LUA_FIXTURES) / name;
}

// The Scripts folder, with the named fixtures in it.
inline std::filesystem::path InstallFixtures(const std::filesystem::path& dataFolder,
                                             const std::string& moduleName,
                                             std::initializer_list<const char*> names) {
  const std::filesystem::path scripts = dataFolder / "Quorvel" / moduleName / "Scripts";
  std::filesystem::create_directories(scripts);
  for (const char* name : names) {
    std::filesystem::copy_file(FixtureScript(name), scripts / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return scripts;
}

}  // namespace scripttest
