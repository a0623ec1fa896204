// Every module through the whole render road (host record, MIDI intake, slicing, the module) with
// its heaviest settings, at blocks of 64 and 512 frames, and the LFO road against a bare
// polynomial-sine oscillator; all measured in this one process, then printed as ratios, which
// hold on a loaded machine where absolute times do not, each against its goal. The two block
// sizes also split each module's cost into a part per block and a part per frame. Run pinned to
// one core, e.g.
//   taskset -c 2 mirelock-module-ratios --benchmark_repetitions=3
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "modules/shared/polynomial_sine.h"

namespace {

constexpr double kSampleRate = 48000.0;
// Every case renders this many frames an iteration, so that block sizes compare per frame.
constexpr int32_t kFramesPerIteration = 4096;
constexpr int32_t kSmallBlock = 64;
constexpr int32_t kLargeBlock = 512;

// The goals the summary checks: every module's cost per frame at the large block, the small
// block's cost per frame against the large one's, and the LFO road against the bare oscillator.
constexpr double kMostNsPerFrame = 60.0;
constexpr double kMostSmallBlockRatio = 1.3;
constexpr double kMostLfoRatioLarge = 1.5;
constexpr double kMostLfoRatioSmall = 1.8;

struct Setting {
  const char* name;
  double value;
};

struct ModuleCase {
  const char* id;  // the effect id's suffix
  std::vector<Setting> settings;
};

// The settings that make each module work hardest: filters on, decoders, every shape mixed,
// smoothing, swing and sync; the senders send notes and controllers, or OSC, from both sides, to
// no device and to the default OSC target. The Learner's audio is a copy whatever its settings.
const std::vector<ModuleCase>& Cases() {
  static const std::vector<ModuleCase> cases = {
      {"acencoder", {{"Enable L", 1}, {"Enable R", 1}}},
      {"cvinput", {{"Mode L", 2}, {"Mode R", 2}, {"Smoothing L", -2}, {"Smoothing R", 2}}},
      {"cvtomidi",
       {{"Enable CC L", 1},
        {"Enable Note L", 1},
        {"Note On Mode L", 2},
        {"Max Note Length L", 50},
        {"Enable CC R", 1},
        {"Enable Note R", 1},
        {"Note On Mode R", 2},
        {"Max Note Length R", 50}}},
      {"cvtoosc", {{"Enable L", 1}, {"Enable R", 1}}},
      {"dc",
       {{"Input Add L", 1}, {"Smoothing L", -2}, {"Input Multiply R", 1}, {"Smoothing R", 2}}},
      {"kavlancontroller", {{"MIDI Clock Swing", 60}}},
      {"vintorcontroller", {}},
      {"pellowcombiner", {{"Filter 1", 1}, {"Filter 2", 1}, {"Filter 3", 1}, {"Filter 4", 1}}},
      {"durnetcombiner",
       {{"Filter 1", 1},
        {"Filter 2", 1},
        {"Filter 3", 1},
        {"Filter 4", 1},
        {"Filter 5", 1},
        {"Filter 6", 1},
        {"Filter 7", 1},
        {"Filter 8", 1}}},
      {"follower", {{"Smoothing L", -2}, {"Smoothing R", 2}}},
      {"Function", {{"Enable L", 1}, {"Function L", 2}, {"Enable R", 1}, {"Function R", 1}}},
      {"learner", {}},
      {"lfo",
       {{"Sine L", 0.3},
        {"Triangle L", 0.2},
        {"Square L", 0.2},
        {"Saw L", 0.1},
        {"Random L", 0.1},
        {"Noise L", 0.1},
        {"Sine R", 0.3},
        {"Triangle R", 0.2},
        {"Square R", 0.2},
        {"Saw R", 0.1},
        {"Random R", 0.1},
        {"Noise R", 0.1},
        {"Asymmetry L", 20},
        {"Sync L", 1},
        {"Swing L", 60},
        {"Smoothing L", 2},
        {"Sync R", 2},
        {"Input Mode R", 2},
        {"Smoothing R", -2}}},
      {"quantizer",
       {{"Enable L", 1},
        {"Enable Scale L", 1},
        {"Smoothing L", -2},
        {"Enable R", 1},
        {"Smoothing R", 2}}},
      {"smux", {{"Flip L", 1}}},
      {"soundplane", {{"Output 1 Smoothing", -2}, {"Output 2 Smoothing", 2}}},
      {"steplfo", {{"Swing L", 60}, {"Smoothing L", 2}, {"Smoothing R", -2}, {"Input Mode R", 2}}},
      {"sync", {{"Swing", 60}, {"PPQN", 24}, {"Enable FSK", 1}}},
      {"trigger", {{"CV Trigger Enable", 1}, {"Output Mode", 2}, {"Smoothing", -2}}},
      {"voicecontroller",
       {{"Output 1 Smoothing", -2}, {"Output 2 Smoothing", 2}, {"Output 3 Smoothing", -2}}},
  };
  return cases;
}

const host::HostCollection& Collection() {
  static const host::HostCollection collection = [] {
    host::HostCollection c;
    GetEffectDescriptions(&c);
    return c;
  }();
  return collection;
}

// A slow sine on every input, a little different per channel, so that triggers and decoders
// have something to follow.
std::vector<std::vector<float>> Inputs(int channels, int32_t frames) {
  std::vector<std::vector<float>> in(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    in[static_cast<size_t>(c)].resize(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
      in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          0.5f * static_cast<float>(std::sin(0.37 * (c + 1) * i));
    }
  }
  return in;
}

// One module instance rendering blocks of one size from inputs prepared beforehand, its channel
// pointers for every block made before any timing, as a host keeps its buffers.
class Road {
 public:
  Road(const host::HostEffect& effect, const ModuleCase& c, int32_t block)
      : instance_(effect, kSampleRate, kLargeBlock),
        block_(block),
        inputs_(instance_.Layout().Inputs()),
        outputs_(instance_.Layout().Outputs()),
        in_(Inputs(inputs_, kFramesPerIteration)),
        out_(static_cast<size_t>(outputs_), std::vector<float>(kFramesPerIteration)) {
    for (const Setting& s : c.settings) instance_.SetParameter(s.name, s.value);
    const int32_t blocks = kFramesPerIteration / block;
    for (int32_t b = 0; b < blocks; ++b) {
      for (int k = 0; k < inputs_; ++k) {
        inPointers_.push_back(const_cast<float*>(in_[static_cast<size_t>(k)].data()) + b * block);
      }
      for (int k = 0; k < outputs_; ++k) {
        outPointers_.push_back(out_[static_cast<size_t>(k)].data() + b * block);
      }
    }
  }

