// The OSC server and the instance's MIDI scripts: "/exec" and "/call" with their conversions and
// failures, paths the scripts register, and "sendOSC". The scripts are user scripts of the probe
// module; replies are kept by a recording transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "framework/audio_thread_output.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/script_output.h"
#include "framework/probe_module.h"
#include "osc_test_support.h"
#include "support/temp_folder.h"

namespace {

using osctest::Argument;
using osctest::Packet;
using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

// Reply address handed to "/call"; the recording transport keeps what goes there instead of
// sending it.
constexpr const char* kUrl = "osc.udp://127.0.0.1:9000";
// Parameter indices of the probe module. Mode spans 0 .. 2, so the normalized 0.5 sent to "/norm"
// lands on 1.
constexpr int kMode = 2;   // 0 .. 2
// Level spans -10 .. 10, so a normalized 0.25 gives -10 + 0.25 * 20 = -5, and "/lvl" takes plain
// values such as 4.
constexpr int kLevel = 3;  // -10 .. 10

// Tests match Lua line numbers from this script's error messages (":29", ":33", ":34"), so adding
// or removing a line here shifts those expectations. "/fn" gets two handlers and both run for one
// message. The second "/norm" registration has a different size and is rejected. badRegistration
// keeps the pcall error text so a "/call" can read it back.
const char* const kScript = R"(
function values() return 1, 'a', nil, 2 end
function numericString() return '12', 3.5 end
function boolean() return 1, true end
function args(...)
  local out = {}
  for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end
  return table.concat(out, ",")
end
function count(...) return select('#', ...) end
-- A script may replace a library function; the network still may not call it.
local loader = loadstring
function loadstring(text) return loader(text) end
function fails() error("no") end
function setLevel(v) setParameter("Level", v) end
function send()
  sendOSC("127.0.0.1:9000", "/s", "if", {1, 2.5})
  sendOSC("127.0.0.1:9000", "/t", {"x", "7", 3})
  sendOSC("127.0.0.1:9000", "/u")
  sendOSC("no.such.host.invalid:9000", "/lost", {1})
end
function mismatch() return select(2, pcall(sendOSC, "127.0.0.1:9000", "/s", "ff", {1})) end
function badValue() return select(2, pcall(sendOSC, "127.0.0.1:9000", "/s", {{}})) end
registerOSCPathForParameter("/lvl", "Level")
registerOSCPathForParameterNormalized("/norm", {3, "Mode"})
registerOSCPathForParameter("/norm", {3})
registerOSCPathForFunction("/fn", function(...) lastArgs = args(...) end)
registerOSCPathForFunction("/fn", function(...) fnCalls = (fnCalls or 0) + 1 end)
registerOSCPathForFunction("/fnfail", function() error("x") end)
function lastCall() return lastArgs, fnCalls end
badRegistration = select(2, pcall(registerOSCPathForFunction, "/bad", 5))
function getBadRegistration() return badRegistration end
function spin() while true do end end
registerOSCPathForFunction("/spin", function() while true do end end)
)";

// The "@@@ " lines, written by the output queue's thread.
struct ScriptLineStore {
  // Guards lines, because the output queue's thread appends while the test thread reads or clears.
  std::mutex mutex;
  std::string lines;
};
// The sink is a plain function pointer with no captures, so its state lives in this function-local
// static.
ScriptLineStore& Store() {
  static ScriptLineStore store;
  return store;
}
// Each posted text already ends in its own newline, so appending is enough.
void AddScriptLine(const char* text) {
  std::lock_guard lock(Store().mutex);
  Store().lines += text;
}
// What was posted so far, written out first.
std::string ScriptLines() {
  // Pending output is flushed first, so lines posted just before this call are included.
  QV::FlushAudioThreadOutput();
  std::lock_guard lock(Store().mutex);
  return Store().lines;
}
void ClearScriptLines() {
  // Flushing before clearing stops older pending lines from arriving after the clear.
  QV::FlushAudioThreadOutput();
  std::lock_guard lock(Store().mutex);
  Store().lines.clear();
}

