// The pattern functions and table.sort of our own that keep to the time budget: the same results
// and errors as Lua's library and the lua5.1 interpreter for tables of calls and for thousands of
// seeded random ones, and hostile calls that would run for minutes stop with the budget's error
// soon after it.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lua/bounded_natives.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/sized_natives.h"
#include "run_lua.h"
#include "support/run_process.h"
#include "support/skip.h"

namespace {

using namespace std::chrono_literals;

class State {
 public:
  // A state whose memory is capped when `cap` is not 0; `bounded`: with the natives that keep to
  // the budget instead of Lua's own.
  explicit State(bool bounded, size_t cap = 0)
      : L_(cap == 0 ? luaL_newstate() : QV::NewCappedLuaState(cap)), capped_(cap != 0) {
    luaL_openlibs(L_);
    // The natives of the product's states: Lua's own string.rep, among others, would hold a
    // loop of long calls far past the budget.
    if (bounded) {
      QV::InstallSizedNatives(L_);
      QV::InstallBoundedNatives(L_);
    }
  }
  ~State() {
    if (capped_) {
      QV::CloseCappedLuaState(L_);
    } else {
      lua_close(L_);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Every result as text, or the error's text.
  std::string Run(const std::string& code, std::chrono::milliseconds budget = 10s) {
    return luatest::RunLua(L_, code, budget, luatest::Shown::kTostring);
  }

  // The text the code returns, zero bytes and all, or the error's text.
  std::string Text(const std::string& code, std::chrono::milliseconds budget) {
    if (luaL_loadstring(L_, code.c_str()) != 0) return lua_tostring(L_, -1);
    const QV::LuaDeadline deadline(L_, budget);
    const int status = lua_pcall(L_, 0, 1, 0);
    size_t length = 0;
    const char* text = lua_tolstring(L_, -1, &length);
    std::string out = std::string(status != 0 ? "error: " : "") + std::string(text, length);
    lua_pop(L_, 1);
    return out;
  }

 private:
  lua_State* L_;
  bool capped_;
};

// Calls over every feature of the pattern functions and the sort, their errors included.
const char* const kCalls[] = {
    // find: plain, with specials, init positions, anchors and captures
    "return string.find('hello world', 'o w')",
    "return string.find('hello world', 'o', 6)",
    "return string.find('hello', 'l', -2)",
    "return string.find('hello', '', 10)",
    "return string.find('hello', '', 3)",
    "return string.find('a.b', '.', 1, true)",
    "return string.find('a+b', '+', 1, true)",
    "return string.find('hello', '^h(e)(l+)')",
    "return string.find('hello', '^e')",
    "return string.find('hello', 'l*o$')",
    "return string.find('x$y', '$y')",
    "return string.find('abc', '()b()')",
    "return string.find('', '')",
    "return string.find('a\\0b', '\\0', 1, true)",
    // match: classes, sets, quantifiers, back references, balance and frontier
    "return string.match('key = value', '(%w+)%s*=%s*(%w+)')",
    "return string.match('2024-01-15', '(%d+)-(%d+)-(%d+)')",
    "return string.match('  trim  ', '^%s*(.-)%s*$')",
    "return string.match('[[x]]', '%[(%b[])%]')",
    "return string.match('f(a(b)c)d', '%b()')",
    "return string.match('THE (quick) fox', '%f[%a]%a+')",
    "return string.match('abcABC123', '[%u]+')",
    "return string.match('abc-def', '[a-c%-]+')",
    "return string.match('abc]', '[^]]+')",
    "return string.match('x = \"a\" .. \"b\"', '([\"\\']).-%1')",
    "return string.match('aaa', 'a-b')",
    "return string.match('aaab', 'a-b')",
    "return string.match('ab', 'a?b')",
    "return string.match('b', 'a?b')",
    "return string.match('hello', '()ll()')",
    "return string.match('hello', '.', -1)",
    "return string.match('%', '%%')",
    "return string.match('abc', '[%a%d]*', 2)",
    "return string.match('\\1\\2 \\t', '%c+')",
    "return string.match('x.y', '%p')",
    "return string.match('0xFF', '%x+', 3)",
    "return string.match('AbC', '%U')",
    // gmatch and gsub: empty matches, limits, replacement kinds
    "local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do "
    "t[#t + 1] = k .. v end return table.concat(t, ',')",
    "local t = {} for w in string.gmatch('one two  three', '%a*') do t[#t + 1] = '<' .. w .. "
    "'>' end return table.concat(t)",
    "return string.gsub('hello world', 'o', '0')",
    "return string.gsub('hello world', 'o', '0', 1)",
    "return string.gsub('hello', '', '-')",
    "return string.gsub('abc', '%w', '%0%0')",
    "return string.gsub('hello world', '(%w+) (%w+)', '%2 %1')",
    "return string.gsub('$name is $age', '%$(%w+)', {name = 'x', age = 3})",
    "return string.gsub('abc', '%w', function(c) if c == 'b' then return false end "
    "return c:upper() end)",
    "return string.gsub('abc', '^a', 'X')",
    "return string.gsub('a%b', '%%', '%%%%')",
    "return string.gsub('abc', 'b', 5)",
    "return ('x'):rep(3):gsub('x', '%%')",
    // errors
    "return string.find('a', '%')",
    "return string.find('a', '[a')",
    "return string.find('a', '(a')",
    "return string.find('a', 'a)')",
    "return string.match('a', '%1')",
    "return string.match('a', '(a)%2')",
    "return string.find('a', '%f')",
    "return string.find('a', '%b')",
    "return string.gsub('a', '(a)', '%2')",
    "return string.gsub('a', 'a', true)",
    "return string.gsub('abc', '%w', {a = {}})",
    "return string.find('a', ('()'):rep(40))",
    "return string.find()",
    "return string.gmatch('a')",
    // sort: default order, comparator, errors
    "local t = {5, 2, 8, 1, 9, 3, 7, 4, 6, 0} table.sort(t) return table.concat(t, ' ')",
    "local t = {'b', 'a', 'd', 'c'} table.sort(t, function(a, b) return a > b end) "
    "return table.concat(t, ' ')",
    "local t = {} for i = 1, 200 do t[i] = (i * 7919) % 211 end table.sort(t) "
    "for i = 2, #t do if t[i - 1] > t[i] then return 'unsorted' end end return t[1], t[200]",
    "local t = {3, 1, 2} table.sort(t, function(a, b) return true end) return #t",
    "local t = {1, 'a'} table.sort(t)",
    "table.sort({3, 2, 1}, 5)",
    "table.sort(5)",
    "local t = {} table.sort(t) return #t",
};

TEST(BoundedNativesTest, ResultsAndErrorsAreLuasOwn) {
  State lua(false);
  State bounded(true);
  for (const char* call : kCalls) {
    EXPECT_EQ(bounded.Run(call), lua.Run(call)) << call;
  }
}

// Each of these would hold the thread far past its budget (seconds to hours) inside one call;
// each stops with the budget's error, well within a second of it.
TEST(BoundedNativesTest, LongCallsStopWithTheBudget) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"find", "string.find(('a'):rep(30), ('a*'):rep(30) .. 'b')"},
      {"match", "string.match(('a'):rep(30), ('a*'):rep(30) .. 'b')"},
      {"gmatch", "for m in (('a'):rep(30)):gmatch(('a*'):rep(30) .. 'b') do end"},
      {"gsub", "string.gsub(('a'):rep(30), ('a*'):rep(30) .. 'b', '')"},
      {"plain find", "string.find(('a'):rep(1e7), ('a'):rep(1e5) .. 'b', 1, true)"},
      {"sort", "local t, z = {}, ('\\0'):rep(2e5) for i = 1, 2000 do t[i] = z end table.sort(t)"},
      {"native calls in a loop", "while true do pcall(string.rep, 'a', 3e7) end"},
      {"long pattern", "string.find(('a'):rep(3000), ('a-'):rep(3000) .. 'b')"},
      {"balance at every offset", "string.find(('('):rep(2e5), '%b()')"},
      {"back reference at every split", "string.find(('a'):rep(2e5) .. 'b', '(a-)%1b')"},
      {"gsub with a long pattern", "string.gsub(('a'):rep(3000), ('a?'):rep(3000) .. 'b', '')"},
      {"slow comparator",
       "local t = {} for i = 1, 500 do t[i] = -i end "
       "table.sort(t, function(a, b) for i = 1, 1e4 do end return a < b end)"},
  };
  constexpr auto kBudget = 50ms;
  for (const auto& c : cases) {
    State bounded(true);
    const auto start = std::chrono::steady_clock::now();
    const std::string result = bounded.Run(c.code, kBudget);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result.find("ran over its time budget of 50 ms"), std::string::npos)
        << c.name << ": " << result;
    EXPECT_LT(elapsed, kBudget + 1s) << c.name;
  }
}

