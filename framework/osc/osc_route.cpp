#include <algorithm>
#include <mutex>

#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "framework/osc/osc_address.h"

namespace QV {

namespace {

// The module index a target names in one instance, offset applied; -1 when it names none.
int32_t TargetIndex(const OSCParameterTarget& target, QvrlMirelockBase& instance) {
  int64_t index = target.parameterIndex;
  if (target.parameterName) {
    const std::vector<std::string>* names = nullptr;
    if (instance.QueryProperty(kPropertyParameterNames, 0, &names, sizeof names) != 0 ||
        names == nullptr) {
      return -1;
    }
    const auto found = std::find(names->begin(), names->end(), *target.parameterName);
    index = found == names->end() ? -1 : found - names->begin();
  }
  index += target.offset;
  uint32_t count = 0;
  instance.QueryProperty(kPropertyParameterCount, 0, &count, sizeof count);
  return index >= 0 && index < count ? static_cast<int32_t>(index) : -1;
}

}  // namespace

void RouteOSCParameter(const OSCParameterTarget& target, float value) {
  // Held through the sets: the instances cannot go away meanwhile, and the host's delivery of
  // each change comes back into the registry on this thread (the lock is recursive).
  std::lock_guard lock(InstanceRegistry::Mutex());
  for (const InstanceEntry& entry : InstanceRegistry::Entries()) {
    QvrlMirelockBase& instance = *entry.instance;
    bool single = true;  // a match by number ends the walk once it has set something
    if (!target.moduleIdentifier) {
      if (static_cast<int64_t>(entry.instanceNumber) != target.number) continue;
    } else {
      if (instance.GetModuleIdentifier() != *target.moduleIdentifier) continue;
      if (target.number >= 0) {
        uint32_t moduleNumber = 0;
        uint32_t instanceNumber = 0;
        InstanceRegistry::GetInstanceNumbers(&instance, &moduleNumber, &instanceNumber);
        if (static_cast<int64_t>(moduleNumber) != target.number) continue;
      } else {
        single = false;
      }
    }
    const int32_t index = TargetIndex(target, instance);
    if (index < 0) continue;
    instance.SetParameterValue(index, value);
    if (single) return;
  }
}

}  // namespace QV
