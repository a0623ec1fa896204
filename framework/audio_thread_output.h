// The one way out for every text the scripts make (print, io.write, the errors of handlers, timers,
// OSC calls and start-up scripts) and for the render road's own diagnostics. Such a text is made
// on the audio thread or under the Lua lock, and neither may wait for a terminal or a pipe that
// nobody reads: it is copied into a preallocated ring that any number of threads write without a
// lock or an allocation, and a thread of the process writes it out. A text longer than a line is
// cut, with its length said; a line that finds the ring full is lost, and the lost lines are
// counted and said in one line.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/cf_types.h"

namespace QV {

enum class OutputStream : uint8_t {
  kDebug,   // the debugger output (DebugPrintf's sink): a script's print and io.write
  kError,   // standard error
  kScript,  // the scripts' "@@@ " lines on standard output (ScriptOutputSink)
};

inline constexpr size_t kAudioOutputLineBytes = 1024;
inline constexpr size_t kAudioOutputLines = 256;

// How a text that must fit in `room` bytes is cut: its first `keep` bytes (ending on a whole UTF-8
// character), then `note`, "... (N bytes)" with the text's whole length (`wholeLength` where
// `text` is only the start of a longer one). A whole text that fits is kept with no note.
struct LengthSaidCut {
  size_t keep = 0;
  std::array<char, 40> note{};
  size_t noteLength = 0;

  std::string_view Note() const { return {note.data(), noteLength}; }
};
LengthSaidCut CutSayingLength(std::string_view text, size_t room, size_t wholeLength = 0);

// One line of output in pieces, put together in the ring: `prefix` and `what` as they are (cut
// only if they alone overflow the line), `text` cut by CutSayingLength to what room is left, then
// `end`.
struct OutputLine {
  std::string_view prefix;
  std::string_view what;
  std::string_view text;
  std::string_view end;
  size_t textLength = 0;  // the whole text's length, where `text` is only its start
};

// Never waits and allocates nothing; false, with the line counted as lost, when the ring is full.
bool PostOutputLine(OutputStream stream, const OutputLine& line);
// The text as one line; a newline at its end stays there when the text is cut.
bool PostAudioThreadOutput(OutputStream stream, const char* text, size_t length);
// printf-style, formatted on the caller's stack.
void PostAudioThreadPrintf(OutputStream stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// `prefix` and the printf-style text as one line, formatted on the caller's stack.
void PostOutputVprintf(OutputStream stream, std::string_view prefix, const char* format,
                       va_list args) __attribute__((format(printf, 3, 0)));

// Writes out, on the calling thread, every line posted so far, then a line for any lines lost
// since the last such line. Waits while the writing thread writes.
void FlushAudioThreadOutput();
// Lines lost to a full ring since the process started.
uint64_t LostAudioThreadLines();

// The first writer to live starts the writing thread, which then lasts as long as the process:
// while any writer lives it writes the ring out every few milliseconds, and when the last goes it
// writes out what is left and sleeps until the next comes. Nothing here ever waits for it, so an
// output that nobody reads holds neither an instance's end nor a host's thread; at the process's
// exit it has a short while to finish, and is left behind if it is stuck in a write. Every
// instance holds one.
class AudioThreadOutputWriter {
 public:
  AudioThreadOutputWriter();
  ~AudioThreadOutputWriter();
  AudioThreadOutputWriter(const AudioThreadOutputWriter&) = delete;
  AudioThreadOutputWriter& operator=(const AudioThreadOutputWriter&) = delete;
};

}  // namespace QV
