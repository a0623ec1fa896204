/*
 * Implements the calibration types and their state records: the locked name, the 'calt' table of
 * per-point values and valid flags, and the 'cals' quantizer list of value and note pairs. Both
 * records start with a version word and a count. Each reader checks the header and every value it
 * takes before writing anything, so a refused record leaves its target as it was and the
 * surrounding Write reports no change. Default tables are built by formula for the two built-in
 * calibrations. The property helpers hand out pointers into a table, its size, or its name bounded
 * by the caller's buffer.
 */
#include "modules/shared/calibration_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/au_base.h"

namespace modules {

namespace {

constexpr float kKavlanStep = kKavlanCalibrationStep;
constexpr float kPellowStep = kPellowCalibrationStep;
// The highest MIDI note number. ValueAt clamps to it, and ClearValues gives only the points up to
// it an aux equal to their index; points past it get aux 0.
constexpr uint32_t kHighestNote = 127;

// Records are little-endian, as is every machine we build for.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float LoadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

void StoreF32(uint8_t* p, float v) {
  std::memcpy(p, &v, sizeof v);
}

// The header both records share: version 1 and a count whose entries of `bytesPerEntry` must all
// lie inside the record. 64-bit arithmetic, so no count can wrap the size check.
CalibrationRecordResult CheckRecord(const uint8_t* data, size_t length, uint64_t bytesPerEntry,
                                    uint32_t* count) {
  // The check asks for the eight header bytes plus at least one more, so even a record with count
  // zero must be nine bytes long.
  if (data == nullptr || length < 9) return CalibrationRecordResult::kTooShort;
  if (LoadU32(data) != kCalibrationRecordVersion) return CalibrationRecordResult::kWrongVersion;
  const uint32_t n = LoadU32(data + 4);
  // Example: a quantizer record (8 bytes per entry) with count 3 needs at least 8 + 24 = 32 bytes.
  // A longer record is accepted and its extra bytes are ignored.
  if (static_cast<uint64_t>(length) < 8 + bytesPerEntry * static_cast<uint64_t>(n)) {
    return CalibrationRecordResult::kTooShort;
  }
  *count = n;
  return CalibrationRecordResult::kApplied;
}

// Every one of `count` f32 values from `values` within the state's limit.
bool RecordValuesWithin(const uint8_t* values, uint32_t count) {
  // Stops at the first value outside the limit. Values are read unaligned through LoadF32 at
  // four-byte steps.
  for (uint32_t i = 0; i < count; ++i) {
    if (!CalibrationValueWithin(LoadF32(values + 4 * static_cast<size_t>(i)),
                                kCalibrationStateLimit)) {
      return false;
    }
  }
  return true;
}

void ReportRefused(const char* moduleName, const char* tag, CalibrationRecordResult result) {
  std::fprintf(stderr, "%s: calibration record '%s' refused (%s); the calibration is unchanged\n",
               moduleName, tag, DescribeCalibrationRecordResult(result));
}

}  // namespace

bool CalibrationValueWithin(float value, float limit) {
  // A NaN compares false here, so it is never within any limit and a record holding one is
  // refused.
  return std::fabs(value) <= limit;
}

CalibrationName& CalibrationName::operator=(const CalibrationName& other) {
  // The text moves through Get and then Set, each under its own name's lock, so the two mutexes
  // are never held together.
  if (this != &other) Set(other.Get());
  return *this;
}

std::string CalibrationName::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void CalibrationName::Set(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.assign(text);
}

uint32_t CalibrationName::SizeWithTerminator() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(text_.size() + 1);
}

void CalibrationTable::Clear() {
  ClearValues();
  // Unlike ClearValues, Clear also drops every valid flag and the name.
  valid.fill(0);
  name.Set({});
}

void CalibrationTable::ClearValues() {
  for (uint32_t i = 0; i < kCalibrationPoints; ++i) {
    points[i].value = 0.0f;
    points[i].aux = i <= kHighestNote ? static_cast<float>(i) : 0.0f;
  }
}

void CopyCalibrationData(const CalibrationTable& from, CalibrationTable& to) {
  // Only the point values and the valid flags move. The name, with its own mutex and string, stays
  // with each table, so this copy takes no lock.
  to.points = from.points;
  to.valid = from.valid;
}

