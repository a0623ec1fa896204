/*
 * Builds the Turtle text of an LV2 bundle from a BundlePlugin description: the manifest that
 * points to each plug-in and preset, one plug-in file with its ports and port groups, and a
 * presets file. Each text is assembled in a std::ostringstream and returned as a string, so
 * nothing here touches the file system. Literal, Number and Decimal turn names and values into
 * Turtle tokens. PluginTtl hands control ports to WriteControlPort and appends the groups through
 * WriteGroups after the plug-in's closing period. PresetURI is shared by ManifestTtl and
 * PresetsTtl, so both files name each preset with the same URI.
 */
#include "lv2/ttl_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace lv2bridge {
namespace {

// Prefixes for the plug-in file only; the manifest and presets files write their own shorter
// lists.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string literal.
std::string Literal(const std::string& text) {
  // Escapes only quote, backslash, newline, carriage return and tab; every other byte, including
  // multi-byte UTF-8 sequences, is copied unchanged, so a"b becomes "a\"b" with the surrounding
  // quotes.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A Turtle number that reads back as the same float.
std::string Number(double value) {
  // NaN and infinities are written as 0 because a Turtle number cannot spell them.
  if (!std::isfinite(value)) value = 0;
  const float f = static_cast<float>(value);
  // Whole values below 1e9 in magnitude print with one decimal, e.g. 3 gives "3.0" and -12 gives
  // "-12.0"; larger whole values take the exponent form below.
  if (f == std::trunc(f) && std::fabs(f) < 1e9f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(f));
    return text;
  }
  char text[32];
  // Nine digits after the point give ten significant digits, more than the nine a float needs to
  // read back exactly; 0.1 gives "1.000000015e-01".
  std::snprintf(text, sizeof text, "%.9e", static_cast<double>(f));
  return text;
}

// A Turtle decimal that reads back as the same float. Hosts read a preset's decimals as floats but
// may skip a double ("5.0e-01") or an integer ("5").
std::string Decimal(double value) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  // Fixed notation with no precision gives the shortest digits that read back as the same float,
  // e.g. 0.25 gives "0.25"; if the conversion fails the text becomes "0".
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, static_cast<float>(value), std::chars_format::fixed);
  std::string out = error == std::errc() ? std::string(text, end) : "0";
  // Whole values print without a point (5 gives "5"), so ".0" is added to keep the token a
  // decimal: "5.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// LV2's unit for our unit texts; empty for units LV2 does not have.
std::string UnitOf(const std::string& text) {
  // Exact, case-sensitive matches only; "hz" or "Seconds" fall through to the empty result.
  if (text == "%") return "units:pc";
  if (text == "seconds") return "units:s";
  if (text == "Hz") return "units:hz";
  if (text == "cents") return "units:cent";
  if (text == "dB") return "units:db";
  if (text == "BPM") return "units:bpm";
  if (text == "beats") return "units:beat";
  if (text == "ms") return "units:ms";
  return {};
}

