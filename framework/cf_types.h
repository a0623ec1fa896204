// Reference-counted text and list objects that cross the module interface: option names, value
// texts and preset names. A callee hands out a new array or a cached string; whoever receives a
// reference releases it. Literal texts become strings once and stay in a process-wide cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CFType {
 public:
  CFType(const CFType&) = delete;
  CFType& operator=(const CFType&) = delete;
  virtual ~CFType();

  // Retain adds a reference; Release drops one and destroys the object with the last. The count
  // is not part of the object's value, so const objects can be shared and released too.
  void Retain() const;
  void Release() const;
  int32_t RetainCount() const { return retain_count_.load(std::memory_order_relaxed); }

 protected:
  CFType();

 private:
  mutable std::atomic<int32_t> retain_count_{0};
};

// A text. A new string has retain count 0; its creator retains it.
class CFString : public CFType {
 public:
  explicit CFString(const char* text);
  explicit CFString(std::string text);

  const char* CString() const { return text_.c_str(); }
  const std::string& Text() const { return text_; }
  size_t Length() const { return text_.size(); }

 private:
  std::string text_;
};

// A list that holds one reference on each element and releases them all when destroyed.
class CFArray : public CFType {
 public:
  CFArray() = default;
  ~CFArray() override;

  void Append(const CFType* element);
  size_t Count() const { return elements_.size(); }
  const CFType* At(size_t index) const { return elements_[index]; }
  // The element as a string, or null when the index is out of range or the element is no string.
  const CFString* StringAt(size_t index) const;

 private:
  std::vector<const CFType*> elements_;
};

// Null-safe free-function forms of Retain and Release.
template <typename T>
T* CFRetain(T* object) {
  if (object != nullptr) object->Retain();
  return object;
}
inline void CFRelease(const CFType* object) {
  if (object != nullptr) object->Release();
}

// The cached string of a literal, keyed by the literal's address: the same literal always gives
// the same object, two literals with equal text give two. The caller gets no reference of its own;
// whoever hands the string on with a reference retains it first. Safe to call from any thread.
CFString* CFStringMakeConstantString(const char* literal);

// A new array (retain count 1, for the caller) of fresh copies of the given texts; a null entry
// becomes an empty text so that the indices still match.
CFArray* CFArrayCreateWithStrings(const CFString* const* strings, size_t count);

// Load and unload hooks of the plug-in file. The cache is also created lazily on first use;
// releasing it drops every cached string, after which the pointers handed out are gone.
void InitConstantStringCache();
void CFStringReleaseConstantStrings();

// Number of CFType objects alive in the process; lets tests see that everything was released.
int64_t CFLiveObjectCount();

// Owns one reference. Adopt takes over a reference the caller was handed (a created array, the
// text of a property), Retain adds one of its own (a cached string to be kept).
template <typename T>
class CFRef {
 public:
  CFRef() = default;
  static CFRef Adopt(T* object) { return CFRef(object); }
  static CFRef Retain(T* object) { return CFRef(CFRetain(object)); }

  CFRef(const CFRef& other) : object_(CFRetain(other.object_)) {}
  CFRef(CFRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CFRef& operator=(CFRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~CFRef() { CFRelease(object_); }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Hands the reference on to a caller that will release it.
  [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }
  void Reset() { CFRelease(std::exchange(object_, nullptr)); }
  // For calls that return a new reference through a T** argument; drops what was held before.
  T** OutPointer() {
    Reset();
    return &object_;
  }

 private:
  explicit CFRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Receives the debugger output. Called on whatever thread printed, so it must be thread-safe.
using DebugOutputSink = void (*)(const char* text);

// Replaces the sink and returns the previous one; null restores the default, which writes to
// standard error only when the environment variable MIRELOCK_DEBUG_OUTPUT is set (and not
// empty) and drops the text otherwise, so that script prints stay out of the host's log.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// printf-style text into a fixed buffer of kDebugPrintfBufferSize (longer text is cut), handed to
// the sink as it is: no newline is added.
inline constexpr size_t kDebugPrintfBufferSize = 512;
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands a finished text to the sink as it is, whatever its length.
void DebugWrite(const char* text);
