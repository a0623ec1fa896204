#include "framework/lua/lua_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
// Where the state's IoState is anchored in the registry: open files point to it until the end.
constexpr const char* kIoStateKey = "QV::ScriptIo";
// Bytes buffered per file, taken from the state's memory with the file.
constexpr size_t kBufferBytes = 8192;
// Number texts longer than this are no number "*n" reads (the digits are still taken).
constexpr size_t kMaxNumberText = 200;

enum class Kind : unsigned char {
  kFile,    // a regular file of the script's
  kOutput,  // io.stdout and io.stderr: what is written goes where print's texts go
  kInput,   // io.stdin: the host's standard input is never read, so it is always at its end
};

enum class Buffering : unsigned char { kNone, kFull, kLine };

// The two files io.read, io.write, io.lines and io.close act on when given none.
enum Stream : int { kInputStream = 0, kOutputStream = 1 };

// What the io functions of one state share (their upvalue): how many files it holds open, and
// its default input and output as registry references, so a default stays alive as long as it
// is one.
struct IoState {
  int open_files = 0;
  int defaults[2] = {LUA_NOREF, LUA_NOREF};

  bool Full() const { return open_files >= kMaxScriptFiles; }
  void PushDefault(lua_State* L, Stream stream) const {
    lua_rawgeti(L, LUA_REGISTRYINDEX, defaults[stream]);
  }
  // The value on the top becomes the default, and leaves the stack.
  void PopDefault(lua_State* L, Stream stream) const {
    lua_rawseti(L, LUA_REGISTRYINDEX, defaults[stream]);
  }
};

