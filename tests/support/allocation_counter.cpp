/*
 * Counts heap calls and lock calls per thread by standing in for the C library's functions. In
 * plain builds, malloc and its relatives count and then call glibc's __libc_ entries; under a
 * sanitizer, its malloc and free hooks do the counting instead. The pthread and semaphore
 * functions count and then forward to the next definition, found through RTLD_NEXT. Counts go to
 * thread-local plain data, and heap calls are also summed in one atomic for all threads. Lock
 * calls are tied to their objects only while a LockScope records on that thread, so the scope's
 * queries make sense only on the thread that built it.
 */
#include "support/allocation_counter.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Marks builds whose sanitizer owns malloc: the replacements below are left out and the hooks
// count instead.
#define MIRELOCK_SANITIZER_HEAP 1
// The sanitizer runtimes' own hooks (GCC installs no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// Indexes LockRecord::calls and kKindNames; kKinds is their size, so a new kind goes before it and
// needs a name.
enum LockKind : uint32_t {
  kLock,
  kTryLock,
  kWait,
  kSignal,
  kKinds,
};
constexpr const char* kKindNames[kKinds] = {"lock", "trylock", "wait", "signal"};

struct LockRecord {
  const void* object = nullptr;
  std::array<int64_t, kKinds> calls{};
  // Sums the four kinds by name, so a new kind must be added here too.
  int64_t Total() const { return calls[kLock] + calls[kTryLock] + calls[kWait] + calls[kSignal]; }
};

// Plain data, constant-initialised: the hooks may run before any constructor of this thread.
struct LockLog {
  // Grows on every lock call, recording or not; ThreadLocks reads it.
  int64_t total = 0;
  bool recording = false;
  // How many of records are filled in the current scope; records past it hold stale data.
  size_t used = 0;
  // Calls on objects beyond the kObjects-th distinct one, and the try-locks among them so
  // WaitingCount can leave those out.
  int64_t unknown = 0;
  int64_t unknownTries = 0;
  std::array<LockRecord, testsupport::LockScope::kObjects> records{};
};

constinit thread_local int64_t t_heap = 0;
constinit thread_local int64_t t_news = 0;
constinit thread_local LockLog t_locks{};
// Relaxed: it is only a tally and orders no other memory.
std::atomic<int64_t> g_heap{0};

void CountHeap() {
  ++t_heap;
  g_heap.fetch_add(1, std::memory_order_relaxed);
}

void CountLock(const void* object, LockKind kind) {
  LockLog& log = t_locks;
  ++log.total;
  if (!log.recording) return;
  // Linear search over at most kObjects records; lookups stay short because the table is small and
  // fixed.
  for (size_t i = 0; i < log.used; ++i) {
    if (log.records[i].object == object) {
      ++log.records[i].calls[kind];
      return;
    }
  }
  // With the table full, for example a 33rd distinct mutex when kObjects is 32, the call counts as
  // unknown and cannot be allowed later.
  if (log.used == log.records.size()) {
    ++log.unknown;
    if (kind == kTryLock) ++log.unknownTries;
    return;
  }
  LockRecord& r = log.records[log.used++];
  // Clears the counts that a record from an earlier scope may still hold, since the constructor
  // only resets used.
  r = {object, {}};
  ++r.calls[kind];
}

// The next definition of a function this binary replaces: the C library's, or a sanitizer's
// that forwards to it. The condition variables have two versions; ours are the current ones.
void* Next(std::atomic<void*>& cache, const char* name, const char* version) {
  // Two threads racing here both look up the same symbol and store the same pointer, so the race
  // only repeats the look-up.
  void* f = cache.load(std::memory_order_acquire);
  if (f != nullptr) return f;
  f = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "allocation counter: no %s to forward to\n", name);
    // Aborts instead of returning, since the caller would otherwise call through a null pointer.
    std::abort();
  }
  cache.store(f, std::memory_order_release);
  return f;
}

// glibc keeps an old version of the condition-variable functions beside the current one, which
// an unversioned look-up could find; a sanitizer's own (unversioned) ones stand in front of both.
#ifdef MIRELOCK_SANITIZER_HEAP
constexpr const char* kCondVersion = nullptr;
#else
constexpr const char* kCondVersion = "GLIBC_2.3.2";
#endif

