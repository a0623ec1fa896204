// The "print" of every Lua state of the system: its texts go to the debugger output
// (DebugPrintf) rather than to standard output, which belongs to the host. While a state runs on
// an audio thread, they go there through the audio thread's output ring.
#pragma once

#include <cstddef>

struct lua_State;

namespace QV {

// Sets the global "print": any number of arguments, each made a text by the global "tostring",
// separated by tabs and ended by a newline.
void InstallLuaPrint(lua_State* L);
// Writes text where print writes it (io.write and the standard outputs of a script's io).
void EmitScriptText(lua_State* L, const char* text, size_t length);
// While *onAudioThread is true (read only by the thread running the state), print hands its
// text to the output ring instead of writing it. The flag must outlive the state.
void RouteLuaPrintFromAudioThread(lua_State* L, const bool* onAudioThread);

}  // namespace QV
