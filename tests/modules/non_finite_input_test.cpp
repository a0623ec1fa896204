// Every module that the plug-in builds, fed NaN and infinite samples among an ordinary signal on
// all of its inputs: nothing it writes may be NaN or infinite, and once the bad samples have
// passed its output must be what it would have been without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host_collection.h"
#include "modules/module_list.h"
#include "support/module_host.h"

namespace {

constexpr int64_t kFrames = 4096;
constexpr int32_t kBlock = 64;
// Long after the last bad sample: lags and filters have had time to forget them.
constexpr int64_t kRecovered = 3072;
constexpr int64_t kBadSamples[] = {100, 101, 102, 700, 1500};

struct Setting {
  const char* name;
  double value;
};

struct Case {
  std::string module;
  std::vector<Setting> settings;
};

// Settings that put state behind each module's output: smoothing, filters, curves that
// overflow, decoders and triggers.
const Case kCases[] = {
    {"lfo",
     {{"Sine L", 1},
      {"Smoothing L", -20},
      {"Saw R", 0.5},
      {"Input Mode R", 1},
      {"Smoothing R", 20}}},
    {"lfo", {{"Triangle L", 1}, {"Input Mode L", 2}, {"Random R", 1}, {"Noise R", 0.5}}},
    {"dc",
     {{"Input Add L", 1},
      {"Smoothing L", -20},
      {"Output Positive R", 1},
      {"Input Multiply R", 1},
      {"Smoothing R", 20}}},
    {"cvinput", {{"Smoothing L", -20}, {"Bipolar R", 1}, {"Smoothing R", 20}}},
    {"cvinput", {{"Mode L", 2}, {"Smoothing L", -20}, {"Mode R", 1}}},
    {"trigger",
     {{"CV Trigger Enable", 1},
      {"Output Mode", 2},
      {"Smoothing", -20},
      {"CV Trigger Threshold", 0.1}}},
    {"acencoder", {{"Enable L", 1}, {"Enable R", 1}, {"Input Polarity R", 1}}},
    {"Function",
     {{"Enable L", 1},
      {"Function L", 2},
      {"Input Scale L", 2},
      {"Enable R", 1},
      {"Function R", 1}}},
    {"Function", {{"Enable L", 1}, {"Function L", 3}, {"Enable R", 1}, {"Function R", 0}}},
    {"smux", {{"Flip L", 1}}},
    {"pellowcombiner", {{"Input Thru", 1}}},
    {"durnetcombiner", {{"Input Thru", 1}}},
    // As a polyphony master it passes its input on through output 1.
    {"voicecontroller",
     {{"Poly Mode", 1}, {"Output 3 Smoothing", -20}, {"Output 4 Smoothing", 20}}},
};

// Every module of the plug-in that can be created, with its defaults: a module built later is
// checked without an entry of its own.
std::vector<Case> AllCases() {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  host::HostCollection collection;
  if (GetEffectDescriptions(&collection) != 0) throw std::runtime_error("no description");
  const std::string prefix = kEffectIDPrefix;
  for (const host::HostEffect& effect : collection.Effects()) {
    if (effect.descriptor->createParameters == nullptr) continue;
    std::unique_ptr<hostapi::IEffectParameters> probe(effect.descriptor->createParameters());
    if (!probe) continue;  // not built yet
    cases.push_back({effect.id.substr(prefix.size()), {}});
  }
  return cases;
}

// A slow sine on every input, different per channel, with `bad` at the bad samples.
std::vector<std::vector<float>> Inputs(int channels, float bad) {
  std::vector<std::vector<float>> inputs(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    std::vector<float>& x = inputs[static_cast<size_t>(c)];
    x.resize(kFrames);
    for (int64_t i = 0; i < kFrames; ++i) {
      x[static_cast<size_t>(i)] = 0.4f * static_cast<float>(std::sin(0.01 * (c + 1) * i));
    }
    for (int64_t i : kBadSamples) x[static_cast<size_t>(i)] = bad;
  }
  return inputs;
}

std::vector<std::vector<float>> Render(const Case& c, float bad) {
  testsupport::ModuleInstance instance(c.module, 48000, kBlock);
  for (const Setting& s : c.settings) instance.Host().SetParameter(s.name, s.value);
  return instance.Host().Render(Inputs(instance.Host().Layout().Inputs(), bad), kFrames, kBlock);
}

// The index of the first sample that is NaN or infinite; kFrames when there is none.
int64_t FirstNonFinite(const std::vector<float>& x) {
  for (int64_t i = 0; i < kFrames; ++i) {
    if (!std::isfinite(x[static_cast<size_t>(i)])) return i;
  }
  return kFrames;
}

// The index of the first sample from `from` on where the two differ; kFrames when none does.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b, int64_t from) {
  for (int64_t i = from; i < kFrames; ++i) {
    if (a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)]) return i;
  }
  return kFrames;
}

TEST(NonFiniteInput, EveryModuleWritesFiniteSamplesAndRecovers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : AllCases()) {
    std::string what = c.module;
    for (const Setting& s : c.settings) what += std::string(", ") + s.name;
    SCOPED_TRACE(what);
    const std::vector<std::vector<float>> clean = Render(c, 0.0f);
    for (const float bad : {nan, inf, -inf}) {
      SCOPED_TRACE(bad);
      const std::vector<std::vector<float>> out = Render(c, bad);
      ASSERT_EQ(out.size(), clean.size());
      for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(FirstNonFinite(out[k]), kFrames) << "output " << k;
        EXPECT_EQ(FirstDifference(out[k], clean[k], kRecovered), kFrames) << "output " << k;
      }
    }
  }
}

}  // namespace
