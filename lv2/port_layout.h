// The LV2 face of a module: its URI and its ports, in the order both the .ttl files and the
// adapter number them. Built from what the plug-in describes to any host, so the two cannot drift.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_instance.h"
#include "platform/hostapi/interfaces.h"

namespace lv2bridge {

// The adapter's file and the plug-in file it loads, side by side in the bundle.
inline constexpr const char* kAdapterFileName = "mirelock_lv2.so";
inline constexpr const char* kPluginFileName = "mirelock.so";
// The one state property: the instance's chunks as mirelock-host writes them to a state file.
inline constexpr const char* kStateKeyURI = "urn:com.quorvel.mirelock:state";
// The package the plug-ins belong to.
inline constexpr const char* kProjectURI = "urn:com.quorvel.mirelock";
// The one editor of every module, an X11 UI in the adapter's file.
inline constexpr const char* kUiURI = "urn:com.quorvel.mirelock:ui";
// "Master Bypass" becomes the host's enable switch: on = processing, the inverse of the bypass.
inline constexpr const char* kEnabledSymbol = "enabled";
inline constexpr const char* kFreeWheelingSymbol = "free_wheeling";

// "urn:com.quorvel.mirelock.lfo" for the effect id com.quorvel.mirelock.lfo.
std::string PluginURI(std::string_view effectID);
// "lfo" for com.quorvel.mirelock.lfo.
std::string ModuleIDOf(std::string_view effectID);

enum class PortType : uint8_t {
  kAudioIn,
  kSideChainIn,
  kAudioOut,
  kAuxOut,
  kEvents,
  kControl,
  kTransport,
  kFreeWheeling
};

struct PortDescription {
  PortType type = PortType::kControl;
  uint32_t index = 0;
  std::string symbol;
  std::string name;
  int32_t channel = 0;  // audio ports: the channel in the host layout's inputs or outputs
  // Audio ports: the group of channels the port belongs to (main, side-chain or an aux stem) and
  // its place there (0 left, 1 right of a stereo group).
  std::string group;
  std::string groupLabel;
  int32_t groupChannels = 0;
  int32_t groupPosition = 0;
  // Control ports: the host parameter behind the port.
  std::string parameterID;
  hostapi::ParameterInfo info;
  bool enabled = false;  // the inverted "Master Bypass"
};

// Audio inputs, side-chain inputs, audio outputs, aux outputs, the MIDI input, one control port
// per host parameter in host order, the transport input, then the host's free-wheeling switch
// (on while it renders faster than real time, as for an export). The transport has a port of its
// own: a host may feed a MIDI port only where MIDI is routed (Ardour's audio tracks have none), and
// the transport must reach every instance. The last two come last so that the ports before them
// keep the indices they had without them. Symbols are unique, lower-case C identifiers.
std::vector<PortDescription> DescribePorts(const hostapi::ComponentDescription& component,
                                           const std::vector<host::HostParameter>& parameters);

// "Rate (Hz)" -> "rate_hz"; never empty, never starting with a digit.
std::string PortSymbol(std::string_view name);

}  // namespace lv2bridge
