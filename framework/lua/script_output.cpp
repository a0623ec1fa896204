/*
 * Holds the sink for script diagnostics in an atomic function pointer, with standard output as the
 * default, and turns reports into prefixed lines posted to the output queue instead of writing
 * them here. ReportLuaError picks an error value's text: the budget's own error first, then a
 * string, else the value's type name.
 */
#include "framework/lua/script_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "framework/audio_thread_output.h"
#include "framework/lua/lua_budget.h"
#include "platform/files/standard_stream.h"

namespace QV {
namespace {

constexpr std::string_view kPrefix = "@@@ ";

void WriteToStandardOutput(const char* text) {
  platform::WriteStandardStream(platform::StandardStream::kOutput, text, std::strlen(text));
}

std::atomic<ScriptOutputSink> g_sink{&WriteToStandardOutput};

}  // namespace

ScriptOutputSink SetScriptOutputSink(ScriptOutputSink sink) {
  // Null is mapped to the default, so WriteScriptOutput never calls a null pointer.
  return g_sink.exchange(sink != nullptr ? sink : &WriteToStandardOutput);
}

void WriteScriptOutput(const char* text) {
  g_sink.load()(text);
}

void ScriptPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PostOutputVprintf(OutputStream::kScript, kPrefix, format, args);
  va_end(args);
}

void ScriptReport(std::string_view what, std::string_view text) {
  PostOutputLine(OutputStream::kScript,
                 {.prefix = kPrefix, .what = what, .text = text, .end = "\n", .textLength = 0});
}

void ReportLuaError(lua_State* L, int index, std::string_view what) {
  if (const char* overrun = LuaBudgetInMemoryError(L, index)) {
    ScriptReport(what, overrun);
  } else if (lua_type(L, index) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Passed with its length, so embedded zero bytes do not cut the text short.
    ScriptReport(what, {text, length});
  } else {
    char text[64];
    // snprintf truncates within the 64 bytes should a type name ever be longer.
    std::snprintf(text, sizeof text, "(error object is a %s value)", luaL_typename(L, index));
    ScriptReport(what, text);
  }
}

}  // namespace QV
