// The global functions of the MIDI scripting state, as scripts see them: tables of Lua snippets
// with their results or their exact error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "script_module.h"
#include "support/temp_folder.h"

namespace {

using scripttest::Eval;
using scripttest::ScriptEffect;
using scripttest::ScriptModule;
using scripttest::UserScripts;

// One Lua chunk and the exact text Eval gives for it: returned values joined by ", ", an empty
// string when the chunk returns nothing, or "error: " and the message. The chunk is named "test",
// so errors raised from its code read "test:1:".
struct Snippet {
  const char* code;
  const char* result;  // "a, b" or "error: test:1: <text>"
};

// Each test gets a new instance and so a new Lua state. Members are built in declaration order and
// destroyed in reverse, so the UserScripts object exists before the effect, and the instance is
// destroyed before the effect that created it.
class LuaApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // module_ is a non-owning pointer into *instance_. It is valid only while instance_ holds the
    // instance.
    instance_ = effect_.Create();
    module_ = &ScriptEffect::Module(*instance_);
  }

  // Goes through module_ on each call rather than caching the helper.
  QV::LuaMIDIHelper& Lua() { return module_->LuaMIDI(); }

  // All snippets run in order in one shared state, so globals and parameter values written by one
  // snippet are seen by the later ones.
  void ExpectSnippets(std::initializer_list<Snippet> snippets) {
    for (const Snippet& s : snippets) {
      EXPECT_EQ(Eval(Lua(), s.code), s.result) << s.code;
      // After each chunk, whether it succeeded or failed, the Lua stack must be empty again, so
      // Eval may leave nothing behind.
      EXPECT_EQ(scripttest::StackTop(Lua()), 0) << s.code;
    }
  }

  UserScripts scripts_;  // empty: only the built-in script runs
  ScriptEffect effect_;
  std::unique_ptr<host::HostInstance> instance_;
  ScriptModule* module_ = nullptr;
};

TEST_F(LuaApiTest, ParameterArgumentsAreIndicesNumericStringsOrNamesWithBlanks) {
  // 'Level' is index 1 with range -5..5, so 100 is stored as 5. '2' is read as index 2, and 2.9
  // truncates to 2. 1e300 saturates to the largest int in the message. NaN lands on index 0, whose
  // value is 0. Names match exactly: 'level' and 'OSCPortOffset' are not found.
  ExpectSnippets({
      {"setParameter(1, 2.5) return getParameter(1)", "2.5"},
      {"setParameter('Level', -3) return getParameter('Level')", "-3"},
      {"setParameter('2', 7) return getParameter(2)", "7"},
      {"setParameter(2.9, 4) return getParameter(2)", "4"},
      {"setParameter('Level', 100) return getParameter('Level')", "5"},  // the host clamps
      {"return getParameter('OSC Port Offset')", "0"},
      {"return getParameter(-1)", "error: test:1: parameter out of range: -1"},
      {"return getParameter(6)", "error: test:1: parameter out of range: 6"},
      {"return getParameter(-0.5)", "0"},  // truncated towards 0
      {"return getParameter(1e300)", "error: test:1: parameter out of range: 2147483647"},
      {"return getParameter(0/0)", "0"},
      {"setParameter(99, 1)", "error: test:1: parameter out of range: 99"},
      {"return getParameter('OSCPortOffset')",
       "error: test:1: parameter not found: 'OSCPortOffset'"},
      {"return getParameter('level')", "error: test:1: parameter not found: 'level'"},
      {"return getParameter()",
       "error: test:1: bad argument #1 to 'getParameter' (string expected, got no value)"},
      {"return getParameter({})",
       "error: test:1: bad argument #1 to 'getParameter' (string expected, got table)"},
      {"setParameter(1)",
       "error: test:1: bad argument #2 to 'setParameter' (number expected, got no value)"},
      {"setParameter(1, 'x')",
       "error: test:1: bad argument #2 to 'setParameter' (number expected, got string)"},
  });
  // The last writes are visible from C++: index 1 holds the clamped 5. Index 2 holds 4, because
  // setParameter(2.9, 4) came after setParameter('2', 7).
  EXPECT_EQ(module_->GetParameterValue(1), 5.0f);
  EXPECT_EQ(module_->GetParameterValue(2), 4.0f);
}

