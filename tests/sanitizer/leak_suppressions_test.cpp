// The leak check at exit passes over the software GL driver's leak and still reports one of ours:
// the same leak made from a library named as the driver and from one named as ours, each in a
// child that exits through the check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// In a child: makes the library's leak, then exits through the leak check. The exit code is 0
// only when the check reported nothing.
[[noreturn]] void ChildLeaksThrough(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::_Exit(2);
  auto leak = reinterpret_cast<void (*)()>(dlsym(library, "LeakProbeLeak"));
  if (leak == nullptr) std::_Exit(3);
  leak();
  std::exit(0);
}

struct Case {
  const char* what;
  const char* library;
  bool reported;
};

TEST(LeakSuppressionsTest, OnlyTheDriversLeakIsPassedOver) {
  const Case cases[] = {
      {"a leak in the driver", MIRELOCK_DRIVER_LEAK_PROBE, false},
      {"a leak of ours", MIRELOCK_OWN_LEAK_PROBE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ChildLeaksThrough(c.library);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3))
        << "the probe library did not load";
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_EQ(!clean, c.reported) << "the child ended with status " << status
                                  << " (see its leak check output above)";
  }
}

}  // namespace
