#include "framework/lua/lua_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_support.h"
#include "platform/files/regular_file.h"

namespace QV {
namespace {

// The name Lua gives its files' type, so that argument errors read as Lua's ("FILE* expected").
constexpr const char* kFileType = "FILE*";
// The record of the state's open files, in the registry.
constexpr const char* kRecordKey = "QV::ScriptFiles";
// Bytes buffered per file, taken from the state's memory with the file.
constexpr size_t kBufferBytes = 8192;
// Number texts longer than this are no number "*n" reads (the digits are still taken).
constexpr size_t kMaxNumberText = 200;

struct OpenFiles {
  int count = 0;
};

enum class Kind : unsigned char {
  kFile,    // a regular file of the script's
  kOutput,  // io.stdout and io.stderr: what is written goes where print's texts go
  kInput,   // io.stdin: the host's standard input is never read, so it is always at its end
};

enum class Buffering : unsigned char { kNone, kFull, kLine };

// A script's file. Its buffer follows it in the same userdata and holds either bytes read
// ahead (`ahead` to `filled`) or bytes still to be written (up to `pending`), never both.
struct ScriptFile {
  RegularFile file;
  OpenFiles* open_files;  // the state's record, held in its registry; null for standard files
  Kind kind;
  Buffering buffering = Buffering::kFull;
  size_t ahead = 0;
  size_t filled = 0;
  size_t pending = 0;

  char* Buffer() { return reinterpret_cast<char*>(this + 1); }
  bool Closed() const { return kind == Kind::kFile && !file.IsOpen(); }
};

// ---- failures, as Lua reports them: nil, the reason (with a name when there is one), errno ----

int PushFailure(lua_State* L, int number, const char* name = nullptr) {
  lua_pushnil(L);
  if (name != nullptr) {
    lua_pushfstring(L, "%s: %s", name, std::strerror(number));
  } else {
    lua_pushstring(L, std::strerror(number));
  }
  lua_pushinteger(L, number);
  return 3;
}

int PushSuccessOr(lua_State* L, int number) {
  if (number != 0) return PushFailure(L, number);
  lua_pushboolean(L, 1);
  return 1;
}

// ---- files as userdata ----

ScriptFile* CheckFile(lua_State* L, int index) {
  return static_cast<ScriptFile*>(luaL_checkudata(L, index, kFileType));
}

ScriptFile* LiveFile(lua_State* L, int index) {
  ScriptFile* file = CheckFile(L, index);
  if (file->Closed()) luaL_error(L, "attempt to use a closed file");
  return file;
}

ScriptFile* PushFile(lua_State* L, Kind kind, OpenFiles* open_files) {
  const size_t bytes = sizeof(ScriptFile) + (kind == Kind::kFile ? kBufferBytes : 0);
  void* memory = lua_newuserdata(L, bytes);
  // Placed before the metatable is set, so the finaliser only ever sees a made file.
  auto* file = new (memory) ScriptFile{RegularFile(), open_files, kind};
  luaL_getmetatable(L, kFileType);
  lua_setmetatable(L, -2);
  return file;
}

OpenFiles* Record(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRecordKey);
  auto* record = static_cast<OpenFiles*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return record;
}

// ---- the buffer ----

// Writes what waits in the buffer; 0 or the system's error number.
int WritePending(ScriptFile* f) {
  if (f->pending == 0) return 0;
  int number = 0;
  const bool written = f->file.WriteAll(f->Buffer(), f->pending, &number);
  f->pending = 0;
  return written ? 0 : number;
}

// Gives back to the file the bytes read ahead, so its position is where the script is.
int ForgetAhead(ScriptFile* f) {
  const size_t unread = f->filled - f->ahead;
  f->ahead = f->filled = 0;
  int64_t position = 0;
  int number = 0;
  if (unread > 0 && !f->file.Seek(-static_cast<int64_t>(unread), SEEK_CUR, &position, &number)) {
    return number;
  }
  return 0;
}

// Reading as a script asks: a chunk at a time from the system, the deadline looked at before
// each, and the first error kept for the call's result.
class Reader {
 public:
  Reader(lua_State* L, ScriptFile* f) : L_(L), f_(f) {}

  int error() const { return error_; }