TEST_F(LuaApiTest, TableQueriesFollowTheSameRule) {
  // getParameterID takes only a name, so the number 3 is looked up as the name '3'. The other
  // queries take an index or a name, and '4' counts as index 4. The six parameters are 0 to 5, so
  // 6 and 7 are out of range.
  ExpectSnippets({
      {"return getParameterID('Mode')", "3"},
      {"return getParameterID('OSC Port Offset')", "0"},
      {"return getParameterID(3)", "error: test:1: parameter not found: '3'"},
      {"return getParameterID()",
       "error: test:1: bad argument #1 to 'getParameterID' (string expected, got no value)"},
      {"return getParameterMinMax('Level')", "-5, 5"},
      {"return getParameterMinMax(2)", "0, 10"},
      {"return getParameterMinMax(6)", "error: test:1: parameter out of range: 6"},
      {"return getParameterUnit('Transpose')", "10"},
      {"return getParameterUnit('4')", "2"},
      {"return getParameterName(4)", "Enable"},
      {"return getParameterName('Enable')", "Enable"},
      {"return getParameterName(-2)", "error: test:1: parameter out of range: -2"},
      {"return isParameterUsed(0)", "true"},
      {"return isParameterUsed(7)", "error: test:1: parameter out of range: 7"},
      {"return getNumParameters()", "6"},
  });
}

TEST_F(LuaApiTest, IndicatorsTakeAnyValueAsTruthAndIdsFromZeroToSeven) {
  // Eight indicators, ids 0 to 7. Any value sets an indicator on except nil and false, following
  // Lua's truth rule.
  ExpectSnippets({
      {"setGUIBoolValue(3, 0) return getGUIBoolValue(3)", "true"},  // 0 is true in Lua
      {"setGUIBoolValue(3, nil) return getGUIBoolValue(3)", "false"},
      {"setGUIBoolValue(7, 'x') return getGUIBoolValue(7), getGUIBoolValue(6)", "true, false"},
      {"setGUIBoolValue(0, true) setGUIBoolValue(0, false) return getGUIBoolValue(0)", "false"},
      {"setGUIBoolValue(8, true)", "error: test:1: indicator id out of range: 8"},
      {"return getGUIBoolValue(-1)", "error: test:1: indicator id out of range: -1"},
      {"setGUIBoolValue('x', true)",
       "error: test:1: bad argument #1 to 'setGUIBoolValue' (number expected, got string)"},
  });
  // Each indicator is one byte at kDisplayIndicatorOffset + id. Id 3 is 0 because its last write
  // was nil. Id 7 is 1, and id 6, never set, is 0.
  const ModuleDisplayBlock& block = *module_->GetDisplayBlock();
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 3), 0);
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 7), 1);
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 6), 0);
}

TEST_F(LuaApiTest, GlobalValuesAndTheMonotonicClock) {
  // version combines the parts as major * 10000 + minor * 100 + dot: 2, 6, 1 gives 20601.
  ExpectSnippets({
      {"return isMac, isWin, isVST, isAU", "false, true, false, false"},
      {"return majorVersion, minorVersion, dotVersion, version", "2, 6, 1, 20601"},
      {"return type(time()), time() >= 0", "number, true"},
  });
  // Elapsed time, not processor time: the clock moves while the thread sleeps.
  const double before = std::stod(Eval(Lua(), "return string.format('%.6f', time())"));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const double after = std::stod(Eval(Lua(), "return string.format('%.6f', time())"));
  // A 60 ms sleep must show as at least 50 ms, which leaves 10 ms of slack for timer granularity.
  EXPECT_GE(after - before, 0.05);
}

// A script cannot end the host; the rest of the "os" library stays.
TEST_F(LuaApiTest, OsExitRaisesAnError) {
  // The message carries the chunk's position only when os.exit is called straight from the chunk.
  // Called through pcall, it has none. os.time and os.getenv are still present.
  ExpectSnippets({
      {"os.exit(3)", "error: test:1: os.exit is not available to scripts: it would end the host"},
      {"return select(2, pcall(os.exit))",
       "os.exit is not available to scripts: it would end the host"},
      {"return type(os.time()), type(os.getenv)", "number, function"},
  });
}

