/*
 * Implements the reference-counted objects. Each construction and destruction moves a process-wide
 * live count, Retain and Release move the object's own count, and the last Release deletes the
 * object. Literal strings come from a cache that is made lazily and keyed by address; the cache
 * owns one reference to each string, and handing a string out adds none. Debug text goes through a
 * sink that can be swapped atomically; the default sink writes to standard error only when an
 * environment variable is set.
 */
#include "framework/cf_types.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/files/standard_stream.h"

namespace {

// Moved by the CFType constructor and destructor. It is relaxed because it is only a tally that
// CFLiveObjectCount reads.
std::atomic<int64_t> g_live_objects{0};

// Literal address -> string, each string held once by the cache. Made on first use so that
// static initialisers of other files may already ask for strings.
class ConstantStringCache {
 public:
  ~ConstantStringCache() { ReleaseAll(); }

  CFString* Get(const char* literal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = strings_.find(literal); it != strings_.end()) return it->second;
    // Retain brings the new string to count 1, which is the reference the map keeps. Detach then
    // hands out the pointer without adding a reference for the caller.
    auto string = CFRef<CFString>::Retain(new CFString(literal));
    strings_.emplace(literal, string.Get());
    return string.Detach();
  }

  // The map is swapped out under the lock and its strings are released outside it, so their
  // destruction runs without the mutex held. A later Get makes a fresh string for the same
  // literal.
  void ReleaseAll() {
    std::unordered_map<const char*, CFString*> strings;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      strings.swap(strings_);
    }
    for (auto& entry : strings) entry.second->Release();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const char*, CFString*> strings_;
};

ConstantStringCache& Cache() {
  static ConstantStringCache cache;
  return cache;
}

void DefaultDebugOutput(const char* text) {
  // The variable is read on every call, so setting or clearing it while the process runs takes
  // effect at the next text.
  const char* enabled = std::getenv("MIRELOCK_DEBUG_OUTPUT");
  if (enabled == nullptr || enabled[0] == '\0') return;
  platform::WriteStandardStream(platform::StandardStream::kError, text, std::strlen(text));
}

// Never null, because SetDebugOutputSink replaces a null sink with the default, so DebugPrintf and
// DebugWrite can call the loaded value without a test.
std::atomic<DebugOutputSink> g_debug_sink{&DefaultDebugOutput};

}  // namespace

CFType::CFType() {
  g_live_objects.fetch_add(1, std::memory_order_relaxed);
}

CFType::~CFType() {
  g_live_objects.fetch_sub(1, std::memory_order_relaxed);
}

void CFType::Retain() const {
  // Relaxed because a new reference is made from one already held, so there is nothing for it to
  // order.
  retain_count_.fetch_add(1, std::memory_order_relaxed);
}

void CFType::Release() const {
  // acq_rel: every other holder's use of the object happens before the one that destroys it.
  const int32_t previous = retain_count_.fetch_sub(1, std::memory_order_acq_rel);
  assert(previous > 0 && "released an object that holds no reference");
  // A count of 1 before the decrement means this call dropped the last reference.
  if (previous == 1) delete this;
}

CFString::CFString(const char* text) : text_(text != nullptr ? text : "") {}

CFString::CFString(std::string text) : text_(std::move(text)) {}

CFArray::~CFArray() {
  for (const CFType* element : elements_) CFRelease(element);
}

void CFArray::Append(const CFType* element) {
  elements_.push_back(CFRetain(element));
}

const CFString* CFArray::StringAt(size_t index) const {
  if (index >= elements_.size()) return nullptr;
  return dynamic_cast<const CFString*>(elements_[index]);
}

CFString* CFStringMakeConstantString(const char* literal) {
  if (literal == nullptr) return nullptr;
  return Cache().Get(literal);
}

CFArray* CFArrayCreateWithStrings(const CFString* const* strings, size_t count) {
  auto array = CFRef<CFArray>::Retain(new CFArray());
  for (size_t i = 0; i < count; ++i) {
    const CFString* source = strings[i];
    // The copy starts at count 1 from CFRef and Append adds the array's reference. The CFRef drops
    // its own reference at the end of the iteration, which leaves each copy held by the array
    // alone.
    auto copy =
        CFRef<CFString>::Retain(new CFString(source != nullptr ? source->Text() : std::string()));
    array->Append(copy.Get());
  }
  return array.Detach();
}

void InitConstantStringCache() {
  Cache();
}

void CFStringReleaseConstantStrings() {
  Cache().ReleaseAll();
}

int64_t CFLiveObjectCount() {
  return g_live_objects.load(std::memory_order_relaxed);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  return g_debug_sink.exchange(sink != nullptr ? sink : &DefaultDebugOutput);
}

void DebugPrintf(const char* format, ...) {
  char buffer[kDebugPrintfBufferSize];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // A negative result means formatting failed, and nothing is printed. Text longer than the buffer
  // reaches the sink cut to 511 bytes and its NUL.
  if (length < 0) return;
  g_debug_sink.load()(buffer);
}

void DebugWrite(const char* text) {
  g_debug_sink.load()(text);
}
