// The envelope's side of a module: reading a block of parameters, the layout property, the display
// fields and the option names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/envelope/envelope_parameters.h"

namespace {

using modules::EnvelopeLayout;
using modules::EnvelopeParameterIndices;

TEST(EnvelopeParameterValues, ReadFromTheirIndices) {
  // The Voice Controller's second envelope: block 26..39, types 142..146, its three singles.
  std::vector<float> values(160);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const EnvelopeParameterIndices second{12 + 14, 137 + 5, 106, 113, 126};
  const modules::EnvelopeParameters p = modules::EnvelopeParametersFromValues(values, second);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.times[i], 26.0f + i);
    EXPECT_EQ(p.shapes[i], 31.0f + i);
    EXPECT_EQ(p.types[i], 142.0f + i);
  }
  EXPECT_EQ(p.levelA1, 36.0f);
  EXPECT_EQ(p.levelA2, 37.0f);
  EXPECT_EQ(p.sustain, 38.0f);
  EXPECT_EQ(p.levelR1, 39.0f);
  EXPECT_EQ(p.velocityDepth, 106.0f);
  EXPECT_EQ(p.resetToZero, 113.0f);
  EXPECT_EQ(p.multiplier, 126.0f);

  // Indices past the values read 0 rather than beyond them.
  const modules::EnvelopeParameters outside =
      modules::EnvelopeParametersFromValues(std::span<const float>(values.data(), 30), second);
  EXPECT_EQ(outside.times[3], 29.0f);
  EXPECT_EQ(outside.times[4], 0.0f);
  EXPECT_EQ(outside.multiplier, 0.0f);
}

TEST(EnvelopeLayoutProperty, FourWordsReadOnly) {
  const EnvelopeLayout trigger{7, 14, 28, 5};
  uint8_t bytes[20];
  std::memset(bytes, 0xAA, sizeof bytes);
  ASSERT_EQ(modules::GetEnvelopeLayoutProperty(trigger, bytes, sizeof bytes), 0);
  const uint8_t expected[16] = {7, 0, 0, 0, 14, 0, 0, 0, 28, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(bytes[16], 0xAA);  // nothing past the 16 bytes
  EXPECT_EQ(modules::GetEnvelopeLayoutProperty(trigger, bytes, 15), kErrorInvalidProperty);
  EXPECT_EQ(modules::GetEnvelopeLayoutProperty(trigger, nullptr, 16), kErrorInvalidProperty);

  uint32_t size = 0;
  uint8_t writable = 1;
  EXPECT_EQ(modules::GetEnvelopeLayoutPropertyInfo(&size, &writable), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(writable, 0);
}

TEST(EnvelopeDisplay, TwoFieldsPerEnvelopeAndZeroWhenIdle) {
  ModuleDisplayBlock block;
  modules::EnvelopeParameters p;
  p.times = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  p.types.fill(0.0f);
  modules::Envelope envelope;
  envelope.Start(p, 1.0f, 100.0f);
  std::vector<float> out(150);
  envelope.Render(out.data(), 150);  // half way into A2
  block.StoreF32(24, 9.0f);          // envelope 1's progress: not touched
  modules::WriteEnvelopeDisplay(block, 0, envelope, p, 100.0f);
  modules::WriteEnvelopeDisplay(block, 2, envelope, p, 100.0f);
  EXPECT_FLOAT_EQ(block.LoadF32(16), 1.5f / 6.0f);
  EXPECT_EQ(block.LoadF32(20), envelope.Level());
  EXPECT_GT(envelope.Level(), 0.0f);
  EXPECT_FLOAT_EQ(block.LoadF32(32), 1.5f / 6.0f);
  EXPECT_EQ(block.LoadF32(36), envelope.Level());
  EXPECT_EQ(block.LoadF32(24), 9.0f);

  envelope.Reset();  // idle with the level kept: the display still shows 0
  modules::WriteEnvelopeDisplay(block, 0, envelope, p, 100.0f);
  EXPECT_EQ(block.LoadF32(16), 0.0f);
  EXPECT_EQ(block.LoadF32(20), 0.0f);
}

}  // namespace
