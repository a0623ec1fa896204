// Scripts' io against the lua5.1 interpreter: the same calls on files in a temporary folder give
// the same results and error texts, for a table of calls and for thousands of seeded random
// writes, seeks and reads; and the cap on the files a state holds open.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/lua/lua_io.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_sandbox.h"
#include "run_lua.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

using testsupport::Lines;

using namespace std::chrono_literals;

class ScriptState {
 public:
  ScriptState() : L_(QV::NewCappedLuaState()) {
    QV::OpenScriptLibraries(L_);
    QV::InstallLuaPrint(L_);
  }
  ~ScriptState() { QV::CloseCappedLuaState(L_); }
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  std::string Run(const std::string& code, std::chrono::milliseconds budget = 60s) {
    return luatest::RunLua(L_, code, budget, luatest::Shown::kTypeNames);
  }

 private:
  lua_State* L_;
};

std::string LuaLiteral(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Runs every case as a chunk with D naming the folder, and shows what each gave on one line:
// its values (a file as its io.type, since addresses differ) or its error.
constexpr const char* kRunner = R"LUA(
local function show(...)
  local t = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    if io.type(v) then v = io.type(v) end
    t[i] = type(v) == 'number' and string.format('%.17g', v) or tostring(v)
  end
  return (table.concat(t, ','):gsub('\n', '\\n'):gsub('%z', '\\0'))
end
local out = {}
for _, c in ipairs(cases) do
  local f, e = loadstring(c)
  out[#out + 1] = f and show(pcall(f)) or ('load: ' .. e)
  collectgarbage()
end
return table.concat(out, '\n') .. '\n'
)LUA";

class ScriptIoTest : public ::testing::Test {
 protected:
  // Each case in lua5.1 first, then in a script's state, on the same folder.
  void ExpectSameAsInterpreter(const std::vector<std::string>& cases) {
    std::string program = "D = " + LuaLiteral(folder_.Path().string()) + "\ncases = {\n";
    for (const std::string& c : cases) program += LuaLiteral(c) + ",\n";
    program += "}\n";
    const std::string body = program + kRunner;
    const testsupport::ProcessResult lua =
        testsupport::RunProcess({"lua5.1", "-"}, "io.write((function() " + body + " end)())");
    if (lua.exitCode != 0) MIRELOCK_SKIP() << "lua5.1 did not run: " << lua.err;
    std::string ours = ScriptState().Run(body);
    ASSERT_TRUE(ours.ends_with("\n|")) << ours.substr(0, 2000);
    ours.pop_back();
    const std::vector<std::string> expected = Lines(lua.out);
    const std::vector<std::string> got = Lines(ours);
    ASSERT_EQ(expected.size(), cases.size());
    ASSERT_EQ(got.size(), cases.size());
    int differences = 0;
    for (size_t i = 0; i < cases.size() && differences < 20; ++i) {
      if (got[i] != expected[i]) ++differences;
      EXPECT_EQ(got[i], expected[i]) << cases[i];
    }
  }

  testsupport::TempFolder folder_;
};

TEST_F(ScriptIoTest, CallsGiveTheInterpretersResultsAndErrors) {
  // Files each case starts from.
  const std::string lines =
      "local f = io.open(D .. '/lines', 'w') f:write('a\\nbb\\n\\nccc') "
      "f:close() ";
  std::vector<std::string> cases = {
      // Opening: modes as the C library takes them, and failures with three values.
      lines + "return io.open(D .. '/lines', 'rt'):read('*a')",
      lines +
          "local f = io.open(D .. '/lines', 'r+b') f:write('Z') f:close() "
          "return io.open(D .. '/lines'):read('*a')",
      lines + "local f = io.open(D .. '/lines', 'rbbbbbb+') return f:write('Z')",
      lines + "return io.open(D .. '/lines', 'wx')",
      "local f = io.open(D .. '/new', 'wt') f:write('x') f:close() "
      "return io.open(D .. '/new', 'a+'):read('*a'), os.remove(D .. '/new')",
      lines + "return io.open(D .. '/lines', 'z')",
      lines + "return io.open(D .. '/lines', '')",
      lines + "return io.open(D .. '/lines', ' r')",
      "return io.open(D .. '/missing')",
      "return io.open(D .. '/missing/x', 'w')",
      "return io.open(D, 'w')",
      "return io.open()",
      "return io.open(D .. '/lines', {})",
      // Reading: every format, several at once, and where each stops.
      lines + "local f = io.open(D .. '/lines') return f:read('*l', '*l', 3, '*a', '*l', '*a')",
      lines +
          "local f = io.open(D .. '/lines') return f:read(), f:read('*line'), f:read(0), "
          "f:read(100), f:read(0), f:read('*a'), f:read('*a', '*a'), f:read(1, '*a')",
      lines + "local f = io.open(D .. '/lines') return f:read(1.7), f:read(-1), f:read('*n')",
      lines + "local f = io.open(D .. '/lines') return pcall(f.read, f, '*x')",
      lines + "local f = io.open(D .. '/lines') return f:read('*x')",
      lines + "local f = io.open(D .. '/lines') return f:read('l')",
      lines + "local f = io.open(D .. '/lines') return f:read({})",
      lines + "local f = io.open(D .. '/lines') return f:read(nil)",
      lines + "local f = io.open(D .. '/lines') return f:read('5')",
      "local f = io.open(D .. '/w', 'w') return f:read(), f:read('*a'), f:read(0)",
      // Formats are checked before the file's mode, and only as far as the read comes.
      "return io.open(D .. '/w', 'w'):read('x')",
      "local f = io.open(D .. '/w', 'w') return pcall(f.read, f, '*x')",
      "local f = io.open(D .. '/w', 'w') return f:read('*l', 'x')",
      "return io.stdout:read({})",
      "return io.read('*l', '*q')",
      lines + "local f = io.open(D .. '/lines') return f:read(100, 'x')",
      lines + "local f = io.open(D .. '/lines') f:read('*a') return f:read('*l', 'x')",
      // Seeking.
      lines +
          "local f = io.open(D .. '/lines') return f:seek(), f:read(2), f:seek(), "
          "f:seek('cur', -1), f:read(1), f:seek('end', -2), f:read('*a'), f:seek('set', 1e10)",
      lines + "local f = io.open(D .. '/lines') return f:seek('set', -5)",
      lines + "local f = io.open(D .. '/lines') return f:seek('bad')",
      lines + "local f = io.open(D .. '/lines') return f:seek('set', 'x')",
      lines + "local f = io.open(D .. '/lines') return f:seek('set', 1.5), f:read(1)",
      // Writing: numbers as Lua prints them, failures and argument errors.
      "local f = io.tmpfile() "
      "local w = {f:write(1, 2.5, 1e100, -0.0, 1/0, 'x', 2^53, 1/3, -7)} "
      "f:seek('set') return w[1], f:read('*a')",
      lines + "local f = io.open(D .. '/lines') return f:write('x')",
      lines + "local f = io.open(D .. '/lines', 'a') return f:write('x'), f:read(1)",
      // Writing nothing succeeds on any file, and leaves what was read ahead in place.
      lines +
          "local f = io.open(D .. '/lines') return f:write(''), f:write('', ''), f:write(), "
          "f:write('', 'x'), f:read(2), f:write(''), f:read('*a'), f:seek()",
      "return io.stdin:write(''), io.stdin:write('x')",
      "local f = io.tmpfile() return f:write(1, {})",
      "local f = io.tmpfile() return f:write(nil)",
      "local f = io.tmpfile() return f:write()",
      "return io.write({})",
      // setvbuf and flush.
      "local f = io.tmpfile() return f:setvbuf('no'), f:setvbuf('full', 100), f:setvbuf('line')",
      "local f = io.tmpfile() return f:setvbuf('bad')",
      "local f = io.tmpfile() return f:setvbuf()",
      "local f = io.tmpfile() return f:setvbuf('full', 'x')",
      "local f = io.tmpfile() return pcall(f.setvbuf, f, 5), pcall(f.setvbuf, f, 'No')",
      "local f = io.tmpfile() f:write('abc') return f:seek(nil, -1), f:seek({})",
      "local f = io.tmpfile() return f:flush(), f.flush()",
      "local f = io.tmpfile() return f.read(5)",
      // Closing, closed files and io.type.
      lines +
          "local f = io.open(D .. '/lines') return f:close(), io.type(f), tostring(f), "
          "pcall(f.read, f), pcall(f.close, f), pcall(f.lines, f), pcall(f.seek, f)",
      lines + "local f = io.open(D .. '/lines') return io.close(f), pcall(io.close, f)",
      "return io.close(5)",
      "return io.type(io.stdout), io.type(1), io.type({}), io.type(nil)",
      "return io.type()",
      "return io.stdout:close()",
      // Lines.
      lines +
          "local t = {} for l in io.lines(D .. '/lines') do t[#t + 1] = l end "
          "return unpack(t)",
      lines + "local it = io.lines(D .. '/lines') return it(), it(), it(), it(), it(), pcall(it)",
      lines +
          "local f = io.open(D .. '/lines') local it = f:lines() "
          "return it(), it(), it(), it(), it(), io.type(f), f:seek()",
      lines + "local f = io.open(D .. '/lines') local it = f:lines() f:close() return it()",
      "local f = io.open(D .. '/w', 'w') return f:lines()()",
      "return io.lines(D .. '/missing')",
      "return io.lines({})",
      // The defaults: io.input, io.output, io.read, io.write, io.lines, io.close.
      lines +
          "io.input(D .. '/lines') return io.read(), io.read('*n'), io.lines()(), "
          "io.read('*a'), io.read(), io.type(io.input())",
      lines + "local f = io.open(D .. '/lines') io.input(f) f:close() return io.read()",
      lines + "local f = io.open(D .. '/lines') io.input(f) f:close() return io.lines()",
      "local g = io.output(D .. '/out') local w = io.write('one ', 2) "
      "local c = io.close() local s = io.open(D .. '/out'):read('*a') "
      "local ok, e = pcall(io.close) local ok2, e2 = pcall(io.write, 'x') "
      "io.output(io.stdout) return w, c, s, io.type(g), ok, e, ok2, e2",
      "return io.input(D .. '/missing')",
      "return io.output(D .. '/missing/x')",
      "return io.input({})",
      "local f = io.tmpfile() f:close() return io.input(f)",
      "return io.read('*x')",
  };
  // A file opened only to append tells its end as its position, one also read its start.
  for (const char* mode : {"a", "ab", "a+", "a+b"}) {
    cases.push_back(
        "local f = io.open(D .. '/three', 'w') f:write('abc') f:close() "
        "f = io.open(D .. '/three', '" +
        std::string(mode) +
        "') return f:seek(), f:seek('cur', 2), f:seek(), f:write('zz'), f:seek(), "
        "f:seek('set', 1), f:write('y'), f:seek(), f:close(), io.open(D .. '/three'):read('*a')");
  }
  ExpectSameAsInterpreter(cases);
}

// Numbers as a formatted read takes them: what is taken, what is left, and when it fails.
TEST_F(ScriptIoTest, NumbersAreReadAsTheInterpreterReadsThem) {
  const char* texts[] = {"12 34",    "  -3.5e2x", "1e",     "1ex",   "1e+",
                         "1e+x",     "0x1Ag",     "0x",     "0xg",   ".",
                         ".5",       "-",         "+-1",    "inf",   "nan",
                         "infinity", "-inf5",     "1.2.3",  "abc",   "",
                         "0x1p4",    "1p4",       "00012",  "1e400", "9999999999999999999999",
                         " \n\t 7",  "0x.8",      "1.e2",   "nanx",  "in",
                         "-0",       "infix",     "i",      "n",     "na",
                         "nax",      "-i",        "+nan",   "0x1pz", "0x1.p1",
                         "0x.p1",    "1.5e-3",    "0x1P-2", "infx",  "infinit",
                         "NaN",      "INF",       "-nan",   "0x1p",  "0x1p+",
                         "1e5e",     "--",        "+.e",    "0X1",   ".e1",
                         "0.x",      "x1",        "   ",    "1,5",   "3\n4\n5 six"};
  std::vector<std::string> cases;
  for (const char* text : texts) {
    cases.push_back("local f = io.open(D .. '/n', 'w') f:write(" + LuaLiteral(text) +
                    ") f:close() f = io.open(D .. '/n') "
                    "return f:read('*n'), f:read('*a'), f:seek('set'), f:read('*n', '*n', '*n')");
  }
  ExpectSameAsInterpreter(cases);
}

// Seeded random sequences of writes, seeks and reads on one file, each buffered or not: the
// interpreter's stdio and our buffer must agree on every result and on what reaches the file.
class RandomFileCase {
 public:
  RandomFileCase(uint32_t seed, std::vector<std::string> modes)
      : random_(seed), modes_(std::move(modes)) {}

  std::string Next() {
    const std::string mode = modes_[Pick(static_cast<uint32_t>(modes_.size()))];
    std::string code =
        "local R = {} local function k(...) R[#R + 1] = select('#', ...) "
        "for i = 1, select('#', ...) do R[#R + 1] = tostring((select(i, ...))) "
        "end end ";
    code += "local f = io.open(D .. '/r', 'w') f:write(" + LuaLiteral(Text()) + ") f:close() ";
    code += "f = io.open(D .. '/r', '" + mode + "') ";
    if (Pick(3) == 0) code += "k(f:setvbuf('" + std::string(Pick(2) ? "no" : "line") + "')) ";
    const bool readable = mode.find('+') != std::string::npos;
    bool writing = false;
    for (int op = 0, ops = 2 + Pick(10); op < ops; ++op) {
      const int what = Pick(6);
      const bool write = what < 2;
      // A seek between reading and writing, as the C library requires.
      if (write != writing || what == 2) {
        static const char* const kWhence[] = {"set", "cur", "end"};
        code += "k(f:seek('" + std::string(kWhence[Pick(3)]) + "', " +
                std::to_string(static_cast<int>(Pick(9)) - 3) + ")) ";
        writing = write;
      }
      if (write) {
        // Never past the end: a hole reads as zero bytes, and lua5.1 drops a line's bytes after a
        // zero byte (fgets), which ours keeps.
        code += "local p, e = f:seek('cur'), f:seek('end') f:seek('set', math.min(p, e)) ";
        code += "k(f:write(" + LuaLiteral(Text()) + (Pick(2) ? ", " + Number() : "") + ")) ";
      } else if (what == 3 && readable) {
        code += "k(f:read(" + Formats() + ")) ";
      } else if (what == 4 && readable) {
        code += "local n = 0 for l in f:lines() do k(l) n = n + 1 if n == 3 then break end end ";
      } else if (what == 5) {
        code += "k(f:flush()) ";
      }
    }
    code += "k(f:close()) k(io.open(D .. '/r'):read('*a')) return table.concat(R, '/')";
    return code;
  }

 private:
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  std::string Text() {
    static const char kAlphabet[] = "ab \n\n12.5e-x0+\t";
    std::string text;
    for (uint32_t i = 0, n = Pick(12); i < n; ++i) text += kAlphabet[Pick(sizeof kAlphabet - 1)];
    return text;
  }

  std::string Number() {
    static const char* const kNumbers[] = {"7", "-2.5", "1e300", "1/3", "2^53", "-0.0", "0x10"};
    return kNumbers[Pick(7)];
  }

  std::string Formats() {
    static const char* const kFormats[] = {"'*n'", "'*l'", "'*a'", "0", "1", "3", "20"};
    std::string formats;
    for (uint32_t i = 0, n = Pick(4); i < n; ++i) {
      formats += (i > 0 ? ", " : "") + std::string(kFormats[Pick(7)]);
    }
    return formats;
  }

  std::mt19937 random_;
  std::vector<std::string> modes_;
};

TEST_F(ScriptIoTest, RandomWritesSeeksAndReadsGiveTheInterpretersResults) {
  RandomFileCase maker(20261216, {"w+", "r+", "a+", "wb+", "w"});
  std::vector<std::string> cases;
  for (int i = 0; i < 1000; ++i) cases.push_back(maker.Next());
  ExpectSameAsInterpreter(cases);
}

// The same for files opened to append, whose writes all go to the end wherever a seek put them.
TEST_F(ScriptIoTest, RandomAppendsGiveTheInterpretersResults) {
  RandomFileCase maker(5118, {"a", "ab", "a+", "a+b"});
  std::vector<std::string> cases;
  for (int i = 0; i < 300; ++i) cases.push_back(maker.Next());
  ExpectSameAsInterpreter(cases);
}

// Every byte of a line is kept, zero bytes too (lua5.1 loses the rest of a line after one).
TEST_F(ScriptIoTest, LinesKeepEveryByte) {
  ScriptState script;
  const std::string name = LuaLiteral(folder_.File("z"));
  EXPECT_EQ(script.Run("local f = io.open(" + name +
                       ", 'w') f:write('a\\0b\\n\\0\\nc') f:close() "
                       "local t = {} for l in io.lines(" +
                       name +
                       ") do t[#t + 1] = #l end "
                       "f = io.open(" +
                       name +
                       ") return t[1], t[2], t[3], #f:read('*l'), "
                       "#f:read('*l'), f:read('*l')"),
            "3|1|1|3|1|c|");
}

// A state holds a bounded number of files open, answering past it as Lua answers when the
// process has none left; closing or collecting a file gives its place back.
TEST_F(ScriptIoTest, OpenFilesAreCappedAndClosingFreesAPlace) {
  ScriptState script;
  const std::string name = LuaLiteral(folder_.File("f"));
  ASSERT_EQ(script.Run("io.open(" + name + ", 'w'):close()"), "");
  const std::string count = std::to_string(QV::kMaxScriptFiles);
  EXPECT_EQ(script.Run("KEEP = {} for i = 1, 1e5 do local f, e, n = io.open(" + name +
                       ") if not f then return #KEEP, e, n end KEEP[#KEEP + 1] = f end"),
            count + "|" + folder_.File("f") + ": Too many open files|24|");
  // Every way to open counts, and fails as it fails in Lua when no file is left.
  EXPECT_EQ(script.Run("return io.tmpfile()"), "nil|Too many open files|24|");
  EXPECT_NE(script.Run("io.lines(" + name + ")").find("Too many open files"), std::string::npos);
  EXPECT_NE(script.Run("io.input(" + name + ")").find("Too many open files"), std::string::npos);
  // A closed file, a file whose lines ran out, and a collected file each free a place.
  EXPECT_EQ(script.Run("KEEP[1]:close() return io.type(io.open(" + name + "))"), "file|");
  EXPECT_EQ(script.Run("collectgarbage() KEEP[2]:close() "
                       "for l in io.lines(" +
                       name + ") do end return io.type(io.tmpfile())"),
            "file|");
  EXPECT_EQ(script.Run("KEEP = nil collectgarbage() local t = {} for i = 1, " + count +
                       " do t[i] = assert(io.open(" + name + ")) end return #t"),
            count + "|");
}

}  // namespace