// A script keeps its own files, Lua modules and the clock, but cannot run a command, load native
// code or precompiled bytecode, or reach the debug library.
TEST_F(LuaApiTest, ScriptsKeepTheirFilesButNotProcessControlOrNativeCode) {
  // The folder holds the marker path, helper.lua and the files the allowed snippets write. Each
  // snippet embeds these paths in its Lua code.
  const testsupport::TempFolder folder;
  const std::string dir = folder.Path().string();
  const std::string marker = folder.File("marker");
  std::ofstream(folder.Path() / "helper.lua") << "return 'helper'\n";
  // Each refused call must fail, and its error must contain the fragment. Only a fragment is
  // compared because full messages include positions and paths. Bytecode is refused both from a
  // string and from a file.
  const struct {
    std::string code;
    std::string error;  // part of the error text
  } refused[] = {
      {"os.execute('touch " + marker + "')", "attempt to call field 'execute'"},
      {"io.popen('touch " + marker + "')", "attempt to call field 'popen'"},
      {"os.setlocale('C')", "attempt to call field 'setlocale'"},
      {"package.loadlib('libc.so.6', 'system')", "attempt to call field 'loadlib'"},
      // libc is found through cpath only by a C searcher, which would dlopen it.
      {"package.cpath = '/lib/x86_64-linux-gnu/?.so.6' require('libc')", "module 'libc' not found"},
      {"debug.sethook()", "attempt to index global 'debug'"},
      {"newproxy(true)", "attempt to call global 'newproxy'"},
      {"assert(loadstring(string.dump(function() end)))", "precompiled chunks are not accepted"},
      {"local f = io.open('" + dir +
           "/c.luac', 'wb') f:write(string.dump(function() end)) "
           "f:close() dofile('" +
           dir + "/c.luac')",
       "precompiled chunks are not accepted"},
      {"loadfile()", "bad argument #1 to 'loadfile'"},
  };
  for (const auto& c : refused) {
    const std::string result = Eval(Lua(), c.code);
    // A result that is not an error also fails the test, so a call that quietly does nothing does
    // not pass.
    EXPECT_TRUE(result.starts_with("error: ") && result.find(c.error) != std::string::npos)
        << c.code << "\n"
        << result;
  }
  // No marker file proves that neither os.execute nor io.popen ran the touch command.
  EXPECT_FALSE(std::filesystem::exists(marker));
  ExpectSnippets({
      {("local f = io.open('" + dir +
        "/own.txt', 'w') f:write('kept') f:close() "
        "return io.open('" +
        dir + "/own.txt'):read('*a'), io.lines('" + dir + "/own.txt')()")
           .c_str(),
       "kept, kept"},
      {("package.path = '" + dir + "/?.lua' return require('helper'), dofile('" + dir +
        "/helper.lua')")
           .c_str(),
       "helper, helper"},
      {"return loadstring('return 1 + 1')(), type(os.clock()), type(os.remove)",
       "2, number, function"},
      // The host's standard input is never read: the default input is always at its end.
      {"return io.read(), io.read('*a'), io.stdin:read('*n'), io.lines()(), io.input() == io.stdin",
       "nil, , nil, nil, true"},
  });
}

