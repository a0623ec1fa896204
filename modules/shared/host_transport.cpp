/*
 * Turns the host transport's playing state, tempo and tick position into one snapshot, with the
 * position counted in quarter notes.
 */
#include "modules/shared/host_transport.h"

namespace modules {

TransportSnapshot ReadTransportSnapshot(const hostapi::ITransport* transport, int64_t* sampleOut) {
  TransportSnapshot t;
  if (transport == nullptr) return t;
  bool playing = false;
  double tempo = 0;
  int64_t sample = 0;
  int64_t ticks = 0;
  // Any failing query, checked in this order, returns the default snapshot and leaves sampleOut
  // untouched; ticks are read at the sample just fetched.
  if (transport->IsTransportPlaying(&playing) != 0 || transport->GetCurrentTempo(&tempo) != 0 ||
      transport->GetCurrentNativeSampleLocation(&sample) != 0 ||
      transport->GetCustomTickPosition(&ticks, sample) != 0) {
    return t;
  }
  if (sampleOut != nullptr) *sampleOut = sample;
  t.hasTransport = true;
  t.playing = playing;
  t.tempo = tempo;
  t.positionQuarters = static_cast<double>(ticks) / static_cast<double>(hostapi::kTicksPerQuarter);
  return t;
}

}  // namespace modules
