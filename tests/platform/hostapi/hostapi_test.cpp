/*
 * These tests cover the host-API parameter layer. Float and bool parameters clamp and map values,
 * and a parameter manager keeps its parameters in insertion order under unique identifiers. An
 * effect instance sends each set request through its automation host, and the instance, not the
 * parameter, applies the value. LoopbackHost plays that host by returning each request straight to
 * the instance, so the updates TestEffect records are what the host delivered. The chunk tests
 * save and restore the whole controls state, and a recording descriptor checks what
 * DescribeInstrument reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/hostapi/byte_io.h"
#include "platform/hostapi/effect_parameters.h"
#include "platform/hostapi/instrument.h"

namespace {

using hostapi::BoolParameter;
using hostapi::FloatParameter;

// A host that answers every set request by delivering the value back at once, as hosts must.
class LoopbackHost : public hostapi::IAutomationDelegate {
 public:
  // The instance may be given later through Attach, but it must be set before any parameter posts
  // a set request, because PostSetValueRequest forwards through this pointer.
  explicit LoopbackHost(hostapi::IEffectParameters* instance = nullptr) : instance_(instance) {}
  void Attach(hostapi::IEffectParameters* instance) { instance_ = instance; }
  // Registrations are recorded in arrival order, so a test can check that they follow the order of
  // Controls().Add.
  hostapi::Result RegisterParameter(const char* id) override {
    registered.emplace_back(id);
    return 0;
  }
  // The request is recorded and then applied at once through the instance, whose result is
  // returned, so a parameter's value changes within the same call that posted it.
  hostapi::Result PostSetValueRequest(const char* id, double normalized) override {
    requests.emplace_back(id, normalized);
    return instance_->UpdateParameterNormalizedValue(id, normalized);
  }
  hostapi::Result PostTouchRequest(const char* id) override {
    gestures.push_back(std::string("touch ") + id);
    return 0;
  }
  hostapi::Result PostReleaseRequest(const char* id) override {
    gestures.push_back(std::string("release ") + id);
    return 0;
  }
  std::vector<std::string> registered;
  std::vector<std::pair<std::string, double>> requests;
  std::vector<std::string> gestures;

 private:
  hostapi::IEffectParameters* instance_;
};

// An instance with a bypass under the empty identifier and two floats; it records every update.
class TestEffect : public hostapi::EffectParameters {
 public:
  // Each update is recorded before the base applies it, so tests can count values that came from
  // the host, chunk restores included.
  hostapi::Result UpdateParameterNormalizedValue(const char* id, double value) override {
    updates.emplace_back(id, value);
    return EffectParameters::UpdateParameterNormalizedValue(id, value);
  }
  std::vector<std::pair<std::string, double>> updates;

 protected:
  // The bypass is added first, so it takes index 0 under the empty identifier; Level spans -10 to
  // 10, so its normalized midpoint is 0.
  hostapi::Result EffectInit() override {
    Controls().Add(std::make_unique<BoolParameter>("", "Master Bypass", false, "bypass", "on"));
    Controls().Add(std::make_unique<FloatParameter>("Rate", "Rate", 1.0f, 0.01f, 100.0f, 2));
    Controls().Add(std::make_unique<FloatParameter>("Level", "Level", 0.0f, -10.0f, 10.0f, 2));
    return 0;
  }
};

struct InitialisedEffect : ::testing::Test {
  void SetUp() override {
    // The host needs the instance before Initialize, since parameter registration and later set
    // requests both go through it.
    host.Attach(&effect);
    hostapi::HostContext context;
    context.automation = &host;
    ASSERT_EQ(effect.Initialize(context), 0);
  }
  // The cast relies on the identifier naming a FloatParameter; it is only used with "Rate" and
  // "Level".
  FloatParameter& Float(const char* id) {
    return static_cast<FloatParameter&>(*effect.Controls().GetParameterByID(id));
  }
  TestEffect effect;
  LoopbackHost host;
};

TEST(FloatParameterTest, SetClampsIgnoresNaNAndKeepsExactValues) {
  FloatParameter p("x", "x", 0.5f, -2.0f, 3.0f, 2);
  struct Case {
    float set;
    float expected;
  };
  // The range is -2 to 3, so 7 and infinity clamp to 3 and -9 clamps to -2. The last case leaves
  // the value at -0.1 for the NaN checks below.
  const Case cases[] = {{1.25f, 1.25f},
                        {0.3f, 0.3f},
                        {-2.0f, -2.0f},
                        {3.0f, 3.0f},
                        {7.0f, 3.0f},
                        {-9.0f, -2.0f},
                        {std::numeric_limits<float>::infinity(), 3.0f},
                        {-0.1f, -0.1f}};
  for (const Case& c : cases) {
    p.SetValueWithFloat(c.set);
    // The set value is streamed so that a failure names its case.
    EXPECT_EQ(p.GetValue(), c.expected) << c.set;
  }
  // NaN given through either setter leaves the previous value in place.
  p.SetValueWithFloat(std::nanf(""));
  EXPECT_EQ(p.GetValue(), -0.1f);
  p.SetNormalizedValue(std::nan(""));
  EXPECT_EQ(p.GetValue(), -0.1f);
  // The last constructor argument gives two decimals, so -0.1 prints as "-0.10".
  EXPECT_EQ(p.GetValueString(), "-0.10");
}

TEST(FloatParameterTest, EmptyRangeAndBoolMapping) {
  FloatParameter fixed("f", "f", 4.0f, 4.0f, 4.0f, 1);
  fixed.SetValueWithFloat(9.0f);
  EXPECT_EQ(fixed.GetValue(), 4.0f);
  // When min equals max, a set clamps to that single value and the normalized value reads 0.
  EXPECT_EQ(fixed.GetNormalizedValue(), 0.0);

  BoolParameter b("b", "b", false, "bypass", "on");
  EXPECT_EQ(b.GetValueString(), "bypass");
  b.SetValueWithBool(true);
  EXPECT_TRUE(b.GetValue());
  EXPECT_EQ(b.GetValueString(), "on");
  // A normalized 0.49 maps to false, so the threshold for true lies above 0.49.
  b.SetNormalizedValue(0.49);
  EXPECT_FALSE(b.GetValue());
}

TEST(ParameterManagerTest, OrderedFoundByIdentifierAndUnique) {
  hostapi::ParameterManager m;
  EXPECT_TRUE(m.Add(std::make_unique<BoolParameter>("", "Master Bypass", false, "bypass", "on")));
  EXPECT_TRUE(m.Add(std::make_unique<FloatParameter>("A", "A", 0, 0, 1, 2)));
  // A repeated identifier is refused even under another name, and the count stays at 2.
  EXPECT_FALSE(m.Add(std::make_unique<FloatParameter>("A", "other", 0, 0, 1, 2)));
  EXPECT_EQ(m.NumParameters(), 2);
  EXPECT_EQ(m.GetParameterIndex(""), 0);
  EXPECT_EQ(m.GetParameterIndex("A"), 1);
  EXPECT_EQ(m.GetParameterByID("A")->Name(), "A");
  EXPECT_EQ(m.GetParameterIndex("B"), -1);
  EXPECT_EQ(m.GetParameter(2), nullptr);
  EXPECT_EQ(m.GetParameter(-1), nullptr);
}

TEST_F(InitialisedEffect, SetRequestsReachTheInstanceInOrderUnchangedValuesIncluded) {
  Float("Level").SetValueWithFloat(2.5f);
  Float("Level").SetValueWithFloat(2.5f);
  Float("Rate").SetValueWithFloat(1000.0f);  // clamped before it goes to the host
  ASSERT_EQ(effect.updates.size(), 3u);
  EXPECT_EQ(effect.updates[0].first, "Level");
  EXPECT_EQ(effect.updates[1], effect.updates[0]);
  // A request of 1000 on Rate (0.01 to 100) is clamped to 100 before it is posted, so it reaches
  // the instance as normalized 1.0. Both identical Level sets still produce updates.
  EXPECT_EQ(effect.updates[2], (std::pair<std::string, double>("Rate", 1.0)));
  EXPECT_EQ(Float("Level").GetValue(), 2.5f);
  EXPECT_EQ(Float("Rate").GetValue(), 100.0f);
  EXPECT_EQ(host.registered, (std::vector<std::string>{"", "Rate", "Level"}));

  Float("Rate").Touch();
  Float("Rate").Release();
  EXPECT_EQ(host.gestures, (std::vector<std::string>{"touch Rate", "release Rate"}));
}

TEST_F(InitialisedEffect, HostCallsByIdentifier) {
  double v = -1;
  EXPECT_EQ(effect.UpdateParameterNormalizedValue("Nope", 0.5), hostapi::kResultParameterNotFound);
  EXPECT_EQ(effect.GetParameterNormalizedValue("Nope", &v), hostapi::kResultParameterNotFound);
  // With Level's range of -10 to 10, 0.75 maps to -10 + 0.75 × 20 = 5.0, which displays as "5.00".
  EXPECT_EQ(effect.SetParameterNormalizedValue("Level", 0.75), 0);
  EXPECT_EQ(Float("Level").GetValue(), 5.0f);
  std::string text;
  EXPECT_EQ(effect.GetParameterValueString("Level", &text), 0);
  EXPECT_EQ(text, "5.00");
  int32_t count = 0;
  EXPECT_EQ(effect.GetNumberOfParameters(&count), 0);
  EXPECT_EQ(count, 3);
  std::string id = "x";
  // Index 0 is the bypass, so the output is overwritten from "x" to the empty identifier.
  EXPECT_EQ(effect.GetParameterIDFromIndex(0, &id), 0);
  EXPECT_EQ(id, "");
}

// The chunk size is asked first and the buffer is sized to match, since GetChunk refuses a buffer
// that is too small.
std::vector<std::byte> ReadChunk(hostapi::IEffectParameters& effect) {
  uint32_t size = 0;
  EXPECT_EQ(effect.GetChunkSize(hostapi::kControlsChunkID, &size), 0);
  std::vector<std::byte> bytes(size);
  hostapi::ChunkRecord record;
  record.size = size;
  record.data = bytes.data();
  EXPECT_EQ(effect.GetChunk(hostapi::kControlsChunkID, &record), 0);
  EXPECT_STREQ(record.name, "Complete Controls State");
  return bytes;
}

// The bytes are taken by value so that record.data points at storage that lives through SetChunk.
hostapi::Result WriteChunk(hostapi::IEffectParameters& effect, std::vector<std::byte> bytes) {
  hostapi::ChunkRecord record;
  record.size = static_cast<uint32_t>(bytes.size());
  record.data = bytes.data();
  return effect.SetChunk(hostapi::kControlsChunkID, &record);
}

TEST_F(InitialisedEffect, ControlsChunkRestoresThroughSetRequests) {
  Float("Level").SetValueWithFloat(-3.25f);
  Float("Rate").SetValueWithFloat(42.0f);
  // Setting the bypass to plain 1.0 puts it in its "on" state, so the saved chunk carries a
  // non-default value for every parameter.
  effect.Controls().GetParameterByID("")->SetPlainValue(1.0);
  const std::vector<std::byte> saved = ReadChunk(effect);

  TestEffect other;
  LoopbackHost otherHost(&other);
  hostapi::HostContext context;
  context.automation = &otherHost;
  ASSERT_EQ(other.Initialize(context), 0);
  // The restore goes into a fresh instance with its own loopback host. Values arrive as set
  // requests, hence three updates.
  ASSERT_EQ(WriteChunk(other, saved), 0);
  EXPECT_EQ(static_cast<FloatParameter*>(other.Controls().GetParameterByID("Level"))->GetValue(),
            -3.25f);
  EXPECT_EQ(static_cast<FloatParameter*>(other.Controls().GetParameterByID("Rate"))->GetValue(),
            42.0f);
  EXPECT_EQ(other.Controls().GetParameterByID("")->GetPlainValue(), 1.0);
  // Every restored value arrived as an update, so instances see their side effects.
  EXPECT_EQ(other.updates.size(), 3u);
}

TEST_F(InitialisedEffect, ControlsChunkSkipsUnknownKeepsMissingAndRejectsDamage) {
  // The chunk is built by hand: two U32 values, then an entry for an unknown identifier and one
  // for Level, each written as text followed by F64.
  hostapi::ByteWriter w;
  w.U32(1);
  w.U32(2);
  w.Text("Unknown");
  w.F64(7.0);
  w.Text("Level");
  w.F64(4.0);
  std::vector<std::byte> chunk = w.Take();
  Float("Rate").SetValueWithFloat(9.0f);
  // The unknown entry is skipped and Level takes 4.0. Rate has no entry, so it keeps the 9.0 set
  // just before.
  ASSERT_EQ(WriteChunk(effect, chunk), 0);
  EXPECT_EQ(Float("Level").GetValue(), 4.0f);
  EXPECT_EQ(Float("Rate").GetValue(), 9.0f);

  // Truncated or with trailing bytes: nothing is applied.
  for (size_t cut : {size_t{3}, chunk.size() - 1}) {
    // Cutting at 3 bytes stops inside the first U32, and size − 1 stops inside the last F64. Each
    // cut must fail without changing Level.
    std::vector<std::byte> damaged(chunk.begin(), chunk.begin() + static_cast<long>(cut));
    Float("Level").SetValueWithFloat(0.0f);
    EXPECT_NE(WriteChunk(effect, damaged), 0);
    EXPECT_EQ(Float("Level").GetValue(), 0.0f);
  }
  // One extra trailing byte is refused too.
  chunk.push_back(std::byte{0});
  EXPECT_NE(WriteChunk(effect, chunk), 0);
  EXPECT_EQ(Float("Level").GetValue(), 0.0f);
}

TEST_F(InitialisedEffect, ChunkIndexAndIdentifierErrors) {
  hostapi::FourCC id = 1;
  int32_t count = 0;
  EXPECT_EQ(effect.GetNumberOfChunks(&count), 0);
  EXPECT_EQ(count, 1);
  // There is only one chunk, so index 1 fails and the output is reset to 0.
  EXPECT_EQ(effect.GetChunkIDFromIndex(1, &id), hostapi::kResultInvalidChunkIndex);
  EXPECT_EQ(id, 0u);
  uint32_t size = 5;
  // An unknown FourCC fails, and the size is zeroed from its prior value of 5.
  EXPECT_EQ(effect.GetChunkSize(hostapi::MakeFourCC("Chnk"), &size),
            hostapi::kResultInvalidChunkID);
  EXPECT_EQ(size, 0u);
  // A host buffer smaller than the reported size is refused, not overrun.
  std::vector<std::byte> small(4);
  hostapi::ChunkRecord record;
  record.size = 4;
  record.data = small.data();
  EXPECT_NE(effect.GetChunk(hostapi::kControlsChunkID, &record), 0);
}

class RecordingDescriptor : public hostapi::IEffectDescriptor {
 public:
  hostapi::Result AddName(const char*) override { return 0; }
  hostapi::Result AddCategory(uint32_t) override { return 0; }
  // Only the last component passed is kept, so each DescribeInstrument call overwrites it.
  hostapi::Result AddComponent(const hostapi::ComponentDescription& c) override {
    component = c;
    return 0;
  }
  hostapi::Result AddProcPtr(hostapi::GenericProc, hostapi::ProcPtrSlot) override { return 0; }
  hostapi::ComponentDescription component;
};

TEST(DescribeInstrumentTest, DefaultsSideChainCapAndAuxStems) {
  RecordingDescriptor d;
  hostapi::InstrumentSetupInfo info;
  ASSERT_EQ(hostapi::DescribeInstrument(d, info), 0);
  EXPECT_TRUE(d.component.midiNodes.empty());
  EXPECT_EQ(d.component.inputStemFormat, hostapi::kStemFormatMono);
  EXPECT_TRUE(d.component.canBypass);
  EXPECT_TRUE(d.component.multiMono);
  EXPECT_FALSE(d.component.hostGeneratedGUI);
  EXPECT_EQ(d.component.manufacturerID, hostapi::MakeFourCC("none"));
  EXPECT_EQ(d.component.process, &hostapi::InstrumentParameters::StaticRender);

  info.numSideChainInputs = 8;
  info.numAuxOutputStems = 1;
  info.auxOutputStemNames[0] = "3/4";
  info.auxOutputStemFormats[0] = hostapi::kStemFormatStereo;
  ASSERT_EQ(hostapi::DescribeInstrument(d, info), 0);
  // Eight side-chain inputs are requested, but the description carries 6.
  EXPECT_EQ(d.component.sideChainFields, 6);
  ASSERT_EQ(d.component.auxOutputStems.size(), 1u);
  EXPECT_EQ(d.component.auxOutputStems[0].name, "3/4");
  EXPECT_EQ(d.component.auxOutputStems[0].format, hostapi::kStemFormatStereo);

  // Thirty-three aux output stems are refused.
  info.numAuxOutputStems = 33;
  EXPECT_NE(hostapi::DescribeInstrument(d, info), 0);
}

}  // namespace
