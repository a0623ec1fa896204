// Calibrations that map MIDI notes to output sample values, shared by the modules that turn pitch
// into a voltage or back (Follower, Soundplane, Voice Controller, Quantizer): the 129-point table
// and the Quantizer's ascending list, their lookup, the two built-in defaults, the properties
// through which the editor reads and writes them, and their records in the saved state.
//
// An instance keeps its tables in a CalibrationHandover (calibration_handover.h), through which
// the audio thread, the host's and the editor's threads pass them; the pointers of the table
// properties lead into its shared table, which never moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/state_chunk.h"

namespace modules {

inline constexpr uint32_t kCalibrationPoints = 129;  // MIDI notes 0..128; 128 only interpolates
inline constexpr uint32_t kCalibrationRecordVersion = 1;
// 'calt': version, count, 129 values, 129 valid bytes.
inline constexpr size_t kCalibrationTableRecordSize = 8 + 5 * kCalibrationPoints;
// 'cals': version, count, values, notes, zeros up to here.
inline constexpr size_t kQuantizerCalibrationRecordSize = 1040;

// The semitone steps of the Kavlan's 8-bit (4/255) and the Pellow's 12-bit (64/4095) CV outputs.
inline constexpr float kKavlanCalibrationStep = 0.015686275f;
inline constexpr float kPellowCalibrationStep = 0.015628817f;
// A calibration file's values lie within full scale.
inline constexpr float kCalibrationFileLimit = 1.0f;
// A saved state's may reach a little past it, as the built-in Pellow calibrations do (down to
// -64 and up to 67 steps); anything beyond, or not a number, is damaged or hostile.
inline constexpr float kCalibrationStateLimit = 67.0f * kPellowCalibrationStep;
// False for NaN and the infinities.
bool CalibrationValueWithin(float value, float limit);

struct CalibrationPoint {
  float aux;    // the point's note number, for the editor's display; never saved
  float value;  // output sample value (full scale +-1) for the note
};
static_assert(sizeof(CalibrationPoint) == 8, "the editor reads the points as pairs of f32");

// The calibration's name ("Loaded calibration file"). Set from the editor's thread and read by
// the editor and the state save, never on the audio thread, so a lock is fine here.
class CalibrationName {
 public:
  CalibrationName() = default;
  CalibrationName(const CalibrationName& other) : text_(other.Get()) {}
  CalibrationName& operator=(const CalibrationName& other);

  std::string Get() const;
  void Set(std::string_view text);
  // Length + 1: the room a caller needs for the name and its terminator.
  uint32_t SizeWithTerminator() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// One instance's table: 129 points indexed by note with valid flags and a name. The values of
// points that are not valid may still be meaningful (interpolated or copied an octave over).
struct CalibrationTable {
  std::array<CalibrationPoint, kCalibrationPoints> points{};
  std::array<uint8_t, kCalibrationPoints> valid{};
  CalibrationName name;

  CalibrationTable() { Clear(); }

  // Every value 0 with aux at its note number, every valid flag 0, the name empty.
  void Clear();
  // Every value 0 with aux at its note number; the valid flags and the name stay.
  void ClearValues();

