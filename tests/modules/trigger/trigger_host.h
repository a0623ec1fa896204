// The Trigger as the plug-in describes it, created in an in-process host with user folders of its
// own, with mono blocks in and out and MIDI packets at sample times.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "host/core/host_instance.h"
#include "modules/trigger/trigger_module.h"
#include "support/module_host.h"

namespace triggertest {

inline hostapi::MidiPacket Packet(uint32_t time, std::initializer_list<uint8_t> bytes) {
  hostapi::MidiPacket p;
  p.timestamp = time;
  p.length = static_cast<uint32_t>(bytes.size());
  uint32_t i = 0;
  for (uint8_t b : bytes) p.data[i++] = b;
  return p;
}

class TriggerHost {
 public:
  explicit TriggerHost(double sampleRate = 48000.0, int32_t maxBlock = 512)
      : instance_("trigger", sampleRate, maxBlock) {
    in_.resize(static_cast<size_t>(maxBlock));
    out_.resize(static_cast<size_t>(maxBlock));
  }

  host::HostInstance& Host() { return instance_.Host(); }
  QvrlMirelockTrigger::QvrlMirelock& Module() {
    return dynamic_cast<QvrlMirelockTrigger::QvrlMirelock&>(Host().Instance());
  }
  void Set(std::string_view name, double value) { Host().SetParameter(name, value); }

  // One block; the input holds `input` (silence past it).
  std::vector<float> Block(int32_t frames, std::vector<hostapi::MidiPacket> midi = {},
                           const std::vector<float>& input = {}) {
    Render(frames, midi, input);
    return std::vector<float>(out_.begin(), out_.begin() + frames);
  }

  // The same without allocating: the output stays in Output().
  void Render(int32_t frames, std::span<const hostapi::MidiPacket> midi,
              std::span<const float> input) {
    std::fill(in_.begin(), in_.end(), 0.0f);
    std::copy_n(input.begin(), std::min(input.size(), in_.size()), in_.begin());
    std::fill(out_.begin(), out_.end(), -99.0f);
    float* inputs[] = {in_.data()};
    float* outputs[] = {out_.data()};
    Host().RenderBlock(inputs, outputs, frames, midi);
  }
  const std::vector<float>& Output() const { return out_; }

 private:
  testsupport::ModuleInstance instance_;
  std::vector<float> in_;
  std::vector<float> out_;
};

}  // namespace triggertest
