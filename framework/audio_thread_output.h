// Lines written on an audio thread (a script's print in a MIDI handler, the render road's own
// diagnostics) must not wait there for a terminal or a pipe: they go into a preallocated ring
// that any number of audio threads write without a lock, and a thread of the process writes them
// out. A full ring loses the line; the lost lines are counted and said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/cf_types.h"

namespace QV {

enum class OutputStream : uint8_t {
  kDebug,  // the debugger output (DebugPrintf's sink)
  kError,  // standard error
};

inline constexpr size_t kAudioOutputLineBytes = kDebugPrintfBufferSize;
inline constexpr size_t kAudioOutputLines = 128;

// Copies the text (cut to kAudioOutputLineBytes - 1 bytes) into the ring. Never waits and
// allocates nothing; false, with the line counted as lost, when the ring is full.
bool PostAudioThreadOutput(OutputStream stream, const char* text, size_t length);
// printf-style, formatted on the caller's stack.
void PostAudioThreadPrintf(OutputStream stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes out, on the calling thread, every line posted so far, then a line for any lines lost
// since the last such line.
void FlushAudioThreadOutput();
// Lines lost to a full ring since the process started.
uint64_t LostAudioThreadLines();

// While any writer lives, a thread writes the ring out every few milliseconds; the last writer to
// go stops and joins it, then writes out what is left. Every instance holds one.
class AudioThreadOutputWriter {
 public:
  AudioThreadOutputWriter();
  ~AudioThreadOutputWriter();
  AudioThreadOutputWriter(const AudioThreadOutputWriter&) = delete;
  AudioThreadOutputWriter& operator=(const AudioThreadOutputWriter&) = delete;
};

}  // namespace QV