  // The next byte without taking it; EOF at the end or after an error.
  int Peek() {
    if (f_->ahead == f_->filled && !Fill()) return EOF;
    return static_cast<unsigned char>(f_->Buffer()[f_->ahead]);
  }
  void Take() { ++f_->ahead; }

  // The bytes read ahead, at least one unless at the end.
  std::string_view Available() {
    if (f_->ahead == f_->filled && !Fill()) return {};
    return {f_->Buffer() + f_->ahead, f_->filled - f_->ahead};
  }
  void Consume(size_t count) { f_->ahead += count; }

 private:
  bool Fill() {
    if (error_ != 0 || f_->kind != Kind::kFile) return false;
    if (const int failed = WritePending(f_)) {
      error_ = failed;
      return false;
    }
    CheckLuaDeadline(L_);
    const ssize_t got = f_->file.ReadSome(f_->Buffer(), kBufferBytes, &error_);
    f_->ahead = 0;
    f_->filled = got > 0 ? static_cast<size_t>(got) : 0;
    return got > 0;
  }

  lua_State* L_;
  ScriptFile* f_;
  int error_ = 0;
};

// A line without its newline, pushed; false at the end with nothing read.
bool PushLine(lua_State* L, Reader& in) {
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  bool any = false;
  for (std::string_view bytes = in.Available(); !bytes.empty(); bytes = in.Available()) {
    any = true;
    const size_t newline = bytes.find('\n');
    luaL_addlstring(&line, bytes.data(), std::min(newline, bytes.size()));
    if (newline != std::string_view::npos) {
      in.Consume(newline + 1);
      break;
    }
    in.Consume(bytes.size());
  }
  luaL_pushresult(&line);
  return any;
}

// Up to `count` bytes, pushed; false when there were none (and `count` was not 0). With a count
// of 0, "" unless at the end.
bool PushBytes(lua_State* L, Reader& in, size_t count) {
  if (count == 0) {
    lua_pushliteral(L, "");
    return in.Peek() != EOF;
  }
  luaL_Buffer bytes;
  luaL_buffinit(L, &bytes);
  bool any = false;
  while (count > 0) {
    const std::string_view available = in.Available();
    if (available.empty()) break;
    const size_t taken = std::min(count, available.size());
    luaL_addlstring(&bytes, available.data(), taken);
    in.Consume(taken);
    count -= taken;
    any = true;
  }
  luaL_pushresult(&bytes);
  return any;
}

// A number in the form a formatted read of a double takes, as it takes it: blanks skipped; a
// sign; "inf", "infinity" or "nan" in any case (a wrong letter in them is taken and fails); or
// decimal digits, or "0x" and hexadecimal ones, with a point, and an exponent ('e', or 'p' after
// "0x") that counts only with digits. Fails with nothing taken but blanks and what fitted.
bool PushNumber(lua_State* L, Reader& in) {
  const auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  while (in.Peek() != EOF && std::strchr(" \t\n\v\f\r", in.Peek()) != nullptr) in.Take();
  std::string text;
  bool too_long = false;
  const auto keep = [&](int c) {
    if (text.size() < kMaxNumberText) {
      text += static_cast<char>(c);
    } else {
      too_long = true;
    }
    in.Take();
  };
  const auto fail = [&] {
    lua_pushnil(L);
    return false;
  };
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    keep(in.Peek());
  }
  // Every letter of the word must follow; the first wrong one is taken too.
  const auto word = [&](const char* letters) {
    for (; *letters != '\0'; ++letters) {
      const int c = in.Peek();
      if (c == EOF) return false;
      in.Take();
      if (lower(c) != *letters) return false;
    }
    return true;
  };
  const int first = lower(in.Peek());
  if (first == 'i' || first == 'n') {
    in.Take();
    const bool infinite = first == 'i';
    if (!word(infinite ? "nf" : "an")) return fail();
    if (infinite && lower(in.Peek()) == 'i') {
      in.Take();
      if (!word("nity")) return fail();
    }
    const double value = infinite ? HUGE_VAL : std::nan("");
    lua_pushnumber(L, negative ? -value : value);
    return true;
  }
  bool hex = false;
  size_t digits = 0;
  const auto is_digit = [&](int c) {
    return (c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f');
  };
  if (in.Peek() == '0') {
    keep('0');
    if (lower(in.Peek()) == 'x') {
      keep(in.Peek());
      hex = true;
    } else {
      ++digits;
    }
  }
  for (; is_digit(in.Peek()); ++digits) keep(in.Peek());
  if (in.Peek() == '.') {
    keep('.');
    for (; is_digit(in.Peek()); ++digits) keep(in.Peek());
  }
  if (digits == 0) {
    // "0x" and a point read as zero; the exponent then is not looked at.
    if (!hex || text.back() != '.') return fail();
    lua_pushnumber(L, std::strtod(text.c_str(), nullptr));
    return true;
  }
  if (lower(in.Peek()) == (hex ? 'p' : 'e')) {
    std::string exponent(1, static_cast<char>(in.Peek()));
    in.Take();
    if (in.Peek() == '+' || in.Peek() == '-') {
      exponent += static_cast<char>(in.Peek());
      in.Take();
    }
    bool any = false;
    for (; in.Peek() >= '0' && in.Peek() <= '9'; any = true) {
      if (exponent.size() < kMaxNumberText) exponent += static_cast<char>(in.Peek());
      in.Take();
    }
    if (any) text += exponent;
  }
  if (too_long || text.size() > kMaxNumberText) return fail();
  lua_pushnumber(L, std::strtod(text.c_str(), nullptr));
  return true;
}

// A count of bytes from a Lua number: NaN and anything past what memory could hold read to the
// end (the memory cap stops them), fractions are cut.
size_t ByteCount(lua_Number n) {
  return n < 1e15 ? static_cast<size_t>(n) : ~size_t{0};
}

// The formats from argument `first` on; a line when there are none. Stops at the first that
// finds nothing, which gives nil; a failure of the system gives nil, its reason and number.
int Read(lua_State* L, ScriptFile* f, int first) {
  if (f->kind == Kind::kOutput || (f->kind == Kind::kFile && !f->file.CanRead())) {
    return PushFailure(L, EBADF);
  }
  if (f->pending > 0 && f->kind == Kind::kFile) {
    if (const int failed = WritePending(f)) return PushFailure(L, failed);
  }
  Reader in(L, f);
  const int top = lua_gettop(L);
  int pushed = 0;
  bool found = true;
  if (top < first) {
    found = PushLine(L, in);
    pushed = 1;
  }
  luaL_checkstack(L, top - first + LUA_MINSTACK, "too many arguments");
  for (int n = first; n <= top && found; ++n, ++pushed) {
    if (lua_type(L, n) == LUA_TNUMBER) {
      found = PushBytes(L, in, ByteCount(lua_tonumber(L, n)));
      continue;
    }
    const char* format = lua_tostring(L, n);
    luaL_argcheck(L, format != nullptr && format[0] == '*', n, "invalid option");
    switch (format[1]) {
      case 'n':
        found = PushNumber(L, in);
        break;
      case 'l':
        found = PushLine(L, in);
        break;
      case 'a':
        PushBytes(L, in, ~size_t{0});
        found = true;
        break;
      default:
        return luaL_argerror(L, n, "invalid format");
    }
  }
  if (in.error() != 0) return PushFailure(L, in.error());
  if (!found) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return pushed;
}

// ---- writing ----

int WriteBytes(ScriptFile* f, const char* data, size_t size) {
  int number = 0;
  if (!f->file.CanWrite()) return EBADF;
  if (const int failed = ForgetAhead(f)) return failed;
  if (f->buffering == Buffering::kNone || f->pending + size > kBufferBytes) {
    if (const int failed = WritePending(f)) return failed;
  }
  if (f->buffering == Buffering::kNone || size >= kBufferBytes) {
    return f->file.WriteAll(data, size, &number) ? 0 : number;
  }
  std::memcpy(f->Buffer() + f->pending, data, size);
  f->pending += size;
  if (f->buffering == Buffering::kLine && std::memchr(data, '\n', size) != nullptr) {
    return WritePending(f);
  }
  return 0;
}

// The text of argument `index` as write takes it: a number as Lua prints one, or a string.
std::string_view WrittenText(lua_State* L, int index, char (&number)[64]) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    const int length = std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, index));
    return {number, static_cast<size_t>(length)};
  }
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return {text, length};
}