// Turns a braced list into the same vector type as a reply's arguments, so EXPECT_EQ can compare
// them; Args({}) is the empty reply.
std::vector<Argument> Args(std::initializer_list<Argument> list) {
  return list;
}

// The script file and both directory variables are set up before the instance is created. Each
// test gets its own temporary folder.
class OSCLuaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path scripts =
        folder_.Path() / "data" / "Quorvel" / "Mirelock Probe" / "Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / "osc_test.lua") << kScript;
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.Path().c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", (folder_.Path() / "data").c_str(), 1);
    // Drops leftovers from an earlier test before this test's sink is installed.
    ClearScriptLines();
    // The previous sink is kept so TearDown can restore it.
    previousSink_ = QV::SetScriptOutputSink(&AddScriptLine);
    host_ = effect_.Create();
    // Replies go to the recording transport rather than the network, and the log collects the
    // server's error reports.
    Server().SetTransport(&transport_);
    log_.Attach(Server());
  }
  void TearDown() override {
    // The instance is destroyed and output flushed before the old sink returns, so lines posted
    // during teardown still reach this test's store.
    host_.reset();
    QV::FlushAudioThreadOutput();
    QV::SetScriptOutputSink(previousSink_);
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    ::unsetenv("MIRELOCK_DATA_DIR");
  }

  ProbeModule& Module() { return ProbeEffect::Module(*host_); }
  QV::OSCHelper& Server() { return Module().OSC(); }
  void Send(const std::string& datagram) {
    Server().HandlePacket(datagram.data(), datagram.size(), IpEndpointName(127, 0, 0, 1, 5555));
  }
  // "/call" of a script function; the reply's arguments, or none.
  std::optional<std::vector<Argument>> Call(const char* function) {
    // The reply goes to kUrl with address "/r". Returns the last recorded message's arguments, or
    // nullopt if nothing was recorded.
    Send((Packet("/call") << function << kUrl << "/r").Bytes());
    const auto sent = transport_.Messages();
    if (sent.empty()) return std::nullopt;
    return sent.back().second.arguments;
  }

  testsupport::TempFolder folder_;
  ProbeEffect effect_{ProbeConfig{}};
  osctest::RecordingTransport transport_;
  osctest::ReportLog log_;
  QV::ScriptOutputSink previousSink_ = nullptr;
  std::unique_ptr<host::HostInstance> host_;
};

// values() returns 1, 'a', nil, 2, so the reply stops at the nil. The string '12' becomes the
// float 12, and true has no OSC conversion, so that call gets no reply.
TEST_F(OSCLuaTest, CallRepliesWithTheResultsUpToTheFirstNil) {
  EXPECT_EQ(Call("values"), Args({{'f', "1"}, {'s', "a"}}));
  EXPECT_EQ(Call("numericString"), Args({{'f', "12"}, {'f', "3.5"}}));
  EXPECT_EQ(Call("boolean"), std::nullopt);
  EXPECT_EQ(Call("fails"), std::nullopt);
  EXPECT_EQ(Call("missing"), std::nullopt);
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{
                "error while parsing message: /call: unhandled argument type return from call\n",
                "error while parsing message: /call: failed to exec function\n",
                "error while parsing message: /call: failed to exec function\n"}));

  // One argument of each accepted OSC type reaches Lua; tostring of each gives
  // "true,false,3,2.5,0.25,5,s,nil".
  Send((Packet("/call") << "args" << kUrl << "/r" << true << false << 3 << 2.5f << 0.25
                        << static_cast<osc::int64>(5) << "s" << osc::OscNil)
           .Bytes());
  EXPECT_EQ(transport_.Messages().back().second.arguments,
            Args({{'s', "true,false,3,2.5,0.25,5,s,nil"}}));
  // A blob has no Lua conversion. The next message lacks the reply address.
  Send((Packet("/call") << "args" << kUrl << "/r" << osc::Blob("ab", 2)).Bytes());
  Send((Packet("/call") << "args" << kUrl).Bytes());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{
                "error while parsing message: /call: unhandled argument type to exec\n",
                "error while parsing message: /call: missing argument\n"}));
}

