// Basic types of the host interface: results, four-character codes, stem formats.
#pragma once

#include <cstdint>

namespace hostapi {

using Result = int32_t;

inline constexpr Result kResultSuccess = 0;
inline constexpr Result kResultParameterNotFound = -20001;
inline constexpr Result kResultNullObject = -20004;  // e.g. the host gave no effect descriptor
inline constexpr Result kResultInvalidChunkIndex = -20006;
inline constexpr Result kResultInvalidChunkID = -20007;
inline constexpr Result kResultNullArgument = -20008;
inline constexpr Result kResultUnimplemented = -20011;
inline constexpr Result kResultInvalidArgument = -20012;
inline constexpr Result kResultUnknownException = -20014;

using FourCC = uint32_t;

// 'MRlf' as the big-endian integer value of the four characters.
constexpr FourCC MakeFourCC(const char (&c)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(c[3]));
}

// The four characters of a code, for printing.
struct FourCCText {
  char text[5];
};
constexpr FourCCText FourCCToText(FourCC code) {
  return {{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
           static_cast<char>(code >> 8), static_cast<char>(code), '\0'}};
}

// Stem formats carry their channel count in the low 12 bits.
inline constexpr uint32_t kStemFormatMono = 0x00001;
inline constexpr uint32_t kStemFormatStereo = 0x10002;
constexpr int32_t StemChannelCount(uint32_t format) {
  return static_cast<int32_t>(format & 0xFFF);
}

inline constexpr uint32_t kPluginCategorySWGenerators = 2048;
inline constexpr int32_t kMaxSideChainInputs = 6;
inline constexpr int32_t kMaxAuxOutputStems = 32;

}  // namespace hostapi
