#include "platform/midiout/midi_output.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <filesystem>
#include <mutex>

#include "platform/midiout/loopback.h"

namespace platform {
namespace {

constexpr const char* kClientName = "Mirelock";
constexpr const char* kPortName = "MIDI out";
constexpr const char* kSequencerDevice = "/dev/snd/seq";

void Silent(const char*) {}

// libjack prints its own lines when no server runs; we answer with ours instead.
void QuietJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  });
}

// RtMidi prints a warning of its own when it finds no JACK server, so it is asked only when
// one answers.
bool JackServerRunning() {
  QuietJack();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("Mirelock probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

// RtMidi reports through this instead of printing; the last text is kept for our own error.
void KeepError(RtMidiError::Type, const std::string& text, void* last) {
  *static_cast<std::string*>(last) = text;
}

class RtMidiDevice final : public MidiOutputDevice {
 public:
  RtMidiDevice(RtMidi::Api api, unsigned int port, std::string name)
      : out_(api, kClientName), name_(std::move(name)) {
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

// The system's MIDI layers that can list ports now.
std::vector<RtMidi::Api> SystemApis() {
  std::vector<RtMidi::Api> apis;
  std::vector<RtMidi::Api> compiled;
  RtMidi::getCompiledApi(compiled);
  for (RtMidi::Api api : compiled) {
    // Without the sequencer device ALSA would print its own complaint.
    if (api == RtMidi::LINUX_ALSA && !std::filesystem::exists(kSequencerDevice)) continue;
    if (api == RtMidi::UNIX_JACK && !JackServerRunning()) continue;
    if (api == RtMidi::LINUX_ALSA || api == RtMidi::UNIX_JACK) apis.push_back(api);
  }
  return apis;
}

// Visits every port of every system layer until `visit` answers true.
template <typename Visit>
void ForEachSystemPort(Visit visit) {
  for (RtMidi::Api api : SystemApis()) {
    std::string lastError;
    try {
      RtMidiOut lister(api, kClientName);
      lister.setErrorCallback(KeepError, &lastError);
      const unsigned int count = lister.getPortCount();
      for (unsigned int i = 0; i < count; ++i) {
        const std::string name = lister.getPortName(i);
        if (!name.empty() && visit(api, i, name)) return;
      }
    } catch (const RtMidiError&) {
      // A layer without its system part (no sequencer device) lists nothing.
    }
  }
}

}  // namespace

std::vector<std::string> ListMidiOutputDevices() {
  std::vector<std::string> names = detail::LoopbackNames();
  ForEachSystemPort([&](RtMidi::Api, unsigned int, const std::string& name) {
    names.push_back(name);
    return false;
  });
  return names;
}

std::unique_ptr<MidiOutputDevice> OpenMidiOutputDevice(const std::string& name) {
  if (auto loopback = detail::OpenLoopback(name)) return loopback;
  std::unique_ptr<MidiOutputDevice> device;
  std::string failure;
  ForEachSystemPort([&](RtMidi::Api api, unsigned int port, const std::string& portName) {
    if (portName != name) return false;
    try {
      device = std::make_unique<RtMidiDevice>(api, port, name);
    } catch (const MidiOutputError& e) {
      failure = e.what();
    } catch (const RtMidiError& e) {
      failure = "cannot open MIDI output device \"" + name + "\": " + e.getMessage();
    }
    return true;
  });
  if (device) return device;
  if (failure.empty()) failure = "no MIDI output device named \"" + name + "\"";
  throw MidiOutputError(failure);
}

}  // namespace platform
