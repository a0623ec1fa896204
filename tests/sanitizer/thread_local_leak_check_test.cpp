// The leak check at exit survives a thread-local block of a dlopen'd library that starts 16 bytes
// into a page, and still counts what only that block points to as reachable.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/skip.h"

namespace {

constexpr int kMissed = 77;           // the child's block did not land where the fault shows
constexpr size_t kTlsBlockSize = 32;  // the probe's thread-local storage
constexpr uintptr_t kPage = 4096;

std::vector<void*>* g_held = nullptr;

// In a child: takes heap blocks of the probe's size until the next one would start 16 bytes into
// a page, lets the loader take that one for the main thread's thread-local block, then exits
// through the leak check.
[[noreturn]] void ChildTouchesAlignedBlock() {
  void* library = dlopen(MIRELOCK_THREAD_LOCAL_PROBE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::_Exit(2);
  auto touch = reinterpret_cast<void* (*)()>(dlsym(library, "ThreadLocalProbeTouch"));
  if (touch == nullptr) std::_Exit(3);
  g_held = new std::vector<void*>();
  g_held->reserve(1 << 20);
  void* previous = std::malloc(kTlsBlockSize);
  g_held->push_back(previous);
  for (int i = 0; i < (1 << 20) - 1; ++i) {
    void* block = std::malloc(kTlsBlockSize);
    g_held->push_back(block);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    const uintptr_t stride = at - reinterpret_cast<uintptr_t>(previous);
    previous = block;
    if ((at + stride) % kPage == 16) break;
  }
  const uintptr_t slots = reinterpret_cast<uintptr_t>(touch());
  if (slots % kPage != 16) std::_Exit(kMissed);
  std::exit(0);
}

TEST(ThreadLocalLeakCheckTest, ExitCheckSurvivesABlockAtPageOffsetSixteen) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ChildTouchesAlignedBlock();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kMissed) continue;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << status << " (see its leak check output above)";
    return;
  }
  MIRELOCK_SKIP() << "the thread-local block never landed 16 bytes into a page";
}

}  // namespace
