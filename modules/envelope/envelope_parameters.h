// The envelope's side of a module: where its parameters lie in the module's table (each envelope
// has a block of 14 parameters and five segment types), reading their values, the layout property
// that tells the editor where the blocks are, the two display fields per envelope, the option
// names, and the rule that makes a state saved before the segment types existed load parabolic.
#pragma once

#include <cstdint>
#include <span>

#include "framework/au_base.h"
#include "framework/display_block.h"
#include "modules/envelope/envelope.h"

namespace modules {

// Rows of an envelope's parameter block; the module index is the block's first index + row.
enum EnvelopeBlockRow : uint32_t {
  kRowTimeA1 = 0,   // five times, A1 A2 A3 R1 R2
  kRowShapeA1 = 5,  // five shapes, same order
  kRowLevelA1 = 10,
  kRowLevelA2 = 11,
  kRowSustain = 12,
  kRowLevelR1 = 13,
};

inline constexpr uint32_t kEnvelopeBlockSize = 14;
inline constexpr uint32_t kEnvelopeTypeCount = kEnvelopeTimedSegments;

// The value of property 64015 kPropertyEnvelopeLayout: envelope e's block starts at
// firstTime + blockSize x e and its types at firstType + typesPerEnvelope x e.
struct EnvelopeLayout {
  uint32_t firstTime;
  uint32_t blockSize = kEnvelopeBlockSize;
  uint32_t firstType;
  uint32_t typesPerEnvelope = kEnvelopeTypeCount;
};
static_assert(sizeof(EnvelopeLayout) == 16, "the property carries four u32");

// Where one envelope's parameters lie; the three single ones are at module-specific indices.
struct EnvelopeParameterIndices {
  uint32_t firstTime;  // the 14-parameter block
  uint32_t firstType;  // the five segment types
  uint32_t velocityDepth;
  uint32_t resetToZero;
  uint32_t multiplier;
};

// The current values, read from the module's parameter objects (lock-free, any thread).
EnvelopeParameters ReadEnvelopeParameters(const QvrlAuBase& module,
                                          const EnvelopeParameterIndices& indices);
// The same from values already read, in table order; indices past the end read 0.
EnvelopeParameters EnvelopeParametersFromValues(std::span<const float> values,
                                                const EnvelopeParameterIndices& indices);

// Property 64015 for a module's GetProperty and GetPropertyInfo: 16 bytes, read-only. The get
// answers kErrorInvalidProperty when `out` has less room.
int32_t GetEnvelopeLayoutProperty(const EnvelopeLayout& layout, void* out, uint32_t outSize);
int32_t GetEnvelopeLayoutPropertyInfo(uint32_t* size, uint8_t* writable);

// Envelope e's display fields in the module's display block: progress (0..1) at 16 + 8e, level at
// 20 + 8e; both 0 while the envelope is idle.
inline constexpr uint32_t EnvelopeProgressOffset(uint32_t envelope) {
  return 16 + 8 * envelope;
}
inline constexpr uint32_t EnvelopeLevelOffset(uint32_t envelope) {
  return 20 + 8 * envelope;
}
void WriteEnvelopeDisplay(ModuleDisplayBlock& block, uint32_t envelope, const Envelope& state,
                          const EnvelopeParameters& parameters, float sampleRate);

// For the module's PreSetControlsChunk: every segment type of the first `envelopes` envelopes
// becomes 0 (Parabolic) through its parameter object, so that a saved state which lacks these
// parameters loads parabolic; a state that has them sets them again right after, and a new
// instance keeps the table default (Exponential).
void SetSegmentTypesParabolic(QvrlAuBase& module, const EnvelopeLayout& layout, uint32_t envelopes);

// Option names of "Env n Multiplier" and of the segment types, for the modules' table rows.
inline constexpr const char* kEnvelopeMultiplierNames[] = {"0.1", "1", "10", "100"};
inline constexpr const char* kEnvelopeSegmentTypeNames[] = {"Parabolic", "Exponential"};

}  // namespace modules
