/*
 * Unit tests for the shared calibration code: the built-in Kavlan and Pellow tables and quantizer
 * lists, lookup by fractional note, clearing, the 'calt' and 'cals' state records, the quantizer's
 * byte property, and the table and name properties. Records are written with an Add…Record call
 * into a StateRecordList and read back with Restore…Record, which returns a
 * CalibrationRecordResult. Every refused record is checked to leave its target unchanged, byte for
 * byte where memcmp is used. The Restore…From functions take a StateDictionary and a display name,
 * and on refusal print one stderr line that starts with that name.
 */
#include "modules/shared/calibration_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/au_base.h"

namespace {

using modules::CalibrationRecordResult;
using modules::CalibrationTable;
using modules::DefaultCalibration;
using modules::kCalibrationPoints;
using modules::QuantizerCalibration;

// Per-note steps of the two built-in tables. Expected values are written as whole multiples of
// these and compared with EXPECT_EQ, so they must come out bit for bit as the builder computes
// them.
constexpr float kKavlanStep = 0.015686275f;
constexpr float kPellowStep = 0.015628817f;

// Grows the vector when the write would pass its end, so a record can be built field by field from
// empty; memcpy avoids an unaligned store and writes in host byte order, the order the header
// check further down reads back.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  std::memcpy(bytes.data() + offset, &v, 4);
}

void PutF32(std::vector<uint8_t>& bytes, size_t offset, float v) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  std::memcpy(bytes.data() + offset, &v, 4);
}

// A table with a recognisable value and flag at every point.
void FillPattern(CalibrationTable& table, float base) {
  // Values differ at every point, so an index mix-up shows: with base 0.5, point 3 holds 0.503.
  // Every third point (0, 3, 6, …) is flagged valid, so both flag states are present.
  for (uint32_t i = 0; i < kCalibrationPoints; ++i) {
    table.points[i].value = base + 0.001f * static_cast<float>(i);
    table.valid[i] = i % 3 == 0 ? 1 : 0;
  }
}

// Returns an empty vector rather than indexing an empty list, so a failed count check does not
// also crash the test.
std::vector<uint8_t> RecordData(const StateRecordList& records) {
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? std::vector<uint8_t>{} : records[0].data;
}

struct DefaultPointCase {
  DefaultCalibration which;
  uint32_t note;
  float value;
  bool valid;
};

class DefaultCalibrationTest : public testing::TestWithParam<DefaultPointCase> {};

// The name is set before building, so the check at the end shows the builder leaves the name
// alone; aux equals the note for points 0 to 127 and is 0 for the extra point 128.
TEST_P(DefaultCalibrationTest, ValueAndValidFlagOfEachNote) {
  const DefaultPointCase& c = GetParam();
  CalibrationTable table;
  table.name.Set("kept");
  modules::BuildDefaultCalibration(c.which, table);
  EXPECT_EQ(table.points[c.note].value, c.value);
  EXPECT_EQ(table.valid[c.note], c.valid ? 1 : 0);
  EXPECT_EQ(table.points[c.note].aux, c.note <= 127 ? static_cast<float>(c.note) : 0.0f);
  EXPECT_EQ(table.name.Get(), "kept");
}

// The Kavlan cases fit value ((note − 48) mod 64) steps, valid only for notes 48 to 111: note 47
// gives 63, 112 gives 0, 128 gives 16. The Pellow cases fit a value of −64 to 63 steps that wraps
// around note 60, valid for notes 0 to 123: 124 gives −64, 128 gives −60.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultCalibrationTest,
    testing::Values(DefaultPointCase{DefaultCalibration::kKavlan, 47, 63.0f * kKavlanStep, false},
                    DefaultPointCase{DefaultCalibration::kKavlan, 48, 0.0f, true},
                    DefaultPointCase{DefaultCalibration::kKavlan, 60, 12.0f * kKavlanStep, true},
                    DefaultPointCase{DefaultCalibration::kKavlan, 111, 63.0f * kKavlanStep, true},
                    DefaultPointCase{DefaultCalibration::kKavlan, 112, 0.0f, false},
                    DefaultPointCase{DefaultCalibration::kKavlan, 128, 16.0f * kKavlanStep, false},
                    DefaultPointCase{DefaultCalibration::kPellow, 0, -60.0f * kPellowStep, true},
                    DefaultPointCase{DefaultCalibration::kPellow, 60, 0.0f, true},
                    DefaultPointCase{DefaultCalibration::kPellow, 123, 63.0f * kPellowStep, true},
                    DefaultPointCase{DefaultCalibration::kPellow, 124, -64.0f * kPellowStep, false},
                    DefaultPointCase{DefaultCalibration::kPellow, 128, -60.0f * kPellowStep,
                                     false}));

