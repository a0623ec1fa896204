#include "framework/lua/lua_pattern.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"

namespace QV {
namespace {

// Matcher steps (items tried, subject bytes looked at) between two looks at the clock: well under
// a millisecond of work.
constexpr uint32_t kStepsPerCheck = 4096;
// Bytes a plain find looks at between two looks at the clock.
constexpr size_t kBytesPerCheck = size_t{1} << 20;
// Captures in one pattern, as in Lua.
constexpr int kMaxCaptures = 32;
// Backtracking frames held without asking Lua for memory: enough for most patterns.
constexpr size_t kInlineFrames = 16;

constexpr size_t kNoMatch = SIZE_MAX;
constexpr const char* kSpecials = "^$*+?.([%-";

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}

// Whether `c` is in the class named by the letter after a '%'; an upper-case letter names the
// complement. Any other character, letters that name no class included, stands for itself. The
// class letters are ASCII in every locale, so they are told apart without a call per byte.
bool InClass(unsigned char c, unsigned char letter) {
  bool in = false;
  switch (letter | 0x20) {
    case 'a':
      in = std::isalpha(c) != 0;
      break;
    case 'c':
      in = std::iscntrl(c) != 0;
      break;
    case 'd':
      in = std::isdigit(c) != 0;
      break;
    case 'l':
      in = std::islower(c) != 0;
      break;
    case 'p':
      in = std::ispunct(c) != 0;
      break;
    case 's':
      in = std::isspace(c) != 0;
      break;
    case 'u':
      in = std::isupper(c) != 0;
      break;
    case 'w':
      in = std::isalnum(c) != 0;
      break;
    case 'x':
      in = std::isxdigit(c) != 0;
      break;
    case 'z':
      in = c == 0;
      break;
    default:
      return letter == c;
  }
  return letter < 'a' ? !in : in;
}

// A capture's length, or what it is instead.
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;

struct Capture {
  size_t start;
  ptrdiff_t length;
};

// What to do when the match fails past this frame: take another choice, or undo a capture.
enum class FrameKind : uint8_t {
  kGreedy,     // '*' or '+': give back one more byte, down to the fewest the item allows
  kLazy,       // '-': take one more byte, while the item matches it
  kOptional,   // '?' that took its byte: go on without it
  kUndoOpen,   // a capture opened since the choice below
  kUndoClose,  // a capture closed since the choice below
};

struct Frame {
  size_t s;  // subject offset
  size_t p;  // pattern offset to go on from (kLazy: the item)
  size_t n;  // kGreedy: bytes still to give back; kLazy: the item's end; kUndoClose: the capture
  FrameKind kind;
};

// One pattern over one subject. Offsets are into the subject and into the pattern, which ends at
// its first zero byte. Errors in the pattern are raised when the match reaches them, so a
// malformed tail that no match reaches is no error.
class Matcher {
 public:
  // `frameSlot` is a stack slot of L's that the matcher may fill with its frames' memory: it
  // stays there, balanced, while a luaL_Buffer works above it.
  Matcher(lua_State* L, const char* subject, size_t length, const char* pattern, int frameSlot)
      : L_(L),
        subject_(subject),
        length_(length),
        pattern_(pattern),
        patternLength_(std::strlen(pattern)),
        frameSlot_(frameSlot) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The end of a match of the pattern from offset `p` at subject offset `s`, or kNoMatch.
  size_t Match(size_t s, size_t p);

  // Capture `i` of the last match from `s` to `e`; with no captures, capture 0 is the whole match.
  void PushCapture(int i, size_t s, size_t e) {
    if (i >= level_) {
      if (i != 0) luaL_error(L_, "invalid capture index");
      lua_pushlstring(L_, subject_ + s, e - s);
      return;
    }
    const Capture& capture = captures_[i];
    if (capture.length == kUnfinished) luaL_error(L_, "unfinished capture");
    if (capture.length == kPosition) {
      lua_pushinteger(L_, static_cast<lua_Integer>(capture.start + 1));
    } else {
      lua_pushlstring(L_, subject_ + capture.start, static_cast<size_t>(capture.length));
    }
  }
  // Every capture, or the whole match when there are none and `whole` is set; gives the count.
  int PushCaptures(size_t s, size_t e, bool whole) {
    const int count = level_ == 0 && whole ? 1 : level_;
    luaL_checkstack(L_, count, "too many captures");
    for (int i = 0; i < count; ++i) PushCapture(i, s, e);
    return count;
  }