  // kFramesPerIteration frames, `passes` times over.
  void Render(int32_t passes) {
    const int32_t blocks = kFramesPerIteration / block_;
    for (int32_t p = 0; p < passes; ++p) {
      for (int32_t b = 0; b < blocks; ++b) {
        instance_.RenderBlock(inPointers_.data() + b * inputs_, outPointers_.data() + b * outputs_,
                              block_, {});
      }
      benchmark::DoNotOptimize(out_.data());
      benchmark::ClobberMemory();
    }
  }

 private:
  host::HostInstance instance_;
  int32_t block_;
  int inputs_;
  int outputs_;
  std::vector<std::vector<float>> in_;
  std::vector<std::vector<float>> out_;
  std::vector<float*> inPointers_;
  std::vector<float*> outPointers_;
};

const host::HostEffect* EffectOf(benchmark::State& state, const ModuleCase& c) {
  const host::HostEffect* effect = Collection().FindEffect(std::string(kEffectIDPrefix) + c.id);
  if (effect == nullptr) state.SkipWithError("no such module");
  return effect;
}

void RenderModule(benchmark::State& state, const ModuleCase& c, int32_t block) {
  const host::HostEffect* effect = EffectOf(state, c);
  if (effect == nullptr) return;
  Road road(*effect, c, block);
  for (auto _ : state) road.Render(1);
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
}

int64_t ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Both block sizes in turns of some tens of microseconds, each timed on its own, so that the two
// meet the same load even where it changes from one second to the next, as it does on a shared
// machine; the ratio of two runs made one after the other moved by a third there.
constexpr int32_t kPassesPerTurn = 16;
constexpr const char* kSmallCounter = "ns/frame@64";
constexpr const char* kLargeCounter = "ns/frame@512";

void RenderModuleBothBlocks(benchmark::State& state, const ModuleCase& c) {
  const host::HostEffect* effect = EffectOf(state, c);
  if (effect == nullptr) return;
  Road small(*effect, c, kSmallBlock);
  Road large(*effect, c, kLargeBlock);
  // The clock's own cost, taken off each turn.
  int64_t clockCost = INT64_MAX;
  for (int i = 0; i < 100; ++i) {
    const int64_t a = ThreadCpuNanoseconds();
    clockCost = std::min(clockCost, ThreadCpuNanoseconds() - a);
  }
  int64_t spent[2] = {0, 0};
  Road* roads[2] = {&small, &large};
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int64_t start = ThreadCpuNanoseconds();
      roads[k]->Render(kPassesPerTurn);
      spent[k] += ThreadCpuNanoseconds() - start - clockCost;
    }
  }
  const double frames =
      static_cast<double>(state.iterations()) * kPassesPerTurn * kFramesPerIteration;
  state.counters[kSmallCounter] = static_cast<double>(spent[0]) / frames;
  state.counters[kLargeCounter] = static_cast<double>(spent[1]) / frames;
  state.SetItemsProcessed(static_cast<int64_t>(2 * frames));
}

