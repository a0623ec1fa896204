// The process-wide MIDI-learn store: learning through the render road, the scaling of values,
// replacement and fan-out, names, the 'mmap' record, and the store going with its instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/lua/script_module.h"
#include "framework/message_queue.h"

namespace {

using scripttest::RenderMIDI;
using scripttest::ScriptEffect;
using scripttest::ScriptModule;
using scripttest::ScriptModuleConfig;
using scripttest::UserScripts;

// Indices into scripttest::kScriptTable that the tests use as targets; the ranges in the trailing
// comments are the min and max the expectations below rely on for each unit.
constexpr int32_t kLevel = 1;      // -5..5 generic
constexpr int32_t kAmount = 2;     // 0..10 generic
constexpr int32_t kMode = 3;       // 0..3 indexed
constexpr int32_t kEnable = 4;     // boolean
constexpr int32_t kTranspose = 5;  // -24..24 semitones

// Writes the word little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 goes out as 04 03 02
// 01, the order the saved record is compared against.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// memcpy carries the float's bit pattern into the integer without any numeric conversion, so the
// record holds the IEEE bits of min and max, not a rounded integer.
void PutF32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutU32(out, bits);
}

// One saved mapping as the record holds it; version 1 leaves out the unit and its padding.
std::vector<uint8_t> Record(int version, uint32_t target, uint32_t parameter, uint32_t source,
                            uint32_t channel, uint32_t kind, uint32_t number, float min, float max,
                            uint8_t unit) {
  // Six 32-bit words plus min and max make 32 bytes; version 2 adds the unit byte and three zero
  // bytes for 36, the size checked in the save test. Any version other than 2 gets the 32-byte
  // form.
  std::vector<uint8_t> out;
  for (uint32_t v : {target, parameter, source, channel, kind, number}) PutU32(out, v);
  PutF32(out, min);
  PutF32(out, max);
  if (version == 2) out.insert(out.end(), {unit, 0, 0, 0});
  return out;
}

// The registry is process-wide, so every test starts and ends with no mappings, learning off and
// no touched parameter; a mapping left over would otherwise route MIDI in the next test.
class MidiLearnTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetStore(); }
  void TearDown() override { ResetStore(); }
  static void ResetStore() {
    // Cleared under the registry mutex, the same lock the helpers take before editing the maps
    // directly.
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::ClearMappings();
    InstanceRegistry::SetLearnActive(false);
    // A null instance with -1 is the "nothing touched" state that learning ignores.
    InstanceRegistry::SetLastTouchedParameter(nullptr, -1);
  }
  // Inserts a mapping without going through learning, taking min, max and unit from the script
  // table so it stores what learning would have stored for that parameter.
  static void Add(ScriptModule& source, uint32_t channel, uint32_t kind, uint32_t number,
                  ScriptModule& target, int32_t parameter) {
    std::lock_guard lock(InstanceRegistry::Mutex());
    const ParameterDescription& d = scripttest::kScriptTable[parameter];
    InstanceRegistry::AddMapping({&source, channel, kind, number}, {&target, parameter}, d.min,
                                 d.max, d.unit);
  }
  static std::string Name(ScriptModule& target, int32_t parameter) {
    std::lock_guard lock(InstanceRegistry::Mutex());
    return InstanceRegistry::GetMappingName({&target, parameter});
  }
  // Learns the parameter from the next controller message that reaches `source`.
  static void Learn(host::HostInstance& source, ScriptModule& target, int32_t parameter,
                    const std::vector<uint8_t>& message) {
    // The touched parameter is set before learning is switched on, so the render that follows sees
    // both; switching learning off afterwards means later renders in a test only drive the mapping
    // and never learn again.
    InstanceRegistry::SetLastTouchedParameter(&target, parameter);
    InstanceRegistry::SetLearnActive(true);
    RenderMIDI(source, {message});
    InstanceRegistry::SetLearnActive(false);
  }
  // Mappings hold the script module, not the host instance, so every comparison of a mapping's
  // source or target goes through this.
  static ScriptModule& M(const std::unique_ptr<host::HostInstance>& host) {
    return ScriptEffect::Module(*host);
  }

  // effect_ creates each host instance the tests use; mappings between them are kept in the shared
  // registry, not in the fixture.
  UserScripts scripts_;
  ScriptEffect effect_;
};

