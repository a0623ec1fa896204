// The Voice Controller as the plug-in describes it, created in an in-process host with user
// folders of its own: a mono input, six outputs, MIDI packets at sample times.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host/core/host_instance.h"
#include "modules/voicecontroller/voicecontroller_module.h"
#include "support/module_host.h"

namespace voicetest {

inline constexpr size_t kOutputs = 6;

inline hostapi::MidiPacket Packet(uint32_t time, std::initializer_list<uint8_t> bytes) {
  hostapi::MidiPacket p;
  p.timestamp = time;
  p.length = static_cast<uint32_t>(bytes.size());
  uint32_t i = 0;
  for (uint8_t b : bytes) p.data[i++] = b;
  return p;
}

inline hostapi::MidiPacket NoteOn(uint32_t time, uint8_t note, uint8_t velocity = 100) {
  return Packet(time, {0x90, note, velocity});
}
inline hostapi::MidiPacket NoteOff(uint32_t time, uint8_t note) {
  return Packet(time, {0x80, note, 0});
}

using Outputs = std::array<std::vector<float>, kOutputs>;

class VoiceHost {
 public:
  explicit VoiceHost(double sampleRate = 48000.0, int32_t maxBlock = 512)
      : instance_("voicecontroller", sampleRate, maxBlock) {
    in_.resize(static_cast<size_t>(maxBlock));
    for (std::vector<float>& out : out_) out.resize(static_cast<size_t>(maxBlock));
  }

  host::HostInstance& Host() { return instance_.Host(); }
  QvrlMirelockVoiceController::QvrlMirelock& Module() {
    return dynamic_cast<QvrlMirelockVoiceController::QvrlMirelock&>(Host().Instance());
  }
  void Set(std::string_view name, double value) { Host().SetParameter(name, value); }
  // An action property, as the editor sets it; it acts at the next block.
  void Action(uint32_t id) {
    const uint8_t one = 1;
    ASSERT_EQ(Module().SetPropertyAndNotify(id, &one, 1), 0);
  }

  // One block; the outputs of its frames.
  Outputs Block(int32_t frames, const std::vector<hostapi::MidiPacket>& midi = {}) {
    Render(frames, midi);
    Outputs result;
    for (size_t n = 0; n < kOutputs; ++n) {
      result[n].assign(out_[n].begin(), out_[n].begin() + frames);
    }
    return result;
  }

  // Blocks of `block` frames over `frames`, with packets at absolute sample times.
  Outputs Run(int64_t frames, int32_t block, const std::vector<host::TimedMidiPacket>& midi = {}) {
    const std::vector<std::vector<float>> out = Host().Render({}, frames, block, midi);
    Outputs result;
    for (size_t n = 0; n < kOutputs; ++n) result[n] = out.at(n);
    return result;
  }

  // The same as Block without allocating: the outputs stay in Output(n). The input is silent, or
  // the first `frames` samples of `input`.
  void Render(int32_t frames, std::span<const hostapi::MidiPacket> midi,
              const float* input = nullptr) {
    std::fill(in_.begin(), in_.end(), 0.0f);
    if (input != nullptr) std::copy_n(input, frames, in_.begin());
    std::array<float*, kOutputs> outputs;
    for (size_t n = 0; n < kOutputs; ++n) {
      std::fill(out_[n].begin(), out_[n].end(), -99.0f);
      outputs[n] = out_[n].data();
    }
    float* inputs[] = {in_.data()};
    Host().RenderBlock(inputs, outputs.data(), frames, midi);
  }
  const std::vector<float>& Output(size_t n) const { return out_[n]; }

 private:
  testsupport::ModuleInstance instance_;
  std::vector<float> in_;
  Outputs out_;
};

inline host::TimedMidiPacket At(int64_t time, std::initializer_list<uint8_t> bytes) {
  host::TimedMidiPacket p;
  p.sampleTime = time;
  p.packet = Packet(0, bytes);
  return p;
}

}  // namespace voicetest
