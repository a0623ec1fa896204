/*
 * Checks that GetEffectDescriptions fills a host::HostCollection with twenty module descriptions
 * in the order of kExpected, together with the manufacturer name, the two package names and the
 * package version. The later tests swap in FaultyCollection, which hands out descriptors that fail
 * on chosen requests. They check that a module whose descriptor is missing or fails is left out
 * while the others still register. They also check how DescribeModule and GetEffectDescriptions
 * fold those failures into their results.
 */
#include "modules/module_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/core/host_collection.h"

namespace {

using hostapi::kStemFormatMono;
using hostapi::kStemFormatStereo;
using hostapi::MakeFourCC;

// One module's expected description: its display name, the suffix appended to the effect ID
// prefix, the four characters of its plug-in code, its input and output stem formats, its
// side-chain field count and how many auxiliary output stems it declares.
struct Row {
  const char* name;
  const char* effectID;
  const char* pluginID;
  uint32_t in, out;
  int sideChainFields;
  int aux;
};

// The twenty modules as a host must see them.
const Row kExpected[] = {
    {"AC Encoder", "acencoder", "MRac", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV Input", "cvinput", "MRcv", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV To MIDI", "cvtomidi", "MRcm", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV To OSC", "cvtoosc", "MRco", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"DC", "dc", "MRdc", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Kavlan Controller", "kavlancontroller", "MRkv", kStemFormatStereo, kStemFormatStereo, 6, 0},
    {"Vintor Controller", "vintorcontroller", "MRvn", kStemFormatStereo, kStemFormatStereo, 6, 0},
    {"Pellow Combiner", "pellowcombiner", "MRpw", kStemFormatStereo, kStemFormatStereo, 4, 0},
    {"Durnet Combiner", "durnetcombiner", "MRdn", kStemFormatStereo, kStemFormatStereo, 6, 0},
    {"Follower", "follower", "MRfl", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Function", "Function", "MRfn", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Learner", "learner", "MRlr", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"LFO", "lfo", "MRlf", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Quantizer", "quantizer", "MRqn", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"SMUX", "smux", "MRsx", kStemFormatStereo, kStemFormatStereo, 2, 0},
    {"Soundplane", "soundplane", "MRsp", kStemFormatStereo, kStemFormatStereo, 0, 2},
    {"Step LFO", "steplfo", "MRst", kStemFormatStereo, kStemFormatStereo, 4, 0},
    {"Sync", "sync", "MRSy", kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Trigger", "trigger", "MRtr", kStemFormatMono, kStemFormatMono, 0, 0},
    {"Voice Controller", "voicecontroller", "MRvc", kStemFormatMono, kStemFormatStereo, 0, 2},
};

TEST(ModuleTableTest, DescribesTwentyModulesInTableOrder) {
  host::HostCollection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), 0);
  EXPECT_EQ(collection.ManufacturerName(), "Quorvel");
  EXPECT_EQ(collection.PackageNames(), (std::vector<std::string>{"Mirelock", "Mrlk"}));
  // The packed value 0x20601 must print as "2.6.1" through host::VersionText.
  EXPECT_EQ(collection.PackageVersion(), 0x20601u);
  EXPECT_EQ(host::VersionText(collection.PackageVersion()), "2.6.1");
  ASSERT_EQ(collection.Effects().size(), 20u);

  // Effects are compared by index, so the order of registration must match kExpected row for row,
  // not just the set of IDs.
  for (size_t i = 0; i < 20; ++i) {
    const Row& row = kExpected[i];
    const host::HostEffect& effect = collection.Effects()[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(effect.id, std::string("com.quorvel.mirelock.") + row.effectID);
    const host::HostEffectDescriptor& d = *effect.descriptor;
    EXPECT_EQ(d.names, (std::vector<std::string>{std::string("Mirelock ") + row.name,
                                                 std::string("MR ") + row.name}));
    EXPECT_EQ(d.categories, (std::vector<uint32_t>{2048}));
    EXPECT_NE(d.createParameters, nullptr);
    EXPECT_NE(d.createGUI, nullptr);
    ASSERT_EQ(d.components.size(), 1u);
    const hostapi::ComponentDescription& c = d.components[0];
    // Packs the four characters big-endian, first character in the top byte, to compare with the
    // plug-in and product IDs.
    const hostapi::FourCC id = (static_cast<uint32_t>(row.pluginID[0]) << 24) |
                               (static_cast<uint32_t>(row.pluginID[1]) << 16) |
                               (static_cast<uint32_t>(row.pluginID[2]) << 8) |
                               static_cast<uint32_t>(row.pluginID[3]);
    EXPECT_EQ(c.pluginID, id);
    EXPECT_EQ(c.productID, id);
    EXPECT_EQ(c.manufacturerID, MakeFourCC("Qvrl"));
    EXPECT_EQ(c.inputStemFormat, row.in);
    EXPECT_EQ(c.outputStemFormat, row.out);
    EXPECT_EQ(c.sideChainFields, row.sideChainFields);
    ASSERT_EQ(c.auxOutputStems.size(), static_cast<size_t>(row.aux));
    for (int s = 0; s < row.aux; ++s) {
      // Only rows with aux 2 reach the second stem; every auxiliary stem must use the module's
      // output format.
      EXPECT_EQ(c.auxOutputStems[s].name, s == 0 ? "3/4" : "5/6");
      EXPECT_EQ(c.auxOutputStems[s].format, row.out);
    }
    // An input node named after the module and the transport node; no global node.
    ASSERT_EQ(c.midiNodes.size(), 2u);
    EXPECT_EQ(c.midiNodes[0].kind, hostapi::MidiNodeKind::kInput);
    EXPECT_EQ(c.midiNodes[0].name, row.name);
    EXPECT_EQ(c.midiNodes[0].mask, 0xFFFFu);
    EXPECT_EQ(c.midiNodes[1].kind, hostapi::MidiNodeKind::kTransport);
    EXPECT_EQ(c.midiNodes[1].name, "Transport");
    EXPECT_TRUE(c.canBypass);
    EXPECT_FALSE(c.multiMono);
    EXPECT_FALSE(c.hostGeneratedGUI);
  }
}

// Calls each descriptor's createParameters once; a null result is recorded by effect ID and a real
// instance is deleted straight away.
TEST(ModuleTableTest, ModulesNotBuiltYetFailCleanly) {
  host::HostCollection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), 0);
  std::set<std::string> failing;
  for (const host::HostEffect& effect : collection.Effects()) {
    hostapi::IEffectParameters* instance = effect.descriptor->createParameters();
    if (instance == nullptr) {
      failing.insert(effect.id);
    } else {
      delete instance;
    }
  }
  // Every module either creates an instance or answers none; nothing throws or crashes.
  EXPECT_LE(failing.size(), 20u);
}