// The counts 64 and 124 match the valid ranges above. The quantizer lists do not wrap: Kavlan
// entry i is note 48 + i with i steps, and Pellow entry 127 is 67 steps where the table's point
// 127 holds −61.
TEST(DefaultCalibration, ValidRangesNamesAndQuantizerLists) {
  CalibrationTable kavlan;
  modules::BuildDefaultCalibration(DefaultCalibration::kKavlan, kavlan);
  CalibrationTable pellow;
  modules::BuildDefaultCalibration(DefaultCalibration::kPellow, pellow);
  int kavlanValid = 0;
  int pellowValid = 0;
  for (uint32_t k = 0; k < kCalibrationPoints; ++k) {
    kavlanValid += kavlan.valid[k];
    pellowValid += pellow.valid[k];
  }
  EXPECT_EQ(kavlanValid, 64);
  EXPECT_EQ(pellowValid, 124);
  EXPECT_STREQ(modules::DefaultCalibrationName(DefaultCalibration::kKavlan),
               "<Kavlan Calibration>");
  EXPECT_STREQ(modules::DefaultCalibrationName(DefaultCalibration::kPellow),
               "<Pellow Calibration>");
  EXPECT_EQ(modules::DefaultCalibrationForProperty(kPropertyCreateKavlanCalibration),
            DefaultCalibration::kKavlan);
  EXPECT_EQ(modules::DefaultCalibrationForProperty(kPropertyCreatePellowCalibration),
            DefaultCalibration::kPellow);
  // A property that does not create a calibration maps to no built-in table.
  EXPECT_FALSE(modules::DefaultCalibrationForProperty(kPropertyPanic).has_value());

  const QuantizerCalibration qk = modules::DefaultQuantizerCalibration(DefaultCalibration::kKavlan);
  EXPECT_EQ(qk.count, 64u);
  EXPECT_EQ(qk.value[6], 6.0f * kKavlanStep);
  EXPECT_EQ(qk.note[0], 48u);
  EXPECT_EQ(qk.note[63], 111u);
  const QuantizerCalibration qp = modules::DefaultQuantizerCalibration(DefaultCalibration::kPellow);
  EXPECT_EQ(qp.count, 128u);
  EXPECT_EQ(qp.value[0], -60.0f * kPellowStep);
  EXPECT_EQ(qp.value[127], 67.0f * kPellowStep);
  EXPECT_EQ(qp.note[127], 127u);
}

// A fresh table has zero values, no flags and an empty name, while aux already holds the note
// index for 0 to 127. Point 3 is checked because FillPattern flags it.
TEST(CalibrationTable, ClearAndClearValues) {
  CalibrationTable table;
  for (uint32_t i = 0; i < kCalibrationPoints; ++i) {
    EXPECT_EQ(table.points[i].value, 0.0f);
    EXPECT_EQ(table.valid[i], 0);
  }
  EXPECT_EQ(table.points[127].aux, 127.0f);
  EXPECT_EQ(table.points[128].aux, 0.0f);
  EXPECT_EQ(table.name.Get(), "");

  FillPattern(table, 0.5f);
  table.name.Set("measured");
  table.ClearValues();
  EXPECT_EQ(table.points[3].value, 0.0f);
  EXPECT_EQ(table.valid[3], 1);  // flags and name survive a value reset
  EXPECT_EQ(table.name.Get(), "measured");
  table.Clear();
  EXPECT_EQ(table.valid[3], 0);
  EXPECT_EQ(table.name.Get(), "");
}

struct LookupCase {
  float note;
  float expected;
};

class CalibrationLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(CalibrationLookupTest, InterpolatesAndClamps) {
  CalibrationTable table;
  modules::BuildDefaultCalibration(DefaultCalibration::kPellow, table);
  // A value no other point holds, so any read of point 128 would show up in the result.
  table.points[128].value = 9.0f;  // notes above 127 read point 127, never this one
  EXPECT_FLOAT_EQ(table.ValueAt(GetParam().note), GetParam().expected);
}

// Lookup is linear between neighbouring points: 60.25 lies a quarter of the way to 61 and gives
// 0.25 steps. Notes below 0 and NaN read point 0 (−60 steps). Notes at 127 or above, and infinity,
// read point 127, whose built value is −61 steps.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationLookupTest,
    testing::Values(LookupCase{60.0f, 0.0f}, LookupCase{72.0f, 12.0f * kPellowStep},
                    LookupCase{60.5f, 0.5f * kPellowStep}, LookupCase{60.25f, 0.25f * kPellowStep},
                    LookupCase{0.0f, -60.0f * kPellowStep}, LookupCase{-5.0f, -60.0f * kPellowStep},
                    LookupCase{std::numeric_limits<float>::quiet_NaN(), -60.0f * kPellowStep},
                    LookupCase{127.0f, -61.0f * kPellowStep},
                    LookupCase{139.0f, -61.0f * kPellowStep},
                    LookupCase{std::numeric_limits<float>::infinity(), -61.0f * kPellowStep}));

// The 0.37 stride reaches fractional notes and notes outside 0 to 127, and all of them read zero
// from zeroed points.
TEST(CalibrationTable, EmptyTableGivesZeroForEveryNote) {
  const CalibrationTable table;
  for (float note = -1.0f; note <= 130.0f; note += 0.37f) EXPECT_EQ(table.ValueAt(note), 0.0f);
}

// The record is an 8-byte header (version 1, count 129), then 129 four-byte values, then 129 valid
// bytes: 8 + 516 + 129 = 653. aux is not in the record, which is why the restored point 5 keeps
// its 42.
TEST(CalibrationRecord, RoundTripWritesAllPointsAndKeepsAux) {
  CalibrationTable source;
  FillPattern(source, -0.25f);
  StateRecordList records;
  modules::AddCalibrationTableRecord(records, source);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, kStateTagCalibrationTable);
  // 653 bytes, padded to 656 in the chunk.
  ASSERT_EQ(records[0].data.size(), 656u);
  uint32_t header[2];
  std::memcpy(header, records[0].data.data(), 8);
  EXPECT_EQ(header[0], 1u);
  EXPECT_EQ(header[1], 129u);

  CalibrationTable restored;
  restored.points[5].aux = 42.0f;
  ASSERT_EQ(modules::RestoreCalibrationTableRecord(restored, records[0].data.data(), 653),
            CalibrationRecordResult::kApplied);
  for (uint32_t i = 0; i < kCalibrationPoints; ++i) {
    EXPECT_EQ(restored.points[i].value, source.points[i].value) << i;
    EXPECT_EQ(restored.valid[i], source.valid[i]) << i;
  }
  EXPECT_EQ(restored.points[5].aux, 42.0f);
}

// Values take 4n bytes from offset 8 and the valid bytes follow all of them, at 8 + 800 = 808 for
// n = 200. Only the first 129 points are read: point 128 gets 128/256 = 0.5, a valid byte of 7 is
// stored as 1, and the zero byte at index 3 leaves that point unflagged.
TEST(CalibrationRecord, LongerCountTakes129PointsAndReadsValidBytesAfterAllValues) {
  constexpr uint32_t n = 200;
  std::vector<uint8_t> bytes(8 + 5 * n, 0);
  PutU32(bytes, 0, 1);
  PutU32(bytes, 4, n);
  for (uint32_t i = 0; i < n; ++i) PutF32(bytes, 8 + 4 * i, static_cast<float>(i) / 256);
  // Valid bytes at 808 + i; a 7 counts as set. The bytes at 8 + 4 x 129 + i would be values.
  bytes[808 + 2] = 7;
  bytes[808 + 128] = 1;
  CalibrationTable table;
  ASSERT_EQ(modules::RestoreCalibrationTableRecord(table, bytes.data(), bytes.size()),
            CalibrationRecordResult::kApplied);
  EXPECT_EQ(table.points[128].value, 0.5f);
  EXPECT_EQ(table.valid[2], 1);
  EXPECT_EQ(table.valid[128], 1);
  EXPECT_EQ(table.valid[3], 0);
}

