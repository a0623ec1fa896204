/*
 * Checks the byte layout of raw OSC messages and bundles before oscpack reads them, throwing
 * oscpack's malformed-message and malformed-bundle exceptions. CheckOSCMessage walks the address,
 * the type tag string and each argument, bounding every length by the bytes left. CheckOSCBundle
 * walks only the element size prefixes, and each element is checked when it is opened through
 * CheckedMessage or CheckedBundle. Those wrappers build the oscpack object only after the check
 * passes.
 */
#include "framework/osc/message_check.h"

#include <oscpack/osc/OscReceivedElements.h>

#include <cstdint>
#include <cstring>

namespace QV {

namespace {

[[noreturn]] void Malformed(const char* what) {
  throw osc::MalformedMessageException(what);
}

uint32_t ReadU32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  // OSC integers are big-endian.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

size_t RoundUp4(size_t n) {
  // For example, 5 becomes 8 and 8 stays 8.
  return (n + 3) & ~size_t{3};
}

// The offset after the padded string that starts at `at`. The padding must be zeros: oscpack
// looks for the end of a string only at every fourth byte, and would otherwise read the layout
// differently from this check.
size_t SkipString(const char* data, size_t size, size_t at, const char* what) {
  if (at >= size) Malformed(what);
  const void* nul = std::memchr(data + at, '\0', size - at);
  if (nul == nullptr) Malformed(what);
  const size_t end = static_cast<size_t>(static_cast<const char*>(nul) - data);
  // The nul is counted in the length. For "/a" at offset 0 the nul is at 2, so next is 4. Because
  // size is a multiple of four and end is below size, next never passes size.
  const size_t next = RoundUp4(end + 1);
  for (size_t i = end; i < next; ++i) {
    if (data[i] != '\0') Malformed("string padding is not zero");
  }
  return next;
}

}  // namespace

void CheckOSCMessage(const char* data, size_t size) {
  if (size == 0 || size % 4 != 0) Malformed("message size must be a multiple of four");
  size_t at = SkipString(data, size, 0, "unterminated address pattern");
  // A message that ends right after its address has no arguments.
  if (at >= size) return;  // no type tags: no arguments
  if (data[at] != ',') Malformed("type tags not present");
  const size_t tags = at + 1;
  // at still points at the ',' here, so the skip covers the whole tag string.
  at = SkipString(data, size, at, "unterminated type tags");
  // The tag string's nul was found inside the data, so this loop ends there.
  for (size_t t = tags; data[t] != '\0'; ++t) {
    size_t length = 0;
    switch (data[t]) {
      case osc::TRUE_TYPE_TAG:
      case osc::FALSE_TYPE_TAG:
      case osc::NIL_TYPE_TAG:
      case osc::INFINITUM_TYPE_TAG:
      case osc::ARRAY_BEGIN_TYPE_TAG:
      case osc::ARRAY_END_TYPE_TAG:
        break;
      case osc::INT32_TYPE_TAG:
      case osc::FLOAT_TYPE_TAG:
      case osc::CHAR_TYPE_TAG:
      case osc::RGBA_COLOR_TYPE_TAG:
      case osc::MIDI_MESSAGE_TYPE_TAG:
        length = 4;
        break;
      case osc::INT64_TYPE_TAG:
      case osc::TIME_TAG_TYPE_TAG:
      case osc::DOUBLE_TYPE_TAG:
        length = 8;
        break;
      case osc::STRING_TYPE_TAG:
      case osc::SYMBOL_TYPE_TAG:
        // The skip already bounds the string, so continue bypasses the shared length check below.
        at = SkipString(data, size, at, "unterminated string argument");
        continue;
      case osc::BLOB_TYPE_TAG: {
        // A blob is a four-byte size followed by its bytes, padded to four. For example, a size of
        // 5 takes 8 bytes.
        if (size - at < 4) Malformed("arguments exceed message size");
        const uint32_t blob = ReadU32(data + at);
        at += 4;
        // at is always a multiple of four, so once blob fits, its rounded length also fits.
        if (blob > size - at) Malformed("arguments exceed message size");
        length = RoundUp4(blob);
        break;
      }
      default:
        Malformed("unknown type tag");
    }
    if (length > size - at) Malformed("arguments exceed message size");
    at += length;
  }
}

osc::ReceivedMessage CheckedMessage(const osc::ReceivedBundleElement& element) {
  if (element.Size() < 0) Malformed("invalid message size");
  CheckOSCMessage(element.Contents(), static_cast<size_t>(element.Size()));
  return osc::ReceivedMessage(element);
}

void CheckOSCBundle(const char* data, size_t size) {
  constexpr size_t kHeader = 16;  // "#bundle\0" and the time tag
  if (size < kHeader || size % 4 != 0 || std::memcmp(data, "#bundle\0", 8) != 0) {
    throw osc::MalformedBundleException("malformed bundle");
  }
  for (size_t at = kHeader; at < size;) {
    if (size - at < 4) throw osc::MalformedBundleException("packet too short for elementSize");
    const uint32_t element = ReadU32(data + at);
    at += 4;
    // A size read as negative (-4 would never move the walk on) or past the end.
    if (element % 4 != 0 || element > size - at) {
      throw osc::MalformedBundleException("invalid bundle element size");
    }
    at += element;
  }
}

osc::ReceivedBundle CheckedBundle(const osc::ReceivedPacket& packet) {
  CheckOSCBundle(packet.Contents(), static_cast<size_t>(packet.Size()));
  return osc::ReceivedBundle(packet);
}

osc::ReceivedBundle CheckedBundle(const osc::ReceivedBundleElement& element) {
  // A negative size is rejected before the cast, which would otherwise turn it into a huge length.
  if (element.Size() < 0) throw osc::MalformedBundleException("invalid bundle element size");
  CheckOSCBundle(element.Contents(), static_cast<size_t>(element.Size()));
  return osc::ReceivedBundle(element);
}

}  // namespace QV
