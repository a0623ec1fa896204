// The plug-in file's one exported symbol.
#include <cstdio>
#include <exception>

#include "modules/module_list.h"

// Every exception is caught here, logged to stderr and reported as kResultUnknownException, so
// none crosses the C entry point into the host.
extern "C" __attribute__((visibility("default"))) hostapi::Result HostapiGetEffectDescriptions(
    hostapi::ICollection* collection) {
  try {
    return GetEffectDescriptions(collection);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirelock: description failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Mirelock: description failed\n");
  }
  return hostapi::kResultUnknownException;
}
