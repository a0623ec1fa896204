// The adapter's LV2 entry: loads the plug-in file that lies beside it in the bundle, once per
// process, and offers one LV2 plug-in per module it describes.
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include "host/core/host_collection.h"
#include "host/core/plugin_library.h"
#include "lv2/lv2_plugin.h"
#include "lv2/port_layout.h"

namespace lv2bridge {
namespace {

class Bundle {
 public:
  // Null when the plug-in file cannot be loaded; the reason goes to stderr once.
  static Bundle* Get();

  uint32_t Count() const { return static_cast<uint32_t>(descriptors_.size()); }
  const LV2_Descriptor* Descriptor(uint32_t index) const { return &descriptors_[index]; }
  // The module of a descriptor this bundle handed out; null for any other.
  const host::HostEffect* EffectOf(const LV2_Descriptor* descriptor) const {
    if (descriptor < descriptors_.data() || descriptor >= descriptors_.data() + Count()) {
      return nullptr;
    }
    return &collection_.Effects()[static_cast<size_t>(descriptor - descriptors_.data())];
  }

 private:
  explicit Bundle(const std::string& pluginPath);

  host::PluginLibrary library_;
  host::HostCollection collection_;
  std::vector<std::string> uris_;
  std::vector<LV2_Descriptor> descriptors_;
};

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
  const Bundle* bundle = Bundle::Get();
  const host::HostEffect* effect = bundle != nullptr ? bundle->EffectOf(descriptor) : nullptr;
  if (effect == nullptr) return nullptr;
  try {
    return new Plugin(*effect, rate, features);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirelock: %s\n", e.what());
  }
  return nullptr;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<Plugin*>(instance)->Connect(port, data);
}

// The instance's threads run from instantiate to cleanup, as under our own host; activate and
// deactivate are about the signal alone.
void Activate(LV2_Handle instance) {
  try {
    static_cast<Plugin*>(instance)->Activate();
  } catch (...) {
    // Nothing may cross into the host.
  }
}

void Deactivate(LV2_Handle instance) {
  static_cast<Plugin*>(instance)->Deactivate();
}

void Run(LV2_Handle instance, uint32_t frames) {
  try {
    static_cast<Plugin*>(instance)->Run(frames);
  } catch (...) {
    // Nothing may cross into the host; the checks before each block leave nothing that throws.
  }
}

void Cleanup(LV2_Handle instance) {
  delete static_cast<Plugin*>(instance);
}

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store,
                           LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
  return static_cast<Plugin*>(instance)->Save(store, handle);
}

LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
  return static_cast<Plugin*>(instance)->Restore(retrieve, handle);
}

const void* ExtensionData(const char* uri) {
  static const LV2_State_Interface state = {SaveState, RestoreState};
  if (std::string_view(uri) == LV2_STATE__interface) return &state;
  return nullptr;
}

// This file's own path, to find the plug-in file beside it.
std::string AdapterDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Instantiate), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Bundle::Bundle(const std::string& pluginPath) : library_(pluginPath) {
  // A module that failed to describe itself is missing; the others still work.
  library_.Entry()(&collection_);
  for (const host::HostEffect& effect : collection_.Effects())
    uris_.push_back(PluginURI(effect.id));
  for (const std::string& uri : uris_) {
    descriptors_.push_back(LV2_Descriptor{uri.c_str(), Instantiate, ConnectPort, Activate, Run,
                                          Deactivate, Cleanup, ExtensionData});
  }
}

Bundle* Bundle::Get() {
  static std::once_flag once;
  static std::unique_ptr<Bundle> bundle;
  std::call_once(once, [] {
    const std::string path = AdapterDirectory() + "/" + kPluginFileName;
    try {
      bundle.reset(new Bundle(path));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirelock: %s\n", e.what());
    }
  });
  return bundle.get();
}

}  // namespace
}  // namespace lv2bridge

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  const lv2bridge::Bundle* bundle = lv2bridge::Bundle::Get();
  if (bundle == nullptr || index >= bundle->Count()) return nullptr;
  return bundle->Descriptor(index);
}