int Write(lua_State* L, ScriptFile* f, int first) {
  const int top = lua_gettop(L);
  char number[64];
  if (f->kind == Kind::kOutput) {
    // One text for the whole call, as print makes one for its line.
    luaL_Buffer text;
    luaL_buffinit(L, &text);
    for (int i = first; i <= top; ++i) {
      const std::string_view piece = WrittenText(L, i, number);
      luaL_addlstring(&text, piece.data(), piece.size());
    }
    luaL_pushresult(&text);
    size_t length = 0;
    const char* all = lua_tolstring(L, -1, &length);
    if (length > 0) EmitScriptText(L, all, length);
    lua_pop(L, 1);
    return PushSuccessOr(L, 0);
  }
  // After a failure the rest is not written, but every argument is still checked.
  int failed = f->kind == Kind::kInput ? EBADF : 0;
  for (int i = first; i <= top; ++i) {
    const std::string_view piece = WrittenText(L, i, number);
    if (failed == 0) failed = WriteBytes(f, piece.data(), piece.size());
  }
  return PushSuccessOr(L, failed);
}

// ---- closing ----

// Writes what waits and gives the file's place back; 0 or the first error.
int CloseFile(ScriptFile* f) {
  int failed = WritePending(f);
  int number = 0;
  if (!f->file.Close(&number) && failed == 0) failed = number;
  f->ahead = f->filled = 0;
  if (f->open_files != nullptr) --f->open_files->count;
  f->open_files = nullptr;
  return failed;
}

