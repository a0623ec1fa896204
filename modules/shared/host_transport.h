// Reads the host's transport once per block for the modules that follow the song position.
#pragma once

#include "modules/shared/transport_timeline.h"
#include "platform/hostapi/interfaces.h"

namespace modules {

// A host without a transport, or one whose transport answers an error, gives hasTransport false.
TransportSnapshot ReadTransportSnapshot(const hostapi::ITransport* transport);

}  // namespace modules