// Four instances, each with its own state and OSC server. They are told apart by their "OSC Port
// Offset" parameter: a keeps 0, b and c take 5, d takes 7. All snippets run in a's state.
TEST(LuaOthersTest, OtherInstancesAreMatchedByTheirPortOffset) {
  UserScripts scripts;
  ScriptEffect effect;
  auto a = effect.Create();  // port offset 0
  auto b = effect.Create();
  auto c = effect.Create();
  auto d = effect.Create();
  // The offsets name the instances; their servers listen where the system says (b and c could
  // not share a port).
  for (auto* instance : {a.get(), b.get(), c.get(), d.get()}) {
    ScriptEffect::Module(*instance).OSC().ListenOnAnyFreePort(true);
  }
  b->SetParameter("OSC Port Offset", 5);
  c->SetParameter("OSC Port Offset", 5);
  d->SetParameter("OSC Port Offset", 7);
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*a).LuaMIDI();
  // An offset held by two instances reaches both of them. An offset with no instance behind it
  // reads 0, and writes to it are dropped without an error. An index outside the table does the
  // same.
  const Snippet snippets[] = {
      {"setOthersParameter(5, 'Level', 2)", ""},
      {"return getOthersParameter(5, 1)", "2"},
      {"return getOthersParameter('5', 'Level')", "2"},
      {"return getOthersParameter(7, 'Level')", "0"},
      {"return getOthersParameter(9, 1)", "0"},
      {"setOthersParameter(9, 1, 3)", ""},
      {"return getOthersParameter(5, 99)", "0"},  // outside the table: no error, no value
      {"setOthersParameter(5, 99, 1)", ""},
      {"return getOthersParameter(5, -1)", "0"},
      {"return getOthersParameter(5, 'Nope')", "error: test:1: parameter not found: 'Nope'"},
      {"setOthersParameter(5, 'Amount')",
       "error: test:1: bad argument #3 to 'setOthersParameter' (number expected, got no value)"},
      // Anything but a number names port 0: this instance itself.
      {"setOthersParameter({}, 'Amount', 6) return getParameter('Amount')", "6"},
      {"setOthersGUIBoolValue(7, 2, true) return getOthersGUIBoolValue(7, 2)", "true"},
      {"return getOthersGUIBoolValue(5, 2), getOthersGUIBoolValue(9, 2)", "false, false"},
      {"setOthersGUIBoolValue(7, 8, true)", "error: test:1: indicator id out of range: 8"},
      {"return getOthersGUIBoolValue(7, -1)", "error: test:1: indicator id out of range: -1"},
  };
  // Unlike ExpectSnippets, this loop does not check the stack after each snippet.
  for (const Snippet& s : snippets) EXPECT_EQ(Eval(lua, s.code), s.result) << s.code;
  // Both instances at offset 5 took the first write, and d at offset 7 kept 0. a wrote only its
  // own 'Amount' through the {} offset, so its parameter 1 stays 0.
  EXPECT_EQ(ScriptEffect::Module(*b).GetParameterValue(1), 2.0f);
  EXPECT_EQ(ScriptEffect::Module(*c).GetParameterValue(1), 2.0f);
  EXPECT_EQ(ScriptEffect::Module(*d).GetParameterValue(1), 0.0f);
  EXPECT_EQ(ScriptEffect::Module(*a).GetParameterValue(1), 0.0f);
  // Indicator 2 was set only through offset 7, so d shows it and b does not.
  EXPECT_EQ(ScriptEffect::Module(*d).GetDisplayBlock()->LoadU8(kDisplayIndicatorOffset + 2), 1);
  EXPECT_EQ(ScriptEffect::Module(*b).GetDisplayBlock()->LoadU8(kDisplayIndicatorOffset + 2), 0);
}

TEST(LuaScalesTest, TheBuiltInScriptDefinesTheTwelveScalesInOrder) {
  UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  // Bit n-1 stands for note n. Major, 0b101010110101, has bits 0, 2, 4, 5, 7, 9 and 11, so its
  // notes are 1, 3, 5, 6, 8, 10 and 12. Octaves is note 1 alone.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"Major", 0b101010110101},           {"Harmonic Minor", 0b100110101101},
      {"Melodic Minor ^", 0b101010101101}, {"Melodic Minor v", 0b010110101101},
      {"Dorian", 0b011010101101},          {"Phrygian", 0b010110101011},
      {"Lydian", 0b101011010101},          {"Mixolydian", 0b011010110101},
      {"Locrian", 0b010101101011},         {"Pentatonic Maj", 0b001010010101},
      {"Pentatonic Min", 0b010010101001},  {"Octaves", 0b000000000001},
  };
  EXPECT_EQ(ScriptEffect::Module(*instance).scales, expected);
}