// 18 bytes for two points: 8 header, 8 values, 2 valid bytes. Only points 0 and 1 change; every
// other point keeps the pattern.
TEST(CalibrationRecord, ShorterCountKeepsTheRestOfTheTable) {
  std::vector<uint8_t> bytes;
  PutU32(bytes, 0, 1);
  PutU32(bytes, 4, 2);
  PutF32(bytes, 8, 0.5f);
  PutF32(bytes, 12, 0.75f);
  bytes.push_back(1);
  bytes.push_back(0);
  CalibrationTable table;
  FillPattern(table, 3.0f);
  const CalibrationTable before = table;
  ASSERT_EQ(modules::RestoreCalibrationTableRecord(table, bytes.data(), bytes.size()),
            CalibrationRecordResult::kApplied);
  EXPECT_EQ(table.points[0].value, 0.5f);
  EXPECT_EQ(table.points[1].value, 0.75f);
  EXPECT_EQ(table.valid[0], 1);
  EXPECT_EQ(table.valid[1], 0);
  EXPECT_EQ(table.points[2].value, before.points[2].value);
  EXPECT_EQ(table.valid[3], before.valid[3]);
}

struct CraftedRecordCase {
  const char* what;
  uint32_t version;
  uint32_t count;
  size_t length;  // bytes given, at least 8
  CalibrationRecordResult expected;
};

class CraftedTableRecordTest : public testing::TestWithParam<CraftedRecordCase> {};

// The 0xAB filler gives the restore non-zero garbage to copy if it read the body before refusing;
// the memcmp of the points catches any partial write.
TEST_P(CraftedTableRecordTest, IsRefusedAndChangesNothing) {
  const CraftedRecordCase& c = GetParam();
  std::vector<uint8_t> bytes(c.length, 0xAB);
  PutU32(bytes, 0, c.version);
  PutU32(bytes, 4, c.count);
  bytes.resize(c.length);
  CalibrationTable table;
  FillPattern(table, 0.125f);
  const CalibrationTable before = table;
  EXPECT_EQ(modules::RestoreCalibrationTableRecord(table, bytes.data(), bytes.size()), c.expected)
      << c.what;
  EXPECT_EQ(std::memcmp(table.points.data(), before.points.data(), sizeof table.points), 0);
  EXPECT_EQ(table.valid, before.valid);
}

// A record of count n needs 8 + 5n bytes, so 129 points need 653 and 652 is short. A count of 0
// with only the header is refused as too short. 0x33333334 × 5 + 8 is 2^32 + 12, and 0xFFFFFFFF ×
// 5 + 8 overflows 32 bits too, so the size check must be made without 32-bit wrap-around.
INSTANTIATE_TEST_SUITE_P(
    Table, CraftedTableRecordTest,
    testing::Values(
        CraftedRecordCase{"version 2", 2, 129, 653, CalibrationRecordResult::kWrongVersion},
        CraftedRecordCase{"header only", 1, 0, 8, CalibrationRecordResult::kTooShort},
        CraftedRecordCase{"one byte short", 1, 129, 652, CalibrationRecordResult::kTooShort},
        // 8 + 5n is 12 modulo 2^32: a 32-bit size check would pass and read far past the end.
        CraftedRecordCase{"count wraps 32 bits", 1, 0x33333334u, 1000,
                          CalibrationRecordResult::kTooShort},
        CraftedRecordCase{"largest count", 1, 0xFFFFFFFFu, 653,
                          CalibrationRecordResult::kTooShort}));