// The LFO module with its default shape, a sine on each side, through the render road.
void RenderLfoSine(benchmark::State& state, int32_t block) {
  RenderModule(state, ModuleCase{"lfo", {{"Sine L", 1}, {"Sine R", 1}}}, block);
}

// The reference: two free-running oscillators of the same polynomial sine, blockwise, in place.
void BareSine(benchmark::State& state, int32_t block) {
  std::vector<float> left(kFramesPerIteration);
  std::vector<float> right(kFramesPerIteration);
  double phase[2] = {0.0, 0.25};
  const double increment = 5.0 / kSampleRate;
  for (auto _ : state) {
    for (int32_t start = 0; start < kFramesPerIteration; start += block) {
      float* out[2] = {left.data() + start, right.data() + start};
      for (int k = 0; k < 2; ++k) {
        double p = phase[k];
        for (int32_t i = 0; i < block; ++i) {
          out[k][i] = modules::PolynomialSine(static_cast<float>(p));
          p += increment;
          if (p >= 1.0) p -= 1.0;
        }
        phase[k] = p;
      }
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
}

// Keeps each case's CPU time per frame, and each module's two counters (the medians when
// repeated), beside the console report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      if (!median && values_.count(name) != 0) continue;
      // Times are reported in nanoseconds per iteration.
      values_[name] = run.GetAdjustedCPUTime() / kFramesPerIteration;
      for (const auto& [counter, value] : run.counters) values_[name + "@" + counter] = value;
    }
  }

  double Value(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> values_;
};

std::string Name(const std::string& what, int32_t block) {
  return what + "/block:" + std::to_string(block);
}

}  // namespace

int main(int argc, char** argv) {
  // Every module at both block sizes in turns; the LFO and the bare oscillator one block size
  // after the other.
  for (const ModuleCase& c : Cases()) {
    benchmark::RegisterBenchmark(c.id, [&c](benchmark::State& s) {
      RenderModuleBothBlocks(s, c);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const int32_t block : {kSmallBlock, kLargeBlock}) {
    benchmark::RegisterBenchmark(Name("lfo-sine", block).c_str(), [block](benchmark::State& s) {
      RenderLfoSine(s, block);
    })->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(Name("bare-sine", block).c_str(), [block](benchmark::State& s) {
      BareSine(s, block);
    })->Unit(benchmark::kNanosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Every goal with its verdict, so that one run shows where the road stands.
  int met = 0;
  int goals = 0;
  const auto verdict = [&](bool pass) {
    ++goals;
    if (pass) ++met;
    return pass ? "pass" : "FAIL";
  };
  std::printf(
      "\nGoals: at most %.0f ns per frame at block %d; block %d at most %.1fx block %d per frame\n",
      kMostNsPerFrame, kLargeBlock, kSmallBlock, kMostSmallBlockRatio, kLargeBlock);
  // The two block sizes split each cost into a part per block (the road and whatever the module
  // does once a block) and a part per frame; the small-block goal holds while the first is at
  // most blockCostPerFrameCost times the second.
  const double smallShare = 1.0 / kSmallBlock;
  const double largeShare = 1.0 / kLargeBlock;
  const double blockCostPerFrameCost =
      (kMostSmallBlockRatio - 1.0) / (smallShare - kMostSmallBlockRatio * largeShare);
  std::printf("%-18s %14s %14s %6s %12s %6s %12s %12s %12s\n", "module", "ns/frame @64",
              "ns/frame @512", "", "64 vs 512", "", "ns/block", "ns/frame", "allows ns/block");
  for (const ModuleCase& c : Cases()) {
    const double small = reporter.Value(std::string(c.id) + "@" + kSmallCounter);
    const double large = reporter.Value(std::string(c.id) + "@" + kLargeCounter);
    const double ratio = small / large;
    const double perBlock = (small - large) / (smallShare - largeShare);
    const double perFrame = large - perBlock * largeShare;
    const char* const largeVerdict = verdict(large <= kMostNsPerFrame);
    std::printf("%-18s %14.1f %14.1f %6s %11.2fx %6s %12.0f %12.2f %12.0f\n", c.id, small, large,
                largeVerdict, ratio, verdict(ratio <= kMostSmallBlockRatio), perBlock, perFrame,
                blockCostPerFrameCost * perFrame);
  }
  for (const int32_t block : {kSmallBlock, kLargeBlock}) {
    const double lfo = reporter.Value(Name("lfo-sine", block));
    const double bare = reporter.Value(Name("bare-sine", block));
    const double most = block == kSmallBlock ? kMostLfoRatioSmall : kMostLfoRatioLarge;
    std::printf(
        "LFO road (sine) vs bare polynomial sine at block %d: %.2fx (%.1f vs %.1f ns), goal "
        "%.1fx: %s\n",
        block, lfo / bare, lfo, bare, most, verdict(lfo / bare <= most));
  }
  std::printf("%d of %d goals met\n", met, goals);
  return 0;
}
