// The payload of the 'Chnk' chunk: magic 'Qvrl', version 1, payload length, then tagged records
// whose data are padded to a multiple of four bytes. Every number is a little-endian u32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hostapi/types.h"

using StateTag = uint32_t;

inline constexpr uint32_t kStateChunkMagic = hostapi::MakeFourCC("Qvrl");
inline constexpr uint32_t kStateChunkVersion = 1;

inline constexpr StateTag kStateTagModuleNumber = hostapi::MakeFourCC("luid");
inline constexpr StateTag kStateTagInstanceNumber = hostapi::MakeFourCC("guid");
inline constexpr StateTag kStateTagMidiMapping = hostapi::MakeFourCC("mmap");
inline constexpr StateTag kStateTagOSCTarget = hostapi::MakeFourCC("ipep");
inline constexpr StateTag kStateTagOSCPath1 = hostapi::MakeFourCC("osp0");
inline constexpr StateTag kStateTagOSCPath2 = hostapi::MakeFourCC("osp1");
inline constexpr StateTag kStateTagMIDIDestination = hostapi::MakeFourCC("miep");
inline constexpr StateTag kStateTagCalibrationName = hostapi::MakeFourCC("calf");
inline constexpr StateTag kStateTagQuantizerCalibration = hostapi::MakeFourCC("cals");
inline constexpr StateTag kStateTagCalibrationTable = hostapi::MakeFourCC("calt");

struct StateRecord {
  StateTag tag;
  std::vector<uint8_t> data;  // padded
};
using StateRecordList = std::vector<StateRecord>;

// A record as the reader sees it: valid only while the chunk it points into lives.
struct StateRecordView {
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};
// A tag that occurs twice keeps the later record.
using StateDictionary = std::map<StateTag, StateRecordView>;

namespace StateChunk {

void AddRecord(StateRecordList& list, StateTag tag, const void* data, size_t size);
void AddU32Record(StateRecordList& list, StateTag tag, uint32_t value);
std::vector<uint8_t> Build(const StateRecordList& list);
// False, leaving the dictionary empty, for a wrong magic, truncated fields or a record that runs
// past the end.
bool Parse(StateDictionary& dictionary, const uint8_t* data, size_t size);

}  // namespace StateChunk

// A text record: empty for length 0, else the bytes up to the first NUL, the last byte always
// counting as NUL.
std::string StringFromCountedBuffer(const StateRecordView& record);
// The record's u32 when it exists with length 4.
bool U32FromRecord(const StateDictionary& dictionary, StateTag tag, uint32_t* value);