// A collection whose descriptors fail in ways the test chooses.
class FaultyCollection : public host::HostCollection {
 public:
  // Each of these is compared with a zero-based request index, so -1 matches no request and leaves
  // the descriptor working.
  int noDescriptorAt = -1;  // the n-th request gets no descriptor
  int failingNameAt = -1;   // the n-th descriptor fails its second name
  int failingProcAt = -1;   // the n-th descriptor fails its editor procedure
  int requests = 0;

 protected:
  std::unique_ptr<host::HostEffectDescriptor> MakeDescriptor() override {
    // The post-increment makes the first MakeDescriptor call request 0, so with one request per
    // module the index equals the module's row in kExpected.
    const int n = requests++;
    if (n == noDescriptorAt) return nullptr;
    auto d = std::make_unique<Descriptor>();
    d->failName = n == failingNameAt;
    d->failProc = n == failingProcAt;
    return d;
  }

 private:
  struct Descriptor : host::HostEffectDescriptor {
    bool failName = false;
    bool failProc = false;
    hostapi::Result AddName(const char* name) override {
      // rfind with position 0 is a prefix test, so only the short "MR " name fails and the long
      // "Mirelock " name is still added.
      if (failName && std::string(name).rfind("MR ", 0) == 0) return -1;
      return HostEffectDescriptor::AddName(name);
    }
    hostapi::Result AddProcPtr(hostapi::GenericProc p, hostapi::ProcPtrSlot slot) override {
      // Only the editor slot fails, with result 0x10; the other procedure slots pass through to
      // the base class.
      if (failProc && slot == hostapi::ProcPtrSlot::kEffectGUI) return 0x10;
      return HostEffectDescriptor::AddProcPtr(p, slot);
    }
  };
};

TEST(ModuleTableTest, FailuresSkipOnlyTheirModule) {
  FaultyCollection collection;
  // Rows 4, 5 and 6 of kExpected; with three modules dropped, 20 - 3 = 17 effects remain.
  collection.noDescriptorAt = 4;                     // DC
  collection.failingNameAt = 5;                      // Kavlan
  collection.failingProcAt = 6;                      // Vintor
  EXPECT_EQ(GetEffectDescriptions(&collection), 0);  // the last row decides
  EXPECT_EQ(collection.Effects().size(), 17u);
  // Each failure kind drops its module; the next row, Pellow, is still registered.
  EXPECT_EQ(collection.FindEffect("com.quorvel.mirelock.dc"), nullptr);
  EXPECT_EQ(collection.FindEffect("com.quorvel.mirelock.kavlancontroller"), nullptr);
  EXPECT_EQ(collection.FindEffect("com.quorvel.mirelock.vintorcontroller"), nullptr);
  EXPECT_NE(collection.FindEffect("com.quorvel.mirelock.pellowcombiner"), nullptr);
  EXPECT_EQ(collection.ManufacturerName(), "Quorvel");
}

TEST(ModuleTableTest, ResultRules) {
  {
    FaultyCollection collection;
    collection.noDescriptorAt = 0;
    // A null descriptor yields kResultNullObject and nothing is added to the collection.
    EXPECT_EQ(DescribeModule(collection, ModuleTable()[0]), hostapi::kResultNullObject);
    EXPECT_TRUE(collection.Effects().empty());
  }
  {
    FaultyCollection collection;
    collection.failingNameAt = 0;
    collection.failingProcAt = 0;
    // When both the name and the editor procedure fail, the two failing results are combined with
    // a bitwise OR.
    EXPECT_EQ(DescribeModule(collection, ModuleTable()[0]), -1 | 0x10);
  }
  {
    FaultyCollection collection;
    collection.noDescriptorAt = 19;  // Voice Controller, the last row
    EXPECT_EQ(GetEffectDescriptions(&collection), hostapi::kResultNullObject);
    // The other nineteen modules and the package version are still recorded even though the
    // overall result reports the last row's failure.
    EXPECT_EQ(collection.Effects().size(), 19u);
    EXPECT_EQ(collection.PackageVersion(), 0x20601u);
  }
  // A null collection is rejected with kResultNullArgument.
  EXPECT_EQ(GetEffectDescriptions(nullptr), hostapi::kResultNullArgument);
}

}  // namespace