TEST_F(MidiLearnTest, SevenBitValuesScaleOntoTheRangeAndUnit) {
  // The cases encode two generic rules. For a range symmetric about zero, 0 and 1 both give min
  // and v spreads over 126 steps as min + (v-1)*(max-min)/126, so 64 gives -5 + 63*10/126 = 0
  // exactly. For 0..10 the rule is v*10/127, so 64 gives 5.039, not 5. Indexed and semitone values
  // are floored, boolean is 1 for any non-zero value, and an empty range 0..0 gives 0.
  const struct {
    float min, max;
    uint32_t unit;
    uint32_t value;
    float expected;
  } cases[] = {
      {-5, 5, kParameterUnitGeneric, 64, 0},  // symmetric: 64 is exactly 0
      {-5, 5, kParameterUnitGeneric, 0, -5},
      {-5, 5, kParameterUnitGeneric, 1, -5},
      {-5, 5, kParameterUnitGeneric, 127, 5},
      {-5, 5, kParameterUnitGeneric, 2, -5 + 10.0f / 126},
      {-5, 5, kParameterUnitGeneric, 63, -5 + 62 * 10.0f / 126},
      {0, 10, kParameterUnitGeneric, 127, 10},
      {0, 10, kParameterUnitGeneric, 64, 64 * 10.0f / 127},  // 5.039
      {0, 10, kParameterUnitGeneric, 0, 0},
      {0, 3, kParameterUnitIndexed, 100, 2},  // floor(100 * 3 / 127)
      {0, 3, kParameterUnitIndexed, 127, 3},
      {0, 3, kParameterUnitIndexed, 42, 0},
      {0, 1, kParameterUnitBoolean, 0, 0},
      {0, 1, kParameterUnitBoolean, 1, 1},
      {0, 1, kParameterUnitBoolean, 127, 1},
      {-24, 24, kParameterUnitRelativeSemitones, 64, 0},
      {-24, 24, kParameterUnitRelativeSemitones, 100, 13},  // floor(-24 + 99 * 48 / 126)
      {-24, 24, kParameterUnitRelativeSemitones, 2, -24},   // floor(-23.62)
      {-24, 24, kParameterUnitRelativeSemitones, 127, 24},
      {0, 0, kParameterUnitGeneric, 127, 0},
  };
  // EXPECT_FLOAT_EQ allows a few units in the last place, and the streamed range, unit and value
  // name the failing case.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(InstanceRegistry::ScaleMappedValue(c.min, c.max, c.unit, c.value), c.expected)
        << c.min << ".." << c.max << " unit " << c.unit << " value " << c.value;
  }
}

// Instance a is the controller source and b the target; each case learns CC 7 on channel index 0
// for one parameter of b.
TEST_F(MidiLearnTest, AControllerLearnsTheTouchedParameterAndThenDrivesIt) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  const struct {
    int32_t parameter;
    std::vector<std::pair<uint8_t, float>> values;  // controller value, parameter value
  } cases[] = {
      {kLevel, {{64, 0}, {0, -5}, {1, -5}, {127, 5}}},
      {kAmount, {{127, 10}, {64, 64 * 10.0f / 127}}},
      {kMode, {{100, 2}, {127, 3}}},
      {kEnable, {{0, 0}, {1, 1}, {64, 1}}},
      {kTranspose, {{64, 0}, {100, 13}}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty store. Otherwise the earlier parameters' mappings from the
    // same source would remain, since one source may drive many targets, and the size check would
    // fail.
    ResetStore();
    // Learning drives the parameter at once with the learning message's value.
    Learn(*a, M(b), c.parameter, {0xB0, 7, 127});
    const std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
    ASSERT_EQ(mappings.size(), 1u);
    const ParameterDescription& d = scripttest::kScriptTable[c.parameter];
    // The source is a's module and the channel is the status byte's low nibble.
    EXPECT_EQ(mappings[0].source.instance, &M(a));
    EXPECT_EQ(mappings[0].source.channel, 0u);
    EXPECT_EQ(mappings[0].source.kind, kMidiMappingCC);
    EXPECT_EQ(mappings[0].source.number, 7u);
    EXPECT_EQ(mappings[0].target.instance, &M(b));
    EXPECT_EQ(mappings[0].target.parameter, c.parameter);
    EXPECT_EQ(mappings[0].min, d.min);
    EXPECT_EQ(mappings[0].max, d.max);
    EXPECT_EQ(mappings[0].unit, d.unit);
    // The learning message carried 127, so right after learning every parameter sits at its
    // maximum, for example 5 for kLevel and 3 for kMode.
    EXPECT_FLOAT_EQ(M(b).GetParameterValue(c.parameter), d.max) << d.name;
    // Later CC 7 messages from a go through the stored range and unit; for kEnable, 64 gives 1
    // because any non-zero value is true.
    for (const auto& [cc, expected] : c.values) {
      RenderMIDI(*a, {{0xB0, 7, cc}});
      EXPECT_FLOAT_EQ(M(b).GetParameterValue(c.parameter), expected) << d.name << " cc " << +cc;
    }
  }
}

