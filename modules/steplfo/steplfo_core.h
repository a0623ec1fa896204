// The Step LFO's signal processing: two sides, L (output 1) and R (output 2), each playing up to
// 96 stored step values in a loop at a free rate, a rate from the host tempo, locked to the song
// position, a fixed offset from the other side, or one step per trigger. The step value is gated,
// optionally interpolated, mixed with a signal input and smoothed. A shift register per side can
// rewrite the steps as they play.
//
// The host's block size never shows in the output: phases run on sample by sample in double
// precision, a transport-locked phase is placed from the song position only where the side's
// timeline starts over or its placement changes, and swing pieces are cut from the sample count
// since the timeline's anchor.
//
// The step and weight copies are shared with the editor (read through pointers) and the host's
// control thread (writes through SetStep/SetDacWeight): single float stores are the unit of
// exchange. They live apart from the core, so that an editor may keep them past the instance's
// end. Everything else belongs to the audio thread. Nothing is allocated after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/shared/smoothing.h"
#include "modules/shared/transport_timeline.h"

namespace QvrlMirelockStepLFO {

inline constexpr int kStepLfoSideCount = 2;  // 0 = L (output 1), 1 = R (output 2)
inline constexpr int kStepLfoStepCount = 96;
inline constexpr int kStepLfoDacBitCount = 24;
inline constexpr int kStepLfoInputCount = 6;  // stereo main input and four side chains
inline constexpr int kLongestRegister = 48;

enum StepLfoSyncMode : uint32_t {
  kSyncFree = 0,
  kSyncTempo = 1,
  kSyncTransport = 2,
  kSyncQuadrature = 3,
  kSyncTrigFree = 4,
  kSyncTrigTempo = 5,
};

enum StepLfoResetMode : uint32_t {
  kResetOff = 0,
  kResetOn = 1,
  kResetDelayed = 2,
  kResetInstant = 3,
  kResetClosest = 4,
};

// An edit of one register bit from the editor: side 0 or 1, bit 0..47, mode 0 (end of a drag),
// 1 clear, 2 set, 3 toggle. 12 bytes.
struct RegisterEdit {
  int32_t side = 0;
  int32_t bit = 0;
  int32_t mode = 0;
};
static_assert(sizeof(RegisterEdit) == 12);

inline constexpr int32_t kRegisterEditEnd = 0;
inline constexpr int32_t kRegisterEditClear = 1;
inline constexpr int32_t kRegisterEditSet = 2;
inline constexpr int32_t kRegisterEditToggle = 3;

// Every field in range.
bool IsValidRegisterEdit(const RegisterEdit& edit);

// One side's parameter values as the table holds them (indexed values still floats).
struct StepLfoSideParameters {
  float speedMode = 1.0f;
  float speed = 5.0f;
  float speedMultiplier = 1.0f;
  float sync = 2.0f;
  float beatDivisor = 4.0f;
  float beats = 1.0f;
  bool triplet = false;
  float phase = 0.0f;  // degrees
  float offset = 0.0f;
  float multiplier = 1.0f;
  float asymmetry = 0.0f;  // percent
  float rangeMode = 1.0f;
  float lengthMode = 0.0f;
  float startStep = 1.0f;
  float lengthInSteps = 16.0f;
  float endStep = 16.0f;
  float interpolation = 0.0f;
  float inputMode = 0.0f;
  float smoothing = 0.0f;  // milliseconds
  float swing = 50.0f;     // percent
  float swingType = 0.0f;
  float resetByNote = 0.0f;
  float resetNoteMin = 0.0f;
  float resetNoteMax = 127.0f;
  float triggerNoteMin = 0.0f;
  float triggerNoteMax = 127.0f;
  float signalInput = 0.0f;
  float triggerInput = 0.0f;
  float resetInput = 0.0f;
  float gateLength = 100.0f;  // percent
  bool randomEnable = false;
  float randomMode = 0.0f;
  bool randomSetNext = false;
  float registerLength = 8.0f;
  float dacBits = 8.0f;
  float randomness = 0.0f;
  bool dacEnable = false;
  float dacScaleMode = 0.0f;
  float dacScale = 8.0f;
  float dacRangeMode = 1.0f;
};

struct StepLfoParameters {
  StepLfoSideParameters side[kStepLfoSideCount];
};

// The host transport as read at the start of a block.
using StepLfoTransport = modules::TransportSnapshot;

// What the sample loop needs of one side for a block.
struct StepLfoSideSettings {
  int32_t start = 0;  // absolute step index
  int32_t length = 1;
  uint32_t sync = kSyncTransport;
  double rate = 0.0;       // cycles per second
  double increment = 0.0;  // cycles per sample
  double cycleQuarters = 0.0;
  double phaseOffset = 0.0;  // "Phase" / 360
  float offset = 0.0f;
  float multiplier = 0.0f;
  bool bipolar = true;
  bool linear = false;
  float asymmetry = 0.5f;
  float inputWeight = 1.0f;
  float stepWeight = 1.0f;
  float productWeight = 0.0f;
  uint32_t signalInput = 0;  // 0 none, n host input n
  uint32_t triggerInput = 0;
  uint32_t resetInput = 0;
  float gate = 1.0f;
  modules::SmoothingCoefficients smoothing;
  float swingAmount = -1.0f;  // -1 no swing
  double swingUnit = 0.5;     // quarters
  uint32_t resetByNote = kResetOff;
  int32_t resetNoteMin = 0;
  int32_t resetNoteMax = 127;
  int32_t triggerNoteMin = 0;
  int32_t triggerNoteMax = 127;
  // Randomiser and DAC.
  bool rotateLeft = false;
  bool setNext = false;
  int32_t registerLength = 8;
  int32_t dacBits = 8;
  float randomness = 0.0f;
  bool dac = false;
  bool dacBipolar = true;
  float dacFactor = 1.0f;
};

// Where a transport-locked phase was placed from; a change places it again.
struct StepLfoTransportLock {
  bool locked = false;
  double cycleQuarters = 0.0;
  double phaseOffset = 0.0;
  float swingAmount = -1.0f;
  double swingUnit = 0.0;

