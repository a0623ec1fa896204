#include "framework/lua/lua_print.h"

#include <lua.hpp>

#include "framework/audio_thread_output.h"
#include "framework/cf_types.h"

namespace QV {
namespace {

constexpr const char* kAudioThreadFlagKey = "QV::LuaPrint::onAudioThread";

bool OnAudioThread(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kAudioThreadFlagKey);
  const auto* flag = static_cast<const bool*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return flag != nullptr && *flag;
}

// DebugPrintf and the ring cut their text at their buffer; long texts go out in pieces that fit.
void Emit(const char* text, size_t length, bool toRing) {
  static_assert(kAudioOutputLineBytes == kDebugPrintfBufferSize);
  constexpr size_t kPiece = kDebugPrintfBufferSize - 1;
  do {
    const size_t n = length < kPiece ? length : kPiece;
    if (toRing) {
      PostAudioThreadOutput(OutputStream::kDebug, text, n);
    } else {
      DebugPrintf("%.*s", static_cast<int>(n), text);
    }
    text += n;
    length -= n;
  } while (length > 0);
}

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
  Emit(text, length, OnAudioThread(L));
  return 0;
}

}  // namespace

void InstallLuaPrint(lua_State* L) {
  lua_register(L, "print", Print);
}

void EmitScriptText(lua_State* L, const char* text, size_t length) {
  Emit(text, length, OnAudioThread(L));
}

void RouteLuaPrintFromAudioThread(lua_State* L, const bool* onAudioThread) {
  lua_pushlightuserdata(L, const_cast<bool*>(onAudioThread));
  lua_setfield(L, LUA_REGISTRYINDEX, kAudioThreadFlagKey);
}

}  // namespace QV
