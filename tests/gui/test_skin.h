// A skin for the editor tests ("Test" unless named): its resource folder in the user data folder
// that the test's user folders point at, chosen as the skin every editor opens with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/prefs/prefs.h"

namespace guitest {

// Empty when MIRELOCK_DATA_DIR is not set (a test failure is added).
inline std::filesystem::path UseTestSkin(const char* name = "Test") {
  const char* data = std::getenv("MIRELOCK_DATA_DIR");
  EXPECT_NE(data, nullptr) << "MIRELOCK_DATA_DIR is not set";
  if (data == nullptr) return {};
  const std::filesystem::path skin = std::filesystem::path(data) / "Quorvel" / "Mirelock" /
                                     "Skins" / name / "Contents" / "Resources";
  std::filesystem::create_directories(skin);
  platform::WriteSkinName(name);
  return skin;
}

}  // namespace guitest
