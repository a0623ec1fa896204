/*
 * Implements the collection that a plug-in fills in while describing itself, plus the text report
 * of what it recorded. The plug-in calls NewDescriptor, which creates a descriptor and keeps
 * ownership of it. It fills the descriptor through AddName, AddCategory, AddComponent and
 * AddProcPtr, then registers it under an id with AddEffect. AddEffect accepts only descriptors
 * this collection handed out, and only ids not yet taken. Effects keep non-owning pointers into
 * descriptors_, so they stay valid for the collection's lifetime. DescribeCollection reads the
 * recorded manufacturer, packages, version and every effect's components to build the multi-line
 * listing.
 */
#include "host/core/host_collection.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace host {

using hostapi::Result;

Result HostEffectDescriptor::AddName(const char* name) {
  // A null name is refused before it reaches std::string, whose construction from a null pointer
  // is undefined.
  if (name == nullptr) return hostapi::kResultNullArgument;
  names.emplace_back(name);
  return hostapi::kResultSuccess;
}

Result HostEffectDescriptor::AddCategory(uint32_t category) {
  // Any value is accepted, duplicates included; categories are kept in call order.
  categories.push_back(category);
  return hostapi::kResultSuccess;
}

Result HostEffectDescriptor::AddComponent(const hostapi::ComponentDescription& component) {
  // A component without a process procedure is refused, because HostInstance::RenderBlock calls it
  // for every block.
  if (component.process == nullptr) return hostapi::kResultNullArgument;
  components.push_back(component);
  return hostapi::kResultSuccess;
}

// The generic pointer is cast to the slot's own procedure type, and a second call for the same
// slot replaces the first. A slot outside the two handled cases leaves the switch and gets
// kResultInvalidArgument.
Result HostEffectDescriptor::AddProcPtr(hostapi::GenericProc proc, hostapi::ProcPtrSlot slot) {
  switch (slot) {
    case hostapi::ProcPtrSlot::kEffectParameters:
      createParameters = reinterpret_cast<hostapi::CreateEffectParametersProc>(proc);
      return hostapi::kResultSuccess;
    case hostapi::ProcPtrSlot::kEffectGUI:
      createGUI = reinterpret_cast<hostapi::CreateEffectGUIProc>(proc);
      return hostapi::kResultSuccess;
  }
  return hostapi::kResultInvalidArgument;
}

// Virtual so a subclass can supply its own descriptors; a null return makes NewDescriptor return
// null without recording anything.
std::unique_ptr<HostEffectDescriptor> HostCollection::MakeDescriptor() {
  return std::make_unique<HostEffectDescriptor>();
}

hostapi::IEffectDescriptor* HostCollection::NewDescriptor() {
  std::unique_ptr<HostEffectDescriptor> descriptor = MakeDescriptor();
  if (!descriptor) return nullptr;
  // The vector holds unique_ptrs, so the returned pointer survives later growth of descriptors_.
  descriptors_.push_back(std::move(descriptor));
  return descriptors_.back().get();
}

Result HostCollection::AddEffect(const char* effectID, hostapi::IEffectDescriptor* descriptor) {
  if (effectID == nullptr || descriptor == nullptr) return hostapi::kResultNullArgument;
  // The identity check means a descriptor created elsewhere can never be registered.
  const auto owned = std::find_if(descriptors_.begin(), descriptors_.end(),
                                  [&](const auto& d) { return d.get() == descriptor; });
  // Only the id must be new, so one descriptor may be registered under several ids.
  if (owned == descriptors_.end() || FindEffect(effectID) != nullptr) {
    return hostapi::kResultInvalidArgument;
  }
  // The entry stores the owned, concrete pointer rather than the interface pointer passed in.
  effects_.push_back({effectID, owned->get()});
  return hostapi::kResultSuccess;
}

Result HostCollection::SetManufacturerName(const char* name) {
  if (name == nullptr) return hostapi::kResultNullArgument;
  // A later call replaces the name.
  manufacturer_ = name;
  return hostapi::kResultSuccess;
}

Result HostCollection::AddPackageName(const char* name) {
  if (name == nullptr) return hostapi::kResultNullArgument;
  // Package names accumulate in call order; duplicates are kept.
  packages_.emplace_back(name);
  return hostapi::kResultSuccess;
}

