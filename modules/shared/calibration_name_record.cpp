/*
 * Shares the calibration name record and the calibration properties among modules that keep a
 * CalibrationTable in a handover. The property getters answer the table pointers, the handover's
 * own address and the name, and return nullopt for any other id so the module falls back to its
 * own handling. Saving reads the name and the table under one lock. Restoring sets the name
 * through the property before writing any table record into the shared copy.
 */
#include "modules/shared/calibration_name_record.h"

#include <cstring>
#include <string>

#include "modules/shared/text_property.h"

namespace modules {

void AddCalibrationNameRecord(StateRecordList& records, const CalibrationName& name) {
  const std::string text = name.Get();
  // The size counts the terminator, matching SizeWithTerminator and what the name property
  // reports.
  StateChunk::AddRecord(records, kStateTagCalibrationName, text.c_str(), text.size() + 1);
}

void RestoreCalibrationNameFrom(const StateDictionary& dictionary, QvrlAuBase& module) {
  RestoreTextRecord(dictionary, kStateTagCalibrationName, kPropertyCalibrationName, module);
}

namespace {

// The table record: written into the shared table when the dictionary holds one.
void RestoreCalibrationTable(const StateDictionary& dictionary,
                             CalibrationTableHandover& calibration, const char* moduleName) {
  // Without a record Write is never called, so the generation does not move and nothing is
  // published to the audio thread.
  if (dictionary.count(kStateTagCalibrationTable) == 0) return;
  calibration.Write([&](CalibrationTable& table) {
    return RestoreCalibrationTableFrom(dictionary, table, moduleName);
  });
}

}  // namespace

std::optional<int32_t> GetCalibrationProperty(CalibrationTableHandover& calibration, uint32_t id,
                                              void* out, uint32_t outSize) {
  if (IsCalibrationTableProperty(id)) {
    // InPlace first takes in the audio thread's last change, so the pointers handed out point at
    // current data in the shared table.
    return GetCalibrationTableProperty(calibration.InPlace(), id, out, outSize);
  }
  if (id == kPropertyCalibrationHandover) {
    if (out == nullptr || outSize < sizeof(void*)) return kErrorInvalidProperty;
    // The caller receives the handover's own address, copied into its buffer; the info answer
    // below marks this property read-only.
    CalibrationTableHandover* pointer = &calibration;
    std::memcpy(out, &pointer, sizeof pointer);
    return 0;
  }
  if (id == kPropertyCalibrationName) {
    return GetCalibrationNameProperty(calibration.Name(), out, outSize);
  }
  // Nullopt rather than an error code, so the module can go on to answer the id itself.
  return std::nullopt;
}

std::optional<int32_t> GetCalibrationPropertyInfo(CalibrationTableHandover& calibration,
                                                  uint32_t id, uint32_t* size, uint8_t* writable) {
  if (IsCalibrationTableProperty(id)) return GetCalibrationTablePropertyInfo(id, size, writable);
  if (id == kPropertyCalibrationHandover) {
    if (size != nullptr) *size = sizeof(void*);
    if (writable != nullptr) *writable = 0;
    return 0;
  }
  if (id == kPropertyCalibrationName) {
    return GetCalibrationNamePropertyInfo(calibration.Name(), size, writable);
  }
  return std::nullopt;
}

void AddCalibrationRecords(StateRecordList& records, const CalibrationTableHandover& calibration) {
  calibration.Read([&](const CalibrationTable& table) {
    AddCalibrationNameRecord(records, table.name);
    AddCalibrationTableRecord(records, table);
  });
}

void RestoreCalibrationFrom(const StateDictionary& dictionary,
                            CalibrationTableHandover& calibration, QvrlMirelockBase& module) {
  RestoreCalibrationNameFrom(dictionary, module);
  RestoreCalibrationTable(dictionary, calibration, module.GetModuleName());
}

}  // namespace modules