// Lua 5.1 recurses once per optional item, so a long pattern of them overflows its C stack; ours
// matches it, and one that backtracks without end stops at the budget, under ASan too.
TEST(BoundedNativesTest, APatternOfAnyLengthMatchesWithoutACrash) {
  State bounded(true);
  EXPECT_EQ(bounded.Run("return string.find(('a'):rep(300), ('a?'):rep(300000))"), "1|300|");
  EXPECT_EQ(bounded.Run("return string.find(('a'):rep(150), ('a?'):rep(150))"), "1|150|");
  EXPECT_EQ(bounded.Run("return string.match(('ab'):rep(20000), ('(a)b'):rep(16) .. ('.-'):rep("
                        "20000) .. '$')"),
            "a|a|a|a|a|a|a|a|a|a|a|a|a|a|a|a|");
  const std::string stopped = bounded.Run(
      "return string.find(('a'):rep(5000), ('a?'):rep(5000) .. ('a'):rep(5000) .. 'b')", 50ms);
  EXPECT_NE(stopped.find("ran over its time budget of 50 ms"), std::string::npos) << stopped;
}

// A set is read once, when the pattern is compiled: a match looks a byte up in it in one step,
// so a set of millions of bytes tried at thousands of offsets ends with its result well within a
// budget that reading the set at every offset would take seconds past.
TEST(BoundedNativesTest, ALongSetIsReadOnce) {
  State bounded(true);
  const char* const setup = "local s = ('b'):rep(4000) local S = ('a'):rep(4e6) ";
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"return string.find(s, '[' .. S .. ']')", "nil|"},
      {"return string.find(s .. 'a', '[' .. S .. ']')", "4001|4001|"},
      {"return string.find(s, '%f[' .. S .. ']')", "nil|"},
      {"return string.find(s, '[^' .. S .. ']-$')", "1|4000|"},
      {"local n = 0 for m in (s .. 'a'):gmatch('[' .. S .. 'b]') do n = n + 1 end return n",
       "4001|"},
      {"return select(2, string.gsub(s, '[' .. S .. 'b]', ''))", "4000|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded.Run(std::string(setup) + c.code, 2s), c.result) << c.code;
  }
}

