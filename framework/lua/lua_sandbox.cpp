#include "framework/lua/lua_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <lua.hpp>

#include "framework/lua/bounded_natives.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_support.h"

namespace QV {
namespace {

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// Removes the named fields of the global table `library`.
void RemoveFields(lua_State* L, const char* library, std::initializer_list<const char*> names) {
  lua_getglobal(L, library);
  for (const char* name : names) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

// Keeps only the named fields of the global table `library`.
void KeepOnly(lua_State* L, const char* library, std::initializer_list<std::string_view> kept) {
  lua_getglobal(L, library);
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

void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

void RemoveGlobals(lua_State* L, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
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

// The file of a skin's "dofile" or "loadfile": a plain name of a file whose real place is in the
// skin's folder, so that neither a path nor a link inside the folder leads out of it.
bool SkinFile(lua_State* L, std::string* path) {
  const char* name = luaL_checkstring(L, 1);
  const std::string_view text = name;
  const char* folder = lua_tostring(L, lua_upvalueindex(1));
  if (folder == nullptr || *folder == '\0' || text.empty() || text == "." || text == ".." ||
      text.find('/') != std::string_view::npos) {
    lua_pushfstring(L, "cannot open %s: only files of the skin's own folder can be read", name);
    return false;
  }
  std::error_code error;
  const std::filesystem::path inside =
      std::filesystem::canonical(std::filesystem::path(folder) / name, error);
  const std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error || inside.parent_path() != root) {
    lua_pushfstring(L, "cannot open %s: only files of the skin's own folder can be read", name);
    return false;
  }
  *path = inside.string();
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

// io.lines(name): a file name is required (without one Lua's reads the standard input).
int LinesOfAFile(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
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
    if (std::ifstream(candidate)) {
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

// Calls upvalue 1 (Lua's own resume, or a function made by Lua's own wrap) with every argument,
// naming `co` as the running thread meanwhile.
int CallSwitching(lua_State* L, lua_State* co) {
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  const RunningCoroutine running(L, co);
  lua_call(L, arguments, LUA_MULTRET);
  return lua_gettop(L);
}

int Resume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  return CallSwitching(L, co);
}

int Wrapped(lua_State* L) {
  return CallSwitching(L, lua_tothread(L, lua_upvalueindex(2)));
}

// Lua's own wrap makes the coroutine (its function's upvalue 1); ours calls that function.
int Wrap(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  if (lua_getupvalue(L, -1, 1) == nullptr || !lua_isthread(L, -1)) {
    return luaL_error(L, "coroutine.wrap made no coroutine");
  }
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
  return luaL_loadbuffer(L, data, size, name);
}

int LoadSourceFile(lua_State* L, const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!in || error) {
    lua_pushfstring(L, "cannot open %s: %s", path, std::strerror(errno != 0 ? errno : ENOENT));
    return LUA_ERRFILE;
  }
  // Read outside the state's allocator: a file the state could never hold is refused first.
  if (size > kLuaMemoryCap) {
    lua_pushfstring(L, "cannot read %s: too large for a script", path);
    return LUA_ERRFILE;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  OpenLibrary(L, "", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  KeepOnly(L, LUA_OSLIBNAME, {"clock", "date", "time", "difftime"});
  InstallBoundedNatives(L);
  FollowCoroutines(L);
  // A userdata of its own would let a script attach a finaliser, which Lua runs without hooks.
  RemoveGlobals(L, {"newproxy"});
  ReplaceTextLoaders(L);
  SetSkinFileFunction(L, "loadfile", &Guarded<&SkinLoadFile>, folder);
  SetSkinFileFunction(L, "dofile", &Guarded<&SkinDoFile>, folder);
}

void OpenScriptLibraries(lua_State* L) {
  OpenLibrary(L, "", luaopen_base);
  OpenLibrary(L, LUA_LOADLIBNAME, luaopen_package);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_IOLIBNAME, luaopen_io);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  InstallBoundedNatives(L);
  FollowCoroutines(L);
  LockMetatable(L, LUA_FILEHANDLE);
  RemoveGlobals(L, {"newproxy"});
  ReplaceTextLoaders(L);
  SetGlobalFunction(L, "loadfile", &Guarded<&ScriptLoadFile>);
  SetGlobalFunction(L, "dofile", &Guarded<&ScriptDoFile>);
  // The host's standard input could block the audio thread for good: no reads from it.
  RemoveFields(L, LUA_IOLIBNAME, {"popen", "read", "input", "stdin"});
  lua_getglobal(L, LUA_IOLIBNAME);
  lua_getfield(L, -1, "lines");
  lua_pushcclosure(L, &LinesOfAFile, 1);
  lua_setfield(L, -2, "lines");
  lua_pop(L, 1);
  RemoveFields(L, LUA_OSLIBNAME, {"execute", "setlocale"});
  DisableProcessExit(L);
  RestrictPackage(L);
}

}  // namespace QV
