// MIDI output devices by name: the in-process loopback ports first, then the ports of the ALSA
// sequencer, then those of a running JACK server, each in the order the system lists them.
// A device is found by its name, exactly as listed (case counts); the first of equal names wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class WakeSignal;

class MidiOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A server that did not answer in time: the device may open at a later try.
class MidiOutputNoAnswer : public MidiOutputError {
 public:
  using MidiOutputError::MidiOutputError;
};

// An open device. Send is for one thread at a time and may block briefly in the driver, so it
// is never called on the audio thread.
class MidiOutputDevice {
 public:
  virtual ~MidiOutputDevice() = default;
  // False when the driver refused the message or the device has gone away.
  virtual bool Send(const uint8_t* bytes, size_t length) = 0;
  virtual const std::string& Name() const = 0;
  // True once the device has gone for good (its server stopped, its port was destroyed, its
  // server runs without it): it will take no message again, and only a device opened anew can
  // play.
  virtual bool Lost() const { return false; }
  // `wake` is set once the device is lost (at once when it is lost already), so that its owner
  // closes it then rather than at its next message: a dead client left open can keep the
  // process's other clients from hearing a server started again. The signal outlives the device.
  virtual void WakeWhenLost(WakeSignal& wake) { (void)wake; }
};

// The names of every device that can be opened now. Systems that are not there (no sequencer,
// no JACK server) add nothing; a JACK server that does not answer within ten seconds adds the
// ports it listed last.
std::vector<std::string> ListMidiOutputDevices();

// Opens the first device named `name`. Throws MidiOutputError with a line that says why when no
// such device exists now or the system refuses to open it. Waits at most ten seconds for a JACK
// server, less once `giveUp` answers true (then MidiOutputNoAnswer, and a device it opens later
// is kept for the next call, for a minute); so for a thread that may wait, never a host's.
std::unique_ptr<MidiOutputDevice> OpenMidiOutputDevice(const std::string& name,
                                                       const std::function<bool()>& giveUp = {});
// The same among the devices that open without waiting on another process (the loopback ports
// and the ALSA sequencer's): null when none of them has the name.
std::unique_ptr<MidiOutputDevice> OpenMidiOutputDeviceAtOnce(const std::string& name);

}  // namespace platform
