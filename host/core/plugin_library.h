// A plug-in file loaded with dlopen, and its entry.
#pragma once

#include <memory>
#include <string>

#include "platform/hostapi/interfaces.h"

namespace host {

class PluginLibrary {
 public:
  // Throws std::runtime_error with the loader's text when the file or its entry is missing.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  hostapi::EntryProc Entry() const { return entry_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  hostapi::EntryProc entry_ = nullptr;
};

// The plug-in file next to this program's build, unless MIRELOCK_PLUGIN names another.
std::string DefaultPluginPath();

}  // namespace host