TEST_F(MidiLearnTest, PressureMessagesAreSourcesAndOtherMessagesAreNotRouted) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  // Poly pressure: the key is the number, the pressure the value.
  Learn(*a, M(b), kAmount, {0xA2, 60, 0});
  RenderMIDI(*a, {{0xA2, 60, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 10);
  // Key 61 is a different source, so kAmount stays at 10.
  RenderMIDI(*a, {{0xA2, 61, 0}});  // another key
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 10);
  // Channel pressure: number 0, the value is its only data byte.
  Learn(*a, M(b), kLevel, {0xDF, 127});
  RenderMIDI(*a, {{0xDF, 0}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kLevel), -5);
  std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
  ASSERT_EQ(mappings.size(), 2u);
  // kLevel (index 1) comes before kAmount (index 2) although kAmount was learned first, so the
  // list is not in learning order.
  EXPECT_EQ(mappings[0].target.parameter, kLevel);
  EXPECT_EQ(mappings[0].source.kind, kMidiMappingChannelPressure);
  EXPECT_EQ(mappings[0].source.channel, 15u);
  EXPECT_EQ(mappings[0].source.number, 0u);
  EXPECT_EQ(mappings[1].source.kind, kMidiMappingPolyPressure);
  EXPECT_EQ(mappings[1].source.number, 60u);

  // Notes, program changes, pitch wheel and SysEx neither learn nor enter the ring.
  const RecentMIDIMessage newest = InstanceRegistry::RecentMIDIMessages()[0];
  InstanceRegistry::SetLastTouchedParameter(&M(b), kMode);
  InstanceRegistry::SetLearnActive(true);
  // Note on, note off, program change, pitch wheel and SysEx, all sent while learning is on with
  // kMode touched; none of them adds a mapping.
  RenderMIDI(*a, {{0x90, 60, 100}, {0x80, 60, 0}, {0xC0, 3}, {0xE0, 0, 64}, {0xF0, 1, 0xF7}});
  InstanceRegistry::SetLearnActive(false);
  EXPECT_EQ(InstanceRegistry::Mappings().size(), 2u);
  const RecentMIDIMessage after = InstanceRegistry::RecentMIDIMessages()[0];
  EXPECT_EQ(after.status, newest.status);
  EXPECT_EQ(after.data1, newest.data1);
}

