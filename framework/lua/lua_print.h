// The "print" of every Lua state of the system: its texts go to the debugger output
// (DebugPrintf) rather than to standard output, which belongs to the host.
#pragma once

struct lua_State;

namespace QV {

// Sets the global "print": any number of arguments, each made a text by the global "tostring",
// separated by tabs and ended by a newline.
void InstallLuaPrint(lua_State* L);

}  // namespace QV
