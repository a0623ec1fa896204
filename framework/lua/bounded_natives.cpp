// The pattern matcher and the sort are adapted from Lua 5.1's lstrlib.c and ltablib.c
// (Copyright (C) 1994-2012 Lua.org, PUC-Rio; MIT licence, as Lua itself): the same algorithms and
// results, with a step count that checks the time budget and a limit on the matcher's recursion.
#include "framework/lua/bounded_natives.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"

namespace QV {
namespace {

// Matcher steps between two looks at the clock: well under a millisecond of work.
constexpr int kStepsPerCheck = 4096;
// Bytes compared by a plain find between two looks at the clock.
constexpr size_t kBytesPerCheck = size_t{1} << 20;
// Recursion depth of the matcher: each '?', '*', '-' or capture nests one level.
constexpr int kMaxMatchDepth = 200;

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;

int Byte(char c) {
  return static_cast<unsigned char>(c);
}

struct MatchState {
  const char* srcInit;  // the subject
  const char* srcEnd;   // its end (Lua keeps a '\0' there)
  lua_State* L;
  int level = 0;  // captures, finished or not
  int depth = kMaxMatchDepth;
  int steps = 0;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[LUA_MAXCAPTURES];

  void Step(int count = 1) {
    steps += count;
    if (steps >= kStepsPerCheck) {
      steps = 0;
      CheckLuaDeadline(L);
    }
  }
};

const char* Match(MatchState* ms, const char* s, const char* p);

int CheckCapture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) {
    return luaL_error(ms->L, "invalid capture index");
  }
  return l;
}

int CaptureToClose(MatchState* ms) {
  for (int level = ms->level - 1; level >= 0; level--) {
    if (ms->capture[level].len == kCapUnfinished) return level;
  }
  return luaL_error(ms->L, "invalid pattern capture");
}

const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEscape:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // up to the closing ']'
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEscape && *p != '\0') p++;  // an escape such as "%]"
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool MatchClass(int c, int cl) {
  int res = 0;
  switch (std::tolower(cl)) {
    case 'a':
      res = std::isalpha(c);
      break;
    case 'c':
      res = std::iscntrl(c);
      break;
    case 'd':
      res = std::isdigit(c);
      break;
    case 'l':
      res = std::islower(c);
      break;
    case 'p':
      res = std::ispunct(c);
      break;
    case 's':
      res = std::isspace(c);
      break;
    case 'u':
      res = std::isupper(c);
      break;
    case 'w':
      res = std::isalnum(c);
      break;
    case 'x':
      res = std::isxdigit(c);
      break;
    case 'z':
      res = c == 0;
      break;
    default:
      return cl == c;
  }
  return std::islower(cl) ? res != 0 : res == 0;
}

bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEscape) {
      p++;
      if (MatchClass(c, Byte(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (Byte(*(p - 2)) <= c && c <= Byte(*p)) return sig;
    } else if (Byte(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.':
      return true;
    case kEscape:
      return MatchClass(c, Byte(*(p + 1)));
    case '[':
      return MatchBracketClass(c, p, ep - 1);
    default:
      return Byte(*p) == c;
  }
}

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
  if (*s != *p) return nullptr;
  const char b = *p;
  const char e = *(p + 1);
  int open = 1;
  while (++s < ms->srcEnd) {
    ms->Step();
    if (*s == e) {
      if (--open == 0) return s + 1;
    } else if (*s == b) {
      open++;
    }
  }
  return nullptr;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->srcEnd && SingleMatch(Byte(*(s + i)), p, ep)) {
    i++;
    ms->Step();
  }
  // The longest repetition first, then one fewer at a time.
  while (i >= 0) {
    if (const char* res = Match(ms, s + i, ep + 1)) return res;
    i--;
  }
  return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Match(ms, s, ep + 1)) return res;
    if (s < ms->srcEnd && SingleMatch(Byte(*s), p, ep)) {
      s++;
    } else {
      return nullptr;
    }
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  const int level = ms->level;
  if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->level--;
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const auto len = static_cast<size_t>(ms->capture[l].len);
  if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) {
    return s + len;
  }
  return nullptr;
}