TEST(LuaScalesTest, AddScaleSetsBitNMinusOneOfASixteenBitMask) {
  UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  ScriptModule& module = ScriptEffect::Module(*instance);
  const struct {
    const char* notes;
    const char* result;  // the mask, or the error
  } cases[] = {
      {"{}", "0"},
      {"{13}", "4096"},
      {"{0}", "0"},     // bit 31, cut away
      {"{'5'}", "16"},  // a numeric string counts as its number
      {"{16, 17}", "32768"},
      {"{1, 'x', true}", "1"},  // other entries count as 0
      {"{2.9}", "2"},           // truncated
      {"{-31}", "1"},           // (-31 - 1) mod 32 = 0
      {"{1, 1, 3}", "5"},
      {"nil", "error: test:1: bad argument #2 to 'addScale' (table expected, got nil)"},
  };
  for (const auto& c : cases) {
    // Cleared before each case so the single entry checked belongs to this case alone.
    module.scales.clear();
    const std::string code = std::string("addScale('s', ") + c.notes + ")";
    const std::string result = Eval(module.LuaMIDI(), code);
    if (result.starts_with("error: test:1: ")) {
      EXPECT_EQ(result, c.result) << c.notes;
      // A bad argument must leave no scale behind, so the arguments are checked before anything is
      // appended.
      EXPECT_TRUE(module.scales.empty()) << c.notes;
    } else {
      ASSERT_EQ(module.scales.size(), 1u) << c.notes;
      EXPECT_EQ(std::to_string(module.scales[0].second), c.result) << c.notes;
    }
  }
  // The name must be a string. A nil name fails with the same kind of message as a nil table.
  EXPECT_EQ(Eval(module.LuaMIDI(), "addScale(nil, {})"),
            "error: test:1: bad argument #1 to 'addScale' (string expected, got nil)");
}

TEST(LuaPrintTest, PrintWritesTabSeparatedTextsAndANewlineToTheDebuggerOutput) {
  UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
  scripttest::OutputRecorder output;
  // A line longer than the output's line is cut, with the text's length said; the cut does not
  // split a character of two bytes.
  const std::string longNote = "... (2000 bytes)";
  // The output holds back one byte of its line. With the note and the newline added, the expected
  // line is exactly kAudioOutputLineBytes long.
  const std::string longText(QV::kAudioOutputLineBytes - 1 - longNote.size(), 'x');
  const std::string wideNote = "... (1200 bytes)";
  std::string wideText;
  while (wideText.size() + 2 <= QV::kAudioOutputLineBytes - 1 - wideNote.size()) wideText += "é";
  const struct {
    std::string code;
    std::string printed;
    std::string result;
  } cases[] = {
      {"print()", "\n", ""},
      {"print(1, nil)", "1\tnil\n", ""},
      {"print('a', true, 2.5, 'b c')", "a\ttrue\t2.5\tb c\n", ""},
      {"print(string.rep('x', 2000))", longText + longNote + "\n", ""},
      {"print(string.rep('é', 600))", wideText + wideNote + "\n", ""},
      {"print(setmetatable({}, {__tostring = function() return 'T' end}))", "T\n", ""},
      {"print(1, setmetatable({}, {__tostring = function() return {} end}))", "",
       "error: test:1: 'tostring' must return a string to 'print'"},
      // Raised inside print, a native function: no line of the chunk.
      {"tostring = nil print(1)", "", "error: attempt to call a nil value"},
  };
  for (const auto& c : cases) {
    // Cleared before each case so DebugText holds only this case's line.
    output.Clear();
    EXPECT_EQ(Eval(lua, c.code), c.result) << c.code;
    EXPECT_EQ(output.DebugText(), c.printed) << c.code;
  }
  // print writes to the debugger output only. The script output, where startup failures go, stays
  // empty.
  EXPECT_EQ(output.ScriptText(), "");
}

