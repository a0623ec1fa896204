/*
 * Reads one envelope's parameters, either live from the module or from values already read,
 * through one gathering template. It also serves the layout property, the two display fields and
 * the rule that loads old saved states as parabolic.
 */
#include "modules/envelope/envelope_parameters.h"

#include <cstring>

namespace modules {

namespace {

// `value` maps a module index to its value. The block rows are offsets from firstTime and the
// types are offsets from firstType, so with firstTime 10 the A2 shape is at 10 + 5 + 1 = 16.
template <typename Value>
EnvelopeParameters Gather(const EnvelopeParameterIndices& indices, Value value) {
  EnvelopeParameters p;
  for (uint32_t i = 0; i < kEnvelopeTimedSegments; ++i) {
    p.times[i] = value(indices.firstTime + kRowTimeA1 + i);
    p.shapes[i] = value(indices.firstTime + kRowShapeA1 + i);
    p.types[i] = value(indices.firstType + i);
  }
  p.levelA1 = value(indices.firstTime + kRowLevelA1);
  p.levelA2 = value(indices.firstTime + kRowLevelA2);
  p.sustain = value(indices.firstTime + kRowSustain);
  p.levelR1 = value(indices.firstTime + kRowLevelR1);
  p.velocityDepth = value(indices.velocityDepth);
  p.resetToZero = value(indices.resetToZero);
  p.multiplier = value(indices.multiplier);
  return p;
}

}  // namespace

EnvelopeParameters ReadEnvelopeParameters(const QvrlAuBase& module,
                                          const EnvelopeParameterIndices& indices) {
  return Gather(indices, [&module](uint32_t index) {
    return module.GetParameterValue(static_cast<int32_t>(index));
  });
}

EnvelopeParameters EnvelopeParametersFromValues(std::span<const float> values,
                                                const EnvelopeParameterIndices& indices) {
  // An index past the end of the span reads 0 instead of reading beyond the values.
  return Gather(indices,
                [values](uint32_t index) { return index < values.size() ? values[index] : 0.0f; });
}

int32_t GetEnvelopeLayoutProperty(const EnvelopeLayout& layout, void* out, uint32_t outSize) {
  // The layout is copied as it lies in memory: the four u32 that the static_assert pins to 16
  // bytes.
  if (out == nullptr || outSize < sizeof layout) return kErrorInvalidProperty;
  std::memcpy(out, &layout, sizeof layout);
  return 0;
}

int32_t GetEnvelopeLayoutPropertyInfo(uint32_t* size, uint8_t* writable) {
  if (size != nullptr) *size = sizeof(EnvelopeLayout);
  if (writable != nullptr) *writable = 0;
  return 0;
}

void WriteEnvelopeDisplay(ModuleDisplayBlock& block, uint32_t envelope, const Envelope& state,
                          const EnvelopeParameters& parameters, float sampleRate) {
  // Reset keeps the stored level, so an idle envelope shows 0 here rather than a level left over
  // from before.
  const bool idle = state.Stage() == kStageIdle;
  block.StoreF32(EnvelopeProgressOffset(envelope),
                 idle ? 0.0f : state.Progress(parameters, sampleRate));
  block.StoreF32(EnvelopeLevelOffset(envelope), idle ? 0.0f : state.Level());
}

void SetSegmentTypesParabolic(QvrlAuBase& module, const EnvelopeLayout& layout,
                              uint32_t envelopes) {
  for (uint32_t e = 0; e < envelopes; ++e) {
    for (uint32_t i = 0; i < layout.typesPerEnvelope; ++i) {
      // Each envelope's types follow one another: with firstType 40 and five types per envelope, e
      // 1 and i 2 give 47.
      const uint32_t index = layout.firstType + layout.typesPerEnvelope * e + i;
      module.SetParameterValue(static_cast<int32_t>(index), static_cast<float>(kSegmentParabolic));
    }
  }
}

}  // namespace modules
