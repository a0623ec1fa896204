/*
 * Connects StepLfoCore to the host. Parameter updates copy step and DAC-weight values into the
 * core's shared copies, and property queries give the editor raw pointers to those copies.
 * Register edits from the editor are checked, queued, and applied on the audio thread at the start
 * of each slice. PreRender rebuilds the parameter struct only after a change, runs the core's
 * block setup, and writes steps back to the host parameters for the sides the core reports. After
 * each slice, both sides' display positions and shift registers are published in the display
 * block.
 */
#include "modules/steplfo/steplfo_module.h"

#include <array>
#include <cstring>

#include "modules/factory_presets.h"
#include "modules/shared/host_transport.h"

namespace QvrlMirelockStepLFO {
namespace {

constexpr ModuleLayout kLayout{
    kStepLfoInputCount, 2, 4, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("steplfo"), StepLfoTable().Count(),
                       StepLfoTable().Data()) {
  // The step editors read the copies through pointers: they live as long as any editor does.
  Share().Keep(core_.LiveCopies());
  core_.Reset();
  // The qualified call runs only the base class's reset, not this class's override, so LoadCopies
  // does not run here.
  QvrlMirelockBase::Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

hostapi::Result QvrlMirelock::UpdateParameterNormalizedValue(const char* id, double value) {
  const hostapi::Result result = QvrlMirelockBase::UpdateParameterNormalizedValue(id, value);
  if (result != hostapi::kResultSuccess) return result;
  // The index is reduced by one before it is used; a result below zero is not a parameter this
  // module mirrors.
  const int32_t index = Controls().GetParameterIndex(id) - 1;
  if (index < 0) return result;
  const auto i = static_cast<uint32_t>(index);
  const uint32_t stepCount = kStepLfoSideCount * kStepLfoStepCount;
  const uint32_t weightCount = kStepLfoSideCount * kStepLfoDacBitCount;
  // Step parameters are laid out side by side, L first. For example, kFirstStepParameter + 100
  // gives k = 100, which is side 1, step 4.
  if (i >= kFirstStepParameter && i < kFirstStepParameter + stepCount) {
    const uint32_t k = i - kFirstStepParameter;
    core_.SetStep(static_cast<int>(k / kStepLfoStepCount), static_cast<int>(k % kStepLfoStepCount),
                  GetParameterValue(index));
  } else if (i >= kFirstDacWeightParameter && i < kFirstDacWeightParameter + weightCount) {
    // Weights follow the same layout: k = 30 is side 1, bit 6.
    const uint32_t k = i - kFirstDacWeightParameter;
    core_.SetDacWeight(static_cast<int>(k / kStepLfoDacBitCount),
                       static_cast<int>(k % kStepLfoDacBitCount), GetParameterValue(index));
  }
  return result;
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  const float* pointer = nullptr;
  switch (id) {
    case kPropertyStepValuesLeft:
      pointer = core_.Steps(0);
      break;
    case kPropertyStepValuesRight:
      pointer = core_.Steps(1);
      break;
    case kPropertyDACBitsLeft:
      pointer = core_.DacWeights(0);
      break;
    case kPropertyDACBitsRight:
      pointer = core_.DacWeights(1);
      break;
    default:
      return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
  }
  // The property value is the pointer itself, not the floats, so `out` must have room for at least
  // one pointer.
  if (out == nullptr || outSize < sizeof pointer) return kErrorInvalidProperty;
  std::memcpy(out, &pointer, sizeof pointer);
  return 0;
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  switch (id) {
    case kPropertyStepValuesLeft:
    case kPropertyStepValuesRight:
    case kPropertyDACBitsLeft:
    case kPropertyDACBitsRight:
      // A pointer's size is reported, and these properties are read-only; the register edit below
      // is the only writable one here.
      if (size != nullptr) *size = sizeof(const float*);
      if (writable != nullptr) *writable = 0;
      return 0;
    case kPropertyRegisterEdit:
      if (size != nullptr) *size = sizeof(RegisterEdit);
      if (writable != nullptr) *writable = 1;
      return 0;
    default:
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  if (id != kPropertyRegisterEdit) {
    return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  }
  // Only scope 0 carries register edits.
  if (scope != 0) return kErrorInvalidProperty;
  // A skin's script can send anything: only a whole record with every field in range is queued.
  if (data == nullptr || size != sizeof(RegisterEdit)) return kErrorInvalidParameter;
  RegisterEdit edit;
  std::memcpy(&edit, data, sizeof edit);
  if (!IsValidRegisterEdit(edit)) return kErrorInvalidParameter;
  // A full queue drops the edit with its overflow line; the editor sends the next one anyway.
  registerEdits_.WriteSysEx(static_cast<const uint8_t*>(data), sizeof edit);
  return 0;
}

void QvrlMirelock::LoadCopies() {
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    for (int step = 0; step < kStepLfoStepCount; ++step) {
      core_.SetStep(side, step, GetParameterValue(static_cast<int32_t>(StepParameter(side, step))));
    }
    for (int bit = 0; bit < kStepLfoDacBitCount; ++bit) {
      core_.SetDacWeight(side, bit,
                         GetParameterValue(static_cast<int32_t>(DacWeightParameter(side, bit))));
    }
  }
}

// The core's reset clears the running state but keeps the copies, so LoadCopies then restores them
// from the parameters. Draining the queue stops edits sent before the reset from being applied
// afterwards.
int32_t QvrlMirelock::Reset() {
  core_.Reset();
  // The copies follow the parameters, which a reset keeps: steps loaded from a saved state go on
  // playing.
  LoadCopies();
  while (registerEdits_.Read() != nullptr) {
  }
  return QvrlMirelockBase::Reset();
}

StepLfoTransport QvrlMirelock::ReadTransport() const {
  return modules::ReadTransportSnapshot(Transport());
}

void QvrlMirelock::CommitSteps(int side) {
  for (int step = 0; step < kStepLfoStepCount; ++step) {
    const auto index = static_cast<int32_t>(StepParameter(side, step));
    const float value = core_.Step(side, step);
    // Only steps that differ are written, so an unchanged step sends nothing to the host.
    if (GetParameterValue(index) != value) SetParameterValueFromAudioThread(index, value);
  }
}

bool QvrlMirelock::PreRender(uint32_t frames) {
  if (!QvrlMirelockBase::PreRender(frames)) return false;
  // Without a change, the struct from the last rebuild is reused.
  if (ParametersChanged()) {
    std::array<float, kStepLfoParameterCount> values;
    for (uint32_t i = 0; i < kStepLfoParameterCount; ++i) {
      values[i] = GetParameterValue(static_cast<int32_t>(i));
    }
    parameters_ = StepLfoParametersFromValues(values);
  }
  // This must run before any slice of the block; the sides it reports are then written back into
  // their host parameters.
  const StepLfoCommits commits = core_.PreRender(parameters_, ReadTransport(), GetSampleRate());
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    if (commits.side[side]) CommitSteps(side);
  }
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // Every queued edit is applied before the slice plays. Items that are not SysEx or have the
  // wrong size are skipped, and a record the core rejects changes nothing.
  while (const QV::MessageQueueItem* item = registerEdits_.Read()) {
    const std::span<const uint8_t> bytes = item->Bytes();
    if (item->Type() != QV::kMessageItemSysEx || bytes.size() != sizeof(RegisterEdit)) continue;
    RegisterEdit edit;
    std::memcpy(&edit, bytes.data(), sizeof edit);
    core_.ApplyRegisterEdit(edit);
  }
  core_.ProcessSlice(inputs, outputs, Layout().outputs, frames, ZeroBuffer());
  ModuleDisplayBlock& display = *GetDisplayBlock();
  // For side 1, the position is stored at 52 and the register at 72.
  for (uint32_t k = 0; k < kStepLfoSideCount; ++k) {
    const StepLfoSideState& state = core_.State(static_cast<int>(k));
    display.StoreF32(kDisplayPosition + 4 * k, state.displayPosition);
    display.StoreU64(kDisplayRegister + 8 * k, state.shiftRegister);
  }
}

// Channel and velocity are ignored; the core decides which sides react by their note ranges.
void QvrlMirelock::NoteOn(uint8_t, uint8_t note, uint8_t) {
  core_.NoteOn(note);
}

}  // namespace QvrlMirelockStepLFO
