// The "print" of every Lua state of the system: its texts go to the debugger output
// (DebugPrintf's sink) rather than to standard output, which belongs to the host, and they go
// there through the output queue (audio_thread_output.h), from whatever thread runs the state: a
// script on the audio thread or under the Lua lock never waits for a terminal or a pipe.
#pragma once

#include <cstddef>

struct lua_State;

namespace QV {

// Sets the global "print": any number of arguments, each made a text by the global "tostring",
// separated by tabs and ended by a newline.
void InstallLuaPrint(lua_State* L);
// Writes text where print writes it (io.write and the standard outputs of a script's io); a text
// longer than the queue's line is cut, with its length said.
void EmitScriptText(lua_State* L, const char* text, size_t length);

}  // namespace QV
