// The io library of MIDI scripts, our own rather than Lua's: a script names files that may lead
// anywhere, and runs on the audio thread with a time budget.
//
// - Only regular files open, and without blocking (platform/files): FIFOs, terminals, devices,
//   sockets and folders are refused at io.open and io.lines, "w" modes before truncating.
// - Reads grow in pieces in the state's memory, so the memory cap holds for them, and look at the
//   budget's deadline as they go: f:read(n) with a huge n, f:read("*a") and lines over a huge
//   file stop at the cap or the budget.
// - No standard input. io.write, io.stdout and io.stderr write where "print" writes (the
//   debugger output, through the output ring on the audio thread): a full pipe on the host's
//   standard output could otherwise block the audio thread.
// - A file's methods are a table of their own: nothing a script reaches leads to the metatable,
//   which is hidden, so no script can give a file a finaliser ("__gc" runs with hooks off).
#pragma once

struct lua_State;

namespace QV {

// Sets the global "io" (and package.loaded.io when the state has package): close, lines, open,
// stderr, stdout, tmpfile, type, write; files with close, flush, lines, read, seek, setvbuf and
// write, as in Lua 5.1.
void OpenScriptIO(lua_State* L);

}  // namespace QV
