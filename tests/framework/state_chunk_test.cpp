/*
 * Checks the framework's state chunk: a 12-byte header of magic, version and payload size,
 * followed by records made of a tag, a padded length and data padded to four bytes. Build writes
 * this layout and Parse reads it into a dictionary keyed by tag, refusing damaged input and
 * leaving the dictionary empty when it does. Further tests take the chunk through a host save and
 * load, check that the size GetChunkSize reports matches what GetChunk writes, and check that a
 * damaged chunk given to SetChunk is ignored without error.
 */
#include "framework/state_chunk.h"

#include <gtest/gtest.h>

#include "probe_module.h"

namespace {

using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

// Writes each word as four bytes, least significant first; for example, 16 becomes 16, 0, 0, 0.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// The five-byte record is padded to 8 and its length field says 8, not 5. The payload size is
// therefore 16: a tag and a length of 4 bytes each, then 8 bytes of data. An empty list gives the
// header alone with a payload size of 0.
TEST(StateChunkTest, BuildPadsRecordsAndWritesTheHeader) {
  StateRecordList list;
  StateChunk::AddRecord(list, kStateTagCalibrationName, "abcde", 5);
  const std::vector<uint8_t> built = StateChunk::Build(list);
  std::vector<uint8_t> expected = Bytes({kStateChunkMagic, 1, 16, kStateTagCalibrationName, 8});
  for (char c : std::string("abcde")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 0});
  EXPECT_EQ(built, expected);
  EXPECT_EQ(std::string(built.begin(), built.begin() + 4), "lrvQ");
  EXPECT_EQ(StateChunk::Build({}), Bytes({kStateChunkMagic, 1, 0}));
}

// The version is not checked, so 77 parses. A 6-byte input is too short for the header. A header
// announcing 100 payload bytes fails when fewer follow. A record whose length of 8 exceeds its 4
// remaining bytes fails, and so does a 4-byte payload holding only a tag. The dictionary is seeded
// with one entry so that an empty dictionary afterwards shows a failed parse cleared it.
TEST(StateChunkTest, ParseRejectsDamageAndKeepsTheLaterOfTwoRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  std::vector<uint8_t> twice = Bytes({kStateChunkMagic, 1, 24, kStateTagCalibrationName, 4,
                                      0x00616161, kStateTagCalibrationName, 4, 0x00626262});
  const Case cases[] = {
      {"empty payload", Bytes({kStateChunkMagic, 1, 0}), true},
      {"any version", Bytes({kStateChunkMagic, 77, 0}), true},
      {"wrong magic", Bytes({0x12345678, 1, 0}), false},
      {"short header", {0x6C, 0x72, 0x76, 0x51, 1, 0}, false},
      {"announces more than it has", Bytes({kStateChunkMagic, 1, 100, 1, 4, 0, 0, 0, 0, 0}), false},
      {"record runs past the end", Bytes({kStateChunkMagic, 1, 12, kStateTagCalibrationName, 8, 0}),
       false},
      {"half a record header", Bytes({kStateChunkMagic, 1, 4, kStateTagCalibrationName}), false},
      {"two records", twice, true},
  };
  for (const Case& c : cases) {
    StateDictionary dictionary;
    dictionary[1] = {};
    EXPECT_EQ(StateChunk::Parse(dictionary, c.bytes.data(), c.bytes.size()), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(dictionary.empty()) << c.name;
    }
  }
  StateDictionary dictionary;
  ASSERT_TRUE(StateChunk::Parse(dictionary, twice.data(), twice.size()));
  // When two records share a tag, the later record's text is kept.
  EXPECT_EQ(StringFromCountedBuffer(dictionary.at(kStateTagCalibrationName)), "bbb");
}

