// The output queue: what a script prints or raises leaves the audio thread and the Lua lock
// without an allocation, a lock or a write there, even while the output is stuck, and still
// reaches its output; long texts are cut and say their length; lines that do not fit are counted
// and said.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/audio_thread_output.h"
#include "framework/lua/lua_support.h"
#include "framework/lua/script_output.h"
#include "script_module.h"
#include "support/allocation_counter.h"
#include "support/module_allocations.h"

namespace {

using scripttest::Eval;
using scripttest::OutputRecorder;
using scripttest::ScriptEffect;
using scripttest::ScriptModule;
using scripttest::UserScripts;

bool PollFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Stands for an output that nobody reads: the debugger output and the "@@@ " lines go to sinks that
// block while the gate is shut, as a write to a full pipe does, and that record what they got and
// on which threads.
class StuckOutput {
 public:
  StuckOutput() {
    QV::FlushAudioThreadOutput();  // what earlier tests left goes where they sent it
    {
      std::lock_guard lock(State().mutex);
      State().text.clear();
      State().threads.clear();
      State().shut = true;
      State().entered = false;
    }
    oldDebug_ = SetDebugOutputSink(&Write);
    oldScript_ = QV::SetScriptOutputSink(&Write);
  }
  ~StuckOutput() {
    Open();
    QV::FlushAudioThreadOutput();
    SetDebugOutputSink(oldDebug_);
    QV::SetScriptOutputSink(oldScript_);
  }
  StuckOutput(const StuckOutput&) = delete;
  StuckOutput& operator=(const StuckOutput&) = delete;