TEST(LuaStartupTest, BuiltInScriptFirstThenUserScriptsInNameOrderPastABrokenOne) {
  // Run order is the built-in script, then a1, a2, b, c by name. notes.txt is skipped because it
  // is not a .lua file. That gives 12 built-in scales plus a1, a2 and c, which is 15.
  UserScripts scripts;
  // Written out of order: the folder's listing order must not matter.
  scripts.Write("c.lua", "addScale('user c', {1})\n");
  scripts.Write("b.lua", "addScale('user b', {1})\nlocal x = 1\nthis is broken\n");
  scripts.Write("a2.lua", "addScale('user a2', {2})\nerror('a2 failed')\n");
  scripts.Write("a1.lua", "addScale('user a1', {1})\n");
  scripts.Write("notes.txt", "addScale('not a script', {1})\n");
  scripttest::OutputRecorder output;
  ScriptEffect effect;
  auto instance = effect.Create();

  std::vector<std::string> names;
  for (const auto& [name, mask] : ScriptEffect::Module(*instance).scales) names.push_back(name);
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names[0], "Major");
  EXPECT_EQ(names[11], "Octaves");
  // A failing script keeps what it did before its error; a script that does not compile does
  // nothing.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 12, names.end()),
            (std::vector<std::string>{"user a1", "user a2", "user c"}));
  // One line per failing script, in run order, each naming its file and line. Lua keeps the end
  // of a long path.
  const std::string text = output.ScriptText();
  // The text is split after its first newline: the first part is a2's failure, the rest is b's.
  const size_t split = text.find('\n') + 1;
  const std::string first = text.substr(0, split);
  const std::string second = text.substr(split);
  const std::string prefix = "@@@ failed to run file: ";
  EXPECT_TRUE(first.starts_with(prefix) && first.ends_with("/a2.lua:2: a2 failed\n")) << text;
  EXPECT_TRUE(second.starts_with(prefix) && second.ends_with("/b.lua:3: '=' expected near 'is'\n"))
      << text;
  // Exactly two lines: a1, c and notes.txt report nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(LuaStartupTest, AUserMidiLuaReplacesTheBuiltInOneAndRunsAtItsPlace) {
  // The user's midi.lua runs in name order between 0.lua and z.lua, and none of the built-in
  // scales appear. Notes {1, 2} set bits 0 and 1, which is 3.
  UserScripts scripts;
  scripts.Write("0.lua", "addScale('zero', {1})\n");
  scripts.Write("midi.lua", "addScale('mine', {1, 2})\n");
  scripts.Write("z.lua", "addScale('last', {1})\n");
  ScriptEffect effect;
  auto instance = effect.Create();
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"zero", 1}, {"mine", 3}, {"last", 1}};
  EXPECT_EQ(ScriptEffect::Module(*instance).scales, expected);
}

TEST(LuaStartupTest, ScriptsRunOncePerInstanceInTheirOwnState) {
  // Both instances ran count.lua exactly once. The x that a set is nil in b, so no globals are
  // shared between instances.
  UserScripts scripts;
  scripts.Write("count.lua", "runs = (runs or 0) + 1\n");
  ScriptEffect effect;
  auto a = effect.Create();
  auto b = effect.Create();
  ScriptModule& module = ScriptEffect::Module(*a);
  module.Reset();  // a later reset keeps the state
  EXPECT_EQ(Eval(module.LuaMIDI(), "return runs"), "1");
  EXPECT_EQ(Eval(module.LuaMIDI(), "x = 'a' return x"), "a");
  EXPECT_EQ(Eval(ScriptEffect::Module(*b).LuaMIDI(), "return runs, x"), "1, nil");
}

// ---- the entries the OSC server uses ----