const char* DoMatch(MatchState* ms, const char* s, const char* p) {
  for (;;) {
    ms->Step();
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapPosition);
        return StartCapture(ms, s, p + 1, kCapUnfinished);
      case ')':
        return EndCapture(ms, s, p + 1);
      case '\0':
        return s;
      case kEscape:
        if (*(p + 1) == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (s == nullptr) return nullptr;
          p += 4;
          continue;
        }
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
          const char* ep = ClassEnd(ms, p);
          const char previous = s == ms->srcInit ? '\0' : *(s - 1);
          if (MatchBracketClass(Byte(previous), p, ep - 1) ||
              !MatchBracketClass(Byte(*s), p, ep - 1)) {
            return nullptr;
          }
          p = ep;
          continue;
        }
        if (std::isdigit(Byte(*(p + 1)))) {
          s = MatchCapture(ms, s, Byte(*(p + 1)));
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;  // a single escaped character class
      case '$':
        if (*(p + 1) == '\0') return s == ms->srcEnd ? s : nullptr;
        break;
      default:
        break;
    }
    // A single pattern item, with its quantifier.
    const char* ep = ClassEnd(ms, p);
    const bool m = s < ms->srcEnd && SingleMatch(Byte(*s), p, ep);
    switch (*ep) {
      case '?':
        if (m) {
          if (const char* res = Match(ms, s + 1, ep + 1)) return res;
        }
        p = ep + 1;
        continue;
      case '*':
        return MaxExpand(ms, s, p, ep);
      case '+':
        return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return MinExpand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

const char* Match(MatchState* ms, const char* s, const char* p) {
  if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
  const char* res = DoMatch(ms, s, p);
  ms->depth++;
  return res;
}

// memchr for the first byte, then memcmp, as Lua does; the bytes compared count towards the
// budget's checks, so that a long needle over a long subject stops with the budget.
const char* PlainFind(lua_State* L, const char* s1, size_t l1, const char* s2, size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  l2--;
  l1 = l1 - l2;
  size_t work = 0;
  const char* init = nullptr;
  while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr) {
    init++;
    if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
    work += l2 + static_cast<size_t>(init - s1);
    if (work >= kBytesPerCheck) {
      work = 0;
      CheckLuaDeadline(L);
    }
    l1 -= static_cast<size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index");
    lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));  // the whole match
    return;
  }
  const ptrdiff_t l = ms->capture[i].len;
  if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kCapPosition) {
    lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
  } else {
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
  }
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  const int levels = ms->level == 0 && s != nullptr ? 1 : ms->level;
  luaL_checkstack(ms->L, levels, "too many captures");
  for (int i = 0; i < levels; i++) PushOneCapture(ms, i, s, e);
  return levels;
}

ptrdiff_t RelativePosition(ptrdiff_t pos, size_t len) {
  if (pos < 0) pos += static_cast<ptrdiff_t>(len) + 1;
  return pos >= 0 ? pos : 0;
}

int FindAux(lua_State* L, bool find) {
  size_t l1 = 0;
  size_t l2 = 0;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
  if (init < 0) {
    init = 0;
  } else if (static_cast<size_t>(init) > l1) {
    init = static_cast<ptrdiff_t>(l1);
  }
  if (find && (lua_toboolean(L, 4) != 0 || std::strpbrk(p, kSpecials) == nullptr)) {
    if (const char* s2 = PlainFind(L, s + init, l1 - static_cast<size_t>(init), p, l2)) {
      lua_pushinteger(L, s2 - s + 1);
      lua_pushinteger(L, s2 - s + static_cast<ptrdiff_t>(l2));
      return 2;
    }
  } else {
    MatchState ms;
    const bool anchor = *p == '^';
    if (anchor) p++;
    const char* s1 = s + init;
    ms.L = L;
    ms.srcInit = s;
    ms.srcEnd = s + l1;
    do {
      ms.level = 0;
      if (const char* res = Match(&ms, s1, p)) {
        if (find) {
          lua_pushinteger(L, s1 - s + 1);
          lua_pushinteger(L, res - s);
          return PushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return PushCaptures(&ms, s1, res);
      }
    } while (s1++ < ms.srcEnd && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) {
  return FindAux(L, true);
}

int MatchFunction(lua_State* L) {
  return FindAux(L, false);
}

int GMatchAux(lua_State* L) {
  MatchState ms;
  size_t ls = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  ms.L = L;
  ms.srcInit = s;
  ms.srcEnd = s + ls;
  for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
       src <= ms.srcEnd; src++) {
    ms.level = 0;
    if (const char* e = Match(&ms, src, p)) {
      lua_Integer next = e - s;
      if (e == src) next++;  // an empty match moves on by one
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(&ms, src, e);
    }
  }
  return 0;
}

int GMatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &GMatchAux, 3);
  return 1;
}

