// Diagnostics of the scripting services on standard output, each line prefixed "@@@ " so that it
// stands out in a host's log: start-up scripts that fail, errors of MIDI handlers, timers and OSC
// calls, inconsistent OSC path registrations. They are made on the audio thread and under the Lua
// lock, so they go out through the output queue (audio_thread_output.h) and never wait there; a
// script's text in them is cut to the line's bound, with its length said.
#pragma once

#include <string_view>

struct lua_State;

namespace QV {

// Receives each finished text, prefix included, on the thread that writes the output queue out.
using ScriptOutputSink = void (*)(const char* text);

// Replaces the sink and returns the previous one; null restores the default (standard output).
ScriptOutputSink SetScriptOutputSink(ScriptOutputSink sink);
// Hands a finished text to the sink: the output queue's writer.
void WriteScriptOutput(const char* text);

// "@@@ " followed by the printf-style text; no newline is added. For short texts of our own.
void ScriptPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "@@@ ", `what`, the script's text and a newline. Allocates nothing.
void ScriptReport(std::string_view what, std::string_view text);
// ScriptReport of the error value at `index` of `L`: a string, the budget's error, or the value's
// type named. Allocates nothing and converts nothing.
void ReportLuaError(lua_State* L, int index, std::string_view what);

}  // namespace QV
