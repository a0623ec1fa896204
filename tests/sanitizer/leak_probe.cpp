// A library that leaks one block the size of the software GL driver's, for the leak check's
// suppressions: built once under a name of ours and once under the driver's.
#include <cstdlib>

namespace {
// Written and cleared, so that the allocation is made and nothing points to it afterwards.
void* volatile g_block = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void LeakProbeLeak() {
  g_block = std::malloc(112);
  g_block = nullptr;
}
