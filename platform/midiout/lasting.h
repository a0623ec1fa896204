// An object of the process that is never destroyed: threads of the host may still reach it while
// the process ends, after static destructors have run. What it holds that must end (a client of a
// sound server, a thread of ours) is ended at exit by `close` instead, which runs before the leak
// check and the libraries' own teardown; the object answers as closed from then on.
#pragma once

#include <cstdlib>
#include <new>

namespace platform::detail {

template <class T, void (*Close)(T&)>
T& Lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const made = [] {
    T* object = new (storage) T;
    std::atexit([] { Close(Lasting<T, Close>()); });
    return object;
  }();
  return *made;
}

}  // namespace platform::detail
