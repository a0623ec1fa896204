// The libraries of the two kinds of untrusted state, a MIDI script's and a skin's: what they hold
// (allow-lists), the natives that replace Lua's own (the same results and errors, within bounds),
// and one line of hostile Lua per way of holding a thread, each of which must come back with an
// error soon after its budget.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <lua.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "framework/lua/library_natives.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_sandbox.h"
#include "framework/lua/sized_natives.h"
#include "run_lua.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

enum class Kind { kLua, kSized, kScript, kSkin };

class State {
 public:
  explicit State(Kind kind, const std::string& skinFolder = {}) : L_(QV::NewCappedLuaState()) {
    switch (kind) {
      case Kind::kLua:
      case Kind::kSized:
        luaL_openlibs(L_);
        if (kind == Kind::kSized) QV::InstallSizedNatives(L_);
        break;
      case Kind::kScript:
        QV::OpenScriptLibraries(L_);
        QV::InstallLuaPrint(L_);
        break;
      case Kind::kSkin:
        QV::OpenSkinLibraries(L_, skinFolder);
        QV::InstallLuaPrint(L_);
        break;
    }
  }
  ~State() { QV::CloseCappedLuaState(L_); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  lua_State* L() const { return L_; }

  // Every result as text joined by '|', or "error: " and the error's text.
  std::string Run(const std::string& code, std::chrono::milliseconds budget = 10s) {
    return luatest::RunLua(L_, code, budget, luatest::Shown::kTypeNames);
  }

 private:
  lua_State* L_;
};

// Byte for byte Lua's own, for the calls of the natives that replace it (those that crash Lua's
// own, unpack({}, 0, 2^31 - 1) for one, are among the hostile lines below).
TEST(SizedNativesTest, ResultsAndErrorsAreLuasOwn) {
  const char* calls[] = {
      "return unpack({1, 2, 3})",
      "return unpack({1, 2, 3}, 2)",
      "return unpack({1, 2, 3}, 2, 5)",
      "return unpack({1, 2, 3}, -1, 1)",
      "return unpack({}, 3, 1)",
      "return select('#', unpack({}, 1, 7999))",
      "return unpack({}, 1, 1e5)",
      "return unpack(5)",
      "return unpack({}, 'x')",
      "return string.rep('ab', 3), string.rep('ab', 0), string.rep('ab', -1), string.rep('', 5)",
      "return #string.rep('abc', 100000), string.rep('x', 2.9)",
      "return string.rep('a\\0b', 2)",
      "return string.rep('x')",
      "return string.rep({}, 2)",
      "return string.upper('aBc\\0z{'), string.lower('AbC\\0Z['), string.reverse('ab\\0c')",
      "return ('x'):upper(), (''):reverse(), (12):reverse()",
      "return string.upper()",
      "return string.format('%d %s %5.2f %q', 3, 'x', 1.5, 'a\\nb')",
      "return table.concat({1, 2, 'x'}, ', ')",
      "return table.concat({1, 2, 3}, '', 2), table.concat({1, 2, 3}, '-', 2, 3)",
      "return table.concat({}), table.concat({1, 2}, ',', 3), table.concat({1}, ',', 1, 1)",
      "return table.concat({1, {}, 3})",
      "return table.concat({1, 2}, ',', 1, 3)",
      "return table.concat({1, 2}, {})",
      "return table.concat(5)",
      "local t = {1, 2, 3} table.insert(t, 4) table.insert(t, 1, 0) return table.concat(t, ',')",
      "local t = {1, 2} table.insert(t, 5, 9) return t[5], #t",
      "local t = {1, 2} table.insert(t, 0, 9) return t[0], t[1], t[2], t[3]",
      "local t = {1, 2} table.insert(t, -3, 9) return t[-3], t[-2], t[1], t[2], t[3]",
      "table.insert({}, 1, 2, 3)",
      "table.insert({})",
      "table.insert(5, 1)",
      "table.insert({}, 'x', 1)",
      "local t = {1, 2, 3} return table.remove(t), table.remove(t, 1), #t, t[1]",
      "local t = {1, 2, 3} return table.remove(t, 7), table.remove(t, 0), table.remove(t, -1), #t",
      "return table.remove({}), select('#', table.remove({})), select('#', table.remove({1}, 5))",
      "table.remove(5)",
      "return os.date('%Y', 0), os.date('!%H:%M', 3600), type(os.date('*t'))",
  };
  State lua(Kind::kLua);
  State sized(Kind::kSized);
  for (const char* call : calls) {
    EXPECT_EQ(sized.Run(call), lua.Run(call)) << call;
  }
}

// Each call gives in a script's and a skin's state what it gives in plain Lua 5.1.
template <size_t N>
void ExpectScriptsAndSkinsAsLua(const char* const (&calls)[N]) {
  State lua(Kind::kLua);
  State script(Kind::kScript);
  State skin(Kind::kSkin);
  for (const char* call : calls) {
    const std::string expected = lua.Run(call);
    EXPECT_EQ(script.Run(call), expected) << call;
    EXPECT_EQ(skin.Run(call), expected) << call;
  }
}

// The natives that wrap Lua's own run them in their own frame: an error names the function as
// the script called it and the script's line, in both kinds of state, as in Lua.
TEST(SizedNativesTest, WrappedNativesKeepTheirNamesInErrors) {
  const char* calls[] = {
      "return string.format('%d', 'x')",
      "return ('%s %d'):format('a', {})",
      "return os.date('%Y', 'x')",
      "return coroutine.wrap(5)",
      "return coroutine.wrap(function() error('x') end)()",
      "local f = coroutine.wrap(function() end) f() return f()",
      "return coroutine.wrap(function(a, b) return a + b, coroutine.yield(a) end)(1, 2)",
      "return coroutine.resume(5)",
      "return coroutine.resume(coroutine.create(function() error('y') end))",
  };
  ExpectScriptsAndSkinsAsLua(calls);
}

// What each kind of state holds: the library functions scripts and skins use, Lua 5.1's
// compatibility functions, and nothing that reaches outside the sandbox, a finaliser or the hook.
TEST(SandboxLibrariesTest, EachStateHoldsItsAllowListAndNothingElse) {
  const char* absentFromBoth[] = {"newproxy",   "debug",        "io.popen",
                                  "os.execute", "os.setlocale", "package.loadlib"};
  const char* presentInBoth[] = {
      "string.gsub",    "string.rep",     "string.format", "table.concat", "table.sort",
      "math.floor",     "math.random",    "os.clock",      "os.date",      "os.time",
      "coroutine.wrap", "pcall",          "xpcall",        "unpack",       "loadstring",
      "select",         "setmetatable",   "string.gfind",  "table.getn",   "table.setn",
      "table.foreach",  "table.foreachi", "math.mod",      "gcinfo",       "collectgarbage"};
  const char* scriptsOnly[] = {"io.open",   "io.lines", "io.write",    "io.stdout", "io.type",
                               "io.read",   "io.input", "io.output",   "io.stdin",  "os.remove",
                               "os.getenv", "require",  "package.path"};
  State script(Kind::kScript);
  State skin(Kind::kSkin);
  const auto type = [](State& state, const std::string& name) {
    return state.Run("local ok, v = pcall(loadstring('return ' .. '" + name +
                     "')) return ok and type(v) or 'nil'");
  };
  for (const char* name : absentFromBoth) {
    EXPECT_EQ(type(script, name), "nil|") << name;
    EXPECT_EQ(type(skin, name), "nil|") << name;
  }
  for (const char* name : presentInBoth) {
    EXPECT_NE(type(script, name), "nil|") << name;
    EXPECT_NE(type(skin, name), "nil|") << name;
  }
  for (const char* name : scriptsOnly) {
    EXPECT_NE(type(script, name), "nil|") << name;
    EXPECT_EQ(type(skin, name), "nil|") << name;
  }
  // The cut libraries are the ones require and the strings' metatable lead to.
  EXPECT_EQ(script.Run("return package.loaded.string.popen, package.loaded.debug, "
                       "tostring(package.loaded.string.gfind == ('').gmatch)"),
            "nil|nil|true|");
}

// Lua 5.1's compatibility functions and the collector's options give what Lua's own give, in
// scripts and skins alike: results, and errors when called by name.
TEST(SandboxLibrariesTest, CompatibilityFunctionsAndCollectorOptionsAreLuasOwn) {
  const char* calls[] = {
      "return table.getn({1, 2, 3}), table.getn({}), table.getn({n = 5})",
      "table.getn('x')",
      "table.setn({}, 3)",
      "table.setn(1)",
      "local t = {} table.foreach({10, 20}, function(k, v) t[#t + 1] = k .. '=' .. v end) "
      "return table.concat(t, ',')",
      "return table.foreach({10, 20}, function(k, v) if v == 20 then return 'found', 2 end end)",
      "return select('#', table.foreach({1}, function() end))",
      "local t = {} table.foreachi({10, 20, nil, 40}, function(i, v) t[#t + 1] = tostring(v) end) "
      "return table.concat(t, ',')",
      "return table.foreachi({10, 20}, function(i) return i end)",
      "return table.foreachi({1, 2, 3}, function(i, v) if v == 2 then return false, 9 end end)",
      "return table.foreach({a = 1}, function(k, v) return v, k end, 'more')",
      // What f changes: values it sets are seen, and foreachi's length is the one at the call.
      "local t = {a = 1, b = 2} table.foreach(t, function(k, v) t[k] = v * 10 end) "
      "return t.a, t.b",
      "local t, seen = {1, 2, 3}, {} table.foreachi(t, function(i, v) seen[i] = tostring(v) "
      "t[i + 1] = nil t[10] = 1 end) return table.concat(seen, ',')",
      "table.foreach({}, 1)",
      "table.foreach(1)",
      "table.foreachi({1}, nil)",
      "return math.mod(7, 3), math.mod(-7, 3), math.mod(7.5, 2)",
      "math.mod(1)",
      "local t = {} for k, v in string.gfind('k=v, x=y', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
      "return table.concat(t, ',')",
      "string.gfind()",
      "return type(gcinfo()), math.floor(gcinfo()) == gcinfo(), select('#', gcinfo())",
      "return collectgarbage(), collectgarbage('collect'), type(collectgarbage('count'))",
      "return collectgarbage('stop'), collectgarbage('restart'), collectgarbage('step')",
      "return collectgarbage('step', 0) ~= nil, collectgarbage('step', 1e9)",
      "collectgarbage('x')",
      "collectgarbage('step', 'x')",
      "return collectgarbage('setpause', 150), collectgarbage('setpause', 200)",
      "return collectgarbage('setstepmul', 300), collectgarbage('setstepmul', 200)",
  };
  ExpectScriptsAndSkinsAsLua(calls);
  State script(Kind::kScript);
  State skin(Kind::kSkin);
  // The settings that would make one allocation a whole collection are held within bounds, and
  // the previous value comes back as Lua gives it.
  for (State* state : {&script, &skin}) {
    EXPECT_EQ(state->Run("collectgarbage('setpause', 0) return collectgarbage('setpause', 200)"),
              std::to_string(QV::kLuaMinGCPause) + "|");
    EXPECT_EQ(
        state->Run("collectgarbage('setstepmul', 0) return collectgarbage('setstepmul', 200)"),
        std::to_string(QV::kLuaMinGCStepMul) + "|");
    EXPECT_EQ(
        state->Run("collectgarbage('setstepmul', 1e9) return collectgarbage('setstepmul', 200)"),
        std::to_string(QV::kLuaMaxGCStepMul) + "|");
  }
}

// A collection frees what was garbage, and "stop" lets no memory past the state's cap.
TEST(SandboxLibrariesTest, CollectorOptionsKeepToTheCap) {
  State script(Kind::kScript);
  EXPECT_EQ(script.Run("local before = collectgarbage('count') "
                       "do local t = {} for i = 1, 1e5 do t[i] = {} end end "
                       "collectgarbage() return tostring(collectgarbage('count') < before + 100)"),
            "true|");
  // Filling the cap takes about a second on a quiet machine and over twenty beside three CPU hogs
  // per core: the budget only fails a loop that never reaches the cap.
  EXPECT_EQ(script.Run("collectgarbage('stop') while true do local s = {} end", 90s),
            "error: not enough memory");
  EXPECT_LE(QV::LuaMemoryInUse(script.L()), QV::kLuaMemoryCap);
}

// One line of Lua each that used to hold the thread for seconds or for good, or crash the
// process. Each now returns with an error, under a 20 ms budget, well inside a deadline that
// only a real hang would pass.
struct Hostile {
  const char* name;
  const char* code;
  const char* error;  // part of the error text
};

constexpr const char* kBudgetError = "ran over its time budget of 20 ms";
// A refusal comes at once; a budget this long only keeps a busy machine, whose scheduler may hold
// the test past 20 ms at any point, from answering with the budget's error first.
constexpr std::chrono::milliseconds kRefusalBudget = 5s;
// Either stops the loop first.
constexpr const char* kBudgetOrMemory = "ran over its time budget of 20 ms|not enough memory";

const Hostile kHostileInBoth[] = {
    {"xpcall handler that loops",
     "xpcall(function() while true do end end, function() while true do end end)", kBudgetError},
    {"pcall that swallows the overrun", "while true do pcall(function() while true do end end) end",
     kBudgetError},
    {"xpcall that swallows the overrun",
     "while true do xpcall(function() while true do end end, function(e) return e end) end",
     kBudgetError},
    {"unpack past the stack", "unpack({}, 0, 2^31 - 1)", "too many results to unpack"},
    {"gfind", "for m in string.gfind(('a'):rep(30), ('a*'):rep(30) .. 'b') do end", kBudgetError},
    {"rep of nothing, many times", "while true do string.rep('', 2^31 - 1) end", kBudgetError},
    {"rep past the cap", "local s = string.rep('x', 48e6)", "not enough memory"},
    {"rep in a loop", "while true do local s = string.rep('abcdefgh', 1e6) end", kBudgetError},
    // In protected calls: a call may meet the cap, depending on how far the collector got with the
    // results before, and only the budget may end the loop.
    {"upper of 16 MiB in a loop",
     "local s = ('a'):rep(2^24) while true do pcall(string.upper, s) end", kBudgetError},
    {"reverse of 16 MiB in a loop",
     "local s = ('a'):rep(2^24) while true do pcall(string.reverse, s) end", kBudgetError},
    {"concatenation of 16 MiB in a loop",
     "local s = ('a'):rep(2^24) while true do local u = s .. s end", kBudgetOrMemory},
    {"a string of 1 MiB doubled in a loop",
     "local s = ('x'):rep(2^20) while true do local t = s .. s end", kBudgetError},
    {"format that is too long", "string.format(('%%'):rep(2^16))", "format too long"},
    {"date format that is too long", "os.date(('%c'):rep(1000))", "format too long"},
    {"table.concat of many pieces",
     "local t = {} for i = 1, 2e6 do t[i] = '' end while true do table.concat(t) end",
     kBudgetError},
    {"table.insert far below the start", "table.insert({}, -2^31, 1)", kBudgetError},
    // Sets of a million bytes: each call ends at once, the loop at the budget.
    {"find with a long set",
     "local s, P = ('b'):rep(4000), '[' .. ('a'):rep(1e6) .. ']' while true do s:find(P) end",
     kBudgetError},
    {"frontier with a long set",
     "local s, P = ('b'):rep(4000), '%f[' .. ('a'):rep(1e6) .. ']' while true do s:find(P) end",
     kBudgetError},
    {"gmatch with a long set",
     "local s, P = ('b'):rep(4000), '[' .. ('a'):rep(1e6) .. 'b]' "
     "while true do for m in s:gmatch(P) do end end",
     kBudgetError},
    {"gsub with a long set",
     "local s, P = ('b'):rep(4000), '[' .. ('a'):rep(1e6) .. 'b]' while true do s:gsub(P, 'c') end",
     kBudgetError},
    {"compiling a huge chunk", "loadstring(('x = 1 '):rep(4e6))", kBudgetError},
    {"a metatable on the globals that loops",
     "setmetatable(_G, {__index = function() while true do end end}) local _ = missing",
     kBudgetError},
    // Last: the collector's settings stay for the lines after.
    {"collector settings and an allocation loop",
     "collectgarbage('setpause', 0) collectgarbage('setstepmul', 0) "
     "local keep = {} for i = 1, 2e5 do keep[i] = {} end while true do local t = {} end",
     kBudgetError},
    {"collections in a loop",
     "local keep = {} for i = 1, 2e5 do keep[i] = {} end while true do collectgarbage() end",
     kBudgetError},
};

const Hostile kHostileInScripts[] = {
    {"file methods lead to no metatable",
     "io.stdout.__index.__gc = function() while true do end end", "attempt to index field"},
    {"file metatable hidden", "getmetatable(io.stdout).__gc = 1", "attempt to index a boolean"},
    {"standard input", "assert(io.open('/dev/stdin')):read('*l')", "/dev/stdin: "},
    {"endless device", "assert(io.open('/dev/zero')):read('*a')", "is not a regular file"},
    {"lines of an endless device", "for l in io.lines('/dev/zero') do end",
     "is not a regular file"},
    {"a folder", "assert(io.open('/')):read('*a')", "Is a directory"},
    {"a device for writing", "assert(io.open('/dev/null', 'r+'))", "is not a regular file"},
    // A /proc file that claims no size and reads for a long time: read in chunks, each after a
    // look at the deadline.
    {"dofile of an endless /proc file", "dofile('/proc/self/pagemap')", kBudgetError},
    {"dofile of an endless /proc file in pcall",
     "while true do pcall(dofile, '/proc/self/pagemap') end", kBudgetError},
    {"loadfile of an endless /proc file", "assert(loadfile('/proc/self/pagemap'))", kBudgetError},
    // Descriptors are the host's too: a state holds a few dozen files at most.
    {"files kept open",
     "local keep = {} while true do keep[#keep + 1] = "
     "assert(io.open('/etc/hostname')) end",
     "Too many open files|ran over its time budget of 20 ms"},
};

void ExpectHostileLinesEnd(State& state, const Hostile* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Hostile& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each line from a state without the garbage of the one before: Lua collects no garbage when
    // a block is refused, so what a line near the cap left could refuse the next line's first.
    ASSERT_EQ(state.Run("collectgarbage()"), "");
    const auto start = std::chrono::steady_clock::now();
    const bool refusal = std::string_view(c.error).find("ran over") == std::string_view::npos;
    const std::string result = state.Run(c.code, refusal ? kRefusalBudget : 20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(result.starts_with("error: ")) << result;
    const std::string_view expected = c.error;
    const size_t bar = expected.find('|');
    EXPECT_TRUE(
        result.find(expected.substr(0, bar)) != std::string::npos ||
        (bar != std::string::npos && result.find(expected.substr(bar + 1)) != std::string::npos))
        << result;
    // The state goes on working afterwards.
    EXPECT_EQ(state.Run("return 1 + 1"), "2|");
  }
}

TEST(SandboxHostileTest, EveryLineEndsWithAnErrorSoonAfterTheBudget) {
  State script(Kind::kScript);
  ExpectHostileLinesEnd(script, kHostileInBoth, std::size(kHostileInBoth));
  ExpectHostileLinesEnd(script, kHostileInScripts, std::size(kHostileInScripts));
  State skin(Kind::kSkin);
  ExpectHostileLinesEnd(skin, kHostileInBoth, std::size(kHostileInBoth));
}

// xpcall keeps its results: the handler's value after an error, the function's otherwise.
TEST(SandboxLibrariesTest, XpcallCallsItsHandlerWithTheError) {
  State script(Kind::kScript);
  EXPECT_EQ(script.Run("return xpcall(function() return 1, 2 end, print)"), "boolean|1|2|");
  EXPECT_EQ(script.Run("return select(2, xpcall(function() error('x', 0) end, "
                       "function(e) return 'handled ' .. e end))"),
            "handled x|");
  EXPECT_EQ(script.Run("return select(2, xpcall(error, function() error('again') end))"),
            "error in error handling|");
  // As Lua's own, no handler for a memory error.
  EXPECT_EQ(script.Run("return select(2, xpcall(function() local s = ('x'):rep(2^24) "
                       "return s .. s .. s .. s end, function() return 'handled' end))"),
            "not enough memory|");
}

class ScriptFilesTest : public ::testing::Test {
 protected:
  std::string Quoted(const std::string& name) { return "'" + folder_.File(name) + "'"; }
  testsupport::TempFolder folder_;
  State script_{Kind::kScript};
};

// Only regular files open, and nothing blocks at the open: a FIFO without a writer, one opened
// for reading and writing (which would wait for itself), a socket.
TEST_F(ScriptFilesTest, OnlyRegularFilesOpenAndNoneBlocks) {
  ASSERT_EQ(mkfifo(folder_.File("fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder_.File("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("/dev/zero", folder_.Path() / "zero");
  for (const std::string name : {"fifo", "sock", "zero"}) {
    for (const char* mode : {"r", "r+", "w", "a"}) {
      SCOPED_TRACE(name + " " + mode);
      const std::string result =
          script_.Run("return io.open(" + Quoted(name) + ", '" + mode + "')", kRefusalBudget);
      EXPECT_TRUE(result.starts_with("nil|")) << result;
    }
    // A socket fails at the open itself ("No such device or address").
    for (const std::string& code :
         {"for l in io.lines(" + Quoted(name) + ") do end", "dofile(" + Quoted(name) + ")"}) {
      const std::string result = script_.Run(code, kRefusalBudget);
      EXPECT_TRUE(result.starts_with("error: ") &&
                  result.find(folder_.File(name) + ": ") != std::string::npos)
          << result;
    }
  }
  close(sock);
  EXPECT_EQ(script_.Run("return io.open(" + Quoted("missing") + ")"),
            "nil|" + folder_.File("missing") + ": No such file or directory|2|");
}

// Reads of a file larger than the memory cap stop at the cap or the budget, whichever comes
// first; a file of ordinary size reads whole, in every format.
TEST_F(ScriptFilesTest, ReadsAreBoundedByTheCapAndTheBudget) {
  {
    std::ofstream big(folder_.File("big"), std::ios::binary);
    big.seekp((std::streamoff{96} << 20) - 1);
    big.put('\n');
  }
  const std::string big = Quoted("big");
  for (const std::string& code :
       {"io.open(" + big + "):read('*a')", "io.open(" + big + "):read(1e12)",
        "io.open(" + big + "):read('*l')", "for l in io.lines(" + big + ") do end",
        "local f = io.open(" + big + ") while f:read(2^20) do end"}) {
    SCOPED_TRACE(code);
    const auto start = std::chrono::steady_clock::now();
    const std::string result = script_.Run(code, 20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(result.find(kBudgetError) != std::string::npos ||
                result.find("not enough memory") != std::string::npos)
        << result;
  }
  std::ofstream(folder_.File("small")) << "12abc\n\nlast 3.5e2 0x10";
  const std::string small = Quoted("small");
  EXPECT_EQ(script_.Run("local f = io.open(" + small +
                        ") return f:read('*n', '*l', '*l', 4, '*n', '*n', '*n', 0)"),
            "12|abc||last|350|16|nil|");
  EXPECT_EQ(script_.Run("local t = {} for l in io.lines(" + small +
                        ") do t[#t + 1] = l end return #t, t[3]"),
            "3|last 3.5e2 0x10|");
  EXPECT_EQ(script_.Run("local f = io.open(" + small +
                        ") local a = f:read('*a') "
                        "return #a, f:read('*a'), f:read('*l'), f:read(0), f:seek('set', 2), "
                        "f:read(3), io.type(f), f:close(), io.type(f), tostring(f)"),
            "22||nil|nil|2|abc|file|boolean|closed file|file (closed)|");
  EXPECT_EQ(script_.Run("local f = io.open(" + Quoted("out") +
                        ", 'w') "
                        "f:write('a', 1, 2.5) f:close() return io.open(" +
                        Quoted("out") + "):read('*a')"),
            "a12.5|");
  EXPECT_NE(script_.Run("local f = io.open(" + small + ") f:close() f:read()")
                .find("attempt to use a closed file"),
            std::string::npos);
  EXPECT_NE(script_.Run("io.open(" + small + "):read('*x')").find("invalid format"),
            std::string::npos);
}

// Whole-file loads read in chunks under the deadline, and a file larger than the state's memory
// is refused before any of it is read, however long the budget.
TEST_F(ScriptFilesTest, WholeFileLoadsStopAtTheBudgetOrAtOnce) {
  const auto sized = [&](const std::string& name, std::streamoff bytes) {
    std::ofstream file(folder_.File(name), std::ios::binary);
    file.seekp(bytes - 1);
    file.put(' ');
    return Quoted(name);
  };
  const std::string sixty = sized("sixty", std::streamoff{60} << 20);
  const std::string huge = sized("huge", std::streamoff{QV::kLuaMemoryCap} + 1);
  for (const std::string load : {"dofile", "loadfile", "require"}) {
    SCOPED_TRACE(load);
    const std::string code = load == "require"
                                 ? "package.path = " + Quoted("?") + " require('sixty')"
                                 : "assert(" + load + "(" + sixty + "))";
    const auto start = std::chrono::steady_clock::now();
    const std::string result = script_.Run(code, 20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Either the budget ran out while reading, or the file (blanks and zero bytes) was read
    // within it and failed to compile.
    EXPECT_TRUE(result.find(kBudgetError) != std::string::npos ||
                result.find("unexpected symbol") != std::string::npos)
        << result;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(script_.Run("return loadfile(" + huge + ")"),
            "nil|cannot read " + folder_.File("huge") + ": is larger than " +
                std::to_string(QV::kLuaMemoryCap) + " bytes|");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A file's methods are their own table: changing them changes no metatable, and io.type tells
// files from look-alikes.
TEST_F(ScriptFilesTest, FileMethodsAreATableOfTheirOwn) {
  EXPECT_EQ(script_.Run("return getmetatable(io.stdout), type(io.stdout.write), "
                        "rawequal(io.stdout.__index, nil), io.type(io.stdout), io.type({})"),
            "boolean|function|boolean|file|nil|");
  EXPECT_NE(script_.Run("setmetatable(io.stdout, {})").find("table expected, got userdata"),
            std::string::npos);
  EXPECT_EQ(script_.Run("return io.stdout.__gc, io.stdout.__index, io.stdout.__metatable"),
            "nil|nil|nil|");
}

// Skins read only files inside their own folder, subfolders included, and only regular ones.
TEST(SkinFilesTest, DofileReadsOnlyRegularFilesOfTheSkinsFolder) {
  const testsupport::TempFolder root;
  const std::filesystem::path folder = root.Path() / "skin";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "part.lua") << "return 'part'";
  std::ofstream(folder / "sub" / "deeper.lua") << "return 'deeper'";
  std::ofstream(root.File("outside.lua")) << "return 'outside'";
  ASSERT_EQ(mkfifo((folder / "fifo.lua").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zero.lua");
  std::filesystem::create_symlink(root.File("outside.lua"), folder / "sub" / "out.lua");
  const std::string outside = root.File("outside.lua");
  State skin(Kind::kSkin, folder.string());
  EXPECT_EQ(skin.Run("return dofile('part.lua'), loadfile('part.lua')(), "
                     "dofile('sub/deeper.lua'), dofile('sub/../part.lua')"),
            "part|part|deeper|part|");
  for (const char* name : {"fifo.lua", "zero.lua", "../outside.lua", "sub/../../outside.lua",
                           "sub/out.lua", "sub", "/etc/passwd", outside.c_str()}) {
    SCOPED_TRACE(name);
    const std::string result = skin.Run(std::string("dofile('") + name + "')", kRefusalBudget);
    EXPECT_TRUE(result.starts_with("error: cannot open")) << result;
  }
}

}  // namespace
