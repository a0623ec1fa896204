// The 'calf' record: a calibration's name with its terminator. A restore goes through the name
// property with notification, so an open editor sees the new name.
#pragma once

#include <optional>

#include "framework/au_base.h"
#include "framework/module_base.h"
#include "framework/state_chunk.h"
#include "modules/shared/calibration_handover.h"
#include "modules/shared/calibration_table.h"

namespace modules {

void AddCalibrationNameRecord(StateRecordList& records, const CalibrationName& name);
// Sets the name from the dictionary's record, when it holds one.
void RestoreCalibrationNameFrom(const StateDictionary& dictionary, QvrlAuBase& module);

// A module keeping a whole CalibrationTable in a handover: the table's pointers, the handover
// itself (64021, for the editor) and the name, answered the same way everywhere. Nothing for any
// other property, which the module answers itself.
std::optional<int32_t> GetCalibrationProperty(CalibrationTableHandover& calibration, uint32_t id,
                                              void* out, uint32_t outSize);
std::optional<int32_t> GetCalibrationPropertyInfo(CalibrationTableHandover& calibration,
                                                  uint32_t id, uint32_t* size, uint8_t* writable);
// The name and table records, and their restore (name first, through the property).
void AddCalibrationRecords(StateRecordList& records, const CalibrationTableHandover& calibration);
void RestoreCalibrationFrom(const StateDictionary& dictionary,
                            CalibrationTableHandover& calibration, QvrlMirelockBase& module);

}  // namespace modules
