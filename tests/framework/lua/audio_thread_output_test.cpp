// The audio thread's output ring: what a script prints in a MIDI handler leaves the audio thread
// without an allocation or a write there, and still reaches the debugger output; lines that do
// not fit are counted and said.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/audio_thread_output.h"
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

// No instance lives, so nothing writes the ring out but the flush: the ring keeps what fits,
// counts the rest, and the flush writes the lines in order, then says how many were lost.
TEST(AudioThreadOutputTest, AFullRingLosesLinesAndTheFlushSaysHowMany) {
  const OutputRecorder output;
  QV::FlushAudioThreadOutput();
  const uint64_t lostBefore = QV::LostAudioThreadLines();
  constexpr size_t kPosted = QV::kAudioOutputLines + 30;
  size_t accepted = 0;
  for (size_t i = 0; i < kPosted; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (QV::PostAudioThreadOutput(QV::OutputStream::kDebug, line.data(), line.size())) ++accepted;
  }
  EXPECT_EQ(accepted, QV::kAudioOutputLines);
  EXPECT_EQ(QV::LostAudioThreadLines() - lostBefore, 30u);
  EXPECT_EQ(output.DebugText(), "");  // nothing is written until the flush

  testing::internal::CaptureStderr();
  QV::FlushAudioThreadOutput();
  const std::string err = testing::internal::GetCapturedStderr();
  std::string expected;
  for (size_t i = 0; i < QV::kAudioOutputLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(output.DebugText(), expected);
  EXPECT_EQ(err, "Mirelock: 30 lines from the audio thread lost: the output ring was full\n");

  // Room again; a line longer than a slot is cut, and the loss is said only once.
  const std::string longLine(2 * QV::kAudioOutputLineBytes, 'x');
  EXPECT_TRUE(
      QV::PostAudioThreadOutput(QV::OutputStream::kDebug, longLine.data(), longLine.size()));
  testing::internal::CaptureStderr();
  QV::FlushAudioThreadOutput();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(output.DebugText(), expected + longLine.substr(0, QV::kAudioOutputLineBytes - 1));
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
  // Off the audio thread, print writes at once.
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

}  // namespace