float CalibrationTable::ValueAt(float note) const {
  float m = note;
  // Written as !(m > 0) so that a NaN note, like a negative one, clamps to 0.
  if (!(m > 0.0f)) m = 0.0f;
  if (m > static_cast<float>(kHighestNote)) m = static_cast<float>(kHighestNote);
  // Linear interpolation between neighbouring points. Note 60.25 gives i = 60 and f = 0.25, so the
  // result is 0.75 of point 60 plus 0.25 of point 61; a whole note n takes point n exactly.
  const uint32_t i = static_cast<uint32_t>(m);
  const float f = m - static_cast<float>(i);
  return (1.0f - f) * points[i].value + f * points[i + 1].value;
}

std::optional<DefaultCalibration> DefaultCalibrationForProperty(uint32_t id) {
  // Answers which built-in calibration a create-action property asks for, or nullopt for any other
  // id. This lets SetProperty test and dispatch in one step.
  if (id == kPropertyCreateKavlanCalibration) return DefaultCalibration::kKavlan;
  if (id == kPropertyCreatePellowCalibration) return DefaultCalibration::kPellow;
  return std::nullopt;
}

const char* DefaultCalibrationName(DefaultCalibration which) {
  return which == DefaultCalibration::kKavlan ? "<Kavlan Calibration>" : "<Pellow Calibration>";
}

void BuildDefaultCalibration(DefaultCalibration which, CalibrationTable& table) {
  for (uint32_t k = 0; k < kCalibrationPoints; ++k) {
    if (which == DefaultCalibration::kKavlan) {
      // Kavlan: point k holds ((k + 16) mod 64) steps, so the valid points 48 to 111 rise from 0
      // to 63 steps (k = 48 gives 64 mod 64 = 0). This matches DefaultQuantizerCalibration, where
      // note 48 + i sits at i steps.
      table.points[k].value = static_cast<float>((k + 16) % 64) * kKavlanStep;
      table.valid[k] = k >= 48 && k <= 111 ? 1 : 0;
    } else {
      // Pellow: point 60 is 0 steps and point 123 is 63 steps. The valid points 0 to 123 rise from
      // -60 steps, and the wrapped points above 123 (k = 124 gives -64) are marked invalid.
      table.points[k].value =
          static_cast<float>(static_cast<int32_t>((k + 4) % 128) - 64) * kPellowStep;
      table.valid[k] = k <= 123 ? 1 : 0;
    }
  }
}

QuantizerCalibration DefaultQuantizerCalibration(DefaultCalibration which) {
  // Only the first count entries are filled. The Kavlan list holds 64 notes from 48, and the
  // Pellow list holds notes 0 to 127 with note 60 at 0; both rise in value.
  QuantizerCalibration c;
  if (which == DefaultCalibration::kKavlan) {
    c.count = 64;
    for (uint32_t i = 0; i < c.count; ++i) {
      c.value[i] = static_cast<float>(i) * kKavlanStep;
      c.note[i] = 48 + i;
    }
  } else {
    c.count = 128;
    for (uint32_t i = 0; i < c.count; ++i) {
      c.value[i] = static_cast<float>(static_cast<int32_t>(i) - 60) * kPellowStep;
      c.note[i] = i;
    }
  }
  return c;
}

bool QuantizerCalibrationFromBytes(const void* data, uint32_t size, QuantizerCalibration* out) {
  // The raw bytes must cover a whole QuantizerCalibration; any bytes beyond it are ignored.
  if (data == nullptr || out == nullptr || size < sizeof(QuantizerCalibration)) return false;
  QuantizerCalibration taken;
  std::memcpy(&taken, data, sizeof taken);
  // A count larger than the arrays is cut down to kCalibrationPoints before it bounds the check
  // below.
  taken.count = std::min(taken.count, kCalibrationPoints);
  // The limits a saved state is held to: a table taken here is saved, and must load again.
  for (uint32_t i = 0; i < taken.count; ++i) {
    // A refused table leaves *out untouched, so the handover's Write sees false and publishes
    // nothing.
    if (!CalibrationValueWithin(taken.value[i], kCalibrationStateLimit)) return false;
  }
  *out = taken;
  return true;
}

bool IsCalibrationTableProperty(uint32_t id) {
  return id == kPropertyCalibrationTable || id == kPropertyCalibrationValid ||
         id == kPropertyCalibrationSize;
}

