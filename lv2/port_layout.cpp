/*
 * Derives a module's LV2 plug-in URI, its module id and the ordered port list from the effect's
 * component description and its host parameters. DescribePorts appends each port through one
 * helper that sets the port's index from its place in the list and makes its symbol unique against
 * a set shared by the whole call, so the order of the add calls fixes every index. Audio groups
 * come first, then the MIDI input, the enable switch, the parameter controls, the transport and
 * the free-wheeling switch.
 */
#include "lv2/port_layout.h"

#include <cctype>
#include <set>

namespace lv2bridge {

std::string PluginURI(std::string_view effectID) {
  return "urn:" + std::string(effectID);
}

std::string ModuleIDOf(std::string_view effectID) {
  // Only the part after the last dot is kept, and an id with no dot is returned whole:
  // "com.quorvel.mirelock.lfo" gives "lfo".
  const size_t dot = effectID.rfind('.');
  return std::string(dot == std::string_view::npos ? effectID : effectID.substr(dot + 1));
}

std::string PortSymbol(std::string_view name) {
  std::string symbol;
  // Set by any run of skipped characters, so each run becomes one underscore, and only between
  // kept characters: " Gain  dB!" gives "gain_db".
  bool gap = false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The u < 0x80 test turns non-ASCII bytes into gaps even where the locale counts them as
    // letters.
    if (std::isalnum(u) != 0 && u < 0x80) {
      if (gap && !symbol.empty()) symbol += '_';
      symbol += static_cast<char>(std::tolower(u));
      gap = false;
    } else {
      gap = true;
    }
  }
  // An empty name gives "p_" and "2nd Osc" gives "p_2nd_osc", so the result stays a valid
  // identifier.
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) {
    symbol = "p_" + symbol;
  }
  return symbol;
}

std::vector<PortDescription> DescribePorts(const hostapi::ComponentDescription& component,
                                           const std::vector<host::HostParameter>& parameters) {
  const host::ChannelLayout layout = host::LayoutOf(component);
  std::vector<PortDescription> ports;
  std::set<std::string> taken;
  const auto add = [&](PortDescription port) {
    std::string symbol = port.symbol;
    // The suffix always goes on the original symbol: three ports named "rate_hz" become "rate_hz",
    // "rate_hz_2" and "rate_hz_3".
    for (int n = 2; !taken.insert(symbol).second; ++n)
      symbol = port.symbol + "_" + std::to_string(n);
    port.symbol = symbol;
    port.index = static_cast<uint32_t>(ports.size());
    ports.push_back(std::move(port));
  };
  struct Group {
    std::string symbol;
    std::string label;
    int32_t channels;
  };
  // Channels `first` .. `first + count - 1` of the inputs or outputs, numbered from `number`.
  const auto audio = [&](PortType type, const char* symbol, const char* name, int32_t first,
                         int32_t count, int32_t number, const Group& group) {
    for (int32_t k = 0; k < count; ++k) {
      PortDescription port;
      port.type = type;
      port.symbol = std::string(symbol) + "_" + std::to_string(number + k);
      port.name = std::string(name) + " " + std::to_string(number + k);
      port.channel = first + k;
      port.group = group.symbol;
      port.groupLabel = group.label;
      port.groupChannels = group.channels;
      // The max guards the modulo against a zero-channel group.
      port.groupPosition = k % std::max(group.channels, 1);
      add(std::move(port));
    }
  };
  audio(PortType::kAudioIn, "in", "In", 0, layout.mainInputs, 1, {"in", "In", layout.mainInputs});
  audio(PortType::kSideChainIn, "sidechain", "Side-chain", layout.mainInputs, layout.sideChains, 1,
        {"sidechain", "Side-chain", layout.sideChains});
  audio(PortType::kAudioOut, "out", "Out", 0, layout.mainOutputs, 1,
        {"out", "Out", layout.mainOutputs});
  // Aux stems continue the output numbers ("3/4" and "5/6" are outputs 3 to 6), a group each.
  int32_t channel = layout.mainOutputs;
  const std::vector<hostapi::AuxStemDescription>& stems = component.auxOutputStems;
  // With two main outputs and two stereo stems, the first stem takes channels 2 and 3, numbered
  // "out_3" and "out_4", and the next takes 4 and 5.
  for (size_t s = 0; s < stems.size(); ++s) {
    const int32_t count = hostapi::StemChannelCount(stems[s].format);
    const std::string symbol = "aux_" + std::to_string(s + 1);
    audio(PortType::kAuxOut, "out", "Out", channel, count, channel + 1,
          {symbol, stems[s].name.empty() ? symbol : stems[s].name, count});
    channel += count;
  }
  PortDescription events;
  events.type = PortType::kEvents;
  events.symbol = "events";
  events.name = "MIDI In";
  add(std::move(events));
  // The enable switch first, so that no parameter name can take its symbol.
  for (const host::HostParameter& parameter : parameters) {
    // A parameter with an empty id becomes the enable port; a second such parameter would get
    // "enabled_2".
    if (!parameter.id.empty()) continue;
    PortDescription port;
    port.symbol = kEnabledSymbol;
    port.name = "Enabled";
    port.parameterID = parameter.id;
    port.info = parameter.info;
    port.enabled = true;
    add(std::move(port));
  }
  for (const host::HostParameter& parameter : parameters) {
    if (parameter.id.empty()) continue;
    PortDescription port;
    port.symbol = PortSymbol(parameter.info.name);
    port.name = parameter.info.name;
    port.parameterID = parameter.id;
    port.info = parameter.info;
    add(std::move(port));
  }
  PortDescription transport;
  transport.type = PortType::kTransport;
  transport.symbol = "transport";
  transport.name = "Transport";
  add(std::move(transport));
  PortDescription freeWheeling;
  freeWheeling.type = PortType::kFreeWheeling;
  freeWheeling.symbol = kFreeWheelingSymbol;
  freeWheeling.name = "Free-wheeling";
  add(std::move(freeWheeling));
  return ports;
}

}  // namespace lv2bridge
