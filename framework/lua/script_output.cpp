#include "framework/lua/script_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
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
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return;
  }
  // Error texts carry file paths and can be long; nothing is cut.
  std::string text = "@@@ ";
  const size_t prefix = text.size();
  text.resize(prefix + static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data() + prefix, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  text.resize(prefix + static_cast<size_t>(length));
  g_sink.load()(text.c_str());
}

}  // namespace QV