// Expands inside each forwarding function, so each gets its own cached pointer, cast to the type
// of the real declaration.
#define MIRELOCK_FORWARD(name, version, ...) \
  static std::atomic<void*> next{nullptr};   \
  return reinterpret_cast<decltype(&::name)>(Next(next, #name, version))(__VA_ARGS__)

#ifdef MIRELOCK_SANITIZER_HEAP
void MallocHook(const volatile void*, size_t) {
  CountHeap();
}
void FreeHook(const volatile void* p) {
  if (p != nullptr) CountHeap();
}
// Runs at load time, so heap calls made before main are counted too.
[[gnu::constructor]] void InstallHeapHooks() {
  __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}
#endif

}  // namespace

#ifndef MIRELOCK_SANITIZER_HEAP
// The C library's own allocator, which every replacement below hands on to; glibc exports it for
// exactly this.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

// Counted before the call, so a failing allocation still counts as one heap call.
extern "C" void* malloc(size_t size) noexcept {
  CountHeap();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
  CountHeap();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) noexcept {
  // Counted once whatever realloc does: allocate on null, grow, move or shrink.
  CountHeap();
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) noexcept {
  // free(nullptr) is not a heap call here, matching FreeHook.
  if (block != nullptr) CountHeap();
  __libc_free(block);
}
extern "C" void* memalign(size_t alignment, size_t size) noexcept {
  CountHeap();
  return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
  CountHeap();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  CountHeap();
  // Rejects before allocating but after counting. For example, alignment 24 is a multiple of 8,
  // but 24 & 23 is 16, so it is not a power of two and yields EINVAL.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
#endif

// Every form of operator new goes through malloc, so it is a heap call as well as a new.
void* operator new(std::size_t size) {
  // The malloc below counts the heap call as well; a zero size becomes 1 so that a distinct
  // non-null block comes back.
  ++t_news;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // The array and nothrow array forms delegate, so each new counts exactly once in t_news.
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++t_news;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
// Every delete goes through free, so a non-null one is a heap call but never a new.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
  // Counted before forwarding, so a lock that fails or blocks still counts; timed and clock locks
  // count as kLock because they can wait.
  CountLock(m, kLock);
  MIRELOCK_FORWARD(pthread_mutex_lock, nullptr, m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
  CountLock(m, kTryLock);
  MIRELOCK_FORWARD(pthread_mutex_trylock, nullptr, m);
}
extern "C" int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) noexcept {
  CountLock(m, kLock);
  MIRELOCK_FORWARD(pthread_mutex_timedlock, nullptr, m, t);
}
extern "C" int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c,
                                       const timespec* t) noexcept {
  CountLock(m, kLock);
  MIRELOCK_FORWARD(pthread_mutex_clocklock, nullptr, m, c, t);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
  // Read and write locks both count as kLock; only the try forms are kTryLock.
  CountLock(l, kLock);
  MIRELOCK_FORWARD(pthread_rwlock_rdlock, nullptr, l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
  CountLock(l, kLock);
  MIRELOCK_FORWARD(pthread_rwlock_wrlock, nullptr, l);
}
extern "C" int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept {
  CountLock(l, kTryLock);
  MIRELOCK_FORWARD(pthread_rwlock_tryrdlock, nullptr, l);
}
extern "C" int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept {
  CountLock(l, kTryLock);
  MIRELOCK_FORWARD(pthread_rwlock_trywrlock, nullptr, l);
}
extern "C" int pthread_cond_signal(pthread_cond_t* c) noexcept {
  CountLock(c, kSignal);
  MIRELOCK_FORWARD(pthread_cond_signal, kCondVersion, c);
}
extern "C" int pthread_cond_broadcast(pthread_cond_t* c) noexcept {
  // Broadcasts count as signals, since they can wake a waiter just like a signal.
  CountLock(c, kSignal);
  MIRELOCK_FORWARD(pthread_cond_broadcast, kCondVersion, c);
}
extern "C" int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  CountLock(c, kWait);
  MIRELOCK_FORWARD(pthread_cond_wait, kCondVersion, c, m);
}
extern "C" int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  CountLock(c, kWait);
  MIRELOCK_FORWARD(pthread_cond_timedwait, kCondVersion, c, m, t);
}
extern "C" int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k,
                                      const timespec* t) {
  CountLock(c, kWait);
  MIRELOCK_FORWARD(pthread_cond_clockwait, nullptr, c, m, k, t);
}
extern "C" int sem_wait(sem_t* s) {
  CountLock(s, kWait);
  MIRELOCK_FORWARD(sem_wait, nullptr, s);
}
extern "C" int sem_timedwait(sem_t* s, const timespec* t) {
  CountLock(s, kWait);
  MIRELOCK_FORWARD(sem_timedwait, nullptr, s, t);
}
extern "C" int sem_clockwait(sem_t* s, clockid_t c, const timespec* t) {
  CountLock(s, kWait);
  MIRELOCK_FORWARD(sem_clockwait, nullptr, s, c, t);
}