int32_t GetCalibrationTableProperty(CalibrationTable& table, uint32_t id, void* out,
                                    uint32_t outSize) {
  if (out == nullptr) return kErrorInvalidProperty;
  switch (id) {
    case kPropertyCalibrationTable: {
      // Hands out the address of the table's points, not a copy, so the caller reads and writes
      // the points in place through it.
      if (outSize < sizeof(void*)) return kErrorInvalidProperty;
      CalibrationPoint* points = table.points.data();
      std::memcpy(out, &points, sizeof points);
      return 0;
    }
    case kPropertyCalibrationValid: {
      if (outSize < sizeof(void*)) return kErrorInvalidProperty;
      uint8_t* valid = table.valid.data();
      std::memcpy(out, &valid, sizeof valid);
      return 0;
    }
    case kPropertyCalibrationSize: {
      if (outSize < sizeof(uint32_t)) return kErrorInvalidProperty;
      // Answers the fixed number of points, not how many of them are valid.
      const uint32_t size = kCalibrationPoints;
      std::memcpy(out, &size, sizeof size);
      return 0;
    }
    default:
      return kErrorInvalidProperty;
  }
}

int32_t GetCalibrationTablePropertyInfo(uint32_t id, uint32_t* size, uint8_t* writable) {
  if (!IsCalibrationTableProperty(id)) return kErrorInvalidProperty;
  // Four bytes for the size and eight for each pointer. None is writable: the pointers stay fixed,
  // and the points are edited through them.
  if (size != nullptr) *size = id == kPropertyCalibrationSize ? 4 : 8;
  if (writable != nullptr) *writable = 0;
  return 0;
}

int32_t GetCalibrationNameProperty(const CalibrationName& name, void* out, uint32_t outSize) {
  if (out == nullptr || outSize == 0) return kErrorInvalidProperty;
  const std::string text = name.Get();
  // Truncates to fit and always terminates. With outSize 5, the name "Kavlan" comes back as
  // "Kavl".
  const size_t n = std::min<size_t>(text.size(), outSize - 1);
  char* chars = static_cast<char*>(out);
  std::memcpy(chars, text.data(), n);
  chars[n] = '\0';
  return 0;
}

int32_t GetCalibrationNamePropertyInfo(const CalibrationName& name, uint32_t* size,
                                       uint8_t* writable) {
  if (size != nullptr) *size = name.SizeWithTerminator();
  if (writable != nullptr) *writable = 1;
  return 0;
}

int32_t SetCalibrationNameProperty(CalibrationName& name, const void* data, uint32_t size) {
  if (data == nullptr) return kErrorInvalidProperty;
  const char* chars = static_cast<const char*>(data);
  // strnlen bounds the read to size. Data without a terminator gives exactly size characters, and
  // an embedded terminator ends the name early.
  name.Set(std::string_view(chars, strnlen(chars, size)));
  return 0;
}

int32_t GetActionPropertyInfo(uint32_t* size, uint8_t* writable) {
  // Action properties take a one-byte write; the bytes written are not examined here.
  if (size != nullptr) *size = 1;
  if (writable != nullptr) *writable = 1;
  return 0;
}

