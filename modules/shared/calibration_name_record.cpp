#include "modules/shared/calibration_name_record.h"

#include <string>

namespace modules {

void AddCalibrationNameRecord(StateRecordList& records, const CalibrationName& name) {
  const std::string text = name.Get();
  StateChunk::AddRecord(records, kStateTagCalibrationName, text.c_str(), text.size() + 1);
}

void RestoreCalibrationNameFrom(const StateDictionary& dictionary, QvrlAuBase& module) {
  const auto found = dictionary.find(kStateTagCalibrationName);
  if (found == dictionary.end()) return;
  const std::string text = StringFromCountedBuffer(found->second);
  module.SetPropertyAndNotify(kPropertyCalibrationName, text.c_str(),
                              static_cast<uint32_t>(text.size() + 1));
}

}  // namespace modules