 private:
  void Tick(size_t steps) {
    steps_ += steps;
    if (steps_ >= kStepsPerCheck) {
      steps_ = 0;
      CheckLuaDeadline(L_);
    }
  }

  void Push(const Frame& frame) {
    if (depth_ == capacity_) Grow();
    frames_[depth_++] = frame;
  }
  // Frames live in a userdata in the frame slot, so the state's memory cap bounds them.
  void Grow() {
    const size_t bigger = capacity_ * 2;
    void* block = lua_newuserdata(L_, bigger * sizeof(Frame));
    std::memcpy(block, frames_, depth_ * sizeof(Frame));
    lua_replace(L_, frameSlot_);
    frames_ = static_cast<Frame*>(block);
    capacity_ = bigger;
  }

  // The end of the single-character item at `p`: a byte, '.', a '%' class or a set.
  size_t ItemEnd(size_t p) const {
    if (pattern_[p] == '%') {
      if (p + 1 >= patternLength_) luaL_error(L_, "malformed pattern (ends with '%%')");
      return p + 2;
    }
    if (pattern_[p] == '[') return SetEnd(p);
    return p + 1;
  }
  // The end of the set opening at `p`. Its first character, after any '^', belongs to it even
  // when it is ']'; "%]" does not close it.
  size_t SetEnd(size_t p) const {
    size_t i = p + 1;
    if (i < patternLength_ && pattern_[i] == '^') ++i;
    do {
      if (i >= patternLength_) luaL_error(L_, "malformed pattern (missing ']')");
      if (pattern_[i++] == '%' && i < patternLength_) ++i;
    } while (i >= patternLength_ || pattern_[i] != ']');
    return i + 1;
  }
  // Whether `c` is in the set from '[' at `open` to ']' at `close`.
  bool InSet(unsigned char c, size_t open, size_t close) const {
    size_t i = open + 1;
    bool in = true;
    if (pattern_[i] == '^') {
      in = false;
      ++i;
    }
    for (; i < close; ++i) {
      if (pattern_[i] == '%') {
        ++i;
        if (InClass(c, Byte(pattern_[i]))) return in;
      } else if (pattern_[i + 1] == '-' && i + 2 < close) {
        if (Byte(pattern_[i]) <= c && c <= Byte(pattern_[i + 2])) return in;
        i += 2;
      } else if (Byte(pattern_[i]) == c) {
        return in;
      }
    }
    return !in;
  }
  bool ItemMatches(unsigned char c, size_t p, size_t end) const {
    switch (pattern_[p]) {
      case '.':
        return true;
      case '%':
        return InClass(c, Byte(pattern_[p + 1]));
      case '[':
        return InSet(c, p, end - 1);
      default:
        return Byte(pattern_[p]) == c;
    }
  }
  bool ItemMatchesAt(size_t s, size_t p, size_t end) const {
    return s < length_ && ItemMatches(Byte(subject_[s]), p, end);
  }

