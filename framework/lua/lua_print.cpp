#include "framework/lua/lua_print.h"

#include <lua.hpp>

#include "framework/audio_thread_output.h"

namespace QV {
namespace {

int Print(lua_State* L) {
  const int count = lua_gettop(L);
  lua_getglobal(L, "tostring");
  const int tostring = lua_gettop(L);
  // The whole line is collected first, so that prints of several threads do not interleave.
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= count; ++i) {
    // Before the push: adding a character may move buffered text onto the stack.
    if (i > 1) luaL_addchar(&line, '\t');
    lua_pushvalue(L, tostring);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
      return luaL_error(L, "'tostring' must return a string to 'print'");
    }
    luaL_addvalue(&line);
  }
  luaL_addchar(&line, '\n');
  luaL_pushresult(&line);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  EmitScriptText(L, text, length);
  return 0;
}

}  // namespace

void InstallLuaPrint(lua_State* L) {
  lua_register(L, "print", Print);
}

void EmitScriptText(lua_State*, const char* text, size_t length) {
  PostAudioThreadOutput(OutputStream::kDebug, text, length);
}

}  // namespace QV
