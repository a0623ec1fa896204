/*
 * Writes and reads the chunk format declared in the header. AddRecord and AddU32Record collect
 * tagged, zero-padded records into a list, and Build serialises that list behind a magic, version
 * and payload-length header. Parse maps each tag of a serialised chunk to a view into the caller's
 * bytes. Views hold pointers rather than copies, so the buffer given to Parse must outlive the
 * dictionary and every helper that reads from it.
 */
#include "framework/state_chunk.h"

#include <cstring>

namespace {

// Appends v least significant byte first; for example 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

namespace StateChunk {

void AddRecord(StateRecordList& list, StateTag tag, const void* data, size_t size) {
  StateRecord record{tag, {}};
  // Rounds the size up to a multiple of four and zero-fills it: size 5 gives (5+3)&~3 = 8, while 8
  // and 0 stay as they are. The stored length is therefore the padded one, and readers see the
  // padding bytes.
  record.data.resize((size + 3) & ~size_t{3}, 0);
  // The guard keeps a null data pointer with size 0 out of memcpy.
  if (size > 0) std::memcpy(record.data.data(), data, size);
  list.push_back(std::move(record));
}

void AddU32Record(StateRecordList& list, StateTag tag, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  AddRecord(list, tag, bytes, 4);
}

std::vector<uint8_t> Build(const StateRecordList& list) {
  std::vector<uint8_t> out;
  size_t payload = 0;
  // Each record costs an 8-byte tag and length header plus its padded data. The 12 bytes reserved
  // on top are the magic, the version and this payload length.
  for (const StateRecord& r : list) payload += 8 + r.data.size();
  out.reserve(12 + payload);
  PutU32(out, kStateChunkMagic);
  PutU32(out, kStateChunkVersion);
  PutU32(out, static_cast<uint32_t>(payload));
  for (const StateRecord& r : list) {
    PutU32(out, r.tag);
    PutU32(out, static_cast<uint32_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

bool Parse(StateDictionary& dictionary, const uint8_t* data, size_t size) {
  dictionary.clear();
  if (data == nullptr || size < 12) return false;
  if (GetU32(data) != kStateChunkMagic) return false;
  // Widened to 64 bits so that adding 12 cannot wrap for a payload near the u32 limit.
  const uint64_t payload = GetU32(data + 8);
  if (payload + 12 > size) return false;
  size_t pos = 12;
  StateDictionary found;
  // Records are read up to the end of the buffer; the header's payload length only has to fit
  // inside size.
  while (pos < size) {
    if (size - pos < 8) return false;
    const StateTag tag = GetU32(data + pos);
    const uint32_t length = GetU32(data + pos + 4);
    pos += 8;
    // Compared against the bytes that remain rather than computing pos + length, so a huge length
    // cannot overflow.
    if (length > size - pos) return false;
    found[tag] = {length, data + pos};
    pos += length;
  }
  // Filled only after every record has checked out; each early false leaves the dictionary as
  // cleared above.
  dictionary = std::move(found);
  return true;
}

}  // namespace StateChunk

std::string StringFromCountedBuffer(const StateRecordView& record) {
  if (record.length == 0 || record.data == nullptr) return {};
  const char* text = reinterpret_cast<const char*>(record.data);
  // strnlen stops at length - 1. A 4-byte record holding abcd with no NUL therefore yields abc.
  return std::string(text, strnlen(text, record.length - 1));
}

bool U32FromRecord(const StateDictionary& dictionary, StateTag tag, uint32_t* value) {
  const auto it = dictionary.find(tag);
  // Only exactly four bytes qualify. A record padded up from fewer bytes also has length 4 and is
  // accepted.
  if (it == dictionary.end() || it->second.length != 4) return false;
  *value = GetU32(it->second.data);
  return true;
}