  // The value for a note, interpolated between the two points around it. A note at or below 0
  // (or NaN) reads point 0, above 127 point 127; valid flags play no part, so an empty table
  // gives 0 everywhere.
  float ValueAt(float note) const;
};

// The points and valid flags, not the name, which the audio thread never touches: copied without
// allocating or locking.
void CopyCalibrationData(const CalibrationTable& from, CalibrationTable& to);

// The two built-in calibrations: the scales of the Kavlan's 8-bit and the Pellow's 12-bit CV
// outputs.
enum class DefaultCalibration : uint8_t { kKavlan, kPellow };

// The default of action property 64090 or 64091; none for other ids.
std::optional<DefaultCalibration> DefaultCalibrationForProperty(uint32_t id);
// "<Kavlan Calibration>", "<Pellow Calibration>".
const char* DefaultCalibrationName(DefaultCalibration which);
// Rewrites every value and valid flag of the table (not the name, not aux). Kavlan: value
// ((k + 16) mod 64) x 4/255, valid for notes 48..111; Pellow: (((k + 4) mod 128) - 64) x 64/4095,
// valid for notes 0..123.
void BuildDefaultCalibration(DefaultCalibration which, CalibrationTable& table);

// The Quantizer's calibration, also the 1036-byte payload of property 64120.
struct QuantizerCalibration {
  uint32_t count = 0;                               // at most 129
  std::array<float, kCalibrationPoints> value{};    // first `count` used, ascending
  std::array<uint32_t, kCalibrationPoints> note{};  // the note (or step) of each value
};
static_assert(sizeof(QuantizerCalibration) == 1036, "the property carries these exact bytes");

inline void CopyCalibrationData(const QuantizerCalibration& from, QuantizerCalibration& to) {
  to = from;
}

QuantizerCalibration DefaultQuantizerCalibration(DefaultCalibration which);
// Property 64120's bytes: false, changing nothing, when fewer than 1036 bytes are given or a value
// within the count lies past what a saved state may hold (kCalibrationStateLimit, or not a
// number); a count above 129 is taken as 129.
bool QuantizerCalibrationFromBytes(const void* data, uint32_t size, QuantizerCalibration* out);

// ---- properties (scope and element are not looked at) ----

// 64016 pointer to the points, 64017 pointer to the valid bytes, 64018 u32 129.
bool IsCalibrationTableProperty(uint32_t id);
int32_t GetCalibrationTableProperty(CalibrationTable& table, uint32_t id, void* out,
                                    uint32_t outSize);
int32_t GetCalibrationTablePropertyInfo(uint32_t id, uint32_t* size, uint8_t* writable);
// 64121: the name with its terminator; a smaller buffer gets as much as fits, terminated.
int32_t GetCalibrationNameProperty(const CalibrationName& name, void* out, uint32_t outSize);
int32_t GetCalibrationNamePropertyInfo(const CalibrationName& name, uint32_t* size,
                                       uint8_t* writable);
// The text up to its first NUL, never reading past `size`.
int32_t SetCalibrationNameProperty(CalibrationName& name, const void* data, uint32_t size);
// 64090, 64091 (and the other actions): one writable byte.
int32_t GetActionPropertyInfo(uint32_t* size, uint8_t* writable);

// ---- saved state ----

// Why a record was refused; kApplied when it was taken.
enum class CalibrationRecordResult : uint8_t {
  kApplied,
  kTooShort,
  kWrongVersion,
  kValueOutOfRange
};
const char* DescribeCalibrationRecordResult(CalibrationRecordResult result);

// 'calt': 653 bytes of version 1, count 129, the values, the valid bytes.
void AddCalibrationTableRecord(StateRecordList& records, const CalibrationTable& table);
// Takes at most 129 points of a version-1 record long enough for the count it announces (checked
// without overflow); points beyond the record's count, aux and the name stay. A record with a
// value it would take beyond kCalibrationStateLimit or not finite is refused whole, as a file
// with one is. A refused record changes nothing.
CalibrationRecordResult RestoreCalibrationTableRecord(CalibrationTable& table, const uint8_t* data,
                                                      size_t length);

// 'cals': 1040 bytes of version 1, count n, n values, n notes, zeros.
void AddQuantizerCalibrationRecord(StateRecordList& records,
                                   const QuantizerCalibration& calibration);
CalibrationRecordResult RestoreQuantizerCalibrationRecord(QuantizerCalibration& calibration,
                                                          const uint8_t* data, size_t length);

// The module side of a restore: when the dictionary holds the record, applies it; a refused record
// is reported as one line on standard error naming the module and answers false (the table keeps
// what it had); an absent record answers true.
bool RestoreCalibrationTableFrom(const StateDictionary& dictionary, CalibrationTable& table,
                                 const char* moduleName);
bool RestoreQuantizerCalibrationFrom(const StateDictionary& dictionary,
                                     QuantizerCalibration& calibration, const char* moduleName);

}  // namespace modules
