#include "modules/sync/sync_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockSync {

namespace {

constexpr ModuleLayout kLayout{2,
                               2,
                               0,
                               0,
                               static_cast<int32_t>(kParamOSCPortOffset),
                               static_cast<int32_t>(kParamInterfaceCategory)};

// The six bytes of the last expander frame, for the editor's hardware display.
constexpr uint32_t kDisplayHardwareFrame = 40;

constexpr double kTicksToQuarters = 1.0 / static_cast<double>(hostapi::kTicksPerQuarter);

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("sync"), kSyncParameterCount,
                       kParameterTable) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::ReadSettings() {
  if (!ParametersChanged()) return;
  std::array<float, kSyncParameterCount> values;
  for (uint32_t i = 0; i < kSyncParameterCount; ++i) {
    values[i] = GetParameterValue(static_cast<int32_t>(i));
  }
  const double sampleRate = GetSampleRate();
  core_.SetSampleRate(sampleRate);
  core_.SetSettings(SyncSettingsFromValues(values, sampleRate, core_.Settings()));
}

SyncTransport QvrlMirelock::ReadTransport() const {
  SyncTransport t;
  const hostapi::ITransport* transport = Transport();
  if (transport == nullptr) return t;
  bool playing = true;
  double tempo = 0.0;
  int64_t sample = 0;
  int64_t ticks = 0;
  if (transport->IsTransportPlaying(&playing) != 0) return t;
  t.playing = playing;
  if (transport->GetCurrentTempo(&tempo) == 0) t.tempo = tempo;
  if (transport->GetCurrentNativeSampleLocation(&sample) != 0) sample = 0;
  if (transport->GetCustomTickPosition(&ticks, sample) == 0) {
    t.position = static_cast<double>(ticks) * kTicksToQuarters;
  }
  // The meter, the loop and the bar start matter only where the core starts the clock or the
  // position steps back; other blocks skip the host's calls for them.
  if (!core_.ReadsMeterAndLoop(t.playing, t.position)) return t;
  int32_t numerator = 4;
  int32_t denominator = 4;
  if (transport->GetCurrentMeter(&numerator, &denominator) == 0) {
    t.meterNumerator = numerator;
    t.meterDenominator = denominator;
  }
  bool looping = false;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  if (transport->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd) == 0 && looping &&
      loopStart < loopEnd) {
    t.looping = true;
    t.loopStart = static_cast<double>(loopStart) * kTicksToQuarters;
    t.loopEnd = static_cast<double>(loopEnd) * kTicksToQuarters;
  }
  int32_t bars = 0;
  int32_t beats = 0;
  int64_t displayTicks = 0;
  if (transport->GetBarBeatPosition(&bars, &beats, &displayTicks, sample) == 0) {
    // Beats count in units of the meter's denominator; the bar start is in quarter notes.
    const int32_t beatUnit =
        t.meterNumerator > 0 && t.meterDenominator > 0 ? t.meterDenominator : 4;
    t.hasBarStart = true;
    t.barStart = t.position - (static_cast<double>(displayTicks) * kTicksToQuarters +
                               static_cast<double>(beats - 1) * 4.0 / beatUnit);
  }
  return t;
}

bool QvrlMirelock::PreRender(uint32_t) {
  // The settings hold before the transport is read: a host already playing at the first block
  // starts the clock with them.
  ReadSettings();
  core_.PreRender(ReadTransport());
  return true;
}

void QvrlMirelock::PreSlice(uint32_t) {
  ReadSettings();
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  core_.ProcessSlice(inputs, outputs, frames);
  if (core_.Settings().hardwareMode != kHardwareOff) {
    ModuleDisplayBlock& display = *GetDisplayBlock();
    const std::array<uint8_t, expander::kMaxFrameBytes> bytes = core_.DisplayBytes();
    for (uint32_t k = 0; k < bytes.size(); ++k)
      display.StoreU8(kDisplayHardwareFrame + k, bytes[k]);
  }
}

}  // namespace QvrlMirelockSync
