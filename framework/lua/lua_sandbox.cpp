#include "framework/lua/lua_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <lua.hpp>

#include "framework/lua/bounded_natives.h"
#include "framework/lua/library_natives.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_io.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_support.h"
#include "framework/lua/sized_natives.h"
#include "platform/files/folder_file.h"
#include "platform/files/regular_file.h"

namespace QV {
namespace {

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// Keeps only the named fields of the table on the top of the stack, and pops it.
void KeepOnlyFields(lua_State* L, std::span<const std::string_view> kept) {
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    lua_pop(L, 1);
    bool keep = false;
    if (lua_type(L, -1) == LUA_TSTRING) {
      const std::string_view key = lua_tostring(L, -1);
      for (std::string_view name : kept) keep = keep || key == name;
    }
    if (!keep) {
      // Setting an existing field to nil during the traversal is allowed.
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, -4);
    }
  }
  lua_pop(L, 1);
}

// Keeps only the named fields of the global table `library`: a library is what its allow-list
// names, so that nothing else a build of Lua adds (compatibility functions such as string.gfind
// or table.getn, whose work is unbounded or unknown) reaches a script.
void KeepOnly(lua_State* L, const char* library, std::span<const std::string_view> kept) {
  lua_getglobal(L, library);
  KeepOnlyFields(L, kept);
}

void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

// The results of a load as Lua's own loaders give them: the function, or nil and the message.
int LoadResults(lua_State* L, int status) {
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int LoadString(lua_State* L) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  const char* name = luaL_optstring(L, 2, text);
  return LoadResults(L, LoadSourceBuffer(L, text, size, name));
}

// load(reader [, name]): the reader's pieces joined, then loaded as source.
int Load(lua_State* L) {
  const char* name = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 2);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  return LoadResults(L, LoadSourceBuffer(L, text, size, name));
}

// The file of a skin's "dofile" or "loadfile": a name in the skin's folder, subfolders included,
// whose real place stays inside it, so that neither a path nor a link leads out of the skin.
bool SkinFile(lua_State* L, std::string* path) {
  const char* name = luaL_checkstring(L, 1);
  const char* folder = lua_tostring(L, lua_upvalueindex(1));
  if (folder == nullptr || *folder == '\0' ||
      FindFileInFolder(folder, name, path, nullptr) != FolderFile::kFound) {
    lua_pushfstring(L, "cannot open %s: only files of the skin's own folder can be read", name);
    return false;
  }
  return true;
}

int SkinLoadFile(lua_State* L) {
  std::string path;
  if (!SkinFile(L, &path)) return LoadResults(L, LUA_ERRFILE);
  return LoadResults(L, LoadSourceFile(L, path.c_str()));
}

int SkinDoFile(lua_State* L) {
  std::string path;
  if (!SkinFile(L, &path) || LoadSourceFile(L, path.c_str()) != 0) return lua_error(L);
  const int base = lua_gettop(L) - 1;
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - base;
}

void SetSkinFileFunction(lua_State* L, const char* name, lua_CFunction function,
                         const std::string& folder) {
  lua_pushlstring(L, folder.data(), folder.size());
  lua_pushcclosure(L, function, 1);
  lua_setglobal(L, name);
}

// A script's "loadfile" and "dofile": a file name is required (never the host's standard input).
int ScriptLoadFile(lua_State* L) {
  return LoadResults(L, LoadSourceFile(L, luaL_checkstring(L, 1)));
}

int ScriptDoFile(lua_State* L) {
  if (LoadSourceFile(L, luaL_checkstring(L, 1)) != 0) return lua_error(L);
  const int base = lua_gettop(L) - 1;
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - base;
}

// The Lua-file searcher of "require" over package.path (upvalue 1 is the package table), loading
// source only. Gives the loaded chunk, or the list of files tried.
int LoadSourceModule(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "path");
  const char* templates = lua_tostring(L, -1);
  if (templates == nullptr) return luaL_error(L, "'package.path' must be a string");
  std::string file = name;
  std::replace(file.begin(), file.end(), '.', '/');
  std::string tried;
  std::string_view rest = templates;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view one = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (one.empty()) continue;
    std::string candidate;
    for (char c : one) {
      if (c == '?') {
        candidate += file;
      } else {
        candidate += c;
      }
    }
    // Looked up without opening: a FIFO would block an open.
    std::error_code missing;
    if (std::filesystem::exists(candidate, missing)) {
      if (LoadSourceFile(L, candidate.c_str()) != 0) {
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name,
                          candidate.c_str(), lua_tostring(L, -1));
      }
      return 1;
    }
    tried += "\n\tno file '" + candidate + "'";
  }
  lua_pushlstring(L, tried.data(), tried.size());
  return 1;
}