// Writes the body of one control port inside its blank node; PluginTtl opens the bracket before
// and closes it after, and each line here ends in " ;" so the node stays open.
void WriteControlPort(std::ostringstream& out, const PortDescription& port) {
  const hostapi::ParameterInfo& info = port.info;
  out << "        a lv2:InputPort , lv2:ControlPort ;\n";
  out << "        lv2:index " << port.index << " ;\n";
  out << "        lv2:symbol " << Literal(port.symbol) << " ;\n";
  out << "        lv2:name " << Literal(port.name) << " ;\n";
  if (port.enabled) {
    // On means processing: the bypass parameter's off.
    out << "        lv2:designation lv2:enabled ;\n";
    // The enable port shows the inverse of the bypass default: a bypass default of 1 gives 0.0 and
    // a default of 0 gives 1.0, and its range is fixed to 0..1 whatever the parameter's own range
    // is.
    out << "        lv2:default " << Number(info.defaultValue != 0 ? 0 : 1) << " ;\n";
    out << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n";
    out << "        lv2:portProperty lv2:toggled ;\n";
  } else {
    out << "        lv2:default " << Number(info.defaultValue) << " ;\n";
    out << "        lv2:minimum " << Number(info.minValue) << " ;\n";
    out << "        lv2:maximum " << Number(info.maxValue) << " ;\n";
    // A known unit uses LV2's name; any other non-empty text gets an inline unit whose label,
    // symbol and render pattern come from that text, e.g. "st" renders as "%f st"; empty text
    // writes no unit.
    if (const std::string unit = UnitOf(info.unitText); !unit.empty()) {
      out << "        units:unit " << unit << " ;\n";
    } else if (!info.unitText.empty()) {
      out << "        units:unit [ a units:Unit ; rdfs:label " << Literal(info.unitText)
          << " ; units:symbol " << Literal(info.unitText) << " ; units:render "
          << Literal("%f " + info.unitText) << " ] ;\n";
    }
    // Properties are gathered first so that they go out on one lv2:portProperty line joined by
    // commas, or not at all when none apply.
    std::string properties;
    const auto property = [&](const char* p) {
      properties += (properties.empty() ? "" : " , ") + std::string(p);
    };
    if (info.kind == hostapi::ParameterKind::kToggle) property("lv2:toggled");
    if (info.kind == hostapi::ParameterKind::kInteger) property("lv2:integer");
    // An integer parameter with value texts is listed as an enumeration; a toggle with value texts
    // still gets scale points below but no enumeration.
    if (info.kind == hostapi::ParameterKind::kInteger && !info.valueStrings.empty()) {
      property("lv2:enumeration");
    }
    // Our Hertz controls map their range logarithmically.
    if (info.unitText == "Hz" && info.minValue > 0) property("pprops:logarithmic");
    if (!properties.empty()) out << "        lv2:portProperty " << properties << " ;\n";
    bool first = true;
    // Value texts label consecutive whole values from the minimum: with minimum 0, maximum 2 and
    // texts Off, Slow, Fast the points are 0, 1 and 2; a fourth text would get 3, which is past
    // the maximum and ends the list.
    for (size_t k = 0; k < info.valueStrings.size(); ++k) {
      const double value = info.minValue + static_cast<double>(k);
      if (value > info.maxValue) break;
      out << (first ? "        lv2:scalePoint " : " ,\n                       ") << "[ rdfs:label "
          << Literal(info.valueStrings[k]) << " ; rdf:value " << Number(value) << " ]";
      first = false;
    }
    // first still being true means no point was written, so the statement needs no closing
    // separator.
    if (!first) out << " ;\n";
  }
}

std::string GroupURI(const BundlePlugin& plugin, const std::string& group) {
  // A fragment on the plug-in URI, so each plug-in's groups get their own URIs; group "in" becomes
  // <plugin URI>#in.
  return PluginURI(plugin.effectID) + "#" + group;
}

// A channel's place in a mono or stereo group; none in a larger one, nor among the side-chains,
// which are separate signals rather than a pair.
const char* PlaceInGroup(const PortDescription& port) {
  // Side-chains are checked before the channel count, so a side-chain in a one- or two-channel
  // group still gets no place.
  if (port.type == PortType::kSideChainIn) return nullptr;
  if (port.groupChannels == 1) return "pg:center";
  if (port.groupChannels == 2) return port.groupPosition == 0 ? "pg:left" : "pg:right";
  return nullptr;
}

// The audio ports' groups: main inputs and outputs, the side-chains of the main inputs, and each
// aux stem under its own name.
void WriteGroups(std::ostringstream& out, const BundlePlugin& plugin) {
  // Ports share a group by name, and the set keeps only the first port seen for each group, so
  // that port's type, channel count and label define the whole group.
  std::set<std::string> written;
  for (const PortDescription& port : plugin.ports) {
    if (port.group.empty() || !written.insert(port.group).second) continue;
    const bool input = port.type == PortType::kAudioIn || port.type == PortType::kSideChainIn;
    // Side-chain groups stay plain pg:Group whatever their width, in line with PlaceInGroup giving
    // their channels no place.
    const char* kind = port.type == PortType::kSideChainIn ? "pg:Group"
                       : port.groupChannels == 1           ? "pg:MonoGroup"
                       : port.groupChannels == 2           ? "pg:StereoGroup"
                                                           : "pg:Group";
    out << "\n<" << GroupURI(plugin, port.group) << ">\n    a " << kind << " , "
        << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n    lv2:symbol "
        << Literal(port.group) << " ;\n    rdfs:label " << Literal(port.groupLabel);
    if (port.type == PortType::kSideChainIn) {
      // A side-chain group is tied to the group named "in", so the main input group must use that
      // name for the link to point at a written group.
      out << " ;\n    pg:sideChainOf <" << GroupURI(plugin, "in") << ">";
    }
    out << " .\n";
  }
}

}  // namespace

std::string PluginTtlFileName(const BundlePlugin& plugin) {
  // Shares its base name with PresetsTtlFileName, so a plug-in's two files differ only in their
  // suffix.
  return ModuleIDOf(plugin.effectID) + ".ttl";
}

