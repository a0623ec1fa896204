#include "platform/midiout/midi_output.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/lasting.h"
#include "platform/midiout/jack_device.h"
#include "platform/midiout/loopback.h"

namespace platform {
namespace {

constexpr const char* kClientName = "Mirelock";
constexpr const char* kPortName = "MIDI out";
constexpr const char* kSequencerDevice = "/dev/snd/seq";

// RtMidi reports through this instead of printing; the last text is kept for our own error.
void KeepError(RtMidiError::Type, const std::string& text, void* last) {
  *static_cast<std::string*>(last) = text;
}

// A port of the ALSA sequencer, through RtMidi.
class SequencerDevice final : public MidiOutputDevice {
 public:
  SequencerDevice(unsigned int port, std::string name)
      : out_(RtMidi::LINUX_ALSA, kClientName), name_(std::move(name)) {
    out_.setErrorCallback(KeepError, &lastError_);
    out_.openPort(port, kPortName);
    if (!out_.isPortOpen()) throw MidiOutputError(OpenFailure());
  }

  bool Send(const uint8_t* bytes, size_t length) override {
    lastError_.clear();
    try {
      out_.sendMessage(bytes, length);
    } catch (const RtMidiError&) {
      return false;
    }
    return lastError_.empty();
  }
  const std::string& Name() const override { return name_; }

 private:
  std::string OpenFailure() const {
    return "cannot open MIDI output device \"" + name_ + "\"" +
           (lastError_.empty() ? "" : ": " + lastError_);
  }

  RtMidiOut out_;
  std::string name_;
  std::string lastError_;
};

// One sequencer client lists the ports for every caller in the process and is kept: one made at
// every look, and a sender looks at every try, would come and go in patchbays. It lasts as long as
// the process (Lasting); at exit its client is closed, and it lists nothing after.
struct SequencerLister {
  std::mutex mutex;
  bool closed = false;             // under mutex
  std::string lastError;           // under mutex; outlives `out`, which reports into it
  std::unique_ptr<RtMidiOut> out;  // under mutex
};

void CloseLister(SequencerLister& lister) {
  std::lock_guard lock(lister.mutex);
  lister.closed = true;
  lister.out.reset();
}

SequencerLister& Lister() {
  return detail::Lasting<SequencerLister, &CloseLister>();
}

// Visits every port of the ALSA sequencer until `visit` answers true. Without the sequencer
// device RtMidi would print its own complaint, so it is not asked.
template <typename Visit>
void ForEachSequencerPort(Visit visit) {
  std::vector<RtMidi::Api> compiled;
  RtMidi::getCompiledApi(compiled);
  if (std::find(compiled.begin(), compiled.end(), RtMidi::LINUX_ALSA) == compiled.end() ||
      !std::filesystem::exists(kSequencerDevice)) {
    return;
  }
  SequencerLister& lister = Lister();
  std::lock_guard lock(lister.mutex);
  if (lister.closed) return;
  try {
    if (!lister.out) {
      lister.out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
      lister.out->setErrorCallback(KeepError, &lister.lastError);
    }
    const unsigned int count = lister.out->getPortCount();
    for (unsigned int i = 0; i < count; ++i) {
      const std::string name = lister.out->getPortName(i);
      if (!name.empty() && visit(i, name)) return;
    }
  } catch (const RtMidiError&) {
    // A sequencer that cannot be opened lists nothing, and is asked again the next time.
    lister.out.reset();
  }
}

}  // namespace

std::vector<std::string> ListMidiOutputDevices() {
  std::vector<std::string> names = detail::LoopbackNames();
  ForEachSequencerPort([&](unsigned int, const std::string& name) {
    names.push_back(name);
    return false;
  });
  for (std::string& name : detail::JackMidiInputPorts()) names.push_back(std::move(name));
  return names;
}

std::unique_ptr<MidiOutputDevice> OpenMidiOutputDeviceAtOnce(const std::string& name) {
  if (auto loopback = detail::OpenLoopback(name)) return loopback;
  std::unique_ptr<MidiOutputDevice> device;
  std::string failure;
  ForEachSequencerPort([&](unsigned int port, const std::string& portName) {
    if (portName != name) return false;
    try {
      device = std::make_unique<SequencerDevice>(port, name);
    } catch (const MidiOutputError& e) {
      failure = e.what();
    } catch (const RtMidiError& e) {
      failure = "cannot open MIDI output device \"" + name + "\": " + e.getMessage();
    }
    return true;
  });
  if (!failure.empty()) throw MidiOutputError(failure);
  return device;
}

std::unique_ptr<MidiOutputDevice> OpenMidiOutputDevice(const std::string& name,
                                                       const std::function<bool()>& giveUp) {
  if (auto device = OpenMidiOutputDeviceAtOnce(name)) return device;
  if (auto jack = detail::OpenJackDevice(name, giveUp)) return jack;
  throw MidiOutputError("no MIDI output device named \"" + name + "\"");
}

}  // namespace platform