// Only functions the scripts defined answer; the libraries and the built-in API are as missing.
TEST_F(OSCLuaTest, ExecReachesOnlyWhatTheScriptsDefined) {
  Send((Packet("/exec") << "setLevel" << 2.5f).Bytes());
  EXPECT_EQ(Module().GetParameterValue(kLevel), 2.5f);
  EXPECT_TRUE(log_.Take().empty());
  // "loadstring" is a Lua function now, replaced by the script, but it was a global before.
  for (const char* name : {"setParameter", "print", "dofile", "loadstring", "require", "os.execute",
                           "missing", "badRegistration"}) {
    Send((Packet("/exec") << name << "x").Bytes());
    EXPECT_EQ(
        log_.Take(),
        std::vector<std::string>{"error while parsing message: /exec: failed to exec function\n"})
        << name;
  }
  // A number as the function name is refused, and so is a message with no arguments.
  Send((Packet("/exec") << 5).Bytes());
  Send(Packet("/exec").Bytes());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{"error while parsing message: /exec: wrong argument type\n",
                                      "error while parsing message: /exec: missing argument\n"}));
}

// A datagram can carry far more argument tags than a Lua stack takes; the message fails, and a
// large count that fits still works.
TEST_F(OSCLuaTest, ArgumentsAreCheckedAgainstTheLuaStack) {
  // The OSC bytes are built by hand so the tag count can exceed any packet builder's limits. Each
  // string is padded to a multiple of four with at least one NUL. For example, ",sN" has size 3
  // and pads to 4, and "count" has size 5 and pads to 8. Nil arguments carry no data, so only the
  // tag string grows.
  const auto exec = [](const char* function, size_t nils) {
    std::string tags = ",s" + std::string(nils, 'N');
    std::string bytes("/exec\0\0\0", 8);
    tags.resize((tags.size() / 4 + 1) * 4, '\0');
    bytes += tags;
    std::string name(function);
    name.resize((name.size() / 4 + 1) * 4, '\0');
    return bytes + name;
  };
  // 20000 nil arguments exceed the Lua stack and the message fails. 7000 fits, and count() runs
  // silently.
  Send(exec("count", 20000));
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"error while parsing message: /exec: too many "
                                                  "arguments for the Lua stack\n"});
  Send(exec("count", 7000));
  EXPECT_TRUE(log_.Take().empty());
  Send(exec("args", 1));  // the state is still sound
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(OSCLuaTest, ScriptsRegisterPaths) {
  // The second registration of "/norm" has another size: reported, not kept.
  EXPECT_EQ(ScriptLines(), "@@@ inconsistent sizes in RegisterOSCPathForParameter\n");
  // The pcall error from the bad registration comes back as a single string argument.
  const auto bad = Call("getBadRegistration");
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->size(), 1u);
  EXPECT_NE((*bad)[0].text.find("second argument to registerOSCPathForFunction is not a function"),
            std::string::npos);

  Send((Packet("/lvl") << 4.0f).Bytes());
  EXPECT_EQ(Module().GetParameterValue(kLevel), 4.0f);
  // The first argument goes to index 3 (Level), the second to Mode: 0.25 gives -5 and 0.5 gives 1.
  Send((Packet("/norm") << 0.25f << 0.5f).Bytes());
  EXPECT_EQ(Module().GetParameterValue(kLevel), -5.0f);
  EXPECT_EQ(Module().GetParameterValue(kMode), 1.0f);

  // Both "/fn" handlers run: the first stores "1,two", the second counts one call, and lastCall()
  // returns the count as the float 1.
  Send((Packet("/fn") << 1 << "two").Bytes());
  EXPECT_EQ(Call("lastCall"), Args({{'s', "1,two"}, {'f', "1"}}));
  // error("x") in the handler is reported once in the log and once as a script line.
  Send((Packet("/fnfail")).Bytes());
  EXPECT_EQ(log_.Take(), std::vector<std::string>{
                             "error while parsing message: /fnfail: failed to pcall function\n"});
  // The script's own error comes first, as a script line.
  EXPECT_TRUE(ScriptLines().ends_with("osc_test.lua:29: x\n") &&
              ScriptLines().find("\n@@@ error in OSC /fnfail: ") != std::string::npos)
      << ScriptLines();
}