std::string PresetsTtlFileName(const BundlePlugin& plugin) {
  return ModuleIDOf(plugin.effectID) + "_presets.ttl";
}

std::string PresetURI(const BundlePlugin& plugin, size_t preset) {
  // From the name, so that a host's saved choice survives presets added before it; a name that
  // makes the same symbol as an earlier one's gets a number.
  const auto symbolOf = [&](size_t p) { return "preset_" + PortSymbol(plugin.presets[p].name); };
  const std::string symbol = symbolOf(preset);
  size_t same = 0;
  // Counts earlier presets with the same symbol: three presets that all make "preset_a" become
  // #preset_a, #preset_a_2 and #preset_a_3. The scan covers every earlier preset, so a call's cost
  // grows with the preset index.
  for (size_t p = 0; p < preset; ++p) same += symbolOf(p) == symbol ? 1 : 0;
  return PluginURI(plugin.effectID) + "#" + symbol +
         (same == 0 ? "" : "_" + std::to_string(same + 1));
}

std::string PresetsTtl(const BundlePlugin& plugin) {
  // A plug-in without presets gets empty text; its manifest lists none either, since both loop
  // over the same presets.
  if (plugin.presets.empty()) return {};
  std::ostringstream out;
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  for (size_t p = 0; p < plugin.presets.size(); ++p) {
    const BundlePreset& preset = plugin.presets[p];
    out << "\n<" << PresetURI(plugin, p) << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
        << PluginURI(plugin.effectID) << "> ;\n    rdfs:label " << Literal(preset.name);
    // The parameters' controls in parameter order; the enable switch is the host's, no preset's.
    size_t parameter = 0;
    for (const PortDescription& port : plugin.ports) {
      // Audio, atom and free-wheeling ports are skipped along with the enable switch, so parameter
      // counts only parameter controls, which must appear in ports in parameter order for each
      // value to land on the right symbol.
      if (port.type != PortType::kControl || port.enabled) continue;
      // A preset shorter than the parameter list leaves the rest at their defaults: two values
      // over four controls set the first two and default the last two.
      const double value =
          parameter < preset.values.size() ? preset.values[parameter] : port.info.defaultValue;
      out << (parameter == 0 ? " ;\n    lv2:port [\n" : " , [\n") << "        lv2:symbol "
          << Literal(port.symbol) << " ;\n        pset:value " << Decimal(value) << "\n    ]";
      ++parameter;
    }
    // With no parameter controls the preset ends right after its label.
    out << " .\n";
  }
  return out.str();
}

// Writes the project, the shared UI, then for each plug-in its subject and one short stub per
// preset.
std::string ManifestTtl(const std::vector<BundlePlugin>& plugins, const std::string& package,
                        const std::string& manufacturer) {
  std::ostringstream out;
  out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n";
  // The package every plug-in belongs to, and who keeps it.
  out << "<" << kProjectURI << ">\n    a doap:Project ;\n    doap:name " << Literal(package)
      << " ;\n    doap:maintainer [ foaf:name " << Literal(manufacturer) << " ] .\n\n";
  // The editor runs on the instance itself, inside the host's window.
  out << "<" << kUiURI << ">\n    a ui:X11UI ;\n    ui:binary <" << kAdapterFileName << "> ;\n"
      << "    lv2:requiredFeature ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "    lv2:optionalFeature ui:resize , ui:touch , ui:idleInterface ;\n"
      << "    lv2:extensionData ui:idleInterface , ui:resize .\n\n";
  for (const BundlePlugin& plugin : plugins) {
    // Every plug-in names the same binary, kAdapterFileName, which is also the UI's binary; only
    // the URI and the .ttl file differ between plug-ins.
    out << "<" << PluginURI(plugin.effectID) << ">\n    a lv2:Plugin ;\n    lv2:binary <"
        << kAdapterFileName << "> ;\n    rdfs:seeAlso <" << PluginTtlFileName(plugin) << "> .\n\n";
    // Presets are found through the manifest; their values are read only when one is chosen.
    for (size_t p = 0; p < plugin.presets.size(); ++p) {
      // Uses PresetURI just as PresetsTtl does, so the stub here and the full preset in the
      // presets file describe the same subject.
      out << "<" << PresetURI(plugin, p) << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
          << PluginURI(plugin.effectID) << "> ;\n    rdfs:seeAlso <" << PresetsTtlFileName(plugin)
          << "> .\n\n";
    }
  }
  return out.str();
}