const char* DescribeCalibrationRecordResult(CalibrationRecordResult result) {
  switch (result) {
    case CalibrationRecordResult::kApplied:
      return "applied";
    case CalibrationRecordResult::kTooShort:
      return "shorter than its count needs";
    case CalibrationRecordResult::kWrongVersion:
      return "unknown version";
    case CalibrationRecordResult::kValueOutOfRange:
      return "a value out of range";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

void AddCalibrationTableRecord(StateRecordList& records, const CalibrationTable& table) {
  // A zero-filled fixed array holds the version, the count kCalibrationPoints, every value, then
  // one valid byte per point. That is the 5 bytes per entry the reader checks.
  std::array<uint8_t, kCalibrationTableRecordSize> bytes{};
  StoreU32(bytes.data(), kCalibrationRecordVersion);
  StoreU32(bytes.data() + 4, kCalibrationPoints);
  for (uint32_t i = 0; i < kCalibrationPoints; ++i) {
    StoreF32(bytes.data() + 8 + 4 * i, table.points[i].value);
    bytes[8 + 4 * kCalibrationPoints + i] = table.valid[i];
  }
  StateChunk::AddRecord(records, kStateTagCalibrationTable, bytes.data(), bytes.size());
}

CalibrationRecordResult RestoreCalibrationTableRecord(CalibrationTable& table, const uint8_t* data,
                                                      size_t length) {
  uint32_t n = 0;
  const CalibrationRecordResult check = CheckRecord(data, length, 5, &n);
  if (check != CalibrationRecordResult::kApplied) return check;
  // Points beyond kCalibrationPoints in a longer record are skipped, and table points beyond a
  // shorter record keep what they held.
  const uint32_t m = std::min(n, kCalibrationPoints);
  // Every taken value is checked before any is stored, so a refused record changes nothing.
  if (!RecordValuesWithin(data + 8, m)) return CalibrationRecordResult::kValueOutOfRange;
  // The valid bytes follow all n values of the record, not only the ones taken.
  const uint8_t* validBytes = data + 8 + 4 * static_cast<size_t>(n);
  for (uint32_t i = 0; i < m; ++i) {
    table.points[i].value = LoadF32(data + 8 + 4 * static_cast<size_t>(i));
    table.valid[i] = validBytes[i] != 0 ? 1 : 0;
  }
  return CalibrationRecordResult::kApplied;
}

void AddQuantizerCalibrationRecord(StateRecordList& records,
                                   const QuantizerCalibration& calibration) {
  // The notes start right after the n values, at 8 + 4n, not at a fixed offset. With n = 2 the
  // values sit at 8 and 12 and the notes at 16 and 20. The rest of the fixed-size array stays zero
  // and is saved too.
  std::array<uint8_t, kQuantizerCalibrationRecordSize> bytes{};
  const uint32_t n = std::min(calibration.count, kCalibrationPoints);
  StoreU32(bytes.data(), kCalibrationRecordVersion);
  StoreU32(bytes.data() + 4, n);
  for (uint32_t i = 0; i < n; ++i) {
    StoreF32(bytes.data() + 8 + 4 * i, calibration.value[i]);
    StoreU32(bytes.data() + 8 + 4 * n + 4 * i, calibration.note[i]);
  }
  StateChunk::AddRecord(records, kStateTagQuantizerCalibration, bytes.data(), bytes.size());
}

CalibrationRecordResult RestoreQuantizerCalibrationRecord(QuantizerCalibration& calibration,
                                                          const uint8_t* data, size_t length) {
  uint32_t n = 0;
  const CalibrationRecordResult check = CheckRecord(data, length, 8, &n);
  if (check != CalibrationRecordResult::kApplied) return check;
  const uint32_t count = std::min(n, kCalibrationPoints);
  if (!RecordValuesWithin(data + 8, count)) return CalibrationRecordResult::kValueOutOfRange;
  // Notes follow all n values, matching the writer's 8 + 4n, even when count is smaller than n.
  const uint8_t* notes = data + 8 + 4 * static_cast<size_t>(n);
  for (uint32_t i = 0; i < count; ++i) {
    calibration.value[i] = LoadF32(data + 8 + 4 * static_cast<size_t>(i));
    calibration.note[i] = LoadU32(notes + 4 * static_cast<size_t>(i));
  }
  // The count is set only after all entries are copied; entries past it keep what they held.
  calibration.count = count;
  return CalibrationRecordResult::kApplied;
}

bool RestoreCalibrationTableFrom(const StateDictionary& dictionary, CalibrationTable& table,
                                 const char* moduleName) {
  const auto it = dictionary.find(kStateTagCalibrationTable);
  // With no record there is nothing to restore, and that is answered as success; the callers shown
  // check for the tag before calling.
  if (it == dictionary.end()) return true;
  const CalibrationRecordResult result =
      RestoreCalibrationTableRecord(table, it->second.data, it->second.length);
  if (result == CalibrationRecordResult::kApplied) return true;
  ReportRefused(moduleName, "calt", result);
  return false;
}

bool RestoreQuantizerCalibrationFrom(const StateDictionary& dictionary,
                                     QuantizerCalibration& calibration, const char* moduleName) {
  const auto it = dictionary.find(kStateTagQuantizerCalibration);
  if (it == dictionary.end()) return true;
  const CalibrationRecordResult result =
      RestoreQuantizerCalibrationRecord(calibration, it->second.data, it->second.length);
  if (result == CalibrationRecordResult::kApplied) return true;
  ReportRefused(moduleName, "cals", result);
  return false;
}

}  // namespace modules