// A script function that never returns fails after its time budget, with its line and the
// message's own; the server goes on with the next message.
TEST_F(OSCLuaTest, FunctionsThatNeverReturnFailAfterTheirBudget) {
  // A 50 ms budget covers only the three spinning messages; it is set back to 0 right after them.
  QV::SetLuaBudgetOverride(std::chrono::milliseconds(50));
  // Cleared so the only script lines read later are the three budget errors.
  ClearScriptLines();
  Send((Packet("/exec") << "spin").Bytes());
  Send((Packet("/call") << "spin" << kUrl << "/r").Bytes());
  Send(Packet("/spin").Bytes());
  QV::SetLuaBudgetOverride(std::chrono::milliseconds(0));
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{
                             "error while parsing message: /exec: failed to exec function\n",
                             "error while parsing message: /call: failed to exec function\n",
                             "error while parsing message: /spin: failed to pcall function\n"}));
  // One error line per message, in the order the messages were sent.
  std::istringstream lines(ScriptLines());
  for (const char* address : {"/exec", "/call", "/spin"}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << ScriptLines();
    // "/exec" and "/call" both stop inside spin(), while "/spin" stops inside its registered
    // anonymous function, so the two report different script lines.
    EXPECT_TRUE(line.starts_with(std::string("@@@ error in OSC ") + address + ": ") &&
                line.ends_with(
                    "osc_test.lua:" + std::string(address == std::string("/spin") ? "34" : "33") +
                    ": ran over its time budget of 50 ms"))
        << line;
  }
  // The server still answers a normal call after the time-outs.
  EXPECT_EQ(Call("values"), Args({{'f', "1"}, {'s', "a"}}));
}

TEST_F(OSCLuaTest, ScriptsSendOSC) {
  // send() makes four sendOSC calls. The one to an unresolvable host is neither recorded nor
  // logged.
  Send((Packet("/exec") << "send").Bytes());
  const auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 3u);  // the message to a host that does not resolve is not reported
  EXPECT_EQ(sent[0].first, 9000);
  EXPECT_EQ(sent[0].second.address, "/s");
  // The "if" format turns 1 into an int. Without a format, "x" stays a string while "7" and 3
  // become floats.
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "1"}, {'f', "2.5"}}));
  EXPECT_EQ(sent[1].second.arguments, Args({{'s', "x"}, {'f', "7"}, {'f', "3"}}));
  EXPECT_EQ(sent[2].second.arguments, Args({}));
  EXPECT_TRUE(log_.Take().empty());

  // mismatch() and badValue() return their pcall error text as their one result; any other reply
  // shape reads as "no reply".
  const auto error = [&](const char* function) {
    const auto reply = Call(function);
    return reply && reply->size() == 1 ? (*reply)[0].text : std::string("no reply");
  };
  // The format "ff" names two values but only one is given; a table value has no OSC conversion.
  EXPECT_NE(error("mismatch").find("format string length mismatch in sendOSC"), std::string::npos)
      << error("mismatch");
  EXPECT_NE(error("badValue").find("unhandled argument type return from call"), std::string::npos)
      << error("badValue");
}

}  // namespace
