// The in-process host of one instance: creates it from an effect description, serves it as its
// controller, transport and automation delegate, renders blocks and whole signals, sets
// parameters by name and saves and restores its chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/midi_input.h"
#include "platform/hostapi/interfaces.h"

namespace host {

// The channels a host gives a component: inputs are the main input channels, then one channel
// per side-chain field; outputs are the main output channels, then the aux stems' channels.
struct ChannelLayout {
  int32_t mainInputs = 0;
  int32_t sideChains = 0;
  int32_t mainOutputs = 0;
  int32_t auxOutputs = 0;

  int32_t Inputs() const { return mainInputs + sideChains; }
  int32_t Outputs() const { return mainOutputs + auxOutputs; }
};

ChannelLayout LayoutOf(const hostapi::ComponentDescription& component);

// A number as the host prints it: "%g".
std::string PlainText(double value);

// How far the transport reaches: with these, every position in samples or ticks and every bar
// number stays far inside its integer, at any sample rate a host uses.
inline constexpr double kLowestTempo = 1;            // BPM
inline constexpr double kHighestTempo = 1000;        // BPM
inline constexpr int64_t kLatestQuarter = 10000000;  // song positions and loop points

// The host's transport. The tempo is constant; positions are in quarter notes.
struct TransportState {
  bool present = true;  // false: every transport call answers kResultUnimplemented
  bool playing = true;
  double tempo = 120;
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;  // a power of two
  bool looping = false;
  double loopStart = 0;
  double loopEnd = 0;
};

// A host parameter as the instance describes it.
struct HostParameter {
  int32_t index = 0;
  std::string id;
  hostapi::ParameterInfo info;
};

class HostInstance final : public hostapi::IController,
                           public hostapi::ITransport,
                           public hostapi::IAutomationDelegate {
 public:
  // Creates and initialises the instance; throws std::runtime_error when it cannot be made. The
  // effect's descriptor (and the plug-in file it came from) must outlive the instance.
  HostInstance(const HostEffect& effect, double sampleRate, int32_t maxBlockSize);
  ~HostInstance() override;
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  hostapi::IEffectParameters& Instance() { return *instance_; }
  const HostEffect& Effect() const { return effect_; }
  const ChannelLayout& Layout() const { return layout_; }
  double SampleRate() const { return sampleRate_; }
  int32_t MaxBlockSize() const { return maxBlockSize_; }

  // Tests: a side-chain field that is not connected holds 0; stems other than the component's.
  void SetSideChainConnected(int32_t field, bool connected);
  void SetHostStemFormats(uint32_t input, uint32_t output);

  // Throws std::invalid_argument for a tempo outside kLowestTempo .. kHighestTempo, a meter whose
  // denominator is not a power of two or a loop that does not end after its start or ends after
  // kLatestQuarter.
  void SetTransport(const TransportState& state);
  const TransportState& Transport() const { return transport_; }
  // The start position, from 0 to kLatestQuarter (else std::invalid_argument); while playing,
  // every rendered block moves it on by its frames.
  void SetPositionQuarters(double quarters);
  int64_t SamplePosition() const { return samplePosition_; }
  // Where the transport is now, in quarter notes.
  double PositionQuarters() const;

  // Blocks rendered from now on tell the instance that the host renders offline (faster than
  // real time), or in real time (the default).
  void SetOffline(bool offline) { offline_ = offline; }
  bool Offline() const { return offline_; }

  // One block of at most the maximum block size: `inputs` and `outputs` hold Layout().Inputs()
  // and Layout().Outputs() channel pointers; packet timestamps are relative to the block.
  void RenderBlock(float* const* inputs, float* const* outputs, int32_t frames,
                   std::span<const hostapi::MidiPacket> midi);
  // Rendering starts again after a pause: the instance forgets its signal history (not between
  // blocks of one run). The transport stays where it is.
  void ResetProcessing();

  // A whole signal cut into blocks of blockSize frames (the last one shorter). Each block gets
  // the packets whose sample time falls into it; packets at or after the end are not delivered.
  // The source fills the block's inputs (silent when it does nothing); the sink takes the outputs.
  using BlockSource = std::function<void(int64_t start, int32_t frames, float* const* inputs)>;
  using BlockSink = std::function<void(int64_t start, int32_t frames, const float* const* outputs)>;
  void Render(int64_t frames, int32_t blockSize, std::span<const TimedMidiPacket> midi,
              const BlockSource& source, const BlockSink& sink);
  // In memory: input channels in layout order (missing channels and samples are silence).
  std::vector<std::vector<float>> Render(const std::vector<std::vector<float>>& inputs,
                                         int64_t frames, int32_t blockSize,
                                         std::span<const TimedMidiPacket> midi = {});

  std::vector<HostParameter> Parameters() const;
  std::optional<HostParameter> FindParameter(std::string_view name) const;
  // A plain value in the parameter's units, sent as a set request so that it comes back through
  // the automation delegate; the parameter clamps it. Throws std::invalid_argument for an unknown
  // name.
  void SetParameter(std::string_view name, double plain);

  // Every chunk in index order, in the host's state file format.
  std::vector<std::byte> SaveState();
  // Throws std::runtime_error for a file that is not a state file or is for another effect;
  // returns one warning per chunk the instance rejected (the others are still restored).
  [[nodiscard]] std::vector<std::string> LoadState(std::span<const std::byte> bytes);

  // hostapi::IController
  hostapi::Result GetSampleRate(float* rate) const override;
  hostapi::Result GetInputStemFormat(uint32_t* format) const override;
  hostapi::Result GetOutputStemFormat(uint32_t* format) const override;
  hostapi::Result GetMaxBlockSize(int32_t* frames) const override;

  // hostapi::ITransport. Ticks are the position in quarters × 960000. Bars and beats count from
  // 1; a beat is one note of the meter's denominator and the display ticks are the ticks into it.
  hostapi::Result IsTransportPlaying(bool* playing) const override;
  hostapi::Result GetCurrentTempo(double* bpm) const override;
  hostapi::Result GetCurrentNativeSampleLocation(int64_t* sample) const override;
  hostapi::Result GetCustomTickPosition(int64_t* ticks, int64_t sampleLocation) const override;
  hostapi::Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const override;
  hostapi::Result GetCurrentLoopPosition(bool* looping, int64_t* startTick,
                                         int64_t* endTick) const override;
  hostapi::Result GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* displayTicks,
                                     int64_t sampleLocation) const override;

