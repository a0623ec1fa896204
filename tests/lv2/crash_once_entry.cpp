// The entry of a test copy of the plug-in file (never the one the bundle ships): it crashes the
// first time a process under a HOME asks it for its modules, as a plug-in that crashes now and
// then would. The host tests give each run a HOME of their own, so the first attempt crashes
// inside this file and a second would not.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "modules/module_list.h"

namespace {

[[gnu::noinline]] void CrashTheFirstTime() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  const std::string marker = std::string(home) + "/mirelock-crashed-once";
  const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::close(fd);
  std::raise(SIGSEGV);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) hostapi::Result HostapiGetEffectDescriptions(
    hostapi::ICollection* collection) {
  CrashTheFirstTime();
  return GetEffectDescriptions(collection);
}