int Close(lua_State* L, ScriptFile* f) {
  if (f->kind != Kind::kFile) {
    lua_pushnil(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
  }
  return PushSuccessOr(L, CloseFile(f));
}

// ---- opening ----

// Opens `name` and pushes it, or pushes nothing and gives the failure. A state holds a bounded
// number of files open, so a script cannot take the descriptors the host needs.
ScriptFile* OpenNamed(lua_State* L, const char* name, const char* mode, FileError* error) {
  FileMode parsed;
  if (!ParseFileMode(mode, &parsed)) {
    *error = {std::string(name) + ": " + std::strerror(EINVAL), EINVAL};
    return nullptr;
  }
  OpenFiles* record = Record(L);
  if (record->count >= kMaxScriptFiles) {
    *error = {std::string(name) + ": " + std::strerror(EMFILE), EMFILE};
    return nullptr;
  }
  // The userdata first: a memory error after the open would lose the descriptor.
  ScriptFile* f = PushFile(L, Kind::kFile, nullptr);
  f->file = RegularFile::Open(name, parsed, error);
  if (!f->file.IsOpen()) {
    lua_pop(L, 1);
    return nullptr;
  }
  f->open_files = record;
  ++record->count;
  return f;
}

// ---- the iterator of lines: upvalue 1 the file, upvalue 2 whether to close it at the end ----

int LinesStep(lua_State* L) {
  auto* f = static_cast<ScriptFile*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (f->Closed()) return luaL_error(L, "file is already closed");
  if (f->kind == Kind::kOutput || (f->kind == Kind::kFile && !f->file.CanRead())) {
    return luaL_error(L, "%s", std::strerror(EBADF));
  }
  if (const int failed = WritePending(f)) return luaL_error(L, "%s", std::strerror(failed));
  Reader in(L, f);
  if (PushLine(L, in)) return 1;
  if (in.error() != 0) return luaL_error(L, "%s", std::strerror(in.error()));
  if (lua_toboolean(L, lua_upvalueindex(2))) CloseFile(f);
  return 0;
}

void PushLines(lua_State* L, int file, bool close) {
  lua_pushvalue(L, file);
  lua_pushboolean(L, close ? 1 : 0);
  lua_pushcclosure(L, &Guarded<&LinesStep>, 2);
}

// ---- file methods ----

int FileClose(lua_State* L) {
  return Close(L, LiveFile(L, 1));
}

int FileFlush(lua_State* L) {
  ScriptFile* f = LiveFile(L, 1);
  return PushSuccessOr(L, f->kind == Kind::kFile ? WritePending(f) : 0);
}

int FileLines(lua_State* L) {
  LiveFile(L, 1);
  PushLines(L, 1, false);
  return 1;
}

int FileRead(lua_State* L) {
  return Read(L, LiveFile(L, 1), 2);
}

int FileSeek(lua_State* L) {
  static const char* const kWhence[] = {"set", "cur", "end", nullptr};
  static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  ScriptFile* f = LiveFile(L, 1);
  const int whence = luaL_checkoption(L, 2, "cur", kWhence);
  const lua_Number requested = luaL_optnumber(L, 3, 0);
  if (f->kind != Kind::kFile) return PushFailure(L, ESPIPE);
  // Offsets no file reaches, and NaN, are clamped: a cast of them would be undefined.
  int64_t offset = requested > -1e15 && requested < 1e15 ? static_cast<int64_t>(requested)
                   : requested < 0                       ? -(int64_t{1} << 50)
                                                         : (int64_t{1} << 50);
  // The system's position is past the bytes read ahead.
  if (kOrigins[whence] == SEEK_CUR) offset -= static_cast<int64_t>(f->filled - f->ahead);
  if (const int failed = WritePending(f)) return PushFailure(L, failed);
  int64_t position = 0;
  int number = 0;
  // A refused seek leaves the bytes read ahead where they were.
  if (!f->file.Seek(offset, kOrigins[whence], &position, &number)) return PushFailure(L, number);
  f->ahead = f->filled = 0;
  lua_pushnumber(L, static_cast<lua_Number>(position));
  return 1;
}

int FileSetvbuf(lua_State* L) {
  static const char* const kModes[] = {"no", "full", "line", nullptr};
  static const Buffering kBufferings[] = {Buffering::kNone, Buffering::kFull, Buffering::kLine};
  ScriptFile* f = LiveFile(L, 1);
  const int mode = luaL_checkoption(L, 2, nullptr, kModes);
  luaL_optinteger(L, 3, LUAL_BUFFERSIZE);  // the size is checked as Lua checks it, and kept fixed
  if (f->kind != Kind::kFile) return PushSuccessOr(L, 0);
  const int failed = WritePending(f);
  f->buffering = kBufferings[mode];
  return PushSuccessOr(L, failed);
}

int FileWrite(lua_State* L) {
  return Write(L, LiveFile(L, 1), 2);
}

int FileToString(lua_State* L) {
  ScriptFile* f = CheckFile(L, 1);
  if (f->Closed()) {
    lua_pushliteral(L, "file (closed)");
  } else {
    lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
  }
  return 1;
}

// Our own finaliser, which scripts cannot reach; a collected file gives its place back.
int FileCollect(lua_State* L) {
  auto* f = static_cast<ScriptFile*>(lua_touserdata(L, 1));
  if (f->kind == Kind::kFile && f->file.IsOpen()) CloseFile(f);
  f->~ScriptFile();
  return 0;
}

// ---- the io table: upvalue 1 holds the default input [1] and output [2] ----

constexpr int kInput = 1;
constexpr int kOutput = 2;

// The default file, held by the defaults table, so nothing stays on the stack.
ScriptFile* Default(lua_State* L, int which) {
  lua_rawgeti(L, lua_upvalueindex(1), which);
  ScriptFile* f = CheckFile(L, -1);
  lua_pop(L, 1);
  if (f->Closed())
    luaL_error(L, "standard %s file is closed", which == kInput ? "input" : "output");
  return f;
}

// io.input and io.output: a name opens a file, a file is taken as it is; either way it becomes
// the default, which is given back.
int ChangeDefault(lua_State* L, int which, const char* mode) {
  if (!lua_isnoneornil(L, 1)) {
    if (const char* name = lua_tostring(L, 1)) {
      FileError error;
      if (OpenNamed(L, name, mode, &error) == nullptr) {
        lua_pushstring(L, error.text.c_str());
        return luaL_argerror(L, 1, lua_tostring(L, -1));
      }
    } else {
      LiveFile(L, 1);
      lua_pushvalue(L, 1);
    }
    lua_rawseti(L, lua_upvalueindex(1), which);
  }
  lua_rawgeti(L, lua_upvalueindex(1), which);
  return 1;
}

int IoInput(lua_State* L) {
  return ChangeDefault(L, kInput, "r");
}

int IoOutput(lua_State* L) {
  return ChangeDefault(L, kOutput, "w");
}

int IoOpen(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FileError error;
  if (OpenNamed(L, name, mode, &error) != nullptr) return 1;
  lua_pushnil(L);
  lua_pushlstring(L, error.text.data(), error.text.size());
  lua_pushinteger(L, error.number);
  return 3;
}

int IoLines(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_rawgeti(L, lua_upvalueindex(1), kInput);
    LiveFile(L, -1);
    PushLines(L, lua_gettop(L), false);
    return 1;
  }
  const char* name = luaL_checkstring(L, 1);
  FileError error;
  if (OpenNamed(L, name, "r", &error) == nullptr) {
    lua_pushstring(L, error.text.c_str());
    return luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  PushLines(L, lua_gettop(L), true);
  return 1;
}

int IoClose(lua_State* L) {
  if (lua_isnone(L, 1)) lua_rawgeti(L, lua_upvalueindex(1), kOutput);
  return Close(L, LiveFile(L, 1));
}

int IoRead(lua_State* L) {
  return Read(L, Default(L, kInput), 1);
}

int IoWrite(lua_State* L) {
  return Write(L, Default(L, kOutput), 1);
}

int IoTmpfile(lua_State* L) {
  OpenFiles* record = Record(L);
  if (record->count >= kMaxScriptFiles) return PushFailure(L, EMFILE);
  ScriptFile* f = PushFile(L, Kind::kFile, nullptr);
  FileError error;
  f->file = RegularFile::OpenTemporary(&error);
  if (!f->file.IsOpen()) return PushFailure(L, error.number);
  f->open_files = record;
  ++record->count;
  return 1;
}

int IoType(lua_State* L) {
  luaL_checkany(L, 1);
  if (lua_getmetatable(L, 1) == 0) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetatable(L, kFileType);
  const bool is_file = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  if (!is_file) {
    lua_pushnil(L);
  } else if (static_cast<ScriptFile*>(lua_touserdata(L, 1))->Closed()) {
    lua_pushliteral(L, "closed file");
  } else {
    lua_pushliteral(L, "file");
  }
  return 1;
}

// Sets the functions into the table below the top, each with the top value as its upvalue when
// `shared` says so (else into the top table).
void SetFunctions(lua_State* L, std::initializer_list<std::pair<const char*, lua_CFunction>> list,
                  bool shared = false) {
  for (const auto& [name, function] : list) {
    if (shared) lua_pushvalue(L, -1);
    lua_pushcclosure(L, function, shared ? 1 : 0);
    lua_setfield(L, shared ? -3 : -2, name);
  }
}

}  // namespace

