// Checks of OSC messages and bundles before oscpack reads them. oscpack's own checks let some
// malformed packets through: a blob whose length runs past the end of the message (reading it
// runs past the datagram), and a bundle element of size -4 (its bundle walk never ends).
#pragma once

#include <oscpack/osc/OscReceivedElements.h>

#include <cstddef>

namespace QV {

// Throws osc::MalformedMessageException unless the address, the type tags and every argument
// the tags announce lie within the `size` bytes at `data`.
void CheckOSCMessage(const char* data, size_t size);

// A bundle element's message, checked first.
osc::ReceivedMessage CheckedMessage(const osc::ReceivedBundleElement& element);

// Throws osc::MalformedBundleException unless the `size` bytes at `data` are a bundle whose
// elements (not looked into) fill it exactly, each of a size that is a multiple of four.
void CheckOSCBundle(const char* data, size_t size);

// A packet's or a bundle element's bundle, checked first.
osc::ReceivedBundle CheckedBundle(const osc::ReceivedPacket& packet);
osc::ReceivedBundle CheckedBundle(const osc::ReceivedBundleElement& element);

}  // namespace QV
