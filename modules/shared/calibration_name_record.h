// The 'calf' record: a calibration's name with its terminator. A restore goes through the name
// property with notification, so an open editor sees the new name.
#pragma once

#include "framework/au_base.h"
#include "framework/state_chunk.h"
#include "modules/shared/calibration_table.h"

namespace modules {

void AddCalibrationNameRecord(StateRecordList& records, const CalibrationName& name);
// Sets the name from the dictionary's record, when it holds one.
void RestoreCalibrationNameFrom(const StateDictionary& dictionary, QvrlAuBase& module);

}  // namespace modules
