#include "framework/lua/sized_natives.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_support.h"

namespace QV {
namespace {

// Bytes or table slots handled between two looks at the clock: well under a millisecond each.
constexpr size_t kBytesPerCheck = size_t{1} << 20;
constexpr int kSlotsPerCheck = 4096;

// A buffer in the state's own memory for a result of `size` bytes, so that the memory cap holds
// for it too; collected with the other garbage once the call ends. A result that could not be
// copied into a string beside it is a memory error at once, before any work.
// Lua's own memory error, as a failed allocation raises it: the block asked for is more than the
// state may still take.
[[noreturn]] void RaiseMemoryError(lua_State* L) {
  lua_newuserdata(L, std::min(LuaMemoryRoom(L), ~size_t{0} >> 3) + 1);
  luaL_error(L, "not enough memory");
  std::abort();  // luaL_error does not return
}

char* ScratchBuffer(lua_State* L, size_t size) {
  if (size > LuaMemoryRoom(L) / 2) RaiseMemoryError(L);
  return static_cast<char*>(lua_newuserdata(L, size > 0 ? size : 1));
}

// The integer argument as luaL_checkint and luaL_optint read it, clamped instead of undefined
// outside the int range.
int CheckInt(lua_State* L, int index) {
  return LuaNumberToInt32(luaL_checknumber(L, index));
}

int OptInt(lua_State* L, int index, int fallback) {
  return lua_isnoneornil(L, index) ? fallback : CheckInt(L, index);
}

// The slots first..last of the table at stack index 1 that the arguments at `at` and `at + 1`
// name, 1..#t by default, as unpack and table.concat read them.
struct SlotRange {
  int64_t first;
  int64_t last;
  int64_t Count() const { return first > last ? 0 : last - first + 1; }
};

SlotRange ReadSlotRange(lua_State* L, int at) {
  const int first = OptInt(L, at, 1);
  const int last =
      lua_isnoneornil(L, at + 1) ? static_cast<int>(lua_objlen(L, 1)) : CheckInt(L, at + 1);
  return {first, last};
}

int Unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const SlotRange range = ReadSlotRange(L, 2);
  const int64_t count = range.Count();
  // lua_checkstack refuses more than the stack can ever hold.
  if (count > LUAI_MAXCSTACK || !lua_checkstack(L, static_cast<int>(count))) {
    return luaL_error(L, "too many results to unpack");
  }
  for (int64_t i = range.first; i <= range.last; ++i) lua_rawgeti(L, 1, static_cast<int>(i));
  return static_cast<int>(count);
}

int Rep(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const int times = CheckInt(L, 2);
  if (length == 0 || times <= 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const size_t count = static_cast<size_t>(times);
  if (length > (~size_t{0} >> 2) / count) RaiseMemoryError(L);
  const size_t total = length * count;
  char* out = ScratchBuffer(L, total);
  std::memcpy(out, text, length);
  // Doubling what is written: a few large copies instead of many small ones.
  size_t done = length;
  while (done < total) {
    const size_t piece = std::min({done, total - done, kBytesPerCheck});
    std::memcpy(out + done, out, piece);
    done += piece;
    CheckLuaDeadline(L);
  }
  lua_pushlstring(L, out, total);
  return 1;
}

// A result of the argument's length, each byte `Byte(text, length, i)`, made a megabyte at a time
// with a look at the clock between two.
template <char (*Byte)(const char*, size_t, size_t)>
int MapString(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  char* out = ScratchBuffer(L, length);
  for (size_t start = 0; start < length; start += kBytesPerCheck) {
    const size_t end = std::min(length, start + kBytesPerCheck);
    for (size_t i = start; i < end; ++i) out[i] = Byte(text, length, i);
    CheckLuaDeadline(L);
  }
  lua_pushlstring(L, out, length);
  return 1;
}

char UpperByte(const char* text, size_t, size_t i) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

char LowerByte(const char* text, size_t, size_t i) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

char ReversedByte(const char* text, size_t length, size_t i) {
  return text[length - 1 - i];
}

// Upvalue 1 is the library's own C function, run once the format's length is known to be
// harmless: its work grows with the format, the arguments it copies are bounded by the memory
// cap. It runs in this call's own frame, not through lua_call, so its errors name the function
// as the script called it and carry the script's position, as Lua's do.
template <unsigned kMaxLength>
int LimitedFormat(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING && lua_objlen(L, 1) > kMaxLength) {
    return luaL_argerror(L, 1, "format too long");
  }
  const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
  return original(L);
}

// The pieces with the separator between each two, one piece at a time into the buffer.
int Concat(lua_State* L) {
  size_t separatorLength = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
  luaL_checktype(L, 1, LUA_TTABLE);
  const SlotRange range = ReadSlotRange(L, 3);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int64_t i = range.first; i <= range.last; ++i) {
    if (i > range.first) luaL_addlstring(&buffer, separator, separatorLength);
    lua_rawgeti(L, 1, static_cast<int>(i));
    if (!lua_isstring(L, -1)) {
      return luaL_error(L, "invalid value (%s) at index %d in table for 'concat'",
                        luaL_typename(L, -1), static_cast<int>(i));
    }
    luaL_addvalue(&buffer);
    if ((i - range.first + 1) % kSlotsPerCheck == 0) CheckLuaDeadline(L);
  }
  luaL_pushresult(&buffer);
  return 1;
}

