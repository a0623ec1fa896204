/*
 * Turns an effect's channel layout and host parameters into the ordered port list of an LV2
 * plug-in, with the helpers that name its URI and symbols. Ports come in a fixed order (main
 * inputs, side-chains, main outputs, aux outputs, the events port, the enable switch, the other
 * parameters), and each takes its index from its position. Clashing symbols get _2, _3 and so on
 * in the order added, so earlier ports keep the plain symbol.
 */
#include "platform/lv2/port_layout.h"

#include <cctype>
#include <set>

namespace lv2bridge {

std::string PluginURI(std::string_view effectID) {
  return "urn:" + std::string(effectID);
}

// "a.b.Gain" gives "Gain"; an identifier without a dot is returned whole.
std::string ModuleIDOf(std::string_view effectID) {
  const size_t dot = effectID.rfind('.');
  return std::string(dot == std::string_view::npos ? effectID : effectID.substr(dot + 1));
}

// "Cut-off Freq (Hz)" gives "cut_off_freq_hz"; "3 Band" gives "p_3_band"; a name with no ASCII
// letter or digit gives "p_".
std::string PortSymbol(std::string_view name) {
  std::string symbol;
  bool gap = false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The u < 0x80 test keeps only ASCII, whatever the locale's isalnum accepts.
    if (std::isalnum(u) != 0 && u < 0x80) {
      // Leading gaps add nothing, and a run of separators adds one underscore.
      if (gap && !symbol.empty()) symbol += '_';
      symbol += static_cast<char>(std::tolower(u));
      gap = false;
    } else {
      gap = true;
    }
  }
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) {
    symbol = "p_" + symbol;
  }
  return symbol;
}

std::vector<PortDescription> DescribePorts(const host::ChannelLayout& layout,
                                           const std::vector<host::HostParameter>& parameters) {
  std::vector<PortDescription> ports;
  std::set<std::string> taken;
  const auto add = [&](PortDescription port) {
    std::string symbol = port.symbol;
    // Two parameters named Gain become gain and gain_2; if gain_2 is already taken the count goes
    // on to gain_3.
    for (int n = 2; !taken.insert(symbol).second; ++n)
      symbol = port.symbol + "_" + std::to_string(n);
    port.symbol = symbol;
    port.index = static_cast<uint32_t>(ports.size());
    ports.push_back(std::move(port));
  };
  const auto audio = [&](PortType type, const char* symbol, const char* name, int32_t channel,
                         int32_t number) {
    PortDescription port;
    port.type = type;
    port.symbol = std::string(symbol) + "_" + std::to_string(number);
    port.name = std::string(name) + " " + std::to_string(number);
    port.channel = channel;
    add(std::move(port));
  };
  for (int32_t c = 0; c < layout.mainInputs; ++c) audio(PortType::kAudioIn, "in", "In", c, c + 1);
  for (int32_t c = 0; c < layout.sideChains; ++c) {
    // Side-chain channels follow the main inputs in the host's input numbering.
    audio(PortType::kSideChainIn, "sidechain", "Side-chain", layout.mainInputs + c, c + 1);
  }
  for (int32_t c = 0; c < layout.mainOutputs; ++c) {
    audio(PortType::kAudioOut, "out", "Out", c, c + 1);
  }
  // Aux stems continue the output numbers: stems "3/4" and "5/6" are outputs 3 to 6.
  for (int32_t c = 0; c < layout.auxOutputs; ++c) {
    // With 2 main and 4 aux outputs, the aux ports are out_3 to out_6 on channels 2 to 5.
    audio(PortType::kAuxOut, "out", "Out", layout.mainOutputs + c, layout.mainOutputs + c + 1);
  }
  PortDescription events;
  events.type = PortType::kEvents;
  events.symbol = "events";
  events.name = "MIDI and Transport";
  add(std::move(events));
  // The enable switch first, so that no parameter name can take its symbol.
  for (const host::HostParameter& parameter : parameters) {
    // Parameters with an empty identifier become the enable port; a second such one would get the
    // suffix _2.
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
  return ports;
}

}  // namespace lv2bridge