// Writes the plug-in subject with every port as a blank node in the order of plugin.ports, then
// the group subjects.
std::string PluginTtl(const BundlePlugin& plugin) {
  std::ostringstream out;
  out << kPrefixes;
  out << "<" << PluginURI(plugin.effectID) << ">\n";
  out << "    a lv2:Plugin , lv2:GeneratorPlugin ;\n";
  out << "    doap:name " << Literal(plugin.name) << " ;\n";
  out << "    lv2:project <" << kProjectURI << "> ;\n";
  // LV2 versions: minor and micro of ours (2.6.1 -> 6.1).
  out << "    lv2:minorVersion " << ((plugin.version >> 8) & 0xFF) << " ;\n";
  out << "    lv2:microVersion " << (plugin.version & 0xFF) << " ;\n";
  out << "    lv2:optionalFeature urid:map , opts:options , bufsz:boundedBlockLength ;\n";
  out << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
  out << "    lv2:extensionData state:interface ;\n";
  out << "    ui:ui <" << kUiURI << "> ;\n";
  for (size_t i = 0; i < plugin.ports.size(); ++i) {
    const PortDescription& port = plugin.ports[i];
    // The first port opens the lv2:port list and later ones continue it after a comma; each port's
    // blank node is closed after the switch.
    out << (i == 0 ? "    lv2:port [\n" : " , [\n");
    switch (port.type) {
      case PortType::kAudioIn:
      case PortType::kSideChainIn:
      case PortType::kAudioOut:
      case PortType::kAuxOut: {
        const bool input = port.type == PortType::kAudioIn || port.type == PortType::kSideChainIn;
        out << "        a " << (input ? "lv2:InputPort" : "lv2:OutputPort")
            << " , lv2:AudioPort ;\n";
        out << "        lv2:index " << port.index << " ;\n";
        out << "        lv2:symbol " << Literal(port.symbol) << " ;\n";
        out << "        lv2:name " << Literal(port.name) << " ;\n";
        // Every audio port, side-chains and aux outputs included, names a group URI built from its
        // group text.
        out << "        pg:group <" << GroupURI(plugin, port.group) << ">";
        if (const char* place = PlaceInGroup(port); place != nullptr) {
          out << " ;\n        lv2:designation " << place;
        }
        if (port.type == PortType::kSideChainIn) {
          // Side-chain inputs and aux outputs are marked optional, so a host may leave them
          // unconnected; main inputs and outputs carry no such property.
          out << " ;\n        lv2:portProperty lv2:isSideChain , lv2:connectionOptional";
        } else if (port.type == PortType::kAuxOut) {
          out << " ;\n        lv2:portProperty lv2:connectionOptional";
        }
        out << " ;\n";
        break;
      }
      case PortType::kEvents:
      case PortType::kTransport:
        out << "        a lv2:InputPort , atom:AtomPort ;\n";
        out << "        atom:bufferType atom:Sequence ;\n";
        if (port.type == PortType::kEvents) {
          out << "        atom:supports midi:MidiEvent ;\n";
          // The events port is designated lv2:control, the plug-in's main control input.
          out << "        lv2:designation lv2:control ;\n";
        } else {
          out << "        atom:supports time:Position ;\n";
        }
        out << "        lv2:index " << port.index << " ;\n";
        out << "        lv2:symbol " << Literal(port.symbol) << " ;\n";
        out << "        lv2:name " << Literal(port.name) << " ;\n";
        out << "        lv2:portProperty lv2:connectionOptional ;\n";
        break;
      case PortType::kControl:
        WriteControlPort(out, port);
        break;
      case PortType::kFreeWheeling:
        out << "        a lv2:InputPort , lv2:ControlPort ;\n";
        out << "        lv2:index " << port.index << " ;\n";
        out << "        lv2:symbol " << Literal(port.symbol) << " ;\n";
        out << "        lv2:name " << Literal(port.name) << " ;\n";
        out << "        lv2:designation lv2:freeWheeling ;\n";
        // The free-wheeling port is a host-driven toggle with a fixed 0..1 range and default 0,
        // kept off the GUI.
        out << "        lv2:default 0.0 ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n";
        out << "        lv2:portProperty lv2:toggled , pprops:notOnGUI , "
               "lv2:connectionOptional ;\n";
        break;
    }
    out << "    ]";
  }
  // The plug-in statement ends before the groups, which are separate subjects that the ports reach
  // through pg:group.
  out << " .\n";
  WriteGroups(out, plugin);
  return out.str();
}

}  // namespace lv2bridge