  void Open(size_t s, ptrdiff_t length) {
    if (level_ >= kMaxCaptures) luaL_error(L_, "too many captures");
    captures_[level_++] = {s, length};
    if (depth_ > 0) Push({0, 0, 0, FrameKind::kUndoOpen});
  }
  void Close(size_t s) {
    int open = level_ - 1;
    while (open >= 0 && captures_[open].length != kUnfinished) --open;
    if (open < 0) luaL_error(L_, "invalid pattern capture");
    captures_[open].length = static_cast<ptrdiff_t>(s - captures_[open].start);
    if (depth_ > 0) Push({0, 0, static_cast<size_t>(open), FrameKind::kUndoClose});
  }
  // "%bxy" at `p`: the end of a balanced run at `s`, or kNoMatch.
  size_t Balance(size_t s, size_t p) {
    if (p + 3 >= patternLength_) luaL_error(L_, "unbalanced pattern");
    const char open = pattern_[p + 2];
    const char close = pattern_[p + 3];
    if (s >= length_ || subject_[s] != open) return kNoMatch;
    int depth = 1;
    for (size_t i = s + 1; i < length_; ++i) {
      Tick(1);
      if (subject_[i] == close) {
        if (--depth == 0) return i + 1;
      } else if (subject_[i] == open) {
        ++depth;
      }
    }
    return kNoMatch;
  }
  // "%f[set]" at `p`: whether `s` lies where the byte before is not in the set and the byte at
  // it is (a zero byte before the subject and after it); sets `end` to the set's end.
  bool Frontier(size_t s, size_t p, size_t& end) const {
    const size_t open = p + 2;
    if (open >= patternLength_ || pattern_[open] != '[') {
      luaL_error(L_, "missing '[' after '%%f' in pattern");
    }
    end = SetEnd(open);
    const unsigned char before = s == 0 ? 0 : Byte(subject_[s - 1]);
    const unsigned char at = s < length_ ? Byte(subject_[s]) : 0;
    return !InSet(before, open, end - 1) && InSet(at, open, end - 1);
  }
  // "%1".."%9" at `p`: the end of a copy of that capture at `s`, or kNoMatch.
  size_t BackReference(size_t s, size_t p) {
    const int index = pattern_[p + 1] - '1';
    if (index < 0 || index >= level_ || captures_[index].length == kUnfinished) {
      luaL_error(L_, "invalid capture index");
    }
    const Capture& capture = captures_[index];
    // A position capture has no text to repeat.
    if (capture.length == kPosition) return kNoMatch;
    const auto length = static_cast<size_t>(capture.length);
    Tick(length);
    if (length_ - s < length) return kNoMatch;
    if (std::memcmp(subject_ + capture.start, subject_ + s, length) != 0) return kNoMatch;
    return s + length;
  }

  // Takes the latest choice left: sets `s` and `p` to go on from; false when none is left.
  bool Backtrack(size_t& s, size_t& p) {
    while (depth_ > 0) {
      Frame& frame = frames_[depth_ - 1];
      switch (frame.kind) {
        case FrameKind::kGreedy:
          s = frame.s + frame.n;
          p = frame.p;
          if (frame.n == 0) {
            --depth_;
          } else {
            --frame.n;
          }
          return true;
        case FrameKind::kLazy:
          Tick(1);
          if (ItemMatchesAt(frame.s, frame.p, frame.n)) {
            s = ++frame.s;
            p = frame.n + 1;
            return true;
          }
          --depth_;
          break;
        case FrameKind::kOptional:
          s = frame.s;
          p = frame.p;
          --depth_;
          return true;
        case FrameKind::kUndoOpen:
          --level_;
          --depth_;
          break;
        case FrameKind::kUndoClose:
          captures_[frame.n].length = kUnfinished;
          --depth_;
          break;
      }
    }
    return false;
  }

  lua_State* L_;
  const char* subject_;
  size_t length_;
  const char* pattern_;
  size_t patternLength_;
  int frameSlot_;
  uint32_t steps_ = 0;

  int level_ = 0;                   // captures opened, finished or not
  Capture captures_[kMaxCaptures];  // each written before it is read