TEST_F(LuaApiTest, CallGlobalPassesArgumentsAndCollectsResults) {
  // f keeps its arguments in the global got and returns five values, one of them a table.
  ASSERT_EQ(Eval(Lua(), "function f(...) got = {...} return 1, 'a', nil, '12', {} end"), "");
  const std::vector<QV::LuaValue> arguments = {QV::LuaValue::Number(1.5), QV::LuaValue::String("s"),
                                               QV::LuaValue::Boolean(true), QV::LuaValue::Nil(),
                                               QV::LuaValue::Number(4)};
  std::vector<QV::LuaValue> results;
  std::string error;
  // Sixteen results are asked for. Values past the five returned arrive as nil, so results always
  // has the requested size.
  ASSERT_TRUE(Lua().CallGlobal("f", arguments, 16, &results, &error)) << error;
  ASSERT_EQ(results.size(), 16u);
  EXPECT_EQ(results[0].type, QV::LuaValue::Type::kNumber);
  EXPECT_EQ(results[0].number, 1.0);
  EXPECT_EQ(results[1].type, QV::LuaValue::Type::kString);
  EXPECT_EQ(results[1].text, "a");
  // A string is marked numeric when it reads as a number: "a" is not numeric, while "12" is
  // numeric and also carries 12.
  EXPECT_FALSE(results[1].numeric);
  EXPECT_EQ(results[2].type, QV::LuaValue::Type::kNil);
  EXPECT_EQ(results[3].type, QV::LuaValue::Type::kString);
  EXPECT_TRUE(results[3].numeric);
  EXPECT_EQ(results[3].number, 12.0);
  // A value that is not nil, a number, a string or a boolean arrives as kOther, with its Lua type
  // name as text.
  EXPECT_EQ(results[4].type, QV::LuaValue::Type::kOther);
  EXPECT_EQ(results[4].text, "table");
  EXPECT_EQ(results[15].type, QV::LuaValue::Type::kNil);
  // The arguments reach Lua in order, the Nil among them as nil.
  EXPECT_EQ(Eval(Lua(), "return got[1], got[2], got[3], got[4], got[5], select('#', unpack(got))"),
            "1.5, s, true, nil, 4, 5");
  EXPECT_EQ(scripttest::StackTop(Lua()), 0);
}

TEST_F(LuaApiTest, FailedCallsReportTheirErrorAndLeaveTheStackAsItWas) {
  ASSERT_EQ(Eval(Lua(),
                 "function boom() error('no luck') end "
                 "function strict() setmetatable(_G, {__index = function(_, k) "
                 "error('undeclared ' .. k) end}) end"),
            "");
  // isWin is a boolean global, so calling it fails like a missing name. boom's error carries the
  // position of its line in the chunk.
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"missing", "attempt to call a nil value"},
      {"isWin", "attempt to call a boolean value"},
      {"boom", "test:1: no luck"},
  };
  for (const auto& c : cases) {
    std::string error;
    // With no results wanted, a null results pointer is accepted.
    EXPECT_FALSE(Lua().CallGlobal(c.name, {}, 0, nullptr, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(scripttest::StackTop(Lua()), 0) << c.name;
  }
  // With a strict globals table a missing name is still an ordinary failed call.
  ASSERT_TRUE(Lua().CallGlobal("strict", {}, 0, nullptr, nullptr));
  std::string error;
  EXPECT_FALSE(Lua().CallGlobal("missing", {}, 0, nullptr, &error));
  EXPECT_EQ(error, "attempt to call a nil value");
}

TEST_F(LuaApiTest, CountsFromOutsideAreCheckedAgainstTheStack) {
  ASSERT_EQ(Eval(Lua(), "function count(...) return select('#', ...) end"), "");
  // 20000 arguments or results are refused before any call, with errors that name which count was
  // too large. 5000 fits. The stack is empty after both outcomes.
  std::vector<QV::LuaValue> many(20000, QV::LuaValue::Number(1));
  std::string error;
  EXPECT_FALSE(Lua().CallGlobal("count", many, 1, nullptr, &error));
  EXPECT_EQ(error, "too many arguments for the Lua stack");
  EXPECT_FALSE(Lua().CallGlobal("count", {}, 20000, nullptr, &error));
  EXPECT_EQ(error, "too many results for the Lua stack");
  EXPECT_EQ(scripttest::StackTop(Lua()), 0);

  // What fits still works.
  many.resize(5000);
  std::vector<QV::LuaValue> results;
  ASSERT_TRUE(Lua().CallGlobal("count", many, 1, &results, &error)) << error;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].number, 5000.0);
  EXPECT_EQ(scripttest::StackTop(Lua()), 0);
}