// "require" keeps the preload table and Lua files; the C searchers and package.loadlib go.
void RestrictPackage(lua_State* L) {
  lua_getglobal(L, LUA_LOADLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "loadlib");
  lua_getfield(L, -1, "loaders");
  lua_pushvalue(L, -2);
  lua_pushcclosure(L, &Guarded<&LoadSourceModule>, 1);
  lua_rawseti(L, -2, 2);
  for (int i = static_cast<int>(lua_objlen(L, -1)); i > 2; --i) {
    lua_pushnil(L);
    lua_rawseti(L, -2, i);
  }
  lua_pop(L, 2);
}

// While a coroutine runs, the budget follows it (SwitchLuaThread), so that a large block made
// inside it shortens its own hook's interval.
class RunningCoroutine {
 public:
  RunningCoroutine(lua_State* L, lua_State* co) : L_(L), previous_(SwitchLuaThread(L, co)) {}
  ~RunningCoroutine() { SwitchLuaThread(L_, previous_); }
  RunningCoroutine(const RunningCoroutine&) = delete;
  RunningCoroutine& operator=(const RunningCoroutine&) = delete;

 private:
  lua_State* L_;
  lua_State* previous_;
};

// Runs `library`, a C function of Lua's own coroutine library, in this call's own frame rather
// than through lua_call, so that its errors name the function as the script called it and carry
// the script's position; `co` is named as the running thread meanwhile.
int RunSwitching(lua_State* L, lua_CFunction library, lua_State* co) {
  const RunningCoroutine running(L, co);
  return library(L);
}

int Resume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  return RunSwitching(L, lua_tocfunction(L, lua_upvalueindex(1)), co);
}

// Upvalue 1 is the coroutine, where the function that Lua's own wrap made (upvalue 2) looks for
// it when it runs in this frame.
int Wrapped(lua_State* L) {
  return RunSwitching(L, lua_tocfunction(L, lua_upvalueindex(2)),
                      lua_tothread(L, lua_upvalueindex(1)));
}

// Lua's own wrap makes the coroutine (its function's upvalue 1); ours runs that function.
int Wrap(lua_State* L) {
  lua_tocfunction(L, lua_upvalueindex(1))(L);
  if (lua_tocfunction(L, -1) == nullptr || lua_getupvalue(L, -1, 1) == nullptr ||
      !lua_isthread(L, -1)) {
    return luaL_error(L, "coroutine.wrap made no coroutine");
  }
  lua_insert(L, -2);
  lua_pushcclosure(L, &Wrapped, 2);
  return 1;
}