void AddString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* replacement = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (replacement[i] != kEscape) {
      luaL_addchar(b, replacement[i]);
      continue;
    }
    i++;  // the escape
    if (!std::isdigit(Byte(replacement[i]))) {
      luaL_addchar(b, replacement[i]);
    } else if (replacement[i] == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushOneCapture(ms, replacement[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddString(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = PushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false keeps the original text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int GSub(lua_State* L) {
  size_t srcl = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  const int tr = lua_type(L, 3);
  const int maxS = luaL_optint(L, 4, static_cast<int>(srcl) + 1);
  const bool anchor = *p == '^';
  if (anchor) p++;
  luaL_argcheck(L,
                tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                3, "string/function/table expected");
  int n = 0;
  MatchState ms;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  ms.L = L;
  ms.srcInit = src;
  ms.srcEnd = src + srcl;
  while (n < maxS) {
    ms.level = 0;
    const char* e = Match(&ms, src, p);
    if (e != nullptr) {
      n++;
      AddValue(&ms, &b, src, e);
    }
    if (e != nullptr && e > src) {
      src = e;
    } else if (src < ms.srcEnd) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// ---- table.sort ----

void Set2(lua_State* L, int i, int j) {
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

// One comparison, each a look at the clock: a comparison of two long strings alone may take
// milliseconds.
bool SortLess(lua_State* L, int a, int b) {
  CheckLuaDeadline(L);
  if (lua_isnil(L, 2)) return lua_lessthan(L, a, b) != 0;
  lua_pushvalue(L, 2);
  lua_pushvalue(L, a - 1);  // one more on the stack
  lua_pushvalue(L, b - 2);  // two more
  lua_call(L, 2, 1);
  const bool less = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return less;
}

void AuxSort(lua_State* L, int l, int u) {
  while (l < u) {  // the larger part loops, the smaller one recurses
    // Orders a[l], a[(l + u) / 2] and a[u].
    lua_rawgeti(L, 1, l);
    lua_rawgeti(L, 1, u);
    if (SortLess(L, -1, -2)) {
      Set2(L, l, u);
    } else {
      lua_pop(L, 2);
    }
    if (u - l == 1) break;
    int i = (l + u) / 2;
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, l);
    if (SortLess(L, -2, -1)) {
      Set2(L, i, l);
    } else {
      lua_pop(L, 1);
      lua_rawgeti(L, 1, u);
      if (SortLess(L, -1, -2)) {
        Set2(L, i, u);
      } else {
        lua_pop(L, 2);
      }
    }
    if (u - l == 2) break;
    lua_rawgeti(L, 1, i);  // the pivot
    lua_pushvalue(L, -1);
    lua_rawgeti(L, 1, u - 1);
    Set2(L, i, u - 1);
    // a[l] <= P == a[u - 1] <= a[u]: only l + 1 .. u - 2 remain.
    i = l;
    int j = u - 1;
    for (;;) {
      while (lua_rawgeti(L, 1, ++i), SortLess(L, -1, -2)) {
        if (i > u) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      while (lua_rawgeti(L, 1, --j), SortLess(L, -3, -1)) {
        if (j < l) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      if (j < i) {
        lua_pop(L, 3);
        break;
      }
      Set2(L, i, j);
    }
    lua_rawgeti(L, 1, u - 1);
    lua_rawgeti(L, 1, i);
    Set2(L, u - 1, i);
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    AuxSort(L, j, i);
  }
}

int Sort(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int n = static_cast<int>(lua_objlen(L, 1));
  luaL_checkstack(L, 40, "");  // the recursion stays below 2^40 elements
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  AuxSort(L, 1, n);
  return 0;
}

void Replace(lua_State* L, const char* library, const char* name, lua_CFunction function) {
  lua_getglobal(L, library);
  lua_pushcfunction(L, function);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

}  // namespace

void InstallBoundedNatives(lua_State* L) {
  Replace(L, LUA_STRLIBNAME, "find", &Find);
  Replace(L, LUA_STRLIBNAME, "match", &MatchFunction);
  Replace(L, LUA_STRLIBNAME, "gmatch", &GMatch);
  Replace(L, LUA_STRLIBNAME, "gsub", &GSub);
  Replace(L, LUA_TABLIBNAME, "sort", &Sort);
}

}  // namespace QV