  // Told of every gesture (touch: true, release: false) on the thread that makes it, for a host
  // that passes gestures on; empty for none.
  using GestureObserver = std::function<void(const char* id, bool touch)>;
  void SetGestureObserver(GestureObserver observer);

  // hostapi::IAutomationDelegate: a set request is delivered at once, on the caller's thread.
  hostapi::Result RegisterParameter(const char* id) override;
  hostapi::Result PostSetValueRequest(const char* id, double normalized) override;
  hostapi::Result PostTouchRequest(const char* id) override;
  hostapi::Result PostReleaseRequest(const char* id) override;

 private:
  int64_t TicksAt(int64_t sample) const;
  int64_t SampleAtQuarters(double quarters) const;
  void AdvancePosition(int32_t frames);

  HostEffect effect_;
  hostapi::ComponentDescription component_;
  ChannelLayout layout_;
  double sampleRate_;
  int32_t maxBlockSize_;
  uint32_t hostInputStem_;
  uint32_t hostOutputStem_;
  std::array<int32_t, hostapi::kMaxSideChainInputs> sideChainFields_{};
  TransportState transport_;
  int64_t samplePosition_ = 0;
  // A position set between two samples: the ticks count from there, so that a host's beat that
  // falls between samples keeps every later tick exact.
  double sampleFraction_ = 0;
  bool offline_ = false;
  std::unique_ptr<hostapi::IEffectParameters> instance_;
  std::mutex gestureMutex_;
  GestureObserver gestureObserver_;
};

}  // namespace host