// The last counted byte is never part of the text, which ends at the first NUL or just before the
// last byte: "abcd" gives "abc", "a\0cd" gives "a", and a count of 0 gives "".
TEST(StateChunkTest, StringFromCountedBufferAlwaysEndsAtTheLastByte) {
  const uint8_t abc0[] = {'a', 'b', 'c', 0};
  const uint8_t abcd[] = {'a', 'b', 'c', 'd'};
  const uint8_t a0cd[] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(StringFromCountedBuffer({4, abc0}), "abc");
  EXPECT_EQ(StringFromCountedBuffer({4, abcd}), "abc");
  EXPECT_EQ(StringFromCountedBuffer({4, a0cd}), "a");
  EXPECT_EQ(StringFromCountedBuffer({0, abcd}), "");
}

TEST(StateChunkTest, InstanceChunksRoundTripThroughTheHost) {
  ProbeEffect effect{ProbeConfig{}};
  auto first = effect.Create();
  ProbeModule& a = ProbeEffect::Module(*first);

  // Without extra state and without Learners, 'Chnk' is exactly the 12-byte header.
  uint32_t size = 0;
  ASSERT_EQ(a.GetChunkSize(kStateChunkID, &size), 0);
  // With nothing to store, the chunk size is the 12-byte header alone.
  EXPECT_EQ(size, 12u);

  a.extraState = "my calibration";
  first->SetParameter("Level", 6.25);
  first->SetParameter("Mode", 2);
  const std::vector<std::byte> saved = first->SaveState();

  auto second = effect.Create();
  ProbeModule& b = ProbeEffect::Module(*second);
  EXPECT_TRUE(second->LoadState(saved).empty());
  // In this test, parameter 3 holds Level and parameter 2 holds Mode.
  EXPECT_EQ(b.GetParameterValue(3), 6.25f);
  EXPECT_EQ(b.GetParameterValue(2), 2.0f);
  EXPECT_EQ(b.restoredState, "my calibration");
  // The module's pre-restore hook is logged before anything else the load does.
  EXPECT_EQ(b.log.front(), "pre-restore");
}

TEST(StateChunkTest, TheBytesMeasuredAreTheBytesSaved) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  m.extraState = "short";
  uint32_t size = 0;
  ASSERT_EQ(m.GetChunkSize(kStateChunkID, &size), 0);
  // The state grows after measuring, yet GetChunk still fills exactly the measured size.
  m.extraState = "much longer than before";
  std::vector<std::byte> buffer(size);
  hostapi::ChunkRecord record;
  record.size = size;
  record.data = buffer.data();
  ASSERT_EQ(m.GetChunk(kStateChunkID, &record), 0);
  EXPECT_EQ(record.size, size);
  EXPECT_STREQ(record.name, "Chunky Chunk");
  EXPECT_EQ(record.version, 0x20601);

  hostapi::FourCC id = 0;
  // Index 0 gives 'elck' and index 1 gives 'Chnk'; index 2 and unknown IDs return their own error
  // codes.
  EXPECT_EQ(m.GetChunkIDFromIndex(0, &id), 0);
  EXPECT_EQ(id, hostapi::MakeFourCC("elck"));
  EXPECT_EQ(m.GetChunkIDFromIndex(1, &id), 0);
  EXPECT_EQ(id, hostapi::MakeFourCC("Chnk"));
  EXPECT_EQ(m.GetChunkIDFromIndex(2, &id), hostapi::kResultInvalidChunkIndex);
  EXPECT_EQ(m.GetChunkSize(hostapi::MakeFourCC("what"), &size), hostapi::kResultInvalidChunkID);
}

TEST(StateChunkTest, DamagedStateChunkIsIgnoredWithoutError) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  m.restoredState = "untouched";
  // The header announces 100 payload bytes but none follow. SetChunk still returns success and
  // leaves the restored state as it was.
  std::vector<uint8_t> bad = Bytes({kStateChunkMagic, 1, 100});
  hostapi::ChunkRecord record;
  record.size = static_cast<uint32_t>(bad.size());
  record.data = reinterpret_cast<std::byte*>(bad.data());
  EXPECT_EQ(m.SetChunk(kStateChunkID, &record), 0);
  EXPECT_EQ(m.restoredState, "untouched");
}

}  // namespace
