// Reads the host's transport once per block for the modules that follow the song position.
#pragma once

#include "modules/shared/transport_timeline.h"
#include "platform/hostapi/interfaces.h"

namespace modules {

// A host without a transport, or one whose transport answers an error, gives hasTransport false.
// With hasTransport, `sampleOut` (when given) holds the block's sample location, for the callers
// that read more of the transport at it.
TransportSnapshot ReadTransportSnapshot(const hostapi::ITransport* transport,
                                        int64_t* sampleOut = nullptr);

}  // namespace modules