void FollowCoroutines(lua_State* L) {
  lua_getglobal(L, LUA_COLIBNAME);
  for (const auto& [name, function] :
       {std::pair<const char*, lua_CFunction>{"resume", &Resume}, {"wrap", &Wrap}}) {
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

// Source text handed to the parser in pieces, with a look at the budget's deadline between two:
// the parser calls no hook. The work between two looks is what the parser does with one piece's
// tokens, and one token can cost as much as the code made so far (Lua's code generator walks a
// chain of jumps once for each "or", "and" or "elseif" added to it), which grows with the source
// read so far. So the pieces shrink as it grows: a piece's bytes times the bytes up to its end
// stay under kPieceWork, and however the source is made, the parser looks at the deadline once a
// few milliseconds at most, down to one byte a piece past 32 MB of source.
struct SourcePieces {
  const char* data;
  size_t left;
  size_t given = 0;
};

constexpr size_t kLargestPiece = size_t{64} << 10;
constexpr size_t kPieceWork = size_t{1} << 25;

const char* NextSourcePiece(lua_State* L, void* data, size_t* size) {
  auto* pieces = static_cast<SourcePieces*>(data);
  if (pieces->left == 0) return nullptr;
  if (pieces->given > 0) CheckLuaDeadline(L);
  // The largest piece whose bytes times the bytes up to its end stay under kPieceWork.
  const double before = static_cast<double>(pieces->given);
  const double fits = (std::sqrt(before * before + 4.0 * kPieceWork) - before) / 2;
  const size_t piece = std::clamp<size_t>(static_cast<size_t>(fits), 1, kLargestPiece);
  const char* text = pieces->data;
  *size = std::min(pieces->left, piece);
  pieces->data += *size;
  pieces->left -= *size;
  pieces->given += *size;
  return text;
}

// xpcall(f, handler): the handler runs once the error has unwound, as an ordinary call with the
// budget's hook on. Lua's own calls it before unwinding, inside the hook that raised the
// budget's error, where no hook runs: a handler that loops would never stop. Nothing is lost by
// the wait, since scripts have no debug library to look at the failed stack with.
int XPCall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler below the function
  const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status == 0) {
    lua_pushboolean(L, 1);
    lua_replace(L, 1);
    return lua_gettop(L);
  }
  // Lua calls no handler for a memory error either.
  if (status != LUA_ERRMEM) {
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      lua_pop(L, 1);
      lua_pushliteral(L, "error in error handling");
    }
  }
  lua_pushboolean(L, 0);
  lua_insert(L, -2);
  return 2;
}

// What each library keeps: the functions whose work is bounded by their arguments' size, by
// the stack, or by the natives that replace Lua's own (bounded_natives.h, sized_natives.h).
// Lua 5.1's compatibility functions stay (library_natives.h), so that ordinary scripts run.
constexpr std::string_view kStringAllowed[] = {"byte",  "char",   "dump",    "find", "format",
                                               "gfind", "gmatch", "gsub",    "len",  "lower",
                                               "match", "rep",    "reverse", "sub",  "upper"};
constexpr std::string_view kTableAllowed[] = {"concat", "foreach", "foreachi", "getn", "insert",
                                              "maxn",   "remove",  "setn",     "sort"};
constexpr std::string_view kMathAllowed[] = {
    "abs",    "acos",       "asin",  "atan", "atan2", "ceil", "cos",   "cosh",
    "deg",    "exp",        "floor", "fmod", "frexp", "huge", "ldexp", "log",
    "log10",  "max",        "min",   "mod",  "modf",  "pi",   "pow",   "rad",
    "random", "randomseed", "sin",   "sinh", "sqrt",  "tan",  "tanh"};
constexpr std::string_view kCoroutineAllowed[] = {"create", "resume", "running",
                                                  "status", "wrap",   "yield"};

// Opens Lua's string, table, math, os and coroutine libraries (with base) and cuts each to its
// allow-list; `os` keeps what the caller names.
void OpenCommonLibraries(lua_State* L, std::span<const std::string_view> osAllowed) {
  OpenLibrary(L, "", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  InstallBoundedNatives(L);
  InstallSizedNatives(L);
  InstallLibraryNatives(L);
  FollowCoroutines(L);
  // Last, so that the lists have the final word over whatever was installed before.
  KeepOnly(L, LUA_STRLIBNAME, kStringAllowed);
  KeepOnly(L, LUA_TABLIBNAME, kTableAllowed);
  KeepOnly(L, LUA_MATHLIBNAME, kMathAllowed);
  KeepOnly(L, LUA_COLIBNAME, kCoroutineAllowed);
  KeepOnly(L, LUA_OSLIBNAME, osAllowed);
  SetGlobalFunction(L, "xpcall", &XPCall);
}

// The globals every state keeps; a kind of state adds its own.
#define QV_COMMON_GLOBALS                                                                          \
  "_G", "_VERSION", "assert", "collectgarbage", "coroutine", "dofile", "error", "gcinfo",          \
      "getfenv", "getmetatable", "ipairs", "load", "loadfile", "loadstring", "math", "next", "os", \
      "pairs", "pcall", "print", "rawequal", "rawget", "rawset", "select", "setfenv",              \
      "setmetatable", "string", "table", "tonumber", "tostring", "type", "unpack", "xpcall"

// Loading from text rather than calling the standard loaders that would also take bytecode.
void ReplaceTextLoaders(lua_State* L) {
  SetGlobalFunction(L, "load", &Guarded<&Load>);
  SetGlobalFunction(L, "loadstring", &Guarded<&LoadString>);
}

}  // namespace

