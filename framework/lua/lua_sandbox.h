// The standard libraries each kind of Lua state may use. Skins and MIDI scripts are shared and
// downloaded, so they are untrusted code: neither gets the debug library (it removes the time
// budget's hook and reaches every internal table), process control or native code loading, and
// no state loads precompiled chunks (Lua 5.1 does not fully verify their bytecode).
#pragma once

#include <string>

struct lua_State;

namespace QV {

// Every library table and the globals are cut to allow-lists of functions known to be bounded:
// whatever else a build of Lua adds (string.gfind, table.getn, math.mod, gcinfo, newproxy) never
// reaches a script. Both kinds get the pattern functions, table.sort (InstallBoundedNatives) and
// the natives whose work grows with their arguments (InstallSizedNatives) in versions that keep
// to the time budget, and an xpcall whose handler runs after unwinding, with the hook on.
//
// A skin: base, string, table, math, coroutine and the clock and calendar of os. "dofile" and
// "loadfile" read only regular files whose real place is in `folder` (none when it is empty),
// named plainly; no io, no package.
void OpenSkinLibraries(lua_State* L, const std::string& folder);

// A MIDI script, which the user installs on purpose: also our io for regular files (lua_io.h) and
// the rest of os, but no os.execute, no os.setlocale (the locale is the whole host's) and an
// os.exit that raises an error; "require" finds Lua source files only (no C modules, no
// package.loadlib).
void OpenScriptLibraries(lua_State* L);

// Hides the metatable registered under `name` from getmetatable and setmetatable: a script that
// reached the metatable of one of our userdata (a timer, a widget, a file) could give it a "__gc",
// and Lua 5.1 runs finalisers with the hooks off, past any time budget.
void LockMetatable(lua_State* L, const char* name);

// Loads Lua source text only: a chunk that starts like a precompiled one is refused with a
// syntax error. Same results as luaL_loadbuffer, except that compiling stops with the budget's
// error once the running entry's deadline has passed.
int LoadSourceBuffer(lua_State* L, const char* data, size_t size, const char* name);
// The same for a file, named "@path" in messages; a first line starting with '#' is skipped.
// Only a regular file is read, opened without blocking, in chunks under the running entry's
// deadline (its error stops the read), and none larger than the memory cap.
int LoadSourceFile(lua_State* L, const char* path);

}  // namespace QV