  Frame inline_[kInlineFrames];
  Frame* frames_ = inline_;
  size_t capacity_ = kInlineFrames;
  size_t depth_ = 0;
};

size_t Matcher::Match(size_t s, size_t p) {
  level_ = 0;
  depth_ = 0;
  for (;;) {
    Tick(1);
    if (p == patternLength_) return s;
    const char c = pattern_[p];
    const char next = p + 1 < patternLength_ ? pattern_[p + 1] : '\0';
    bool matched = true;
    if (c == '(') {
      if (next == ')') {
        Open(s, kPosition);
        p += 2;
      } else {
        Open(s, kUnfinished);
        p += 1;
      }
    } else if (c == ')') {
      Close(s);
      p += 1;
    } else if (c == '$' && p + 1 == patternLength_) {
      if (s == length_) return s;
      matched = false;
    } else if (c == '%' && next == 'b') {
      const size_t end = Balance(s, p);
      matched = end != kNoMatch;
      if (matched) {
        s = end;
        p += 4;
      }
    } else if (c == '%' && next == 'f') {
      size_t end = 0;
      matched = Frontier(s, p, end);
      if (matched) p = end;
    } else if (c == '%' && std::isdigit(Byte(next)) != 0) {
      const size_t end = BackReference(s, p);
      matched = end != kNoMatch;
      if (matched) {
        s = end;
        p += 2;
      }
    } else {
      const size_t end = ItemEnd(p);
      const char repeat = end < patternLength_ ? pattern_[end] : '\0';
      const bool here = ItemMatchesAt(s, p, end);
      switch (repeat) {
        case '?':
          if (here) Push({s, end + 1, 0, FrameKind::kOptional});
          s += here ? 1 : 0;
          p = end + 1;
          break;
        case '*':
        case '+': {
          const size_t least = repeat == '+' ? 1 : 0;
          size_t count = 0;
          while (ItemMatchesAt(s + count, p, end)) {
            ++count;
            Tick(1);
          }
          matched = count >= least;
          if (count > least) Push({s + least, end + 1, count - least - 1, FrameKind::kGreedy});
          s += count;
          p = end + 1;
          break;
        }
        case '-':
          Push({s, p, end, FrameKind::kLazy});
          p = end + 1;
          break;
        default:
          matched = here;
          s += 1;
          p = end;
          break;
      }
    }
    if (!matched && !Backtrack(s, p)) return kNoMatch;
  }
}

// The start offset that a 1-based, possibly negative `init` names in a subject of `length`
// bytes: before the start counts as the start, past the end as the end.
size_t StartOffset(lua_Integer init, size_t length) {
  const auto signedLength = static_cast<lua_Integer>(length);
  if (init < 0) init = std::max<lua_Integer>(init + signedLength + 1, 0);
  const lua_Integer start = init - 1;
  if (start < 0) return 0;
  return start > signedLength ? length : static_cast<size_t>(start);
}

// The first offset of `needle` in `haystack`, or kNoMatch. Memory comparisons are fast, but a
// long needle that nearly matches everywhere makes the work quadratic, so it is counted.
size_t PlainFind(lua_State* L, const char* haystack, size_t length, const char* needle,
                 size_t needleLength) {
  if (needleLength == 0) return 0;
  if (needleLength > length) return kNoMatch;
  const size_t last = length - needleLength;
  size_t work = 0;
  size_t at = 0;
  while (at <= last) {
    const size_t window = std::min(last - at + 1, kBytesPerCheck);
    const void* hit = std::memchr(haystack + at, needle[0], window);
    if (hit == nullptr) {
      at += window;
      work += window;
    } else {
      const auto found = static_cast<size_t>(static_cast<const char*>(hit) - haystack);
      work += found - at + needleLength;
      if (std::memcmp(haystack + found + 1, needle + 1, needleLength - 1) == 0) return found;
      at = found + 1;
    }
    if (work >= kBytesPerCheck) {
      work = 0;
      CheckLuaDeadline(L);
    }
  }
  return kNoMatch;
}

// A nil in a new stack slot, for a matcher's frames.
int PushFrameSlot(lua_State* L) {
  lua_pushnil(L);
  return lua_gettop(L);
}

int FindOrMatch(lua_State* L, bool find) {
  size_t length = 0;
  const char* subject = luaL_checklstring(L, 1, &length);
  size_t patternLength = 0;
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  const size_t init = StartOffset(luaL_optinteger(L, 3, 1), length);
  if (find && (lua_toboolean(L, 4) != 0 || std::strpbrk(pattern, kSpecials) == nullptr)) {
    const size_t at = PlainFind(L, subject + init, length - init, pattern, patternLength);
    if (at != kNoMatch) {
      lua_pushinteger(L, static_cast<lua_Integer>(init + at + 1));
      lua_pushinteger(L, static_cast<lua_Integer>(init + at + patternLength));
      return 2;
    }
  } else {
    Matcher matcher(L, subject, length, pattern, PushFrameSlot(L));
    const bool anchored = pattern[0] == '^';
    for (size_t at = init;; ++at) {
      const size_t end = matcher.Match(at, anchored ? 1 : 0);
      if (end != kNoMatch) {
        if (!find) return matcher.PushCaptures(at, end, true);
        lua_pushinteger(L, static_cast<lua_Integer>(at + 1));
        lua_pushinteger(L, static_cast<lua_Integer>(end));
        return matcher.PushCaptures(at, end, false) + 2;
      }
      if (anchored || at >= length) break;
    }
  }
  lua_pushnil(L);
  return 1;
}

// gmatch's iterator: the subject, the pattern and the offset to go on from are its upvalues. A
// '^' here is an ordinary character, as in Lua 5.1.
int GMatchNext(lua_State* L) {
  size_t length = 0;
  const char* subject = lua_tolstring(L, lua_upvalueindex(1), &length);
  const char* pattern = lua_tostring(L, lua_upvalueindex(2));
  const auto from = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
  Matcher matcher(L, subject, length, pattern, PushFrameSlot(L));
  for (size_t at = from; at <= length; ++at) {
    const size_t end = matcher.Match(at, 0);
    if (end != kNoMatch) {
      // After an empty match the next one starts a byte further on.
      lua_pushinteger(L, static_cast<lua_Integer>(end == at ? end + 1 : end));
      lua_replace(L, lua_upvalueindex(3));
      return matcher.PushCaptures(at, end, true);
    }
  }
  return 0;
}

// Adds the replacement string at stack index 3 for the match from `s` to `e`: "%0" is the whole
// match, "%1".."%9" a capture, '%' before anything else that character.
void AddTemplate(lua_State* L, Matcher& matcher, luaL_Buffer* buffer, const char* subject, size_t s,
                 size_t e) {
  size_t length = 0;
  const char* text = lua_tolstring(L, 3, &length);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '%') {
      luaL_addchar(buffer, text[i]);
      continue;
    }
    // A '%' at the end takes the string's terminating zero, as Lua's does.
    const char c = text[++i];
    if (std::isdigit(Byte(c)) == 0) {
      luaL_addchar(buffer, c);
    } else if (c == '0') {
      luaL_addlstring(buffer, subject + s, e - s);
    } else {
      matcher.PushCapture(c - '1', s, e);
      luaL_addvalue(buffer);
    }
  }
}

