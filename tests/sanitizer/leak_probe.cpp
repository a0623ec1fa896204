// A library that leaks one block the size of the software GL driver's, for the leak check's
// suppressions: built once under a name of ours and once under the driver's.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void LeakProbeLeak() {
  void* volatile block = std::malloc(112);
  block = nullptr;
}