// Moves the table's slots first..last (at stack index 1) by `step` (1 or -1), the slot that moves
// into a free place first, so no value is written over before it has moved. Raw, as the table
// library's functions are.
void ShiftSlots(lua_State* L, int64_t first, int64_t last, int step) {
  int moved = 0;
  for (int64_t k = 0; k <= last - first; ++k) {
    const int64_t from = step > 0 ? last - k : first + k;
    lua_rawgeti(L, 1, static_cast<int>(from));
    lua_rawseti(L, 1, static_cast<int>(from + step));
    if (++moved == kSlotsPerCheck) {
      moved = 0;
      CheckLuaDeadline(L);
    }
  }
}

// table.insert(t, [pos,] value): pos defaults to #t + 1; the slots from pos to #t move up one.
int Insert(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t size = static_cast<int64_t>(lua_objlen(L, 1));
  const int arguments = lua_gettop(L);
  if (arguments != 2 && arguments != 3) {
    return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  const int64_t position = arguments == 3 ? CheckInt(L, 2) : size + 1;
  if (position <= size) ShiftSlots(L, position, size, 1);
  lua_settop(L, arguments);  // the value on top
  lua_rawseti(L, 1, static_cast<int>(position));
  return 0;
}

// table.remove(t [, pos]): gives t[pos] (pos defaults to #t) after the slots above it move down
// one; nothing at all for a position outside 1..#t.
int Remove(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t size = static_cast<int64_t>(lua_objlen(L, 1));
  const int64_t position = OptInt(L, 2, static_cast<int>(size));
  if (position < 1 || position > size) return 0;
  lua_rawgeti(L, 1, static_cast<int>(position));
  ShiftSlots(L, position + 1, size, -1);
  lua_pushnil(L);
  lua_rawseti(L, 1, static_cast<int>(size));
  return 1;
}

// Wraps library.name, if the state has it as a C function, in `function` with the original as
// upvalue 1.
void WrapField(lua_State* L, const char* library, const char* name, lua_CFunction function) {
  lua_getglobal(L, library);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
    if (lua_tocfunction(L, -1) != nullptr) {
      lua_pushcclosure(L, function, 1);
      lua_setfield(L, -2, name);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

}  // namespace

void InstallSizedNatives(lua_State* L) {
  lua_pushcfunction(L, &Unpack);
  lua_setglobal(L, "unpack");
  SetLibraryFunction(L, LUA_STRLIBNAME, "rep", &Rep);
  SetLibraryFunction(L, LUA_STRLIBNAME, "upper", &MapString<&UpperByte>);
  SetLibraryFunction(L, LUA_STRLIBNAME, "lower", &MapString<&LowerByte>);
  SetLibraryFunction(L, LUA_STRLIBNAME, "reverse", &MapString<&ReversedByte>);
  WrapField(L, LUA_STRLIBNAME, "format", &LimitedFormat<kMaxFormatLength>);
  SetLibraryFunction(L, LUA_TABLIBNAME, "concat", &Concat);
  SetLibraryFunction(L, LUA_TABLIBNAME, "insert", &Insert);
  SetLibraryFunction(L, LUA_TABLIBNAME, "remove", &Remove);
  WrapField(L, LUA_OSLIBNAME, "date", &LimitedFormat<kMaxDateFormatLength>);
}

}  // namespace QV