TEST_F(MidiLearnTest, ASecondControllerReplacesTheFirstAndOneControllerMayDriveMany) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  auto c = effect_.Create();
  // Both learns target b's kLevel. The second, from CC 8 with value 0, replaces the first and
  // leaves kLevel at -5.
  Learn(*a, M(b), kLevel, {0xB0, 7, 127});
  Learn(*a, M(b), kLevel, {0xB0, 8, 0});
  ASSERT_EQ(InstanceRegistry::Mappings().size(), 1u);
  // CC 7 no longer has a mapping, so kLevel stays at the -5 that CC 8's learning message set.
  RenderMIDI(*a, {{0xB0, 7, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kLevel), -5);  // the old controller no longer moves it
  RenderMIDI(*a, {{0xB0, 8, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kLevel), 5);

  // Controller 9 of instance C drives parameters of two instances, its own included.
  Learn(*c, M(b), kAmount, {0xB0, 9, 0});
  Learn(*c, M(c), kMode, {0xB0, 9, 0});
  RenderMIDI(*c, {{0xB0, 9, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 10);
  EXPECT_FLOAT_EQ(M(c).GetParameterValue(kMode), 3);
  // The same controller on another instance or channel is another source.
  RenderMIDI(*a, {{0xB0, 9, 0}});
  RenderMIDI(*c, {{0xB1, 9, 0}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 10);
  // The three mappings are b's kLevel, b's kAmount and c's kMode.
  EXPECT_EQ(InstanceRegistry::Mappings().size(), 3u);

  // Learning the same source again keeps the range stored the first time.
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    // This adds b's kAmount again with a -1..1 range; the stored 0..10 range is kept.
    // RemoveMapping then drops c's kMode by its target alone.
    InstanceRegistry::AddMapping({&M(c), 0, kMidiMappingCC, 9}, {&M(b), kAmount}, -1, 1, 0);
    InstanceRegistry::RemoveMapping({&M(c), kMode});
  }
  const std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
  ASSERT_EQ(mappings.size(), 2u);
  for (const MidiMapping& m : mappings) {
    if (m.target.parameter == kAmount) {
      EXPECT_EQ(m.max, 10.0f);
    }
  }
  // With the kept range, value 0 gives kAmount 0; a stored -1..1 range would have given -1. kMode
  // keeps its 3 because its mapping is gone.
  RenderMIDI(*c, {{0xB0, 9, 0}});
  EXPECT_FLOAT_EQ(M(c).GetParameterValue(kMode), 3);  // removed
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 0);
}

TEST_F(MidiLearnTest, OnlyALiveTouchedParameterInItsTableIsLearned) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  // -1 is below the table, 6 is one past kTranspose, and 1000 is far outside it; none of these is
  // learned.
  for (int32_t parameter : {-1, 6, 1000}) {
    Learn(*a, M(b), parameter, {0xB0, 7, 127});
    EXPECT_TRUE(InstanceRegistry::Mappings().empty()) << parameter;
  }
  InstanceRegistry::SetLastTouchedParameter(&M(b), kLevel);
  // Destroying b clears the touched parameter, so the learning render below has no target and
  // cannot map to a freed module.
  b.reset();
  EXPECT_EQ(InstanceRegistry::LastTouchedParameter().instance, nullptr);
  InstanceRegistry::SetLearnActive(true);
  RenderMIDI(*a, {{0xB0, 7, 127}});
  EXPECT_TRUE(InstanceRegistry::Mappings().empty());
}

TEST_F(MidiLearnTest, AnInstanceLeavingTheRegistryTakesItsMappingsAsTargetAndAsSource) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  auto c = effect_.Create();
  // The three mappings form a ring a→b→c→a, so b is the target of one and the source of another.
  Add(M(a), 0, kMidiMappingCC, 1, M(b), kLevel);
  Add(M(b), 0, kMidiMappingCC, 2, M(c), kLevel);
  Add(M(c), 0, kMidiMappingCC, 3, M(a), kLevel);
  // Destroying b removes both mappings that involve b, leaving only c driving a's kLevel.
  b.reset();
  const std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].source.instance, &M(c));
  EXPECT_EQ(mappings[0].target.instance, &M(a));
  RenderMIDI(*c, {{0xB0, 3, 127}});
  // The surviving mapping still routes: CC 3 at 127 from c drives a's kLevel to its maximum of 5.
  EXPECT_FLOAT_EQ(M(a).GetParameterValue(kLevel), 5);
}

