#include "modules/shared/calibration_name_record.h"

#include <string>

#include "modules/shared/text_property.h"

namespace modules {

void AddCalibrationNameRecord(StateRecordList& records, const CalibrationName& name) {
  const std::string text = name.Get();
  StateChunk::AddRecord(records, kStateTagCalibrationName, text.c_str(), text.size() + 1);
}

void RestoreCalibrationNameFrom(const StateDictionary& dictionary, QvrlAuBase& module) {
  RestoreTextRecord(dictionary, kStateTagCalibrationName, kPropertyCalibrationName, module);
}

std::optional<int32_t> GetCalibrationProperty(CalibrationTable& table, uint32_t id, void* out,
                                              uint32_t outSize) {
  if (IsCalibrationTableProperty(id)) return GetCalibrationTableProperty(table, id, out, outSize);
  if (id == kPropertyCalibrationName) return GetCalibrationNameProperty(table.name, out, outSize);
  return std::nullopt;
}

std::optional<int32_t> GetCalibrationPropertyInfo(const CalibrationTable& table, uint32_t id,
                                                  uint32_t* size, uint8_t* writable) {
  if (IsCalibrationTableProperty(id)) return GetCalibrationTablePropertyInfo(id, size, writable);
  if (id == kPropertyCalibrationName)
    return GetCalibrationNamePropertyInfo(table.name, size, writable);
  return std::nullopt;
}

void AddCalibrationRecords(StateRecordList& records, const CalibrationTable& table) {
  AddCalibrationNameRecord(records, table.name);
  AddCalibrationTableRecord(records, table);
}

void RestoreCalibrationFrom(const StateDictionary& dictionary, CalibrationTable& table,
                            QvrlMirelockBase& module) {
  RestoreCalibrationNameFrom(dictionary, module);
  RestoreCalibrationTableFrom(dictionary, table, module.GetModuleName());
}

}  // namespace modules