// The saved size is fixed at 1040 bytes (8 + 129 × 4 + 129 × 4), yet the packing follows the
// count: with 5 entries the values fill bytes 8 to 27, the notes bytes 28 to 47, and zeros follow
// from 48. value[7] lies past the count, so it reads back as 0.
TEST(QuantizerRecord, SavesFixedSizeWithZerosAfterTheNotes) {
  QuantizerCalibration c;
  c.count = 5;
  for (uint32_t i = 0; i < 5; ++i) {
    c.value[i] = 0.1f * static_cast<float>(i);
    c.note[i] = 60 + i;
  }
  c.value[7] = 9.0f;  // beyond the count: not saved
  StateRecordList records;
  modules::AddQuantizerCalibrationRecord(records, c);
  const std::vector<uint8_t> bytes = RecordData(records);
  ASSERT_EQ(bytes.size(), 1040u);
  EXPECT_EQ(records[0].tag, kStateTagQuantizerCalibration);
  for (size_t i = 48; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  QuantizerCalibration restored;
  ASSERT_EQ(modules::RestoreQuantizerCalibrationRecord(restored, bytes.data(), bytes.size()),
            CalibrationRecordResult::kApplied);
  EXPECT_EQ(restored.count, 5u);
  EXPECT_EQ(restored.value[4], c.value[4]);
  EXPECT_EQ(restored.note[4], 64u);
  EXPECT_EQ(restored.value[7], 0.0f);
}

// A full-size record with count 0 restores an empty list, where a header-only record is refused
// further down. For n = 150 the count is clamped to 129, but notes still start after all 150
// values, at 8 + 600 = 608, so entry 128's note sits at 608 + 512.
TEST(QuantizerRecord, CountZeroRestoresEmptyAndLargeCountsAreClamped) {
  std::vector<uint8_t> empty(1040, 0);
  PutU32(empty, 0, 1);
  QuantizerCalibration c = modules::DefaultQuantizerCalibration(DefaultCalibration::kKavlan);
  ASSERT_EQ(modules::RestoreQuantizerCalibrationRecord(c, empty.data(), empty.size()),
            CalibrationRecordResult::kApplied);
  EXPECT_EQ(c.count, 0u);

  constexpr uint32_t n = 150;
  std::vector<uint8_t> big(8 + 8 * n, 0);
  PutU32(big, 0, 1);
  PutU32(big, 4, n);
  PutF32(big, 8 + 4 * 128, 0.75f);
  PutU32(big, 8 + 4 * n + 4 * 128, 99);  // notes start after all n values
  ASSERT_EQ(modules::RestoreQuantizerCalibrationRecord(c, big.data(), big.size()),
            CalibrationRecordResult::kApplied);
  EXPECT_EQ(c.count, 129u);
  EXPECT_EQ(c.value[128], 0.75f);
  EXPECT_EQ(c.note[128], 99u);
}

class CraftedQuantizerRecordTest : public testing::TestWithParam<CraftedRecordCase> {};

// The Pellow defaults give a non-trivial starting list, so the memcmp shows that a refused record
// left no part of it changed.
TEST_P(CraftedQuantizerRecordTest, IsRefusedAndChangesNothing) {
  const CraftedRecordCase& c = GetParam();
  std::vector<uint8_t> bytes(c.length, 0x5A);
  PutU32(bytes, 0, c.version);
  PutU32(bytes, 4, c.count);
  bytes.resize(c.length);
  QuantizerCalibration q = modules::DefaultQuantizerCalibration(DefaultCalibration::kPellow);
  const QuantizerCalibration before = q;
  EXPECT_EQ(modules::RestoreQuantizerCalibrationRecord(q, bytes.data(), bytes.size()), c.expected)
      << c.what;
  EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0);
}

// Needed length is 8 + 8n: 1040 for 129 entries, so 1039 is short. 0x20000001 × 8 + 8 is 2^32 +
// 16, which a 32-bit size check would take as 16.
INSTANTIATE_TEST_SUITE_P(
    Table, CraftedQuantizerRecordTest,
    testing::Values(CraftedRecordCase{"version 0", 0, 3, 1040,
                                      CalibrationRecordResult::kWrongVersion},
                    CraftedRecordCase{"header only", 1, 0, 8, CalibrationRecordResult::kTooShort},
                    CraftedRecordCase{"one byte short", 1, 129, 8 + 8 * 129 - 1,
                                      CalibrationRecordResult::kTooShort},
                    // 8 + 8n is 16 modulo 2^32.
                    CraftedRecordCase{"count wraps 32 bits", 1, 0x20000001u, 1040,
                                      CalibrationRecordResult::kTooShort}));