void AddReplacement(lua_State* L, Matcher& matcher, luaL_Buffer* buffer, const char* subject,
                    size_t s, size_t e, int kind) {
  if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
    AddTemplate(L, matcher, buffer, subject, s, e);
    return;
  }
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    lua_call(L, matcher.PushCaptures(s, e, true), 1);
  } else {
    matcher.PushCapture(0, s, e);
    lua_gettable(L, 3);
  }
  // false or nil keeps the match as it was.
  if (lua_toboolean(L, -1) == 0) {
    lua_pop(L, 1);
    lua_pushlstring(L, subject + s, e - s);
  } else if (lua_isstring(L, -1) == 0) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(buffer);
}

}  // namespace

int LuaStringFind(lua_State* L) {
  return FindOrMatch(L, true);
}

int LuaStringMatch(lua_State* L) {
  return FindOrMatch(L, false);
}

int LuaStringGMatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &GMatchNext, 3);
  return 1;
}

int LuaStringGSub(lua_State* L) {
  size_t length = 0;
  const char* subject = luaL_checklstring(L, 1, &length);
  const char* pattern = luaL_checkstring(L, 2);
  const int kind = lua_type(L, 3);
  const int most = luaL_optint(L, 4, static_cast<int>(length + 1));
  luaL_argcheck(
      L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
      3, "string/function/table expected");
  Matcher matcher(L, subject, length, pattern, PushFrameSlot(L));
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  const bool anchored = pattern[0] == '^';
  size_t at = 0;
  int count = 0;
  while (count < most) {
    const size_t end = matcher.Match(at, anchored ? 1 : 0);
    if (end != kNoMatch) {
      ++count;
      AddReplacement(L, matcher, &buffer, subject, at, end, kind);
    }
    if (end != kNoMatch && end > at) {
      at = end;
    } else if (at < length) {
      luaL_addchar(&buffer, subject[at++]);
    } else {
      break;
    }
    if (anchored) break;
  }
  luaL_addlstring(&buffer, subject + at, length - at);
  luaL_pushresult(&buffer);
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace QV
