#include "framework/lua/script_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace QV {
namespace {

void WriteToStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::atomic<ScriptOutputSink> g_sink{&WriteToStandardOutput};

}  // namespace

ScriptOutputSink SetScriptOutputSink(ScriptOutputSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &WriteToStandardOutput);
}

void ScriptPrintf(const char* format, ...) {
  static constexpr char kPrefix[] = "@@@ ";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Most lines fit on the stack: errors of MIDI handlers are reported from the audio thread,
  // which should not allocate for them.
  char line[1024];
  std::memcpy(line, kPrefix, kPrefixLength);
  const int length =
      std::vsnprintf(line + kPrefixLength, sizeof line - kPrefixLength, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return;
  }
  if (static_cast<size_t>(length) < sizeof line - kPrefixLength) {
    va_end(args);
    g_sink.load()(line);
    return;
  }
  // Error texts carry file paths and can be long; nothing is cut.
  std::string text(kPrefix);
  text.resize(kPrefixLength + static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data() + kPrefixLength, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  text.resize(kPrefixLength + static_cast<size_t>(length));
  g_sink.load()(text.c_str());
}

}  // namespace QV