namespace testsupport {

int64_t ThreadAllocations() {
  return t_heap;
}
int64_t ThreadNews() {
  return t_news;
}
int64_t TotalAllocations() {
  return g_heap.load(std::memory_order_relaxed);
}
int64_t ThreadLocks() {
  return t_locks.total;
}

LockScope::LockScope() {
  LockLog& log = t_locks;
  // A nested scope would reset the outer one's records, so it aborts instead.
  if (log.recording) {
    std::fputs("allocation counter: a LockScope inside another on one thread\n", stderr);
    std::abort();
  }
  log.used = 0;
  log.unknown = 0;
  log.unknownTries = 0;
  log.recording = true;
}

LockScope::~LockScope() {
  // Leaves the log as it was; the next scope resets it.
  t_locks.recording = false;
}

int64_t LockScope::Count() const {
  return CountExcept({});
}

int64_t LockScope::CountExcept(std::span<const void* const> allowed) const {
  const LockLog& log = t_locks;
  // Calls on unrecorded objects cannot be matched against allowed, so they always count.
  int64_t count = log.unknown;
  for (size_t i = 0; i < log.used; ++i) {
    const LockRecord& r = log.records[i];
    bool ok = false;
    for (const void* a : allowed) ok = ok || a == r.object;
    if (!ok) count += r.Total();
  }
  return count;
}

int64_t LockScope::WaitingCount() const {
  const LockLog& log = t_locks;
  // Leaves out every try-lock, both recorded ones and unknown ones, because only those never wait.
  int64_t count = log.unknown - log.unknownTries;
  for (size_t i = 0; i < log.used; ++i)
    count += log.records[i].Total() - log.records[i].calls[kTryLock];
  return count;
}

std::string LockScope::Describe() const {
  const LockLog& log = t_locks;
  std::string text;
  char line[160];
  for (size_t i = 0; i < log.used; ++i) {
    const LockRecord& r = log.records[i];
    std::snprintf(line, sizeof line, "%p:", r.object);
    text += line;
    for (uint32_t k = 0; k < kKinds; ++k) {
      if (r.calls[k] == 0) continue;
      std::snprintf(line, sizeof line, " %s %lld", kKindNames[k],
                    static_cast<long long>(r.calls[k]));
      text += line;
    }
    text += "\n";
  }
  // Unknown calls have no address, so they are reported as one sum.
  if (log.unknown != 0) text += "further objects: " + std::to_string(log.unknown) + " calls\n";
  return text;
}

bool AllocationCounterCounts() {
  // Through a volatile pointer, so the compiler cannot see the call and drop it.
  void* (*volatile grow)(void*, size_t) = &std::realloc;
  const AllocationScope probe;
  void* block = grow(nullptr, 16);
  block = grow(block, 4096);
  std::free(block);
  return probe.Count() >= 2;
}

bool LockCounterCounts() {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  int (*volatile lock)(pthread_mutex_t*) = &pthread_mutex_lock;
  // Uses the running total, which grows with no LockScope recording; unlock is not interposed, so
  // only the lock call can raise it.
  const int64_t before = ThreadLocks();
  lock(&mutex);
  pthread_mutex_unlock(&mutex);
  return ThreadLocks() > before;
}

}  // namespace testsupport