void OpenScriptIO(lua_State* L) {
  new (lua_newuserdata(L, sizeof(OpenFiles))) OpenFiles;
  lua_setfield(L, LUA_REGISTRYINDEX, kRecordKey);

  luaL_newmetatable(L, kFileType);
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

  lua_newtable(L);           // io
  lua_createtable(L, 2, 0);  // the defaults, shared by the functions that use them
  PushFile(L, Kind::kInput, nullptr);
  lua_pushvalue(L, -1);
  lua_setfield(L, -4, "stdin");
  lua_rawseti(L, -2, kInput);
  PushFile(L, Kind::kOutput, nullptr);
  lua_pushvalue(L, -1);
  lua_setfield(L, -4, "stdout");
  lua_rawseti(L, -2, kOutput);
  PushFile(L, Kind::kOutput, nullptr);
  lua_setfield(L, -3, "stderr");
  SetFunctions(L,
               {{"close", &Guarded<&IoClose>},
                {"input", &Guarded<&IoInput>},
                {"lines", &Guarded<&IoLines>},
                {"output", &Guarded<&IoOutput>},
                {"read", &Guarded<&IoRead>},
                {"write", &Guarded<&IoWrite>}},
               true);
  lua_pop(L, 1);
  SetFunctions(L,
               {{"open", &Guarded<&IoOpen>}, {"tmpfile", &Guarded<&IoTmpfile>}, {"type", &IoType}});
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
