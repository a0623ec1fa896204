// Little-endian reading and writing of the host chunk payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace hostapi {

// Builds a payload by appending each value least significant byte first, the layout ByteReader
// reads back.
class ByteWriter {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::byte>(v >> (8 * i)));
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The double's bit pattern goes out as it is, so NaN payloads and -0.0 come back unchanged.
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::byte>(bits >> (8 * i)));
  }
  // A u32 byte count, then the bytes with no terminator: "ab" becomes 02 00 00 00 61 62.
  void Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    for (char c : text) bytes_.push_back(static_cast<std::byte>(c));
  }
  std::vector<std::byte> Take() { return std::move(bytes_); }

 private:
  std::vector<std::byte> bytes_;
};

// Every read fails (and leaves the output alone) when fewer bytes remain than it needs.
class ByteReader {
 public:
  // Borrows the bytes: they must outlive the reader and every view that Text hands out.
  ByteReader(const std::byte* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* v) {
    if (Remaining() < 4) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    *v = r;
    return true;
  }
  bool F64(double* v) {
    if (Remaining() < 8) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    std::memcpy(v, &bits, sizeof bits);
    return true;
  }
  bool Text(std::string_view* text) {
    uint32_t length = 0;
    const size_t start = pos_;
    if (!U32(&length)) return false;
    if (Remaining() < length) {
      // Rewinds past the length as well, so a failed Text consumes nothing and the reader stays at
      // the same place.
      pos_ = start;
      return false;
    }
    *text = std::string_view(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }
  // pos_ never passes size_, since every advance is checked against Remaining first, so this
  // subtraction cannot wrap.
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }

 private:
  const std::byte* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace hostapi