// One value of a record beyond what a state may hold refuses the whole record, as one line of a
// file does; values past the points taken are not looked at. The built-in calibrations, which
// reach a little past full scale, come back whole.
struct RecordValueCase {
  const char* what;
  uint32_t index;  // of the value replaced
  float value;
  // Whether the restore is expected to take the record; otherwise kValueOutOfRange with the target
  // untouched.
  bool applied;
};

class RecordValueTest : public testing::TestWithParam<RecordValueCase> {};

// Both records start their values at byte 8, so one offset, 8 + 4 × index, puts the test value
// into either. The built-in extremes, −64 and 67 steps, pass while 68 steps is refused, so the
// limit lies between 67 and 68 steps.
TEST_P(RecordValueTest, TableAndQuantizerRecords) {
  const RecordValueCase& c = GetParam();
  CalibrationTable source;
  modules::BuildDefaultCalibration(DefaultCalibration::kPellow, source);
  StateRecordList records;
  modules::AddCalibrationTableRecord(records, source);
  std::vector<uint8_t> table = RecordData(records);
  records.clear();
  modules::AddQuantizerCalibrationRecord(
      records, modules::DefaultQuantizerCalibration(DefaultCalibration::kPellow));
  std::vector<uint8_t> list = RecordData(records);
  // Only index 130 takes this branch. The table record becomes 8 + 5 × 131 = 663 bytes and the
  // list 8 + 8 × 131, with the NaN at value 130, past the 129 points read, which is why that case
  // applies.
  if (c.index < kCalibrationPoints) {
    PutF32(table, 8 + 4 * c.index, c.value);
    PutF32(list, 8 + 4 * c.index, c.value);
  } else {
    // A record announcing more points than it is taken for.
    table.assign(8 + 5 * 131, 0);
    PutU32(table, 0, 1);
    PutU32(table, 4, 131);
    PutF32(table, 8 + 4 * c.index, c.value);
    list.assign(8 + 8 * 131, 0);
    PutU32(list, 0, 1);
    PutU32(list, 4, 131);
    PutF32(list, 8 + 4 * c.index, c.value);
  }
  const CalibrationRecordResult expected =
      c.applied ? CalibrationRecordResult::kApplied : CalibrationRecordResult::kValueOutOfRange;

  // Pattern values that differ from the record's, so a refusal that still wrote a point would fail
  // the memcmp.
  CalibrationTable restored;
  FillPattern(restored, 0.125f);
  const CalibrationTable before = restored;
  EXPECT_EQ(modules::RestoreCalibrationTableRecord(restored, table.data(), table.size()), expected)
      << c.what;
  if (!c.applied) {
    EXPECT_EQ(std::memcmp(restored.points.data(), before.points.data(), sizeof restored.points), 0);
    EXPECT_EQ(restored.valid, before.valid);
  }
  QuantizerCalibration q = modules::DefaultQuantizerCalibration(DefaultCalibration::kKavlan);
  const QuantizerCalibration qBefore = q;
  EXPECT_EQ(modules::RestoreQuantizerCalibrationRecord(q, list.data(), list.size()), expected)
      << c.what;
  if (!c.applied) {
    EXPECT_EQ(std::memcmp(&q, &qBefore, sizeof q), 0);
  }

  // Set live through the Quantizer's property, the same values meet the same limits, so that
  // what is taken there is what a saved state gives back.
  QuantizerCalibration bytes = modules::DefaultQuantizerCalibration(DefaultCalibration::kPellow);
  if (c.index < kCalibrationPoints) {
    bytes.value[c.index] = c.value;
  } else {
    // In the property's data the value sits at index 128 with the count set to 128, just past the
    // entries taken, mirroring the record case of a value past the points read.
    bytes.count = kCalibrationPoints - 1;
    bytes.value[kCalibrationPoints - 1] = c.value;
  }
  // Starts from the Kavlan list, so a refused call can be told apart from one that wrote the
  // Pellow defaults.
  QuantizerCalibration live = qBefore;
  EXPECT_EQ(modules::QuantizerCalibrationFromBytes(&bytes, sizeof bytes, &live), c.applied)
      << c.what;
  if (!c.applied) {
    EXPECT_EQ(std::memcmp(&live, &qBefore, sizeof live), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RecordValueTest,
    testing::Values(RecordValueCase{"Pellow defaults as built", 0, -60.0f * kPellowStep, true},
                    RecordValueCase{"largest built-in value", 127, 67.0f * kPellowStep, true},
                    RecordValueCase{"lowest built-in value", 124, -64.0f * kPellowStep, true},
                    RecordValueCase{"past the largest", 127, 68.0f * kPellowStep, false},
                    RecordValueCase{"1e30", 60, 1e30f, false},
                    RecordValueCase{"-1e30", 0, -1e30f, false},
                    RecordValueCase{"infinity", 100, std::numeric_limits<float>::infinity(), false},
                    RecordValueCase{"-infinity", 64, -std::numeric_limits<float>::infinity(),
                                    false},
                    RecordValueCase{"NaN", 61, std::numeric_limits<float>::quiet_NaN(), false},
                    RecordValueCase{"NaN past the points taken", 130,
                                    std::numeric_limits<float>::quiet_NaN(), true}));

// The property's data has no version word: a 4-byte count, 129 values from byte 4 and 129 notes
// from byte 4 + 516 = 520, 1036 bytes in all. One byte fewer or a null pointer is refused and
// leaves c as it was; a count of 100000 is clamped to 129.
TEST(QuantizerProperty, RefusesShortDataAndClampsTheCount) {
  QuantizerCalibration c = modules::DefaultQuantizerCalibration(DefaultCalibration::kKavlan);
  const QuantizerCalibration before = c;
  std::vector<uint8_t> bytes(1036, 0);
  EXPECT_FALSE(modules::QuantizerCalibrationFromBytes(bytes.data(), 1035, &c));
  EXPECT_FALSE(modules::QuantizerCalibrationFromBytes(nullptr, 1036, &c));
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);

  PutU32(bytes, 0, 100000);
  PutF32(bytes, 4, -0.5f);
  PutU32(bytes, 520, 33);
  ASSERT_TRUE(modules::QuantizerCalibrationFromBytes(bytes.data(), 1036, &c));
  EXPECT_EQ(c.count, 129u);
  EXPECT_EQ(c.value[0], -0.5f);
  EXPECT_EQ(c.note[0], 33u);
}

// The table and valid properties hand out pointers into the table's own arrays rather than copies
// of them.
TEST(CalibrationProperties, PointersSizeAndInfo) {
  CalibrationTable table;
  modules::CalibrationPoint* points = nullptr;
  uint8_t* valid = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(modules::GetCalibrationTableProperty(table, kPropertyCalibrationTable, &points,
                                                 sizeof points),
            0);
  ASSERT_EQ(
      modules::GetCalibrationTableProperty(table, kPropertyCalibrationValid, &valid, sizeof valid),
      0);
  ASSERT_EQ(
      modules::GetCalibrationTableProperty(table, kPropertyCalibrationSize, &size, sizeof size), 0);
  EXPECT_EQ(points, table.points.data());
  EXPECT_EQ(valid, table.valid.data());
  EXPECT_EQ(size, 129u);
  // The editor writes through the pointer; lookups see it.
  points[61].value = 1.0f;
  EXPECT_FLOAT_EQ(table.ValueAt(60.5f), 0.5f);

  // A buffer smaller than the 4-byte count is refused, as is a property the table does not serve.
  uint16_t tooSmall = 0;
  EXPECT_EQ(modules::GetCalibrationTableProperty(table, kPropertyCalibrationSize, &tooSmall,
                                                 sizeof tooSmall),
            kErrorInvalidProperty);
  EXPECT_EQ(modules::GetCalibrationTableProperty(table, kPropertyPanic, &size, sizeof size),
            kErrorInvalidProperty);

  struct InfoCase {
    uint32_t id;
    uint32_t size;
  };
  // Info reports 8 for each pointer property and 4 for the count, and marks all three read-only.
  for (const InfoCase c :
       {InfoCase{kPropertyCalibrationTable, 8}, InfoCase{kPropertyCalibrationValid, 8},
        InfoCase{kPropertyCalibrationSize, 4}}) {
    uint32_t infoSize = 0;
    uint8_t writable = 1;
    ASSERT_EQ(modules::GetCalibrationTablePropertyInfo(c.id, &infoSize, &writable), 0);
    EXPECT_EQ(infoSize, c.size);
    EXPECT_EQ(writable, 0);
  }
  // The name is not one of the table's properties; it has its own functions, tested next.
  EXPECT_EQ(modules::GetCalibrationTablePropertyInfo(kPropertyCalibrationName, &size, nullptr),
            kErrorInvalidProperty);
}

// Set reads no more than the given length and stops at an embedded NUL, so "x\0yz" stores "x"; a
// null source is refused.
TEST(CalibrationProperties, NameSetReadsOnlyTheGivenBytesAndGetFitsTheBuffer) {
  modules::CalibrationName name;
  const char unterminated[] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(modules::SetCalibrationNameProperty(name, unterminated, 3), 0);
  EXPECT_EQ(name.Get(), "abc");
  ASSERT_EQ(modules::SetCalibrationNameProperty(name, "x\0yz", 4), 0);
  EXPECT_EQ(name.Get(), "x");
  EXPECT_EQ(modules::SetCalibrationNameProperty(name, nullptr, 4), kErrorInvalidProperty);

  name.Set("My Oscillator");
  uint32_t size = 0;
  uint8_t writable = 0;
  ASSERT_EQ(modules::GetCalibrationNamePropertyInfo(name, &size, &writable), 0);
  // 14 is the 13 characters of "My Oscillator" plus the terminating NUL.
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(writable, 1);
  char full[14];
  ASSERT_EQ(modules::GetCalibrationNameProperty(name, full, sizeof full), 0);
  EXPECT_STREQ(full, "My Oscillator");
  char small[4] = {'?', '?', '?', '?'};
  // Get truncates to the buffer and always terminates: 4 bytes hold "My " and a NUL. A zero-size
  // buffer is refused.
  ASSERT_EQ(modules::GetCalibrationNameProperty(name, small, sizeof small), 0);
  EXPECT_STREQ(small, "My ");
  EXPECT_EQ(modules::GetCalibrationNameProperty(name, small, 0), kErrorInvalidProperty);
}

// Sixteen bytes against a count of 0x33333334 make a record too short to take. The table keeps its
// Kavlan defaults: point 60 stays at 12 steps and valid.
TEST(CalibrationRestore, RefusedRecordPrintsOneLineAndKeepsTheTable) {
  std::vector<uint8_t> bytes(16, 0);
  PutU32(bytes, 0, 1);
  PutU32(bytes, 4, 0x33333334u);
  StateDictionary dictionary;
  dictionary[kStateTagCalibrationTable] = {static_cast<uint32_t>(bytes.size()), bytes.data()};
  CalibrationTable table;
  modules::BuildDefaultCalibration(DefaultCalibration::kKavlan, table);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(modules::RestoreCalibrationTableFrom(dictionary, table, "Mirelock Test"));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_THAT(line, testing::StartsWith("Mirelock Test: calibration record 'calt' refused"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(table.points[60].value, 12.0f * kKavlanStep);
  EXPECT_EQ(table.valid[60], 1);

  // A dictionary without the record is not a failure: nothing is restored and the call returns
  // true.
  EXPECT_TRUE(modules::RestoreCalibrationTableFrom(StateDictionary{}, table, "Mirelock Test"));
  QuantizerCalibration q;
  dictionary.clear();
  dictionary[kStateTagQuantizerCalibration] = {static_cast<uint32_t>(bytes.size()), bytes.data()};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(modules::RestoreQuantizerCalibrationFrom(dictionary, q, "Mirelock Test"));
  // The same bytes under the quantizer's tag are refused too, and the line names 'cals'.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("'cals' refused"));
}

}  // namespace
