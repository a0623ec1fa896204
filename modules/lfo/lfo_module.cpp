/*
 * Wraps the two-sided LFO DSP core as a host module. The constructor builds the base from the
 * layout, the "lfo" factory presets and the LFO parameter table, then resets. PreRender rebuilds
 * the cached LfoParameters only when the base reports a change, then hands them, a transport
 * snapshot and the sample rate to the core. ProcessSlice runs the core and publishes each side's
 * phase, output, phase offset and rate to the display block. NoteOn passes the core the same
 * cached parameters, so it sees whatever the last PreRender stored.
 */
#include "modules/lfo/lfo_module.h"

#include <bit>
#include <cstdint>

#include "modules/factory_presets.h"
#include "modules/shared/host_transport.h"

namespace QvrlMirelockLFO {
namespace {

// The fifth field names the OSC port offset parameter; the last field, where the Pellow layout
// names its interface-category parameter, is -1 here.
constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

// WordOf packs exactly two sides, and whole-word stores need the phase and output offsets to be
// multiples of eight.
static_assert(kLfoSideCount == 2 && kDisplayPhase % 8 == 0 && kDisplayOutput % 8 == 0);

// The display word holding L's value at its offset and R's four bytes after it.
uint64_t WordOf(float l, float r) {
  // bit_cast keeps each float's bits unchanged, so l = 1.0f lands as 0x3F800000 in the low half
  // and r fills the high half.
  return static_cast<uint64_t>(std::bit_cast<uint32_t>(l)) |
         static_cast<uint64_t>(std::bit_cast<uint32_t>(r)) << 32;
}

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("lfo"), kLfoParameterCount,
                       kLfoParameterTable) {
  // Clears the core and the cached parameters before the host's first PreRender.
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  // parameters_ stays default-constructed until PreRender next sees a change.
  parameters_ = {};
  return QvrlMirelockBase::Reset();
}

LfoTransport QvrlMirelock::ReadTransport() const {
  return modules::ReadTransportSnapshot(Transport());
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Reading all 43 values is skipped when nothing changed; the core still gets a fresh transport
  // and sample rate every block.
  if (ParametersChanged()) {
    std::array<float, kLfoParameterCount> values;
    for (uint32_t i = 0; i < kLfoParameterCount; ++i)
      values[i] = GetParameterValue(static_cast<int32_t>(i));
    parameters_ = LfoParametersFromValues(values);
  }
  core_.PreRender(parameters_, ReadTransport(), GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kLfoSideCount] = {inputs[0], inputs[1]};
  float* out[kLfoSideCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
  ModuleDisplayBlock& display = *GetDisplayBlock();
  const LfoDisplayValues l = core_.Display(0);
  const LfoDisplayValues r = core_.Display(1);
  // L's and R's four-byte fields fill one word each: a whole-word store each, where a field at a
  // time would exchange the word in a loop.
  display.StoreU64(kDisplayPhase, WordOf(l.phase, r.phase));
  display.StoreU64(kDisplayOutput, WordOf(l.lastOutput, r.lastOutput));
  // Each f64 field takes eight bytes, so R's sits eight bytes after L's: phase offset at 64 and
  // 72, rate at 80 and 88.
  display.StoreF64(kDisplayPhaseOffset, l.phaseOffset);
  display.StoreF64(kDisplayPhaseOffset + 8, r.phaseOffset);
  display.StoreF64(kDisplayRate, l.rate);
  display.StoreF64(kDisplayRate + 8, r.rate);
}

void QvrlMirelock::NoteOn(uint8_t, uint8_t, uint8_t) {
  // Channel, note and velocity are ignored.
  core_.NoteOn(parameters_);
}

}  // namespace QvrlMirelockLFO