TEST_F(MidiLearnTest, MappingNamesGiveSourceModuleNumbersChannelAndKind) {
  UserScripts lfoScripts("Mirelock LFO");
  ScriptEffect lfo(ScriptModuleConfig{"Mirelock LFO", false});
  auto source = lfo.Create();
  auto target = effect_.Create();
  // The two numbers appear in names as "2 (5)": the first plainly, the second in parentheses.
  InstanceRegistry::SetInstanceNumbers(&M(source), 2, 5);
  Add(M(source), 0, kMidiMappingCC, 74, M(target), kLevel);
  Add(M(source), 2, kMidiMappingPolyPressure, 60, M(target), kAmount);
  Add(M(source), 15, kMidiMappingChannelPressure, 0, M(target), kMode);
  // Kind 9 is not a known kind; the mapping is stored but gets an empty name.
  Add(M(source), 3, 9, 1, M(target), kEnable);  // no such kind
  // Channels are shown one-based (0 becomes Ch1). The kind is written as CC, PP or CP, followed by
  // the number, except for channel pressure, which has none.
  EXPECT_EQ(Name(M(target), kLevel), "Mirelock LFO 2 (5) Ch1 CC74");
  EXPECT_EQ(Name(M(target), kAmount), "Mirelock LFO 2 (5) Ch3 PP60");
  EXPECT_EQ(Name(M(target), kMode), "Mirelock LFO 2 (5) Ch16 CP");
  EXPECT_EQ(Name(M(target), kEnable), "");
  EXPECT_EQ(Name(M(target), kTranspose), "");  // no mapping

  // A source that is not registered has no name and numbers 0.
  {
    // The module is never registered, so the name part is empty and both numbers read 0, giving
    // the leading space in the expected name.
    ScriptModule loose(ScriptModuleConfig{});  // made without a host: never registered
    Add(loose, 0, kMidiMappingCC, 74, M(target), kTranspose);
    EXPECT_EQ(Name(M(target), kTranspose), " 0 (0) Ch1 CC74");
  }
  // Leaving the block destroys the loose module, and its mapping goes with it.
  EXPECT_EQ(Name(M(target), kTranspose), "");  // gone with it
}

TEST_F(MidiLearnTest, VersionTwoIsWrittenByteExactlyInTargetOrder) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  // The second number is the one the record stores: 7 and 9 appear as source and target below.
  InstanceRegistry::SetInstanceNumbers(&M(a), 0, 7);
  InstanceRegistry::SetInstanceNumbers(&M(b), 0, 9);
  // kMode is added before kLevel, yet the record lists kLevel first, so it is written in
  // target-parameter order.
  Add(M(a), 3, kMidiMappingPolyPressure, 60, M(b), kMode);
  Add(M(a), 0, kMidiMappingCC, 74, M(b), kLevel);
  StateRecordList records;
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::SaveMappings(records);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, kStateTagMidiMapping);
  std::vector<uint8_t> expected;
  PutU32(expected, 2);
  for (uint8_t byte : Record(2, 9, kLevel, 7, 0, kMidiMappingCC, 74, -5, 5, 0)) {
    expected.push_back(byte);
  }
  for (uint8_t byte : Record(2, 9, kMode, 7, 3, kMidiMappingPolyPressure, 60, 0, 3, 1)) {
    expected.push_back(byte);
  }
  // A 4-byte version word plus two 36-byte version-2 entries.
  ASSERT_EQ(expected.size(), 4u + 2 * 36);
  EXPECT_EQ(records[0].data, expected);

  // Nothing learned: no record at all.
  ResetStore();
  records.clear();
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::SaveMappings(records);
  EXPECT_TRUE(records.empty());
}

