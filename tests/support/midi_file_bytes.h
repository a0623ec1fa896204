// Standard MIDI Files built byte by byte in a test, so each file shows exactly what it holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using ByteList = std::vector<uint8_t>;

inline void Append(ByteList& to, const ByteList& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

inline ByteList U32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A delta time or a length as the file's variable-length number.
inline ByteList VariableLength(uint32_t v) {
  ByteList bytes = {uint8_t(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) bytes.insert(bytes.begin(), uint8_t(0x80 | (v & 0x7F)));
  return bytes;
}

inline ByteList Header(uint16_t format, uint16_t tracks, uint16_t division) {
  ByteList h = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  Append(h, {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
             uint8_t(division >> 8), uint8_t(division)});
  return h;
}

inline ByteList Track(const ByteList& events, bool endOfTrack = true) {
  ByteList body = events;
  if (endOfTrack) Append(body, {0x00, 0xFF, 0x2F, 0x00});
  ByteList t = {'M', 'T', 'r', 'k'};
  Append(t, U32(static_cast<uint32_t>(body.size())));
  Append(t, body);
  return t;
}

inline ByteList File(const ByteList& header, std::initializer_list<ByteList> tracks) {
  ByteList f = header;
  for (const ByteList& t : tracks) Append(f, t);
  return f;
}

inline std::string AsString(const ByteList& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