// Reading a pattern is work under the budget too: a set written with 16 million bytes stops with
// the budget's error while it is read, well before the read could end.
TEST(BoundedNativesTest, ReadingAHugePatternKeepsToTheBudget) {
  State bounded(true);
  ASSERT_EQ(bounded.Run("P = '[' .. ('a'):rep(16e6) .. ']' F = '%f' .. P", 60s), "");
  for (const char* code : {"return string.find('', P)", "return string.gsub('b', F, '')",
                           "return string.gmatch('', P)"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string result = bounded.Run(code, 20ms);
    EXPECT_NE(result.find("ran over its time budget of 20 ms"), std::string::npos)
        << code << ": " << result;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << code;
  }
}

// The matcher compiles and backtracks in memory from the state: a pattern whose items or choices
// need more than the cap fails with Lua's memory error, and the state goes on.
TEST(BoundedNativesTest, TheMatchersMemoryStaysWithinTheStatesCap) {
  State capped(true, size_t{8} << 20);
  EXPECT_EQ(capped.Run("return string.find(('a'):rep(4e5), ('a?'):rep(4e5))"),
            "error: not enough memory");
  EXPECT_EQ(capped.Run("return string.gsub(('a'):rep(4e5), ('a?'):rep(4e5), 'x')"),
            "error: not enough memory");
  // Each set its own 32 bytes: far more than the pattern's text.
  EXPECT_EQ(capped.Run("return string.find('', ('[ab]'):rep(4e5))"), "error: not enough memory");
  EXPECT_EQ(capped.Run("return string.gmatch('', ('[ab]'):rep(4e5))"), "error: not enough memory");
  EXPECT_EQ(capped.Run("return string.find(('a'):rep(1000), ('a?'):rep(1000))"), "1|1000|");
}

// Calls whose results the interpreter shows: every pattern feature, the ends of the pattern
// language (what a zero byte, a '%' at the end or a stray ')' does) and every error text.
const char* const kInterpreterCalls[] = {
    "return string.find('b', 'a%')",
    "return string.find('', '[a')",
    "return string.find('b', 'a[a')",
    "return string.find('x', '%bx')",
    "return string.find('', '%b')",
    "return string.find('a', '%fa')",
    "return string.find('a', '%f[a')",
    "return string.find('a', '%f[%a]')",
    "return string.find('abc', '%f[%z]')",
    "return string.find('abc', '%f[%Z]')",
    "return string.find('ab', '%f[b]', 2)",
    "return string.find('THE (quick) fox', '%f[%a]%a+', 5)",
    "return string.find('b', '(a')",
    "return string.find('ab', '(a)b)')",
    "return string.match('a', ')')",
    "return string.find('a', ')')",
    "return string.find('b', 'a%1')",
    "return string.find('a', '(a%1)')",
    "return string.find('a', '%0')",
    "return string.find('aa', '(a)%1')",
    "return string.find('a', '()%1')",
    "return string.find('abab', '(ab)%1')",
    "return string.find('a', '[]')",
    "return string.find(']', '[]]')",
    "return string.find('a', '[^]')",
    "return string.find('a', '[^]]')",
    "return string.find('-', '[a-]')",
    "return string.find('^', '[]-a]')",
    "return string.find('a', '[%')",
    "return string.find('a', '[a%]')",
    "return string.find('b', '[b-a]')",
    "return string.find('a^', 'a^')",
    "return string.find('a$b', 'a$b')",
    "return string.find('a$', 'a$')",
    "return string.find('a', '$')",
    "return string.find('a', '^$')",
    "return string.find('aaa', 'a-$')",
    "return string.find('a\\0b', '%Z+')",
    "return string.find('a\\0b', '[%z]')",
    "return string.find('a', 'a**')",
    "return string.find('aa', 'a*+')",
    "return string.find('*a', '*a')",
    "return string.find('g', '%g')",
    "return string.find('3', '%G')",
    "return string.find('abab', '%bab')",
    "return string.find(\"'abc'd'\", \"%b''\")",
    "return string.find('((a)', '%b()')",
    "return string.find('a(b', '%b()')",
    "return string.find('(a)\\0b', '(a)\\0b')",
    "return string.find('x\\0b', '\\0b')",
    "return string.match('x\\0(', '\\0(')",
    "return string.match('xa', 'a\\0')",
    "return string.find('a', '[a\\0]')",
    "return string.find('a', '%\\0')",
    "return string.find('abc', ('()'):rep(32))",
    "return string.find('abc', ('()'):rep(33))",
    "return string.find('abc', ('()'):rep(33), 1, true)",
    "return string.match('a', '(()')",
    // a fault raises only when a match reaches it
    "return string.find('b', 'a[')",
    "return string.find('xa', 'a[')",
    "return string.find('bbb', 'a*%')",
    "return string.find('aaa', 'a-%')",
    "return string.find('ab', 'a?b%f')",
    "return string.find('b', 'a(%b')",
    "return string.match('ab', '(a)%2')",
    "return string.match('bb', 'a(a)%2')",
    "return string.find('ba', 'a)')",
    "return string.find('bc', 'a' .. ('()'):rep(40))",
    "return string.gsub('xyz', 'q[', '-')",
    "return string.gsub('xyz', 'z[', '-')",
    "return string.gmatch('xx', 'a[')()",
    "return string.gmatch('xa', 'a[')()",
    // long sets cost one step a byte: as members, as a frontier, negated, as ranges, unclosed
    "return string.find(('b'):rep(100) .. 'a', '[' .. ('a'):rep(1e5) .. ']')",
    "return string.find(('b'):rep(100), '[' .. ('a'):rep(1e5) .. ']+')",
    "return string.find('xxab', '%f[' .. ('b'):rep(1e5) .. ']')",
    "return string.find('xxab', '%f[^' .. ('x'):rep(1e5) .. ']')",
    "return string.gsub('abcabc', '[' .. ('c'):rep(1e5) .. 'a]', '-')",
    "return string.gsub('a1b2', '[' .. ('0-9'):rep(3e4) .. ']', '#')",
    "local n = 0 for w in ('ab cd ef'):gmatch('[' .. ('a-z'):rep(3e4) .. ']+') do n = n + 1 end "
    "return n",
    "return string.find('a', '[' .. ('a'):rep(1e5))",
    "return string.find('a', '[' .. ('%a'):rep(1e5) .. '%')",
    // replacement kinds
    "return string.gsub('abc', '()b', {[2] = 'X'})",
    "return string.gsub('abc', '(b)', function(b) return 7 end)",
    "return string.gsub('abc', '(a)(b)', function(a, b) return b .. a end)",
    "return string.gsub('abc', '()(b)', '%2%1%0')",
    "return string.gsub('a.b', '%.', '%%')",
    "return string.gsub('abc', '(b', {})",
    "return string.gsub('abc', 'b', {b = function() end})",
    "return string.gsub('abc', '%w', {a = 1, b = '', c = false})",
    // init: clamped at both ends, converted as Lua converts numbers
    "return string.find('abc', 'b', 0)",
    "return string.find('abc', 'b', -100)",
    "return string.find('abc', 'b', 100)",
    "return string.find('abc', '', 4)",
    "return string.find('abc', '', 5)",
    "return string.find('abc', '', 3.7)",
    "return string.find('abc', 'b', 1e100)",
    "return string.find('abc', 'b', -1e100)",
    "return string.find('abc', 'b', 2^63)",
    "return string.find('abc', 'b', 0/0)",
    "return string.find('abc', 'b', '2')",
    "return string.find('abc', 'b', 'x')",
    "return string.find('abc', 'b', nil, true)",
    "return string.find('a.c', '.', 1, 1)",
    "return string.find(12345, 34)",
    "return string.match('abc', '()', 5)",
    "return string.match('abc', '^()', -1)",
    // gsub: limits, replacement kinds and their errors
    "return string.gsub('abc', '', '-', 0)",
    "return string.gsub('abc', '', '-', -1)",
    "return string.gsub('abc', '', '-', 2.5)",
    "return string.gsub('a', 'a', 'b', 2^32)",
    "return string.gsub('a', 'a', 'b', 2^32 + 1)",
    "return string.gsub('abc', 'b', '%1')",
    "return string.gsub('abc', '(b)', '%2')",
    "return string.gsub('abc', 'b', '%')",
    "return string.gsub('abc', 'b', '%x')",
    "return string.gsub('abc', '()b', '%1')",
    "return string.gsub('abc', 'b', {b = true})",
    "return string.gsub('abc', 'b', {b = 1.5})",
    "return string.gsub('abc', 'b', function() return {} end)",
    "return string.gsub('abc', 'b', function() return nil end)",
    "return string.gsub('abc', '(b)(c)', {b = 'X'})",
    "return string.gsub('abc', '()', '%0')",
    "return string.gsub('abc', '()', {})",
    "return string.gsub('abc', 'b')",
    "return string.gsub('a', 'a', nil, 'x')",
    "return string.gsub('a', '(a', 'x')",
    "return string.gsub('a', '(a', '%1')",
    "return string.gsub('a', '(a', function(x) return x end)",
    "return string.gsub('ab', '(a)(b', '%1')",
    "return string.gsub('abc', '^', 'x')",
    "return string.gsub('abc', '$', 'x')",
    "return string.gsub('', '^$', 'x')",
    "return string.gsub('a b', '%w*', '<%0>')",
    "return string.gsub('abc', '.-', 'x')",
    "return string.gsub('abc', 'b', '[%\\0]')",
    "return string.gsub('abc', '%w', setmetatable({}, {__index = function(_, k) return k .. k "
    "end}))",
    "return ('x'):gsub('x', true)",
    "return ('x'):find({})",
    // gmatch: '^' is an ordinary character, errors wait for the first call
    "return string.gmatch('abc', '^a')()",
    "return string.gmatch('^abc', '^a')()",
    "return string.gmatch('abc', '()')()",
    "return string.gmatch('abc', '(')()",
    "return string.gmatch('', '%')()",
    "return string.gmatch(nil, 'a')",
    "local n = 0 for a, b in ('k=v, x=y'):gmatch('(%w+)=(%w+)') do n = n + #a + #b end return n",
    // wrapped and replaced natives: errors name the function and the caller's line
    "return string.format('%d', 'x')",
    "return ('%d'):format({})",
    "return string.format()",
    "return os.date('%Y', 'x')",
    "return os.date({})",
    "local f = string.format return f('%q %s', 'a\\0', {})",
    "return table.insert({}, 1, 2, 3)",
    "return table.insert(nil, 1)",
    "return table.insert({}, 'x', 1)",
    "return table.remove({}, 'x')",
    "return table.remove({1, 2, 3}, 5)",
    "local t = {1, 2, 3} table.insert(t, -1, 'x') return t[-1], t[0], t[1], t[2], t[4]",
    "return table.concat({1, 2, 3}, ', ', 2, 3), table.concat({}, 'x', 5, 4)",
    "return table.concat({1, {}}, ',')",
    "return table.concat({'a'}, {}, 1)",
    "return table.concat({[-1] = 'a', [0] = 'b', 'c'}, '-', -1)",
    "return unpack({1, 2, 3}, -1, 2)",
    "return unpack({1, 2}, 'x')",
    // sort: argument errors and the first comparison of a mixed table
    "return table.sort(nil)",
    "return table.sort({}, true)",
    "return table.sort({3, 2, 1}, false)",
    "local t = {3, 2, 1} table.sort(t, nil) return t[1], t[3]",
    "return table.sort({{}, {}})",
    "return table.sort({1, 'x'})",
    "return table.sort({'x', 1})",
    "return table.sort({1, 2, 'x'})",
    "return table.sort({'x', 1, 2})",
    "return table.sort({1, 'x', 3})",
    "return table.sort({1, 2, 3, 'x'})",
    "local t = setmetatable({}, {__lt = function() return true end}) return table.sort({t, t})",
};

// Lua source for a string holding exactly `text`: every byte that is not plainly printable as a
// three-digit escape.
std::string LuaLiteral(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 ||
        (byte != 0 &&
         std::string_view(" ()[]%^$*+-?.,_=<>{}#:;~/&|!@").find(c) != std::string_view::npos)) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03u", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// Calls each case in protected mode and shows what came back, one case to a zero byte; the
// runner itself uses none of the functions under test.
constexpr const char* kRunner = R"lua(
local results = {}
local function show(ok, ...)
  local shown = {ok and "ok" or "error"}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if type(v) == "string" then
      shown[#shown + 1] = string.format("%q", v)
    elseif type(v) == "table" or type(v) == "function" then
      shown[#shown + 1] = type(v)
    else
      shown[#shown + 1] = tostring(v)
    end
  end
  return table.concat(shown, " ")
end
for i, code in ipairs(cases) do
  local f, err = loadstring(code, "=input")
  results[i] = f and show(pcall(f)) or ("load " .. err)
end
local out = table.concat(results, "\0")
if arg then io.write(out) end
return out
)lua";

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find('\0', from)) != std::string::npos; from = at + 1) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// What each case gives in our state and in the interpreter; empty when it cannot run.
struct Outcomes {
  std::vector<std::string> ours;
  std::vector<std::string> interpreter;
};

Outcomes RunBoth(const std::vector<std::string>& cases) {
  std::string script = "local cases = {\n";
  for (const std::string& c : cases) script += LuaLiteral(c) + ",\n";
  script += "}\n";
  script += kRunner;
  const testsupport::ProcessResult lua = testsupport::RunProcess({"lua5.1", "-"}, script);
  if (lua.exitCode != 0) return {};
  State bounded(true);
  return {Split(bounded.Text(script, 60s)), Split(lua.out)};
}

void ExpectSameOutcomes(const std::vector<std::string>& cases, const Outcomes& outcomes) {
  ASSERT_EQ(outcomes.ours.size(), cases.size());
  ASSERT_EQ(outcomes.interpreter.size(), cases.size());
  int differences = 0;
  for (size_t i = 0; i < cases.size() && differences < 20; ++i) {
    if (outcomes.ours[i] != outcomes.interpreter[i]) ++differences;
    EXPECT_EQ(outcomes.ours[i], outcomes.interpreter[i]) << cases[i];
  }
}

TEST(BoundedNativesTest, FixedCallsGiveTheInterpretersResultsAndErrors) {
  std::vector<std::string> cases(std::begin(kCalls), std::end(kCalls));
  cases.insert(cases.end(), std::begin(kInterpreterCalls), std::end(kInterpreterCalls));
  const Outcomes outcomes = RunBoth(cases);
  if (outcomes.interpreter.empty()) MIRELOCK_SKIP() << "lua5.1 did not run";
  ExpectSameOutcomes(cases, outcomes);
}

// Seeded choices for the random call makers.
class RandomPicks {
 protected:
  explicit RandomPicks(uint32_t seed) : random_(seed) {}
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  template <size_t N>
  const char* Pick(const char* const (&options)[N]) {
    return options[Below(N)];
  }

 private:
  std::mt19937 random_;
};

// Seeded random calls: short subjects over a few bytes, patterns of a few items drawn from every
// feature (malformed ones now and then), each pattern function with its optional arguments.
class CallMaker : RandomPicks {
 public:
  explicit CallMaker(uint32_t seed) : RandomPicks(seed) {}

  std::string Next() {
    const std::string s = LuaLiteral(Subject());
    const std::string p = LuaLiteral(Pattern());
    switch (Below(9)) {
      case 0:
        return "return string.find(" + s + ", " + p + ")";
      case 1:
        return "return string.find(" + s + ", " + p + ", " + Pick(kInits) + ")";
      case 2:
        return "return string.find(" + s + ", " + p + ", " + Pick(kInits) + ", true)";
      case 3:
        return "return string.match(" + s + ", " + p + ")";
      case 4:
        return "return string.match(" + s + ", " + p + ", " + Pick(kInits) + ")";
      case 5:
        return "local it = string.gmatch(" + s + ", " + p +
               ") local r = {} for i = 1, 40 do local t = {it()} if #t == 0 then break end "
               "r[#r + 1] = table.concat(t, ',') end return table.concat(r, '|')";
      case 6:
        return "return string.gsub(" + s + ", " + p + ", " + Pick(kTemplates) + ")";
      case 7:
        return "return string.gsub(" + s + ", " + p + ", " + Pick(kTables) + ", " + Pick(kLimits) +
               ")";
      default:
        return "return string.gsub(" + s + ", " + p + ", " + Pick(kFunctions) + ")";
    }
  }

 private:
  static constexpr const char* kInits[] = {"0", "1",   "2",    "3",     "-1",   "-3",
                                           "9", "-20", "1e10", "-1e10", "2^53", "0/0"};
  static constexpr const char* kTemplates[] = {"'x'",  "'%0'", "'%1'", "'<%1|%2>'", "'%%'",  "'%'",
                                               "'%a'", "'%9'", "''",   "5",         "'%1%1'"};
  static constexpr const char* kTables[] = {
      "{a = 'A', b = false, x = 1.5}", "{}", "{[1] = 'one', [2] = true}",
      "setmetatable({}, {__index = function(_, k) return '<' .. tostring(k) .. '>' end})"};
  static constexpr const char* kLimits[] = {"0", "1", "2", "-1", "2.5", "nil"};
  static constexpr const char* kFunctions[] = {"function(...) return table.concat({...}, ',') end",
                                               "function(a) return a == 'a' and 'Z' end",
                                               "function() return {} end",
                                               "function(a, b) return b end"};
  static constexpr const char* kAtoms[] = {
      "a", "b", "x", ".", "%a", "%d", "%s", "%w", "%p", "%l", "%u", "%x", "%c", "%z", "%A", "%D",
      "%S", "%W", "%P", "%Z", "[ab]", "[^a]", "[a-c]", "[%d_]", "[]]", "[^%s]", "[%a-]", "[b-a]",
      "%%", "%.", "%(", "%)", "%[", "-", "1", " ", "*", "?",
      // sets whose ranges, escapes and brackets read in more than one way
      "[a-%]]", "[%a-z]", "[^%]]", "[]-a]", "[-a]", "[%%-]", "[x-z%d]", "[^]a]", "[.]", "[%w_]",
      "[a-]]", "[%]-b]", "[^-]", "[A-z]", "[%--a]", "[\1-a]"};
  static constexpr const char* kRepeats[] = {"*", "+", "-", "?"};
  static constexpr const char* kStructure[] = {
      "()", "%1", "%2",   "%bab", "%b()",    "%f[%w]",  "%f[^a]", "%f[%z]", "$",     "^", "%b[]",
      "(",  ")",  "(a*)", "(.-)", "%f[a-c]", "%f[^%s]", "%b%%",   "%bxx",   "(()a)", "%3"};
  static constexpr const char* kMalformed[] = {"%",   "[a",   "[^", "%b", "%ba", "%f",
                                               "%fa", "%f[a", "%0", "%9", "[%"};

  std::string Subject() {
    static constexpr std::string_view kBytes("aaabbbx()[]%-. 1_A\n\0", 21);
    std::string subject;
    for (size_t n = Below(14); n > 0; --n) subject += kBytes[Below(kBytes.size())];
    return subject;
  }
  std::string Pattern() {
    std::string pattern = Below(4) == 0 ? "^" : "";
    for (size_t n = 1 + Below(5); n > 0; --n) {
      const size_t kind = Below(12);
      if (kind < 6) {
        pattern += Pick(kAtoms);
        if (Below(3) == 0) pattern += Pick(kRepeats);
      } else if (kind < 10) {
        pattern += Pick(kStructure);
      } else if (kind == 10 && Below(6) == 0) {
        pattern += Pick(kMalformed);
      } else if (Below(10) == 0) {
        pattern += '\0';
      } else {
        pattern += Pick(kAtoms);
      }
    }
    if (Below(4) == 0) pattern += '$';
    return pattern;
  }
};

TEST(BoundedNativesTest, RandomCallsGiveTheInterpretersResultsAndErrors) {
  CallMaker maker(20261215);
  std::vector<std::string> cases;
  for (int i = 0; i < 16000; ++i) cases.push_back(maker.Next());
  const Outcomes outcomes = RunBoth(cases);
  if (outcomes.interpreter.empty()) MIRELOCK_SKIP() << "lua5.1 did not run";
  ExpectSameOutcomes(cases, outcomes);
  // The calls are worth comparing: many match, many fail to, and some are errors.
  int errors = 0;
  int misses = 0;
  for (const std::string& outcome : outcomes.interpreter) {
    errors += outcome.starts_with("error") ? 1 : 0;
    misses += outcome == "ok nil" || outcome == "ok \"\"" ? 1 : 0;
  }
  EXPECT_GT(errors, 800);
  EXPECT_GT(misses, 4000);
  EXPECT_GT(static_cast<int>(cases.size()) - errors - misses, 4000);
}

// Seeded random calls of the natives that wrap or replace the library's own: string.format and
// os.date (their errors must name them and the caller's line), table.insert and table.remove
// over every kind of position, with the table's slots shown afterwards.
class NativeCallMaker : RandomPicks {
 public:
  explicit NativeCallMaker(uint32_t seed) : RandomPicks(seed) {}

  std::string Next() {
    switch (Below(4)) {
      case 0:
      case 1:
        return Format();
      case 2:
        return Date();
      default:
        return TableEdit();
    }
  }

 private:
  static constexpr const char* kDirectives[] = {
      "%d",   "%5d",  "%-5d", "%+d", "% d", "%05d", "%i",    "%u",    "%x",    "%X",     "%#x",
      "%o",   "%c",   "%e",   "%E",  "%f",  "%.2f", "%8.3f", "%g",    "%G",    "%s",     "%10s",
      "%-4s", "%.2s", "%q",   "%%",  "%y",  "%",    "%123d", "%--5d", "%.99f", "%0-+ #d"};
  static constexpr const char* kTexts[] = {"", "x", "[", " = ", "\n", "ab%%"};
  static constexpr const char* kValues[] = {
      "1",   "-3",  "2.5",    "1e10", "255",  "2^31", "-0.0",   "1/0", "'abc'", "''",
      "'7'", "'x'", "'a\0b'", "nil",  "true", "{}",   "'12.5'", "65",  "0x10",  "-2^53"};
  static constexpr const char* kDateFormats[] = {"'!%Y-%m-%d %H:%M:%S'",
                                                 "'!%c'",
                                                 "'!%j %U %w %a %b %p %y'",
                                                 "'!%x %X'",
                                                 "'!%%'",
                                                 "'!'",
                                                 "''",
                                                 "'!%A %B %d'",
                                                 "'!*t'",
                                                 "'*t'",
                                                 "5",
                                                 "{}",
                                                 "'%Y'",
                                                 "'!%H%%%M'",
                                                 "nil"};
  static constexpr const char* kTimes[] = {"0",          "86399", "951782400", "1700000000",
                                           "2000000000", "1.5",   "'100'",     "'x'",
                                           "{}",         "true",  "-86400"};
  static constexpr const char* kPositions[] = {"-1",     "0",  "1",   "2",   "3",   "#t",  "#t + 1",
                                               "#t + 2", "10", "1.5", "'2'", "'x'", "nil", "{}"};

  std::string Format() {
    std::string format;
    for (size_t n = 1 + Below(3); n > 0; --n) {
      format += Pick(kTexts);
      format += Pick(kDirectives);
    }
    std::string call = "return string.format('" + format + "'";
    for (size_t n = Below(4); n > 0; --n) call += std::string(", ") + Pick(kValues);
    return call + ")";
  }

  // Always a time of the case's own, but for formats whose text does not depend on it.
  std::string Date() {
    static constexpr const char* kTimeless[] = {"{}", "'!'", "''", "true"};
    const std::string arguments =
        Below(8) == 0 ? Pick(kTimeless) : std::string(Pick(kDateFormats)) + ", " + Pick(kTimes);
    // A table from "*t" shows its fields.
    return "local r = os.date(" + arguments +
           ") if type(r) == 'table' then return r.year, r.month, r.day, r.hour, r.min, r.sec, "
           "r.wday, r.yday, r.isdst end return r";
  }

  std::string TableEdit() {
    const size_t size = Below(5);
    std::string call = "local t = {";
    for (size_t i = 1; i <= size; ++i) call += "'v" + std::to_string(i) + "', ";
    call += "} local r = {";
    switch (Below(5)) {
      case 0:
        call += "table.insert(t, 'n')";
        break;
      case 1:
        call += std::string("table.insert(t, ") + Pick(kPositions) + ", 'n')";
        break;
      case 2:
        call += "table.remove(t)";
        break;
      case 3:
        call += std::string("table.remove(t, ") + Pick(kPositions) + ")";
        break;
      default:
        call += Below(2) == 0 ? "table.insert(t)" : "table.insert(t, 1, 2, 3)";
        break;
    }
    return call +
           "} local s = {} for i = -2, 8 do s[#s + 1] = tostring(rawget(t, i)) end "
           "return select('#', unpack(r)), r[1], #t, table.concat(s, ',')";
  }
};

TEST(BoundedNativesTest, RandomFormatsDatesAndTableEditsGiveTheInterpretersResults) {
  NativeCallMaker maker(20261216);
  std::vector<std::string> cases;
  for (int i = 0; i < 5000; ++i) cases.push_back(maker.Next());
  const Outcomes outcomes = RunBoth(cases);
  if (outcomes.interpreter.empty()) MIRELOCK_SKIP() << "lua5.1 did not run";
  ExpectSameOutcomes(cases, outcomes);
  // Errors are among them, each with the function's name and the caller's line.
  int named = 0;
  for (const std::string& outcome : outcomes.interpreter) {
    named += outcome.starts_with("error \"input:1: bad argument #") ? 1 : 0;
  }
  EXPECT_GT(named, 300);
}

// Tables of numbers and of strings, with repeats, sorted up and down: the same order as the
// interpreter's (values that compare equal cannot be told apart, so no stability is assumed).
TEST(BoundedNativesTest, SortGivesTheInterpretersOrder) {
  std::mt19937 random(7);
  std::vector<std::string> cases;
  const char* orders[] = {"", ", function(a, b) return a > b end"};
  for (int i = 0; i < 300; ++i) {
    const int n = std::uniform_int_distribution<int>(0, 70)(random);
    const int spread = std::uniform_int_distribution<int>(1, 100)(random);
    const bool strings = i % 3 == 0;
    std::string values;
    for (int k = 0; k < n; ++k) {
      const int v = std::uniform_int_distribution<int>(0, spread)(random);
      values += strings ? "'s" + std::to_string(v) + "', " : std::to_string(v) + ", ";
    }
    cases.push_back("local t = {" + values + "} table.sort(t" + orders[i % 2] +
                    ") return table.concat(t, ' ')");
  }
  const Outcomes outcomes = RunBoth(cases);
  if (outcomes.interpreter.empty()) MIRELOCK_SKIP() << "lua5.1 did not run";
  ExpectSameOutcomes(cases, outcomes);
}

// An order function that contradicts itself: where the interpreter raises "invalid order function
// for sorting" so do we; where it fails otherwise (it reads past the table's end and compares
// nil) we raise that error instead; and three values or fewer sort without complaint in both.
TEST(BoundedNativesTest, AnInvalidOrderFunctionFailsWhereTheInterpretersDoes) {
  const char* orders[] = {"function() return true end", "function(a, b) return a <= b end",
                          "function(a, b) return a >= b end"};
  const char* fills[] = {"1", "i", "i % 2", "-i"};
  std::vector<std::string> cases;
  for (const char* order : orders) {
    for (const char* fill : fills) {
      for (int n : {1, 2, 3, 4, 5, 8, 13, 40}) {
        cases.push_back("local t = {} for i = 1, " + std::to_string(n) + " do t[i] = " + fill +
                        " end table.sort(t, " + order + ") return #t");
      }
    }
  }
  const Outcomes outcomes = RunBoth(cases);
  if (outcomes.interpreter.empty()) MIRELOCK_SKIP() << "lua5.1 did not run";
  ASSERT_EQ(outcomes.ours.size(), cases.size());
  ASSERT_EQ(outcomes.interpreter.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& theirs = outcomes.interpreter[i];
    const std::string& ours = outcomes.ours[i];
    if (theirs.starts_with("ok")) {
      EXPECT_TRUE(ours.starts_with("ok")) << cases[i] << "\n" << ours;
    } else {
      EXPECT_EQ(ours, "error \"input:1: invalid order function for sorting\"") << cases[i] << "\n"
                                                                               << theirs;
    }
  }
}

}  // namespace