TEST_F(MidiLearnTest, VersionOneAndTwoRecordsAreReadAndTiedToInstancesByNumber) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  // Records refer to instances by these second numbers, 11 and 12, not by address.
  InstanceRegistry::SetInstanceNumbers(&M(a), 0, 11);
  InstanceRegistry::SetInstanceNumbers(&M(b), 0, 12);
  const struct {
    int version;
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint32_t> units;  // of the pending mappings read
    size_t resolved;
  } cases[] = {
      {1,
       {Record(1, 12, kLevel, 11, 0, kMidiMappingCC, 7, -5, 5, 0),
        Record(1, 12, kMode, 11, 1, kMidiMappingNote, 60, 0, 3, 0)},
       {0, 0},
       2},
      {2,
       {Record(2, 12, kLevel, 11, 0, kMidiMappingCC, 7, -5, 5, 3),
        Record(2, 12, kMode, 11, 1, kMidiMappingCC, 8, 0, 3, 1),
        Record(2, 99, kAmount, 11, 1, kMidiMappingCC, 8, 0, 10, 0)},  // no instance 99
       {3, 1, 0},
       2},
      {3, {Record(2, 12, kLevel, 11, 0, kMidiMappingCC, 7, -5, 5, 3)}, {}, 0},  // unknown version
  };
  for (const auto& c : cases) {
    // Whatever was there is replaced.
    Add(M(a), 0, kMidiMappingCC, 1, M(a), kAmount);
    std::vector<uint8_t> payload;
    PutU32(payload, static_cast<uint32_t>(c.version));
    for (const auto& r : c.records) payload.insert(payload.end(), r.begin(), r.end());
    StateRecordList list;
    StateChunk::AddRecord(list, kStateTagMidiMapping, payload.data(), payload.size());
    const std::vector<uint8_t> chunk = StateChunk::Build(list);
    StateDictionary dictionary;
    ASSERT_TRUE(StateChunk::Parse(dictionary, chunk.data(), chunk.size()));
    {
      std::lock_guard lock(InstanceRegistry::Mutex());
      InstanceRegistry::LoadMappings(dictionary);
    }
    // Loading only fills the pending list; no live mapping exists until pending mappings are
    // resolved.
    EXPECT_TRUE(InstanceRegistry::Mappings().empty()) << c.version;
    const std::vector<PendingMapping> pending = InstanceRegistry::PendingMappings();
    ASSERT_EQ(pending.size(), c.units.size()) << c.version;
    for (size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(pending[i].unit, c.units[i]);
    if (c.version == 1) {
      EXPECT_EQ(pending[1].targetInstanceNumber, 12u);
      EXPECT_EQ(pending[1].parameter, static_cast<uint32_t>(kMode));
      EXPECT_EQ(pending[1].sourceInstanceNumber, 11u);
      EXPECT_EQ(pending[1].channel, 1u);
      EXPECT_EQ(pending[1].kind, static_cast<uint32_t>(kMidiMappingNote));
      EXPECT_EQ(pending[1].number, 60u);
      EXPECT_EQ(pending[1].min, 0.0f);
      EXPECT_EQ(pending[1].max, 3.0f);
      // While still pending, the mapping already has a name. Channel 1 shows as Ch2 and the note
      // kind as Note60.
      EXPECT_EQ(Name(M(b), kMode), "Mirelock Script Test 1 (11) Ch2 Note60");
    }
    {
      std::lock_guard lock(InstanceRegistry::Mutex());
      // Resolving empties the pending list and keeps only entries whose instances exist: 2 of 3
      // for version 2, none for version 3.
      InstanceRegistry::ResolvePendingMappings();
    }
    EXPECT_TRUE(InstanceRegistry::PendingMappings().empty());
    EXPECT_EQ(InstanceRegistry::Mappings().size(), c.resolved) << c.version;
  }

  // Routing resolves what was loaded before it applies.
  StateRecordList list;
  std::vector<uint8_t> payload;
  PutU32(payload, 2);
  const std::vector<uint8_t> r = Record(2, 12, kLevel, 11, 4, kMidiMappingCC, 7, -5, 5, 0);
  payload.insert(payload.end(), r.begin(), r.end());
  StateChunk::AddRecord(list, kStateTagMidiMapping, payload.data(), payload.size());
  const std::vector<uint8_t> chunk = StateChunk::Build(list);
  StateDictionary dictionary;
  ASSERT_TRUE(StateChunk::Parse(dictionary, chunk.data(), chunk.size()));
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::LoadMappings(dictionary);
  }
  // No explicit resolve precedes this message: routing resolves the pending mapping, channel index
  // 4 (0xB4), CC 7, before applying it, so kLevel reaches 5.
  RenderMIDI(*a, {{0xB4, 7, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kLevel), 5);

  // A record shorter than its version word, or none at all, empties the store.
  for (const StateDictionary& d :
       {StateDictionary{}, StateDictionary{{kStateTagMidiMapping, {0, nullptr}}}}) {
    Add(M(a), 0, kMidiMappingCC, 1, M(a), kAmount);
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::LoadMappings(d);
    EXPECT_TRUE(InstanceRegistry::Mappings().empty());
    EXPECT_TRUE(InstanceRegistry::PendingMappings().empty());
  }
}

