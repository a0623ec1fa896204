// An object of the process that is never destroyed: threads of the host, or a thread of ours let
// go at a close, may still reach it while the process ends, after static destructors have run.
// What it holds that must end (a client of a sound server, a thread of ours) is ended at exit by
// `Close` instead, which runs before the leak check and the libraries' own teardown; the object
// answers as closed from then on. Without `Close` it simply stays.
#pragma once

#include <cstdlib>
#include <new>

namespace platform::detail {

template <class T, void (*Close)(T&) = nullptr>
T& Lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const made = [] {
    T* object = new (storage) T;
    if constexpr (Close != nullptr) std::atexit([] { Close(Lasting<T, Close>()); });
    return object;
  }();
  return *made;
}

}  // namespace platform::detail