TEST_F(LuaApiTest, CallReferenceCallsARegisteredFunction) {
  ASSERT_EQ(Eval(Lua(), "function remember(x, y) last = x .. y end"), "");
  int reference = LUA_NOREF;
  {
    std::lock_guard lock(Lua().LuaLock());
    lua_State* L = Lua().GetLuaState();
    lua_getglobal(L, "remember");
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  const QV::LuaValue arguments[] = {QV::LuaValue::Number(4), QV::LuaValue::String("2")};
  std::string error;
  // The arguments become x = 4 and y = "2", and Lua concatenates them to "42". A second call with
  // no arguments leaves x nil, so the concatenation fails inside remember.
  ASSERT_TRUE(Lua().CallReference(reference, arguments, &error)) << error;
  EXPECT_EQ(Eval(Lua(), "return last"), "42");
  EXPECT_FALSE(Lua().CallReference(reference, {}, &error));
  EXPECT_EQ(error, "test:1: attempt to concatenate local 'x' (a nil value)");
}

// An OSC server double: records the calls and can throw like C++ code does.
class FakeOSC : public QV::LuaOSCBindings {
 public:
  int RegisterOSCPathForParameter(lua_State* L, bool normalized) override {
    calls.push_back(std::string(normalized ? "normalized " : "plain ") + luaL_checkstring(L, 1));
    return 0;
  }
  int RegisterOSCPathForFunction(lua_State* L) override {
    calls.push_back(std::string("function ") + luaL_checkstring(L, 1));
    return 0;
  }
  // A C++ exception thrown here reaches the script as a Lua error with the chunk's position, and
  // pcall can catch it.
  int SendOSCFromLua(lua_State*) override { throw std::runtime_error("socket on fire"); }
  std::vector<std::string> calls;
};

TEST_F(LuaApiTest, OSCGlobalsGoToTheAttachedServerAndItsExceptionsBecomeLuaErrors) {
  // Without a server they do nothing.
  ExpectSnippets({
      {"registerOSCPathForParameter('/a', 1)", ""},
      {"sendOSC('127.0.0.1:9', '/x', {1})", ""},
  });
  FakeOSC osc;
  Lua().AttachOSC(&osc);
  ExpectSnippets({
      {"registerOSCPathForParameter('/a', 1)", ""},
      {"registerOSCPathForParameterNormalized('/b', 'Level')", ""},
      {"registerOSCPathForFunction('/c', print)", ""},
      {"registerOSCPathForFunction()",
       "error: test:1: bad argument #1 to 'registerOSCPathForFunction' (string expected, got no "
       "value)"},
      {"sendOSC('127.0.0.1:9', '/x', {1})", "error: test:1: socket on fire"},
      {"local ok, e = pcall(sendOSC) return ok, e, 'still running'",
       "false, socket on fire, still running"},
  });
  // Only the three successful registrations are recorded, in call order. The failed
  // registerOSCPathForFunction() left no entry.
  EXPECT_EQ(osc.calls, (std::vector<std::string>{"plain /a", "normalized /b", "function /c"}));
  // Detaching before osc is destroyed at the end of the test leaves the helper with no pointer to
  // it.
  Lua().AttachOSC(nullptr);
}

TEST_F(LuaApiTest, ServiceAndParameterLookupFromInsideLua) {
  // The lock is held while the state is used directly, as in CallReference's setup above.
  std::lock_guard lock(Lua().LuaLock());
  lua_State* L = Lua().GetLuaState();
  ASSERT_NE(L, nullptr);
  // FromLua maps the raw state back to the helper that owns it.
  EXPECT_EQ(QV::LuaMIDIHelper::FromLua(L), &Lua());
  EXPECT_EQ(Lua().ParameterCount(), scripttest::kScriptParameterCount);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaShutdownTest, NothingRunsOnceTheServiceIsShutDown) {
  UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
  // After Shutdown the helper has no state. RunChunk fails with "no Lua state", and a later
  // CreateState does not build a new one.
  lua.Shutdown();
  std::string error;
  EXPECT_FALSE(lua.RunChunk("return 1", "x", nullptr, &error));
  EXPECT_EQ(error, "no Lua state");
  EXPECT_EQ(lua.GetLuaState(), nullptr);  // never made again
  lua.CreateState();
  EXPECT_EQ(lua.GetLuaState(), nullptr);
}

}  // namespace
