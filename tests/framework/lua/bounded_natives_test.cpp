// The pattern functions and table.sort that keep to the time budget: the same results and errors
// as Lua's own for a table of calls, and hostile calls that would run for minutes stop with the
// budget's error soon after it.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <string>

#include "framework/lua/bounded_natives.h"
#include "framework/lua/lua_budget.h"

namespace {

using namespace std::chrono_literals;

class State {
 public:
  explicit State(bool bounded) : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    if (bounded) QV::InstallBoundedNatives(L_);
  }
  ~State() { lua_close(L_); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Every result as text, or the error's text.
  std::string Run(const std::string& code, std::chrono::milliseconds budget = 10s) {
    const int base = lua_gettop(L_);
    if (luaL_loadstring(L_, code.c_str()) != 0) return lua_tostring(L_, -1);
    const QV::LuaDeadline deadline(L_, budget);
    std::string out;
    if (lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
      out = std::string("error: ") + (lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "?");
    } else {
      for (int i = base + 1; i <= lua_gettop(L_); ++i) {
        lua_getglobal(L_, "tostring");
        lua_pushvalue(L_, i);
        lua_call(L_, 1, 1);
        out += std::string(lua_tostring(L_, -1)) + "|";
        lua_pop(L_, 1);
      }
    }
    lua_settop(L_, base);
    return out;
  }

 private:
  lua_State* L_;
};

TEST(BoundedNativesTest, ResultsAndErrorsAreLuasOwn) {
  const char* calls[] = {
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
  State lua(false);
  State bounded(true);
  for (const char* call : calls) {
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

// Lua 5.1 recurses once per optional item: a long pattern of them would overflow the C stack.
TEST(BoundedNativesTest, ADeeplyNestedPatternIsAnErrorNotACrash) {
  State bounded(true);
  const std::string deep = bounded.Run("return string.find(('a'):rep(300), ('a?'):rep(300000))");
  EXPECT_TRUE(deep.starts_with("error: ") && deep.ends_with(":1: pattern too complex")) << deep;
  EXPECT_EQ(bounded.Run("return string.find(('a'):rep(150), ('a?'):rep(150))"), "1|150|");
}

}  // namespace