  bool operator==(const StepLfoTransportLock&) const = default;
};

struct StepLfoSideState {
  double phase = 0.0;  // 0..1
  double runningIncrement = 0.0;
  double transportOffset = 0.0;  // cycles
  float displayPosition = 0.0f;
  int32_t currentStep = 0;
  bool resetPending = false;
  double pendingPhase = 0.0;
  double pendingTransportOffset = 0.0;
  uint64_t shiftRegister = 0;
  uint32_t seed = 0;
  RegisterEdit heldEdit;
  bool randomEnabled = false;  // the switch as last seen, to find it switched off
  modules::SmoothingStage smoothing;
  modules::TransportTimeline timeline;
  StepLfoTransportLock lock;
};

// The copies of the steps and DAC weights the sides play, as the editor reads them.
struct StepLfoLiveCopies {
  alignas(std::atomic_ref<float>::required_alignment) float steps[kStepLfoSideCount]
                                                                 [kStepLfoStepCount] = {};
  alignas(std::atomic_ref<float>::required_alignment) float dacWeights[kStepLfoSideCount]
                                                                      [kStepLfoDacBitCount] = {};
};

// Sides whose steps PreRender found due for the host parameters.
struct StepLfoCommits {
  bool side[kStepLfoSideCount] = {false, false};
};

class StepLfoCore {
 public:
  StepLfoCore();
  StepLfoCore(const StepLfoCore&) = delete;
  StepLfoCore& operator=(const StepLfoCore&) = delete;

  // Clears the settings, the input edges and both sides' running state; the copies are kept
  // (the caller reloads them from the parameters).
  void Reset();

  // Once per block before any slice, L first, then R. Returns the sides whose steps are to be
  // written into the host parameters (the transport stopped, or the randomiser switched off).
  StepLfoCommits PreRender(const StepLfoParameters& parameters, const StepLfoTransport& transport,
                           double sampleRate);

  // A note on: resets and triggers of the sides whose note ranges hold it.
  void NoteOn(uint8_t note);
  void ResetSide(int side, bool trigger, bool reset);

  // A register edit from the queue: false (and nothing changed) for a record out of range.
  bool ApplyRegisterEdit(const RegisterEdit& edit);

  // `inputs` holds kStepLfoInputCount pointers (host input n at n - 1); output c from side c.
  void ProcessSlice(const float* const* inputs, float* const* outputs, int outputCount,
                    uint32_t frames, const float* zero);

  // The copies: pointers stay valid as long as the core or a holder of LiveCopies().
  const float* Steps(int side) const { return live_->steps[side]; }
  const float* DacWeights(int side) const { return live_->dacWeights[side]; }
  const std::shared_ptr<StepLfoLiveCopies>& LiveCopies() const { return live_; }
  float Step(int side, int step) const;
  float DacWeight(int side, int bit) const;
  void SetStep(int side, int step, float value);
  void SetDacWeight(int side, int bit, float value);

  const StepLfoSideSettings& Settings(int side) const { return settings_[side]; }
  const StepLfoSideState& State(int side) const { return state_[side]; }
  StepLfoSideState& MutableState(int side) { return state_[side]; }
  void SetPhase(int side, double phase);

  // The randomiser's step-change update of one side (after its current step has been set).
  void StepChanged(int side);

 private:
  void ProcessChannel(int side, const float* input, float* output, uint32_t frames);
  void Generate(int side, const float* input, float* output, uint32_t frames);
  int32_t StepAtPhase(int side, double phase) const;
  float RegisterVoltage(int side) const;

  // Shared with the editor and the control thread; never null.
  const std::shared_ptr<StepLfoLiveCopies> live_ = std::make_shared<StepLfoLiveCopies>();

  StepLfoSideSettings settings_[kStepLfoSideCount];
  StepLfoSideState state_[kStepLfoSideCount];
  uint8_t edgeStates_[4] = {};  // L trigger, L reset, R trigger, R reset
  bool wasPlaying_ = false;
};

}  // namespace QvrlMirelockStepLFO
