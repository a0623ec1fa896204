// MIDI output onto the input ports of a running JACK server: a client of our own with one output
// port, connected to the chosen input port. Our own rather than RtMidi's, for three promises:
// - messages sent before the connection has taken effect in the server's graph wait for it, so
//   the first note is not played into a port that leads nowhere;
// - a burst is paced over the next cycles (at most 8,000 messages a second and 64 a cycle), so
//   that it is played late rather than dropped by a receiver that reads a few dozen a cycle;
// - closing plays what waits, then deactivates and closes the client, and only then frees what
//   the process callback reads (a ring of our own, with atomic positions).
// All of that runs on one thread of the process's, as does listing: callers wait for it ten
// seconds at most, closing a device never waits, and exit waits for it five seconds at most.
// A device is lost when its server stops, and also when the server runs two seconds of cycles
// without its client (a thread of its own looks): either way its owner opens a fresh one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/midiout/midi_output.h"

namespace platform::detail {

// The MIDI input ports of the running server, in the order it lists them; none without a server.
std::vector<std::string> JackMidiInputPorts();
// Opens a device on the input port called `port`; null when no server runs or it lists no such
// port. Throws MidiOutputError saying why the port cannot be opened, MidiOutputNoAnswer when the
// server does not answer in time.
// `giveUp`, looked at while it waits for the server, ends the wait early (MidiOutputNoAnswer).
std::unique_ptr<MidiOutputDevice> OpenJackDevice(const std::string& port,
                                                 const std::function<bool()>& giveUp = {});

}  // namespace platform::detail