void LockMetatable(lua_State* L, const char* name) {
  luaL_getmetatable(L, name);
  if (lua_istable(L, -1)) {
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
  }
  lua_pop(L, 1);
}

int LoadSourceBuffer(lua_State* L, const char* data, size_t size, const char* name) {
  if (size > 0 && data[0] == LUA_SIGNATURE[0]) {
    lua_pushfstring(L, "%s: precompiled chunks are not accepted", name);
    return LUA_ERRSYNTAX;
  }
  SourcePieces pieces{data, size};
  return lua_load(L, &NextSourcePiece, &pieces, name);
}

namespace {

struct SourceRead {
  const char* path;
  size_t cap;
  std::string text;
  std::string error;
  ReadStatus status = ReadStatus::kFailed;
};

// Reads in chunks under the running entry's deadline; protected, since a start-up script's file
// is read outside any Lua call and the deadline raises its error.
int ReadSourceProtected(lua_State* L) {
  auto* read = static_cast<SourceRead*>(lua_touserdata(L, 1));
  try {
    read->status = ReadRegularFile(read->path, ReadLimits{read->cap, [L] { CheckLuaDeadline(L); }},
                                   &read->text, &read->error);
  } catch (const std::bad_alloc&) {
    read->status = ReadStatus::kFailed;
    read->error = std::string(read->path) + ": " + kLuaMemoryError;
  }
  return 0;
}

}  // namespace

int LoadSourceFile(lua_State* L, const char* path) {
  // Read outside the state's allocator: a file larger than the state's memory cap is refused
  // before any of it is read.
  SourceRead read{path, kLuaMemoryCap, {}, {}};
  const int status = lua_cpcall(L, &ReadSourceProtected, &read);
  if (status != 0) return status;
  if (read.status != ReadStatus::kRead) {
    lua_pushfstring(L, read.status == ReadStatus::kTooLarge ? "cannot read %s" : "cannot open %s",
                    read.error.c_str());
    return LUA_ERRFILE;
  }
  const std::string& text = read.text;
  // A "#!" line is skipped, its newline kept so that the line numbers stay.
  size_t start = 0;
  if (text.starts_with('#')) {
    start = text.find('\n');
    if (start == std::string::npos) start = text.size();
  }
  const std::string name = std::string("@") + path;
  return LoadSourceBuffer(L, text.data() + start, text.size() - start, name.c_str());
}

void OpenSkinLibraries(lua_State* L, const std::string& folder) {
  static constexpr std::string_view kOs[] = {"clock", "date", "difftime", "time"};
  static constexpr std::string_view kGlobals[] = {QV_COMMON_GLOBALS};
  OpenCommonLibraries(L, kOs);
  ReplaceTextLoaders(L);
  SetSkinFileFunction(L, "loadfile", &Guarded<&SkinLoadFile>, folder);
  SetSkinFileFunction(L, "dofile", &Guarded<&SkinDoFile>, folder);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  KeepOnlyFields(L, kGlobals);
}

void OpenScriptLibraries(lua_State* L) {
  static constexpr std::string_view kOs[] = {"clock",  "date",   "difftime", "exit",   "getenv",
                                             "remove", "rename", "time",     "tmpname"};
  static constexpr std::string_view kPackage[] = {"cpath", "loaded",  "loaders",
                                                  "path",  "preload", "seeall"};
  static constexpr std::string_view kGlobals[] = {QV_COMMON_GLOBALS, "io", "module", "package",
                                                  "require"};
  OpenCommonLibraries(L, kOs);
  OpenLibrary(L, LUA_LOADLIBNAME, luaopen_package);
  KeepOnly(L, LUA_LOADLIBNAME, kPackage);
  OpenScriptIO(L);
  ReplaceTextLoaders(L);
  SetGlobalFunction(L, "loadfile", &Guarded<&ScriptLoadFile>);
  SetGlobalFunction(L, "dofile", &Guarded<&ScriptDoFile>);
  DisableProcessExit(L);
  RestrictPackage(L);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  KeepOnlyFields(L, kGlobals);
}

}  // namespace QV
