// The controller core driven as a host would drive it, for the core tests: settings and timed
// events from the test, the transport moving on with every block, the word outputs collected and
// read back by the test decoder.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "modules/controller/controller_core.h"
#include "modules/expander/word_decoder.h"

namespace controllertest {

using controller::ControllerEvent;
using controller::ControllerSettings;

struct TimedEvent {
  int64_t time = 0;  // absolute sample
  ControllerEvent event;
  std::vector<uint8_t> body;
};

inline TimedEvent Midi(int64_t time, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
  TimedEvent e;
  e.time = time;
  e.event.status = status & 0xF0;
  e.event.channel = status & 0x0F;
  e.event.data1 = data1;
  e.event.data2 = data2;
  return e;
}

inline TimedEvent SysEx(int64_t time, std::vector<uint8_t> body) {
  TimedEvent e;
  e.time = time;
  e.event.sysEx = true;
  e.body = std::move(body);
  return e;
}

class FakeHost : public controller::ControllerHost {
 public:
  ControllerSettings settings;
  std::deque<TimedEvent> queue;  // this block's events, times relative to the block
  int settingsReads = 0;

  void ReadSettings(ControllerSettings& s) override {
    ++settingsReads;
    s = settings;
  }
  bool NextEventTime(uint32_t& time) override {
    if (queue.empty()) return false;
    time = static_cast<uint32_t>(queue.front().time);
    return true;
  }
  bool TakeEvent(ControllerEvent& event) override {
    if (queue.empty()) return false;
    taken_ = std::move(queue.front());
    queue.pop_front();
    event = taken_.event;
    if (event.sysEx) event.body = taken_.body;
    return true;
  }

 private:
  TimedEvent taken_;
};

// Defaults that leave the frame empty but for what a test switches on.
inline ControllerSettings QuietSettings(double sampleRate = 48000.0) {
  ControllerSettings s;
  s.sampleRate = sampleRate;
  return s;
}

class Rig {
 public:
  explicit Rig(const controller::ControllerKind& kind = controller::kKavlanKind,
               double sampleRate = 48000.0)
      : core(kind), rate_(sampleRate) {
    host.settings = QuietSettings(sampleRate);
    transport.present = true;
    transport.playing = true;
    transport.tempo = 120.0;
  }

  controller::ControllerCore core;
  FakeHost host;
  controller::ControllerTransport transport;
  std::vector<TimedEvent> events;  // absolute times, in order
  std::vector<float> left;
  std::vector<float> right;
  double startQuarters = 0.0;

  // One block from the current end; its events are those due inside it (with `late` also those
  // stamped up to `late` samples past it, as a careless host might).
  void Block(uint32_t frames, uint32_t late = 0) {
    const auto start = static_cast<int64_t>(left.size());
    transport.position =
        startQuarters + static_cast<double>(start) * transport.tempo / 60.0 / rate_;
    host.queue.clear();
    for (const TimedEvent& e : events) {
      if (e.time >= start && e.time < start + frames + late) {
        TimedEvent copy = e;
        copy.time -= start;
        host.queue.push_back(copy);
      }
    }
    core.PreRender(transport, host);
    std::vector<float> l(frames);
    std::vector<float> r(frames);
    std::array<const float*, controller::kControllerInputs> inputs;
    zeros_.assign(frames, 0.0f);
    inputs.fill(zeros_.data());
    for (size_t k = 0; k < extraInputs.size() && k < inputs.size(); ++k) {
      if (!extraInputs[k].empty()) inputs[k] = extraInputs[k].data() + start;
    }
    core.Render(host, inputs.data(), l.data(), r.data(), frames);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
  }

  void Run(int64_t total, uint32_t block = 512) {
    while (static_cast<int64_t>(left.size()) < total) {
      const auto n = static_cast<uint32_t>(
          std::min<int64_t>(block, total - static_cast<int64_t>(left.size())));
      Block(n);
    }
  }

  decoder::Frames Frames() const {
    return decoder::ReadFrames(left, right, decoder::kCatA,
                               core.Kind().layout == expander::FrameLayout::kVintor);
  }
  decoder::UartResult Line(int gate) const {
    return decoder::ReadUart(decoder::GateLine(Frames(), gate), rate_);
  }
  std::vector<uint8_t> Bytes(int gate) const { return Line(gate).bytes; }

  std::vector<std::vector<float>> extraInputs;  // per host input, absolute samples

 private:
  double rate_;
  std::vector<float> zeros_;
};

}  // namespace controllertest