  // The writing thread is inside a write, held by the gate.
  bool Entered() const {
    std::lock_guard lock(State().mutex);
    return State().entered;
  }
  void Open() {
    std::lock_guard lock(State().mutex);
    State().shut = false;
    State().changed.notify_all();
  }
  std::string Text() const {
    std::lock_guard lock(State().mutex);
    return State().text;
  }
  bool WrittenOn(std::thread::id thread) const {
    std::lock_guard lock(State().mutex);
    return State().threads.count(thread) != 0;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = true;
    bool entered = false;
    std::string text;
    std::set<std::thread::id> threads;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static void Write(const char* text) {
    std::unique_lock lock(State().mutex);
    State().entered = true;
    State().threads.insert(std::this_thread::get_id());
    State().changed.wait(lock, [] { return !State().shut; });
    State().text += text;
  }

  DebugOutputSink oldDebug_ = nullptr;
  QV::ScriptOutputSink oldScript_ = nullptr;
};

// The writing thread is stuck in a write: posting never waits for it, the ring keeps what fits
// (the line in the writer's hands has left its slot), the rest is counted, and once the output
// moves again every kept line comes out in order, then one line saying how many were lost.
TEST(AudioThreadOutputTest, AWriterStuckInAWriteHoldsNoPosterAndTheLostAreCountedAndSaid) {
  const QV::AudioThreadOutputWriter writer;
  const StuckOutput stuck;
  ASSERT_TRUE(QV::PostAudioThreadOutput(QV::OutputStream::kDebug, "first\n", 6));
  ASSERT_TRUE(PollFor([&] { return stuck.Entered(); }));

  const uint64_t lostBefore = QV::LostAudioThreadLines();
  constexpr size_t kPosted = QV::kAudioOutputLines + 30;
  size_t accepted = 0;
  for (size_t i = 0; i < kPosted; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (QV::PostAudioThreadOutput(QV::OutputStream::kDebug, line.data(), line.size())) ++accepted;
  }
  EXPECT_EQ(accepted, QV::kAudioOutputLines);
  EXPECT_EQ(QV::LostAudioThreadLines() - lostBefore, 30u);

  testing::internal::CaptureStderr();
  const_cast<StuckOutput&>(stuck).Open();
  std::string expected = "first\n";
  for (size_t i = 0; i < QV::kAudioOutputLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_TRUE(PollFor([&] { return stuck.Text() == expected; })) << stuck.Text();
  QV::FlushAudioThreadOutput();  // the loss is said after the lines the writer took
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Mirelock: 30 lines of output lost: the output queue was full\n");
}

// A text longer than its room keeps its start, cut on a whole UTF-8 character, and says its whole
// length; one that fits stays as it is.
TEST(AudioThreadOutputTest, LongTextsAreCutAndSayTheirLength) {
  const std::string two = "\xc3\xa9";           // é
  const std::string three = "\xe2\x82\xac";     // €
  const std::string four = "\xf0\x9f\x8e\xb9";  // a keyboard
  const struct {
    const char* name;
    std::string text;
    size_t room;
    size_t whole;
    std::string kept;
  } cases[] = {
      {"fits", std::string(40, 'a'), 40, 0, std::string(40, 'a')},
      {"one byte over", std::string(41, 'a'), 40, 0, std::string(26, 'a') + "... (41 bytes)"},
      {"a long error", std::string(30000000, 'e'), 64, 0,
       std::string(44, 'e') + "... (30000000 bytes)"},
      {"the start of a longer text", std::string(10, 'a'), 40, 5000,
       std::string(10, 'a') + "... (5000 bytes)"},
      {"a character of two bytes", "a" + two + two + two + std::string(30, 'b'), 18, 0,
       "a" + two + "... (37 bytes)"},
      {"a character of three bytes", three + three + std::string(30, 'b'), 19, 0,
       three + "... (36 bytes)"},
      {"a character of four bytes", "ab" + four + four + std::string(30, 'b'), 23, 0,
       "ab" + four + "... (40 bytes)"},
      {"no room but for the note", std::string(100, 'a'), 10, 0, "... (100 b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QV::LengthSaidCut cut = QV::CutSayingLength(c.text, c.room, c.whole);
    EXPECT_EQ(c.text.substr(0, cut.keep) + std::string(cut.Note()), c.kept);
    EXPECT_LE(cut.keep + cut.noteLength, c.room);
  }

  // An error value copied out of a state (for an OSC call's report) is cut the same way.
  lua_State* L = luaL_newstate();
  const std::string huge(3 * QV::kLuaErrorTextBytes, 'h');
  lua_pushlstring(L, huge.data(), huge.size());
  const std::string hugeNote = "... (" + std::to_string(huge.size()) + " bytes)";
  EXPECT_EQ(QV::LuaErrorText(L, -1),
            std::string(QV::kLuaErrorTextBytes - hugeNote.size(), 'h') + hugeNote);
  lua_close(L);

  // Through the ring: prefix and what stay whole, the text gives way, the line still ends.
  const OutputRecorder output;
  const std::string error(2 * QV::kAudioOutputLineBytes, 'e');
  QV::ScriptReport("error in MIDI handler: ", error);
  const std::string note = "... (" + std::to_string(error.size()) + " bytes)\n";
  const std::string head = "@@@ error in MIDI handler: ";
  EXPECT_EQ(output.ScriptText(),
            head + std::string(QV::kAudioOutputLineBytes - head.size() - note.size(), 'e') + note);
}

// Audio threads of several instances write at once while the writing thread runs: every line
// comes out whole and once, or is counted as lost.
TEST(AudioThreadOutputTest, ManyWritersAtOnceLoseNothingUncounted) {
  const OutputRecorder output;
  QV::FlushAudioThreadOutput();
  const uint64_t lostBefore = QV::LostAudioThreadLines();
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  {
    const QV::AudioThreadOutputWriter writer;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string line = "w" + std::to_string(t) + " " + std::to_string(i) + "\n";
          QV::PostAudioThreadOutput(QV::OutputStream::kDebug, line.data(), line.size());
          if (i % 64 == 0) std::this_thread::yield();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }  // the last writer goes: the thread is joined and the rest written out
  const std::string text = output.DebugText();
  std::map<std::string, int> seen;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    ++seen[text.substr(start, end - start)];
    start = end + 1;
  }
  EXPECT_EQ(start, text.size());
  for (const auto& [line, times] : seen) {
    EXPECT_EQ(times, 1) << line;
    EXPECT_EQ(line[0], 'w') << line;
  }
  EXPECT_EQ(seen.size() + (QV::LostAudioThreadLines() - lostBefore),
            static_cast<size_t>(kThreads * kLines));
}

// print in a MIDI handler runs on the audio thread: the block allocates nothing (the recorder's
// sink would), and the line reaches the debugger output soon after from the writing thread.
TEST(AudioThreadOutputTest, PrintInAMIDIHandlerAllocatesNothingAndIsWrittenOut) {
  const UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  ScriptModule& module = ScriptEffect::Module(*instance);
  ASSERT_EQ(Eval(module.LuaMIDI(), R"(
    requestAllProgramChange(function(c, p) print('program', c, p) end)
  )"),
            "");
  const OutputRecorder output;
  // Off the audio thread too, print goes out through the ring.
  ASSERT_EQ(Eval(module.LuaMIDI(), "print('from the control thread')"), "");
  EXPECT_EQ(output.DebugText(), "from the control thread\n");

  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  // Program changes: the probe module has no hook of its own for them that would allocate.
  const std::vector<hostapi::MidiPacket> programs = {{3, 2, {0xC0, 5, 0, 0}, 0},
                                                     {9, 2, {0xC1, 7, 0, 0}, 0}};
  instance->RenderBlock(inputs, outputs, 64, programs);  // warm-up: Lua makes its strings
  ASSERT_TRUE(PollFor([&] { return Count(output.DebugText(), "program\t2\t7\n") == 1; }))
      << output.DebugText();
  {
    const testsupport::AllocationScope allocations;
    instance->RenderBlock(inputs, outputs, 64, programs);
    EXPECT_EQ(allocations.Count(), 0);
    EXPECT_TRUE(testsupport::AllocationCounterCounts());
  }
  EXPECT_TRUE(PollFor([&] { return Count(output.DebugText(), "program\t2\t7\n") == 2; }))
      << output.DebugText();
  EXPECT_EQ(Count(output.DebugText(), "program\t1\t5\nprogram\t2\t7\n"), 2u) << output.DebugText();
}

// Handlers that raise errors (a short text, one of 30,000 bytes, a table) and print, in real time,
// while the output is stuck: every block comes back, locks nothing but the Lua lock it tries, and
// no text is written on the audio thread. A Lua error is a C++ throw here, whose exception object
// is allocated, so the blocks whose errors are reported are held against blocks whose handlers
// raise the same errors and catch them: reporting adds no allocation. Once the output moves, the
// lines come out, the long error cut with its length said, and each line posted is written or
// counted.
TEST(AudioThreadOutputTest, ScriptTextInRealTimeNeverWaitsForAStuckOutput) {
  const UserScripts scripts;
  ScriptEffect effect;
  auto instance = effect.Create();
  ScriptModule& module = ScriptEffect::Module(*instance);
  ASSERT_EQ(Eval(module.LuaMIDI(), R"(
    local big, object = string.rep('e', 30000), {}
    requestProgramChange(1, function() error('short', 0) end)
    requestProgramChange(1, function() error(big, 0) end)
    requestProgramChange(1, function() error(object) end)
    requestProgramChange(2, function() pcall(error, 'short', 0) end)
    requestProgramChange(2, function() pcall(error, big, 0) end)
    requestProgramChange(2, function() pcall(error, object) end)
    requestAllProgramChange(function() print('from a handler') end)
  )"),
            "");
  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  const std::vector<hostapi::MidiPacket> reported = {{3, 2, {0xC0, 1, 0, 0}, 0}};
  const std::vector<hostapi::MidiPacket> caught = {{3, 2, {0xC0, 2, 0, 0}, 0}};
  // Warm-up: Lua makes its strings.
  instance->RenderBlock(inputs, outputs, 64, reported);
  instance->RenderBlock(inputs, outputs, 64, caught);

  const StuckOutput stuck;
  ASSERT_TRUE(QV::PostAudioThreadOutput(QV::OutputStream::kDebug, "first\n", 6));
  ASSERT_TRUE(PollFor([&] { return stuck.Entered(); }));
  const uint64_t lostBefore = QV::LostAudioThreadLines();
  constexpr int kBlocks = 200;  // five lines a pair: more than the ring holds
  std::atomic<int> rendered{0};
  int64_t allocations[2] = {0, 0};
  int64_t locks = 0;
  std::string locked;
  std::thread::id audioThread;
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();
    for (int i = 0; i < kBlocks; ++i) {
      const int kind = i % 2;
      const testsupport::RealTimeScope scope(testsupport::AllowedLocks(module));
      instance->RenderBlock(inputs, outputs, 64, kind == 0 ? reported : caught);
      allocations[kind] += scope.Allocations();
      locks += scope.Locks();
      if (scope.Locks() != 0 && locked.empty()) locked = scope.Locked();
      ++rendered;
    }
  });
  const bool done = PollFor([&] { return rendered.load() == kBlocks; });
  const_cast<StuckOutput&>(stuck).Open();  // lets a failing render finish
  audio.join();
  EXPECT_TRUE(done) << rendered.load() << " blocks rendered while the output was stuck";
  EXPECT_EQ(allocations[0], allocations[1]);
  EXPECT_EQ(locks, 0) << locked;
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());

  QV::FlushAudioThreadOutput();
  const std::string text = stuck.Text();
  EXPECT_FALSE(stuck.WrittenOn(audioThread));
  const std::string head = "@@@ error in MIDI handler: ";
  const std::string note = "... (30000 bytes)\n";
  const std::string lines[] = {
      head + "short\n",
      head + std::string(QV::kAudioOutputLineBytes - head.size() - note.size(), 'e') + note,
      head + "(error object is a table value)\n",
      "from a handler\n",
  };
  size_t written = 0;
  for (const std::string& line : lines) {
    EXPECT_GT(Count(text, line), 0u) << line;
    written += Count(text, line);
  }
  EXPECT_EQ(written + (QV::LostAudioThreadLines() - lostBefore), 5u * kBlocks / 2);
}

}  // namespace
