// Every module through the whole render road (host record, MIDI intake, slicing, the module) with
// its heaviest settings, at blocks of 64 and 512 frames, and the LFO road against a bare
// polynomial-sine oscillator; all measured in this one process, then printed as ratios, which
// hold on a loaded machine where absolute times do not, each against its goal. Run pinned to one
// core, e.g.
//   taskset -c 2 mirelock-module-ratios --benchmark_repetitions=3
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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
// smoothing, swing and sync. Modules that only send (MIDI, OSC) keep their defaults.
const std::vector<ModuleCase>& Cases() {
  static const std::vector<ModuleCase> cases = {
      {"acencoder", {{"Enable L", 1}, {"Enable R", 1}}},
      {"cvinput", {{"Mode L", 2}, {"Mode R", 2}, {"Smoothing L", -2}, {"Smoothing R", 2}}},
      {"cvtomidi", {}},
      {"cvtoosc", {}},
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

void RenderModule(benchmark::State& state, const ModuleCase& c, int32_t block) {
  const host::HostEffect* effect = Collection().FindEffect(std::string(kEffectIDPrefix) + c.id);
  if (effect == nullptr) {
    state.SkipWithError("no such module");
    return;
  }
  host::HostInstance instance(*effect, kSampleRate, kLargeBlock);
  for (const Setting& s : c.settings) instance.SetParameter(s.name, s.value);
  const int inputs = instance.Layout().Inputs();
  const int outputs = instance.Layout().Outputs();
  const std::vector<std::vector<float>> in = Inputs(inputs, kFramesPerIteration);
  std::vector<std::vector<float>> out(static_cast<size_t>(outputs),
                                      std::vector<float>(kFramesPerIteration));
  std::vector<float*> inPointers(static_cast<size_t>(inputs));
  std::vector<float*> outPointers(static_cast<size_t>(outputs));
  for (auto _ : state) {
    for (int32_t start = 0; start < kFramesPerIteration; start += block) {
      for (size_t k = 0; k < inPointers.size(); ++k) {
        inPointers[k] = const_cast<float*>(in[k].data()) + start;
      }
      for (size_t k = 0; k < outPointers.size(); ++k) outPointers[k] = out[k].data() + start;
      instance.RenderBlock(inPointers.data(), outPointers.data(), block, {});
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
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

// Keeps each case's CPU time per frame (the median when repeated) beside the console report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      if (median || nsPerFrame_.count(name) == 0) {
        // Times are reported in nanoseconds per iteration.
        nsPerFrame_[name] = run.GetAdjustedCPUTime() / kFramesPerIteration;
      }
    }
  }

  double NsPerFrame(const std::string& name) const {
    const auto it = nsPerFrame_.find(name);
    return it == nsPerFrame_.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> nsPerFrame_;
};

std::string Name(const std::string& what, int32_t block) {
  return what + "/block:" + std::to_string(block);
}

}  // namespace

int main(int argc, char** argv) {
  // Each case at both block sizes one after the other, so that the two meet the same load on a
  // shared machine.
  for (const ModuleCase& c : Cases()) {
    for (const int32_t block : {kSmallBlock, kLargeBlock}) {
      benchmark::RegisterBenchmark(Name(c.id, block).c_str(), [&c, block](benchmark::State& s) {
        RenderModule(s, c, block);
      })->Unit(benchmark::kNanosecond);
    }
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
  std::printf("%-18s %14s %14s %6s %12s %6s\n", "module", "ns/frame @64", "ns/frame @512", "",
              "64 vs 512", "");
  for (const ModuleCase& c : Cases()) {
    const double small = reporter.NsPerFrame(Name(c.id, kSmallBlock));
    const double large = reporter.NsPerFrame(Name(c.id, kLargeBlock));
    const double ratio = small / large;
    const char* const largeVerdict = verdict(large <= kMostNsPerFrame);
    std::printf("%-18s %14.1f %14.1f %6s %11.2fx %6s\n", c.id, small, large, largeVerdict, ratio,
                verdict(ratio <= kMostSmallBlockRatio));
  }
  for (const int32_t block : {kSmallBlock, kLargeBlock}) {
    const double lfo = reporter.NsPerFrame(Name("lfo-sine", block));
    const double bare = reporter.NsPerFrame(Name("bare-sine", block));
    const double most = block == kSmallBlock ? kMostLfoRatioSmall : kMostLfoRatioLarge;
    std::printf(
        "LFO road (sine) vs bare polynomial sine at block %d: %.2fx (%.1f vs %.1f ns), goal "
        "%.1fx: %s\n",
        block, lfo / bare, lfo, bare, most, verdict(lfo / bare <= most));
  }
  std::printf("%d of %d goals met\n", met, goals);
  return 0;
}