Result HostCollection::SetPackageVersion(uint32_t version) {
  version_ = version;
  return hostapi::kResultSuccess;
}

// Linear search returning the first match; AddEffect keeps ids unique, so at most one can match.
// It returns null when none matches.
const HostEffect* HostCollection::FindEffect(const std::string& id) const {
  for (const HostEffect& effect : effects_) {
    if (effect.id == id) return &effect;
  }
  return nullptr;
}

// Major takes the high 16 bits, minor and patch one byte each: 0x20601 gives 2, 6 and 1. The
// buffer fits the widest result, "65535.255.255".
std::string VersionText(uint32_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u", version >> 16, (version >> 8) & 0xFF,
                version & 0xFF);
  return text;
}

namespace {

// Only the two known formats get words; any other prints as hex with the channel count
// StemChannelCount reports for it.
std::string StemText(uint32_t format) {
  if (format == hostapi::kStemFormatStereo) return "stereo";
  if (format == hostapi::kStemFormatMono) return "mono";
  char text[32];
  std::snprintf(text, sizeof text, "0x%X (%d channels)", format, hostapi::StemChannelCount(format));
  return text;
}

std::string Quoted(hostapi::FourCC code) {
  return std::string("'") + hostapi::FourCCToText(code).text + "'";
}

}  // namespace

// One header line, then one block per effect in registration order.
std::string DescribeCollection(const HostCollection& collection) {
  std::ostringstream out;
  out << "manufacturer " << collection.ManufacturerName() << ", packages";
  for (size_t i = 0; i < collection.PackageNames().size(); ++i) {
    // The first package name follows a space and the rest follow commas, each in double quotes.
    out << (i == 0 ? " \"" : ", \"") << collection.PackageNames()[i] << '"';
  }
  out << ", version " << VersionText(collection.PackageVersion()) << ", "
      << collection.Effects().size() << " modules\n";

  int row = 0;
  for (const HostEffect& effect : collection.Effects()) {
    const HostEffectDescriptor& d = *effect.descriptor;
    ++row;
    // Rows 1 to 9 get a leading space so their dots line up with rows 10 and up.
    out << "\n" << (row < 10 ? " " : "") << row << ". ";
    // All names are joined with " | " in the order the plug-in added them.
    for (size_t i = 0; i < d.names.size(); ++i) out << (i == 0 ? "" : " | ") << d.names[i];
    out << "\n    effect id    " << effect.id << "\n";
    // The listing shows such effects, though HostInstance refuses to build them.
    if (d.components.empty()) out << "    (no component)\n";
    for (const hostapi::ComponentDescription& c : d.components) {
      out << "    plug-in id   " << Quoted(c.pluginID) << " (manufacturer "
          << Quoted(c.manufacturerID) << ")\n";
      out << "    stems        in " << StemText(c.inputStemFormat) << ", out "
          << StemText(c.outputStemFormat) << "\n";
      // The word is "inputs" for every count except exactly 1.
      out << "    side-chain   " << c.sideChainFields << " input"
          << (c.sideChainFields == 1 ? "" : "s") << "\n";
      out << "    aux stems    ";
      if (c.auxOutputStems.empty()) out << "none";
      for (size_t i = 0; i < c.auxOutputStems.size(); ++i) {
        out << (i == 0 ? "" : ", ") << '"' << c.auxOutputStems[i].name << "\" "
            << StemText(c.auxOutputStems[i].format);
      }
      // With no MIDI nodes the label ends the line with nothing after it.
      out << "\n    MIDI nodes   ";
      for (size_t i = 0; i < c.midiNodes.size(); ++i) {
        const hostapi::MidiNodeDescription& node = c.midiNodes[i];
        out << (i == 0 ? "" : ", ");
        // A kind outside these three cases prints no word, only the quoted name.
        switch (node.kind) {
          case hostapi::MidiNodeKind::kGlobal:
            out << "global";
            break;
          case hostapi::MidiNodeKind::kInput:
            out << "input";
            break;
          case hostapi::MidiNodeKind::kTransport:
            out << "transport";
            break;
        }
        out << " \"" << node.name << '"';
      }
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace host
