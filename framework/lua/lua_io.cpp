#include "framework/lua/lua_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_support.h"
#include "platform/files/regular_file.h"

namespace QV {
namespace {

constexpr const char* kFileMetatable = "QV::ScriptFile";
// Pieces of LUAL_BUFFERSIZE bytes read between two looks at the clock: half a megabyte.
constexpr int kPiecesPerCheck = 64;
// Longer number texts are no number "*n" reads.
constexpr size_t kMaxNumberText = 200;

struct ScriptFile {
  FILE* stream;  // null once closed, and for the outputs
  bool output;   // io.stdout or io.stderr: writes go where print's texts go
};

ScriptFile* CheckFile(lua_State* L, int index) {
  return static_cast<ScriptFile*>(luaL_checkudata(L, index, kFileMetatable));
}

// A file that can be read and written: the outputs pass, a closed file is an error.
ScriptFile* OpenFile(lua_State* L, int index) {
  ScriptFile* file = CheckFile(L, index);
  if (file->stream == nullptr && !file->output) luaL_error(L, "attempt to use a closed file");
  return file;
}

ScriptFile* PushFile(lua_State* L, FILE* stream, bool output) {
  auto* file = static_cast<ScriptFile*>(lua_newuserdata(L, sizeof(ScriptFile)));
  *file = {stream, output};
  luaL_getmetatable(L, kFileMetatable);
  lua_setmetatable(L, -2);
  return file;
}

// Lua's convention for a call that may fail: true, or nil, the reason and errno.
int PushResult(lua_State* L, bool ok, const char* name) {
  const int error = errno;
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  if (name != nullptr) {
    lua_pushfstring(L, "%s: %s", name, std::strerror(error));
  } else {
    lua_pushstring(L, std::strerror(error));
  }
  lua_pushinteger(L, error);
  return 3;
}

int Unsupported(lua_State* L) {
  lua_pushnil(L);
  lua_pushstring(L, std::strerror(EBADF));
  lua_pushinteger(L, EBADF);
  return 3;
}

// ---- reading ----

void CountPiece(lua_State* L, int* pieces) {
  if (++*pieces == kPiecesPerCheck) {
    *pieces = 0;
    CheckLuaDeadline(L);
  }
}

// One line without its newline; false at the end of the file with nothing read.
bool ReadLine(lua_State* L, FILE* f) {
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  int c = 0;
  int pieces = 0;
  do {
    char* piece = luaL_prepbuffer(&buffer);
    size_t n = 0;
    while (n < LUAL_BUFFERSIZE && (c = getc(f)) != EOF && c != '\n') {
      piece[n++] = static_cast<char>(c);
    }
    luaL_addsize(&buffer, n);
    CountPiece(L, &pieces);
  } while (c != EOF && c != '\n');
  luaL_pushresult(&buffer);
  return c == '\n' || lua_objlen(L, -1) > 0;
}

// Up to `count` bytes; false when none were left to read (and `count` was not 0).
bool ReadBytes(lua_State* L, FILE* f, size_t count) {
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  int pieces = 0;
  size_t want = 0;
  size_t got = 0;
  do {
    char* piece = luaL_prepbuffer(&buffer);
    want = count < LUAL_BUFFERSIZE ? count : LUAL_BUFFERSIZE;
    got = std::fread(piece, 1, want, f);
    luaL_addsize(&buffer, got);
    count -= got;
    CountPiece(L, &pieces);
  } while (count > 0 && got == want);
  luaL_pushresult(&buffer);
  return count == 0 || lua_objlen(L, -1) > 0;
}

// read(0): "" unless at the end of the file.
bool AtData(lua_State* L, FILE* f) {
  const int c = getc(f);
  ungetc(c, f);
  lua_pushliteral(L, "");
  return c != EOF;
}

// A number taken from the file one character at a time with no more than one character put
// back, as a formatted read does: blanks, a sign, decimal or "0x" digits with a point, an
// exponent; the text taken is then converted whole.
bool ReadNumber(lua_State* L, FILE* f) {
  int c;
  int blanks = 0;
  while ((c = getc(f)) != EOF && std::isspace(c)) {
    if (++blanks == LUAL_BUFFERSIZE) {
      blanks = 0;
      CheckLuaDeadline(L);
    }
  }
  char text[kMaxNumberText + 1];
  size_t length = 0;
  const auto take = [&](const char* set) {
    if (c == EOF || c == '\0' || std::strchr(set, c) == nullptr || length == kMaxNumberText) {
      return false;
    }
    text[length++] = static_cast<char>(c);
    c = getc(f);
    return true;
  };
  take("+-");
  bool hex = false;
  if (take("0") && take("xX")) hex = true;
  const char* digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  while (take(digits)) {
  }
  if (take(".")) {
    while (take(digits)) {
    }
  }
  if (take(hex ? "pP" : "eE")) {
    take("+-");
    while (take("0123456789")) {
    }
  }
  if (c != EOF) ungetc(c, f);
  text[length] = '\0';
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (length == 0 || end != text + length) {
    lua_pushnil(L);
    return false;
  }
  lua_pushnumber(L, value);
  return true;
}

// A count of bytes from a Lua number: NaN and anything past what memory could hold read to the
// end (the memory cap stops them), fractions are cut.
size_t ByteCount(lua_Number n) {
  return n < 1e15 ? static_cast<size_t>(n) : ~size_t{0};
}

// The formats from argument `first` on, as Lua's read takes them; a line when there are none.
int Read(lua_State* L, FILE* f, int first) {
  const int formats = lua_gettop(L) - first + 1;
  clearerr(f);
  if (formats <= 0) {
    if (!ReadLine(L, f)) {
      lua_pop(L, 1);
      lua_pushnil(L);
    }
    return std::ferror(f) ? PushResult(L, false, nullptr) : 1;
  }
  luaL_checkstack(L, formats + LUA_MINSTACK, "too many arguments");
  bool ok = true;
  int n = first;
  for (; n < first + formats && ok; ++n) {
    if (lua_type(L, n) == LUA_TNUMBER) {
      const lua_Number count = lua_tonumber(L, n);
      ok = count <= 0 ? AtData(L, f) : ReadBytes(L, f, ByteCount(count));
      continue;
    }
    const char* format = lua_tostring(L, n);
    luaL_argcheck(L, format != nullptr && format[0] == '*', n, "invalid option");
    switch (format[1]) {
      case 'n':
        ok = ReadNumber(L, f);
        break;
      case 'l':
        ok = ReadLine(L, f);
        break;
      case 'a':
        ReadBytes(L, f, ~size_t{0});
        ok = true;
        break;
      default:
        return luaL_argerror(L, n, "invalid format");
    }
  }
  if (std::ferror(f)) return PushResult(L, false, nullptr);
  if (!ok) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

// ---- writing ----

int Write(lua_State* L, ScriptFile* file, int first) {
  const int top = lua_gettop(L);
  bool ok = true;
  if (file->output) {
    // One text for the whole call, as print makes one for its line.
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = first; i <= top; ++i) {
      luaL_checklstring(L, i, nullptr);
      lua_pushvalue(L, i);
      luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (length > 0) EmitScriptText(L, text, length);
    lua_pop(L, 1);
  } else {
    for (int i = first; i <= top; ++i) {
      if (lua_type(L, i) == LUA_TNUMBER) {
        ok = std::fprintf(file->stream, LUA_NUMBER_FMT, lua_tonumber(L, i)) > 0 && ok;
      } else {
        size_t length = 0;
        const char* text = luaL_checklstring(L, i, &length);
        ok = std::fwrite(text, 1, length, file->stream) == length && ok;
      }
    }
  }
  return PushResult(L, ok, nullptr);
}

// ---- file methods ----

int FileClose(lua_State* L) {
  ScriptFile* file = OpenFile(L, 1);
  if (file->output) {
    lua_pushnil(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
  }
  const bool ok = std::fclose(file->stream) == 0;
  file->stream = nullptr;
  return PushResult(L, ok, nullptr);
}

int FileFlush(lua_State* L) {
  ScriptFile* file = OpenFile(L, 1);
  return PushResult(L, file->output || std::fflush(file->stream) == 0, nullptr);
}

int FileRead(lua_State* L) {
  ScriptFile* file = OpenFile(L, 1);
  return file->output ? Unsupported(L) : Read(L, file->stream, 2);
}

int FileWrite(lua_State* L) {
  return Write(L, OpenFile(L, 1), 2);
}

int FileSeek(lua_State* L) {
  static const char* const kWhence[] = {"set", "cur", "end", nullptr};
  static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  ScriptFile* file = OpenFile(L, 1);
  const int whence = luaL_checkoption(L, 2, "cur", kWhence);
  const lua_Number requested = luaL_optnumber(L, 3, 0);
  // Offsets no file reaches, and NaN, are clamped: a cast of them would be undefined.
  const long offset = requested > -1e15 && requested < 1e15 ? static_cast<long>(requested)
                      : requested < 0                       ? -(1L << 50)
                                                            : (1L << 50);
  if (file->output) return Unsupported(L);
  if (std::fseek(file->stream, offset, kModes[whence]) != 0) return PushResult(L, false, nullptr);
  lua_pushnumber(L, static_cast<lua_Number>(std::ftell(file->stream)));
  return 1;
}

int FileSetvbuf(lua_State* L) {
  static const char* const kNames[] = {"no", "full", "line", nullptr};
  static const int kModes[] = {_IONBF, _IOFBF, _IOLBF};
  ScriptFile* file = OpenFile(L, 1);
  const int mode = luaL_checkoption(L, 2, nullptr, kNames);
  const lua_Number size = luaL_optnumber(L, 3, LUAL_BUFFERSIZE);
  if (file->output) return PushResult(L, true, nullptr);
  const size_t bytes = size >= 1 && size <= (1 << 24) ? static_cast<size_t>(size)
                       : size > (1 << 24)             ? size_t{1} << 24
                                                      : 1;
  return PushResult(L, std::setvbuf(file->stream, nullptr, kModes[mode], bytes) == 0, nullptr);
}

// The iterator of lines: upvalue 1 the file, upvalue 2 whether to close it at the end.
int LinesStep(lua_State* L) {
  auto* file = static_cast<ScriptFile*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (file->stream == nullptr) return luaL_error(L, "file is already closed");
  if (ReadLine(L, file->stream)) return 1;
  if (std::ferror(file->stream)) return luaL_error(L, "%s", std::strerror(errno));
  if (lua_toboolean(L, lua_upvalueindex(2))) {
    std::fclose(file->stream);
    file->stream = nullptr;
  }
  return 0;
}

void PushLines(lua_State* L, int fileIndex, bool close) {
  lua_pushvalue(L, fileIndex);
  lua_pushboolean(L, close ? 1 : 0);
  lua_pushcclosure(L, &Guarded<&LinesStep>, 2);
}

int FileLines(lua_State* L) {
  if (OpenFile(L, 1)->output) return luaL_error(L, "cannot read lines of a standard output");
  PushLines(L, 1, false);
  return 1;
}

int FileToString(lua_State* L) {
  ScriptFile* file = CheckFile(L, 1);
  if (file->stream == nullptr && !file->output) {
    lua_pushliteral(L, "file (closed)");
  } else {
    lua_pushfstring(L, "file (%p)", static_cast<void*>(file));
  }
  return 1;
}

// Our own finaliser; scripts cannot reach the metatable to add theirs.
int FileCollect(lua_State* L) {
  ScriptFile* file = CheckFile(L, 1);
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  return 0;
}

// ---- the io table ----

int IoOpen(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  std::string error;
  ScriptFile* file = PushFile(L, nullptr, false);
  file->stream = OpenRegularFile(name, mode, &error);
  if (file->stream == nullptr) {
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return 2;
  }
  return 1;
}

int IoLines(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  std::string error;
  ScriptFile* file = PushFile(L, nullptr, false);
  file->stream = OpenRegularFile(name, "r", &error);
  if (file->stream == nullptr) return luaL_argerror(L, 1, error.c_str());
  PushLines(L, lua_gettop(L), true);
  return 1;
}

int IoClose(lua_State* L) {
  if (lua_isnone(L, 1)) lua_pushvalue(L, lua_upvalueindex(1));
  lua_settop(L, 1);
  return FileClose(L);
}

int IoWrite(lua_State* L) {
  return Write(L, CheckFile(L, lua_upvalueindex(1)), 1);
}

int IoTmpfile(lua_State* L) {
  ScriptFile* file = PushFile(L, nullptr, false);
  file->stream = std::tmpfile();
  return file->stream != nullptr ? 1 : PushResult(L, false, nullptr);
}

int IoType(lua_State* L) {
  luaL_checkany(L, 1);
  if (lua_getmetatable(L, 1) == 0) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetatable(L, kFileMetatable);
  const bool isFile = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  if (!isFile) {
    lua_pushnil(L);
  } else if (auto* file = static_cast<ScriptFile*>(lua_touserdata(L, 1));
             file->stream == nullptr && !file->output) {
    lua_pushliteral(L, "closed file");
  } else {
    lua_pushliteral(L, "file");
  }
  return 1;
}

void SetFunctions(lua_State* L, std::initializer_list<std::pair<const char*, lua_CFunction>> list) {
  for (const auto& [name, function] : list) {
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
  }
}

}  // namespace

void OpenScriptIO(lua_State* L) {
  luaL_newmetatable(L, kFileMetatable);
  lua_newtable(L);
  SetFunctions(L, {{"close", &Guarded<&FileClose>},
                   {"flush", &Guarded<&FileFlush>},
                   {"lines", &Guarded<&FileLines>},
                   {"read", &Guarded<&FileRead>},
                   {"seek", &Guarded<&FileSeek>},
                   {"setvbuf", &Guarded<&FileSetvbuf>},
                   {"write", &Guarded<&FileWrite>}});
  lua_setfield(L, -2, "__index");
  SetFunctions(L, {{"__tostring", &FileToString}, {"__gc", &FileCollect}});
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  lua_newtable(L);
  // io.write and io.close hold the standard output themselves: a script that replaces
  // io.stdout changes nothing for them.
  PushFile(L, nullptr, true);
  const int out = lua_gettop(L);
  lua_pushvalue(L, out);
  lua_setfield(L, -3, "stdout");
  PushFile(L, nullptr, true);
  lua_setfield(L, -3, "stderr");
  for (const auto& [name, function] :
       {std::pair<const char*, lua_CFunction>{"close", &Guarded<&IoClose>},
        {"write", &Guarded<&IoWrite>}}) {
    lua_pushvalue(L, out);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -3, name);
  }
  lua_pop(L, 1);
  SetFunctions(L, {{"open", &Guarded<&IoOpen>},
                   {"lines", &Guarded<&IoLines>},
                   {"tmpfile", &Guarded<&IoTmpfile>},
                   {"type", &IoType}});
  lua_getglobal(L, LUA_LOADLIBNAME);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, -3);
      lua_setfield(L, -2, LUA_IOLIBNAME);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_setglobal(L, LUA_IOLIBNAME);
}

}  // namespace QV
