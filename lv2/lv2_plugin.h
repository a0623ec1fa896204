// One module instance behind LV2: ports in the order of DescribePorts, control port changes as set
// requests, time:Position (on a port of its own) as the transport, MIDI atoms as timed packets, and
// the state of the chunks mirelock-host saves. Runs the instance through the reference host's
// instance code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "host/core/host_instance.h"
#include "lv2/host_position.h"
#include "lv2/port_layout.h"

namespace lv2bridge {

// When the host names no block size, and the most a host may ask for (longer runs are cut).
inline constexpr int32_t kFallbackMaxBlock = 8192;
inline constexpr int32_t kLargestMaxBlock = 65536;
// MIDI packets one run can carry; more are dropped.
inline constexpr size_t kMaxPacketsPerRun = 4096;

// The data of the host's feature `uri`; null when the host does not offer it.
const void* FindFeature(const LV2_Feature* const* features, const char* uri);

// The host's maximum block from its options (buf-size), else kFallbackMaxBlock.
int32_t MaxBlockFromFeatures(const LV2_Feature* const* features);

class Plugin {
 public:
  // Creates and initialises the instance (its threads start here); throws std::runtime_error.
  Plugin(const host::HostEffect& effect, double sampleRate, const LV2_Feature* const* features);
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  void Connect(uint32_t port, void* data);
  // An activate after a deactivate starts the module from its reset state.
  void Activate();
  void Deactivate() { deactivated_ = true; }
  void Run(uint32_t frames);
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

  host::HostInstance& Host() { return host_; }
  const std::vector<PortDescription>& Ports() const { return ports_; }
  int32_t MaxBlock() const { return host_.MaxBlockSize(); }

 private:
  struct ControlBinding {
    uint32_t port = 0;
    std::string id;
    double min = 0;
    double max = 1;
    bool enabled = false;
  };
  struct TimedPacket {
    uint32_t frame = 0;
    hostapi::MidiPacket packet;
  };
  struct Uris {
    LV2_URID atomBlank = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomDouble = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID midiEvent = 0;
    LV2_URID timePosition = 0;
    LV2_URID timeBar = 0;
    LV2_URID timeBarBeat = 0;
    LV2_URID timeBeat = 0;
    LV2_URID timeBeatUnit = 0;
    LV2_URID timeBeatsPerBar = 0;
    LV2_URID timeBeatsPerMinute = 0;
    LV2_URID timeFrame = 0;
    LV2_URID timeSpeed = 0;
    LV2_URID stateKey = 0;
  };
  class SequenceReader;

  void ApplyControls();
  void ReadEvents(uint32_t frames);
  void AddMidi(uint32_t frame, const uint8_t* bytes, uint32_t size);
  void ApplyPosition(const void* body, uint32_t size);
  void RenderRange(uint32_t from, uint32_t to);

  host::HostInstance host_;
  std::vector<PortDescription> ports_;
  std::vector<void*> connections_;
  std::vector<ControlBinding> controls_;
  // Per control, side by side so that the check of every port in every run stays cheap: the
  // port's buffer (null while unconnected) and the value last applied (NaN: none yet).
  std::vector<const float*> controlData_;
  std::vector<float> controlLast_;
  std::vector<uint8_t> controlUnseen_;  // 1: unconnected at the last restore, no baseline yet
  std::vector<int32_t> controlOfPort_;  // -1 for ports that are not controls
  std::vector<uint32_t> inputPorts_;    // per input channel of the layout
  std::vector<uint32_t> outputPorts_;   // per output channel
  uint32_t eventsPort_ = 0;
  uint32_t transportPort_ = 0;
  uint32_t freeWheelingPort_ = 0;
  bool resync_ = false;  // a restore left controls without a baseline
  bool deactivated_ = false;
  const LV2_URID_Map* map_ = nullptr;
  Uris uris_;
  HostPositionReport position_;  // what the host last told; fields it leaves out keep theirs
  HostPositionFollower follower_;
  int64_t framesSincePosition_ = 0;  // rendered since the latest position
  std::vector<float> inputData_;
  std::vector<float> scratchOutputs_;
  std::vector<float*> inputs_;
  std::vector<float*> outputs_;
  std::vector<TimedPacket> packets_;
  std::vector<hostapi::MidiPacket> blockPackets_;
  size_t nextPacket_ = 0;
};

}  // namespace lv2bridge