IoState* TheIo(lua_State* L) {
  return static_cast<IoState*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// A script's file. Its buffer follows it in the same userdata and holds either bytes read
// ahead (`ahead` to `filled`) or bytes still to be written (up to `pending`), never both.
struct ScriptFile {
  RegularFile file;
  Kind kind;
  IoState* io = nullptr;  // whose open files count this one; null for standard and closed files
  Buffering buffering = Buffering::kFull;
  // Opened by io.lines, so only its iterator reaches it: the iterator closes it at the end.
  bool closes_after_lines = false;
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

ScriptFile* PushFile(lua_State* L, Kind kind) {
  const size_t bytes = sizeof(ScriptFile) + (kind == Kind::kFile ? kBufferBytes : 0);
  void* memory = lua_newuserdata(L, bytes);
  // Placed before the metatable is set, so the finaliser only ever sees a made file.
  auto* file = new (memory) ScriptFile{RegularFile(), kind};
  luaL_getmetatable(L, kFileType);
  lua_setmetatable(L, -2);
  return file;
}

// The file at `index`, or null when the value there is not one.
ScriptFile* AsFile(lua_State* L, int index) {
  void* data = lua_touserdata(L, index);
  if (data == nullptr || lua_getmetatable(L, index) == 0) return nullptr;
  luaL_getmetatable(L, kFileType);
  const bool ours = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return ours ? static_cast<ScriptFile*>(data) : nullptr;
}

ScriptFile* Open(lua_State* L, ScriptFile* f) {
  if (f->Closed()) luaL_error(L, "attempt to use a closed file");
  return f;
}

// The file argument `index` must be; a closed one raises an error.
ScriptFile* FileArgument(lua_State* L, int index) {
  return Open(L, static_cast<ScriptFile*>(luaL_checkudata(L, index, kFileType)));
}

// The default of `stream` for io.read and io.write, which name it when it is closed.
ScriptFile* StandardFile(lua_State* L, Stream stream) {
  TheIo(L)->PushDefault(L, stream);
  auto* f = static_cast<ScriptFile*>(lua_touserdata(L, -1));
  lua_pop(L, 1);  // the registry keeps it
  if (f->Closed()) {
    luaL_error(L, "standard %s file is closed", stream == kInputStream ? "input" : "output");
  }
  return f;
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
// each, and the first error kept for the call's result. A file that cannot be read fails with
// EBADF at the first byte asked of it, so a read's formats are checked before its file's mode.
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
    if (error_ != 0 || f_->kind == Kind::kInput) return false;
    if (f_->kind == Kind::kOutput || !f_->file.CanRead()) {
      error_ = EBADF;
      return false;
    }
    if ((error_ = WritePending(f_)) != 0) return false;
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

// ---- read formats: each reads one value from the reader and pushes it, or pushes nil and
// gives false when it finds none; `count` is a byte count's number ----

using FormatReader = bool (*)(lua_State* L, Reader& in, size_t count);

bool FoundNone(lua_State* L) {
  lua_pushnil(L);
  return false;
}

// Moves up to `count` bytes from `in` to `out`.
void Transfer(Reader& in, size_t count, luaL_Buffer* out) {
  while (count > 0) {
    const std::string_view bytes = in.Available();
    if (bytes.empty()) return;
    const size_t taken = std::min(count, bytes.size());
    luaL_addlstring(out, bytes.data(), taken);
    in.Consume(taken);
    count -= taken;
  }
}

// A number: up to `count` bytes, "" for a count of 0; none at the end.
bool ReadBytes(lua_State* L, Reader& in, size_t count) {
  if (in.Available().empty()) return FoundNone(L);
  luaL_Buffer bytes;
  luaL_buffinit(L, &bytes);
  Transfer(in, count, &bytes);
  luaL_pushresult(&bytes);
  return true;
}

// "*a": the rest of the file, "" at the end.
bool ReadRest(lua_State* L, Reader& in, size_t) {
  luaL_Buffer rest;
  luaL_buffinit(L, &rest);
  Transfer(in, ~size_t{0}, &rest);
  luaL_pushresult(&rest);
  return true;
}

// "*l": the next line without its newline; none at the end.
bool ReadLine(lua_State* L, Reader& in, size_t) {
  if (in.Available().empty()) return FoundNone(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (std::string_view bytes = in.Available(); !bytes.empty(); bytes = in.Available()) {
    const size_t newline = bytes.find('\n');
    if (newline != std::string_view::npos) {
      luaL_addlstring(&line, bytes.data(), newline);
      in.Consume(newline + 1);
      break;
    }
    luaL_addlstring(&line, bytes.data(), bytes.size());
    in.Consume(bytes.size());
  }
  luaL_pushresult(&line);
  return true;
}

// "*n": a number in the form a formatted read of a double takes, as it takes it: blanks skipped; a
// sign; "inf", "infinity" or "nan" in any case (a wrong letter in them is taken and fails); or
// decimal digits, or "0x" and hexadecimal ones, with a point, and an exponent ('e', or 'p' after
// "0x") that counts only with digits. Fails with nothing taken but blanks and what fitted.
bool ReadNumber(lua_State* L, Reader& in, size_t) {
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

struct ReadFormat {
  char letter;  // what follows the format text's '*' ("*l", "*line", ...)
  FormatReader read;
};
constexpr ReadFormat kReadFormats[] = {{'l', &ReadLine}, {'n', &ReadNumber}, {'a', &ReadRest}};

// A read format as an argument gives it: a reader, and a count for a number.
struct Format {
  FormatReader read;
  size_t count = 0;
};

// A count of bytes from a Lua number: NaN and anything past what memory could hold read to the
// end (the memory cap stops them), fractions are cut.
size_t ByteCount(lua_Number n) {
  return n > -1 && n < 1e15 ? static_cast<size_t>(n) : ~size_t{0};
}

Format FormatAt(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) return {&ReadBytes, ByteCount(lua_tonumber(L, index))};
  const char* text = lua_tostring(L, index);
  luaL_argcheck(L, text != nullptr && text[0] == '*', index, "invalid option");
  const auto* format =
      std::find_if(std::begin(kReadFormats), std::end(kReadFormats),
                   [&](const ReadFormat& known) { return known.letter == text[1]; });
  luaL_argcheck(L, format != std::end(kReadFormats), index, "invalid format");
  return {format->read};
}

// Reads a value for each format from argument `first` on ("*l" when there is none), each value
// taking its format's place, and stops after the first that finds none: a format after it is not
// even looked at. *values is how many places hold values; the result is 0 or the error number
// of a failed read.
int ReadInPlace(lua_State* L, ScriptFile* f, int first, int* values) {
  if (lua_gettop(L) < first) lua_pushliteral(L, "*l");
  const int last = lua_gettop(L);
  Reader in(L, f);
  int index = first;
  bool found = true;
  while (found && index <= last) {
    const Format format = FormatAt(L, index);
    found = format.read(L, in, format.count);
    lua_replace(L, index++);
  }
  *values = index - first;
  return in.error();
}

// file:read and io.read: the values, or nil, the reason and the error number.
int Read(lua_State* L, ScriptFile* f, int first) {
  int values = 0;
  if (const int failed = ReadInPlace(L, f, first, &values)) {
    lua_settop(L, first - 1);
    return PushFailure(L, failed);
  }
  lua_settop(L, first - 1 + values);
  return values;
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
  // After a failure the rest is not written, but every argument is still checked. Nothing to
  // write succeeds on any file, one only read included, as the C library's writes do.
  int failed = 0;
  for (int i = first; i <= top; ++i) {
    const std::string_view piece = WrittenText(L, i, number);
    if (failed == 0 && !piece.empty()) failed = WriteBytes(f, piece.data(), piece.size());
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
  if (f->io != nullptr) --f->io->open_files;
  f->io = nullptr;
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

// ---- opening: a state holds a bounded number of files open, so a script cannot take the
// descriptors the host needs ----

// Pushes a file that `open` (RegularFile(FileError*)) opens, counted among the state's; pushes
// nothing on failure, with *error's number set (and its text, when `open` failed).
template <typename Opener>
ScriptFile* PushOpened(lua_State* L, IoState* io, FileError* error, Opener open) {
  if (io->Full()) {
    error->number = EMFILE;
    return nullptr;
  }
  // The userdata first: a memory error after the open would lose the descriptor.
  ScriptFile* f = PushFile(L, Kind::kFile);
  f->file = open(error);
  if (!f->file.IsOpen()) {
    lua_pop(L, 1);
    return nullptr;
  }
  f->io = io;
  ++io->open_files;
  return f;
}

// Opens `name` as io.open does and pushes it, or pushes nothing and fills *error: "name: reason"
// and the error number.
ScriptFile* OpenNamed(lua_State* L, const char* name, const char* mode_text, FileError* error) {
  FileMode mode;
  ScriptFile* f = nullptr;
  if (!ParseFileMode(mode_text, &mode)) {
    error->number = EINVAL;
  } else {
    f = PushOpened(L, TheIo(L), error,
                   [&](FileError* failure) { return RegularFile::Open(name, mode, failure); });
  }
  if (f == nullptr && error->text.empty()) {
    error->text = std::string(name) + ": " + std::strerror(error->number);
  }
  // Opened only to append, a file tells its end as its position, as the C library's does (one
  // also read starts where reading starts, at 0).
  if (f != nullptr && mode.append && !mode.read) {
    int64_t end = 0;
    int number = 0;
    f->file.Seek(0, SEEK_END, &end, &number);
  }
  return f;
}

// The same, a failure raising an error on argument 1 (io.input, io.output and io.lines).
ScriptFile* OpenOrRaise(lua_State* L, const char* name, const char* mode) {
  FileError error;
  ScriptFile* f = OpenNamed(L, name, mode, &error);
  if (f == nullptr) luaL_argerror(L, 1, error.text.c_str());
  return f;
}

// ---- lines: an iterator is a closure over its file, and each call reads "*l" ----

// A failed read raises its reason, even after part of a line.
int NextLine(lua_State* L) {
  auto* f = static_cast<ScriptFile*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (f->Closed()) return luaL_error(L, "file is already closed");
  lua_settop(L, 0);
  int values = 0;
  if (const int failed = ReadInPlace(L, f, 1, &values)) {
    return luaL_error(L, "%s", std::strerror(failed));
  }
  if (!lua_isnil(L, 1)) return 1;
  if (f->closes_after_lines) CloseFile(f);
  return 0;
}

// Replaces the file on the top by an iterator over its lines.
void MakeLines(lua_State* L) {
  lua_pushcclosure(L, &Guarded<&NextLine>, 1);
}

// ---- file methods ----

int FileClose(lua_State* L) {
  return Close(L, FileArgument(L, 1));
}

int FileFlush(lua_State* L) {
  ScriptFile* f = FileArgument(L, 1);
  return PushSuccessOr(L, f->kind == Kind::kFile ? WritePending(f) : 0);
}

int FileLines(lua_State* L) {
  FileArgument(L, 1);
  lua_settop(L, 1);
  MakeLines(L);
  return 1;
}

int FileRead(lua_State* L) {
  return Read(L, FileArgument(L, 1), 2);
}

// A word argument names one of a few values; an unknown one raises Lua's "invalid option".
template <typename Value>
struct NamedValue {
  const char* name;
  Value value;
};

template <typename Value, size_t N>
Value ValueNamedAt(lua_State* L, int index, const char* fallback,
                   const NamedValue<Value> (&values)[N]) {
  const char* name =
      fallback != nullptr ? luaL_optstring(L, index, fallback) : luaL_checkstring(L, index);
  for (const NamedValue<Value>& known : values) {
    if (std::strcmp(known.name, name) == 0) return known.value;
  }
  luaL_argerror(L, index, lua_pushfstring(L, "invalid option '%s'", name));
  return values[0].value;
}

constexpr NamedValue<int> kOrigins[] = {{"set", SEEK_SET}, {"cur", SEEK_CUR}, {"end", SEEK_END}};

int FileSeek(lua_State* L) {
  ScriptFile* f = FileArgument(L, 1);
  const int origin = ValueNamedAt(L, 2, "cur", kOrigins);
  const lua_Number requested = luaL_optnumber(L, 3, 0);
  if (f->kind != Kind::kFile) return PushFailure(L, ESPIPE);
  // Offsets no file reaches, and NaN, are clamped: a cast of them would be undefined.
  int64_t offset = requested > -1e15 && requested < 1e15 ? static_cast<int64_t>(requested)
                   : requested < 0                       ? -(int64_t{1} << 50)
                                                         : (int64_t{1} << 50);
  // The system's position is past the bytes read ahead.
  if (origin == SEEK_CUR) offset -= static_cast<int64_t>(f->filled - f->ahead);
  if (const int failed = WritePending(f)) return PushFailure(L, failed);
  int64_t position = 0;
  int number = 0;
  // A refused seek leaves the bytes read ahead where they were.
  if (!f->file.Seek(offset, origin, &position, &number)) return PushFailure(L, number);
  f->ahead = f->filled = 0;
  lua_pushnumber(L, static_cast<lua_Number>(position));
  return 1;
}

constexpr NamedValue<Buffering> kBufferings[] = {
    {"no", Buffering::kNone}, {"full", Buffering::kFull}, {"line", Buffering::kLine}};

int FileSetvbuf(lua_State* L) {
  ScriptFile* f = FileArgument(L, 1);
  const Buffering buffering = ValueNamedAt(L, 2, nullptr, kBufferings);
  luaL_optinteger(L, 3, 0);  // a size must be a number, though the buffer keeps its own
  if (f->kind != Kind::kFile) return PushSuccessOr(L, 0);
  const int failed = WritePending(f);
  f->buffering = buffering;
  return PushSuccessOr(L, failed);
}

int FileWrite(lua_State* L) {
  return Write(L, FileArgument(L, 1), 2);
}

int FileToString(lua_State* L) {
  const ScriptFile* f = static_cast<ScriptFile*>(luaL_checkudata(L, 1, kFileType));
  if (f->Closed()) {
    lua_pushliteral(L, "file (closed)");
  } else {
    lua_pushfstring(L, "file (%p)", static_cast<const void*>(f));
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

// ---- the io table; every function has the state's IoState as upvalue 1 ----

// io.input and io.output: with no file they only give the default; a name opens a file and a
// file is taken as it is, to become the default and be given back.
int SelectDefault(lua_State* L, Stream stream, const char* mode) {
  switch (lua_type(L, 1)) {
    case LUA_TNONE:
    case LUA_TNIL:
      TheIo(L)->PushDefault(L, stream);
      return 1;
    case LUA_TSTRING:
    case LUA_TNUMBER:
      OpenOrRaise(L, lua_tostring(L, 1), mode);
      break;
    default:
      FileArgument(L, 1);
      lua_settop(L, 1);
      break;
  }
  lua_pushvalue(L, -1);
  TheIo(L)->PopDefault(L, stream);
  return 1;
}

int IoInput(lua_State* L) {
  return SelectDefault(L, kInputStream, "r");
}

int IoOutput(lua_State* L) {
  return SelectDefault(L, kOutputStream, "w");
}

int IoRead(lua_State* L) {
  return Read(L, StandardFile(L, kInputStream), 1);
}

int IoWrite(lua_State* L) {
  return Write(L, StandardFile(L, kOutputStream), 1);
}

// io.lines(name) iterates over a file of its own, io.lines() over the default input.
int IoLines(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    TheIo(L)->PushDefault(L, kInputStream);
    Open(L, static_cast<ScriptFile*>(lua_touserdata(L, -1)));
  } else {
    OpenOrRaise(L, luaL_checkstring(L, 1), "r")->closes_after_lines = true;
  }
  MakeLines(L);
  return 1;
}

// io.close(file) is file:close(); io.close() closes the default output.
int IoClose(lua_State* L) {
  if (!lua_isnone(L, 1)) return FileClose(L);
  TheIo(L)->PushDefault(L, kOutputStream);
  ScriptFile* f = Open(L, static_cast<ScriptFile*>(lua_touserdata(L, -1)));
  return Close(L, f);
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

int IoTmpfile(lua_State* L) {
  FileError error;
  const auto open = [](FileError* failure) { return RegularFile::OpenTemporary(failure); };
  if (PushOpened(L, TheIo(L), &error, open) != nullptr) return 1;
  return PushFailure(L, error.number);
}

int IoType(lua_State* L) {
  luaL_checkany(L, 1);
  const ScriptFile* f = AsFile(L, 1);
  if (f == nullptr) {
    lua_pushnil(L);
  } else if (f->Closed()) {
    lua_pushliteral(L, "closed file");
  } else {
    lua_pushliteral(L, "file");
  }
  return 1;
}

struct NamedFunction {
  const char* name;
  lua_CFunction function;
};

constexpr NamedFunction kFileMethods[] = {
    {"close", &Guarded<&FileClose>}, {"flush", &Guarded<&FileFlush>},
    {"lines", &Guarded<&FileLines>}, {"read", &Guarded<&FileRead>},
    {"seek", &Guarded<&FileSeek>},   {"setvbuf", &Guarded<&FileSetvbuf>},
    {"write", &Guarded<&FileWrite>}};

constexpr NamedFunction kIoFunctions[] = {
    {"close", &Guarded<&IoClose>},     {"input", &Guarded<&IoInput>},
    {"lines", &Guarded<&IoLines>},     {"open", &Guarded<&IoOpen>},
    {"output", &Guarded<&IoOutput>},   {"read", &Guarded<&IoRead>},
    {"tmpfile", &Guarded<&IoTmpfile>}, {"type", &IoType},
    {"write", &Guarded<&IoWrite>}};

// Sets the functions into the table on the top, each a closure over the `upvalues` values below
// the table.
template <size_t N>
void SetFunctions(lua_State* L, const NamedFunction (&functions)[N], int upvalues) {
  for (const NamedFunction& entry : functions) {
    for (int i = 0; i < upvalues; ++i) lua_pushvalue(L, -1 - upvalues);
    lua_pushcclosure(L, entry.function, upvalues);
    lua_setfield(L, -2, entry.name);
  }
}

// Pushes a standard file and sets it as io[name].
void AddStandardFile(lua_State* L, Kind kind, const char* name) {
  PushFile(L, kind);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, name);
}

}  // namespace

void OpenScriptIO(lua_State* L) {
  luaL_newmetatable(L, kFileType);
  lua_newtable(L);
  SetFunctions(L, kFileMethods, 0);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &FileToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushcfunction(L, &FileCollect);
  lua_setfield(L, -2, "__gc");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  auto* io = new (lua_newuserdata(L, sizeof(IoState))) IoState;
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kIoStateKey);
  lua_newtable(L);
  AddStandardFile(L, Kind::kInput, "stdin");
  io->defaults[kInputStream] = luaL_ref(L, LUA_REGISTRYINDEX);
  AddStandardFile(L, Kind::kOutput, "stdout");
  io->defaults[kOutputStream] = luaL_ref(L, LUA_REGISTRYINDEX);
  AddStandardFile(L, Kind::kOutput, "stderr");
  lua_pop(L, 1);
  SetFunctions(L, kIoFunctions, 1);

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
  lua_pop(L, 1);
}

}  // namespace QV
