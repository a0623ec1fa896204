// The io library of MIDI scripts, our own rather than Lua's: a script names files that may lead
// anywhere, and runs on the audio thread with a time budget.
//
// - Only regular files open, and without blocking (platform/files): FIFOs, terminals, devices,
//   sockets and folders are refused at the open, "w" modes before truncating.
// - Each file has a buffer of its own in the state's memory, filled a chunk at a time with a
//   look at the budget's deadline before each; what a read gives grows in the state's memory
//   too, so f:read(n) with a huge n, f:read("*a") and lines over a huge file stop at the cap or
//   the budget.
// - A state holds at most kMaxScriptFiles files open, so a script cannot take the descriptors
//   the host needs; closing or collecting a file gives its place back.
// - The host's standard input is never read: io.stdin, the default input until io.input names
//   a file, is always at its end. io.stdout and io.stderr (the default output until io.output
//   names a file) write where "print" writes (the debugger output, through the output ring on
//   the audio thread): a full pipe on the host's standard output could otherwise block the
//   audio thread.
// - A file's methods are a table of their own: nothing a script reaches leads to the metatable,
//   which is hidden, so no script can give a file a finaliser ("__gc" runs with hooks off).
//
// Results and error texts are those of Lua 5.1's io on this system.
#pragma once

struct lua_State;

namespace QV {

inline constexpr int kMaxScriptFiles = 32;

// Sets the global "io" (and package.loaded.io when the state has package): close, input, lines,
// open, output, read, stderr, stdin, stdout, tmpfile, type, write; files with close, flush,
// lines, read, seek, setvbuf and write.
void OpenScriptIO(lua_State* L);

}  // namespace QV
