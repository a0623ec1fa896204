/*
 * Loads a plug-in file with dlopen, looks up its entry symbol and keeps the library open until the
 * object is destroyed. DefaultPluginPath picks the file from the environment or from a build-time
 * default.
 */
#include "host/core/plugin_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace host {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error("cannot load plug-in: " + std::string(error ? error : path));
  }
  void* symbol = dlsym(handle_, hostapi::kEntrySymbol);
  if (symbol == nullptr) {
    // The handle is closed here because the destructor never runs when the constructor throws.
    dlclose(handle_);
    throw std::runtime_error("not a plug-in (no " + std::string(hostapi::kEntrySymbol) +
                             "): " + path);
  }
  entry_ = reinterpret_cast<hostapi::EntryProc>(symbol);
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string DefaultPluginPath() {
  if (const char* path = std::getenv("MIRELOCK_PLUGIN"); path != nullptr && *path != '\0') {
    return path;
  }
  return MIRELOCK_DEFAULT_PLUGIN_PATH;
}

}  // namespace host