TEST_F(MidiLearnTest, MappingsAreSavedAndRestoredWithTheProject) {
  ScriptEffect learnerEffect(ScriptModuleConfig{ScriptModuleConfig{}.name, true});
  std::vector<std::byte> learnerState, aState, bState;
  {
    // All three instances live only in this block; destroying them empties the store, as checked
    // after it.
    auto learner = learnerEffect.Create();
    auto a = effect_.Create();
    auto b = effect_.Create();
    // a's CC 21 on channel index 2 drives b's kAmount, and b's channel pressure on channel index 0
    // drives a's kMode.
    Learn(*a, M(b), kAmount, {0xB2, 21, 0});
    Learn(*b, M(a), kMode, {0xD0, 0});
    learnerState = learner->SaveState();
    aState = a->SaveState();
    bState = b->SaveState();
  }
  EXPECT_TRUE(InstanceRegistry::Mappings().empty());
  ResetStore();

  // The project opens again: new instances, made in another order, at other addresses.
  auto b = effect_.Create();
  auto a = effect_.Create();
  auto learner = learnerEffect.Create();
  EXPECT_TRUE(b->LoadState(bState).empty());
  EXPECT_TRUE(a->LoadState(aState).empty());
  EXPECT_TRUE(learner->LoadState(learnerState).empty());
  RenderMIDI(*a, {{0xB2, 21, 127}});
  RenderMIDI(*b, {{0xD0, 127}});
  EXPECT_FLOAT_EQ(M(b).GetParameterValue(kAmount), 10);
  EXPECT_FLOAT_EQ(M(a).GetParameterValue(kMode), 3);
  EXPECT_EQ(InstanceRegistry::Mappings().size(), 2u);
  // Only the module-name prefix is checked, since the instance numbers after reloading are not
  // fixed by this test.
  EXPECT_EQ(Name(M(b), kAmount).substr(0, 21), "Mirelock Script Test ");
}

TEST_F(MidiLearnTest, TheRingKeepsTheLastFiveRoutedMessagesNewestFirst) {
  auto a = effect_.Create();
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  for (uint8_t i = 1; i <= 6; ++i) {
    // Odd i sends a control change and even i channel pressure, on channel i with data bytes 10+i
    // and 20+i, so each message can be told apart. It is routed directly, without a render.
    queue.WriteMIDI(i % 2 ? 0xB0 : 0xD0, i, 10 + i, 20 + i, 0);
    InstanceRegistry::RouteMIDIMessage(*queue.Read(), &M(a));
  }
  const auto recent = InstanceRegistry::RecentMIDIMessages();
  // Index k holds message 6-k, newest first; the sixth message pushed out the first.
  for (size_t k = 0; k < recent.size(); ++k) {
    const uint8_t i = static_cast<uint8_t>(6 - k);
    EXPECT_EQ(recent[k].status, i % 2 ? 0xB0 : 0xD0) << k;
    EXPECT_EQ(recent[k].channel, i) << k;
    EXPECT_EQ(recent[k].data1, 10 + i) << k;
    EXPECT_EQ(recent[k].data2, 20 + i) << k;
    EXPECT_EQ(recent[k].source, &M(a)) << k;
  }
  // Destroying a nulls the source of every ring entry it sent, rather than leaving pointers to the
  // freed module.
  a.reset();
  for (const RecentMIDIMessage& m : InstanceRegistry::RecentMIDIMessages()) {
    EXPECT_EQ(m.source, nullptr);
  }
}

// Several audio threads route, learn and read at once; the thread sanitizer checks that the
// ring, the touched parameter and the maps are only shared under the registry lock.
TEST_F(MidiLearnTest, RoutingFromSeveralAudioThreadsAtOnce) {
  auto a = effect_.Create();
  auto b = effect_.Create();
  auto c = effect_.Create();
  InstanceRegistry::SetLearnActive(true);
  // Each audio thread sends CC numbers 0 to 3 on its own channel, with values cycling through 0 to
  // 127, while learning is on, so mappings are learned from two threads at once.
  auto audio = [](host::HostInstance* host, uint8_t channel) {
    for (int i = 0; i < 300; ++i) {
      RenderMIDI(*host, {{static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(i % 4),
                          static_cast<uint8_t>(i % 128)}});
    }
  };
  std::thread ta(audio, a.get(), 0);
  std::thread tb(audio, b.get(), 1);
  for (int i = 0; i < 300; ++i) {
    // The main thread keeps moving the touched parameter over every parameter of c while reading
    // the ring and the mappings.
    InstanceRegistry::SetLastTouchedParameter(&M(c), i % scripttest::kScriptParameterCount);
    InstanceRegistry::RecentMIDIMessages();
    InstanceRegistry::Mappings();
  }
  ta.join();
  tb.join();
  InstanceRegistry::SetLearnActive(false);
  // Each of the six parameters of C has one source at most.
  EXPECT_LE(InstanceRegistry::Mappings().size(), scripttest::kScriptParameterCount);
}

}  // namespace
