#include "framework/instance_registry.h"

#include <algorithm>

#include "framework/module_base.h"

namespace {

struct RegistryState {
  platform::CriticalSection lock;
  std::vector<InstanceEntry> instances;
  std::vector<IQvrlParameterNotificationReceiver*> learners;
};

RegistryState& State() {
  static RegistryState state;
  return state;
}

InstanceEntry* FindEntry(QvrlMirelockBase* instance) {
  for (InstanceEntry& e : State().instances) {
    if (e.instance == instance) return &e;
  }
  return nullptr;
}

uint32_t SmallestFreeInstanceNumber() {
  const auto& list = State().instances;
  for (uint32_t n = 1;; ++n) {
    if (std::none_of(list.begin(), list.end(),
                     [n](const InstanceEntry& e) { return e.instanceNumber == n; })) {
      return n;
    }
  }
}

const std::string& Identifier(InstanceEntry& entry) {
  if (entry.moduleIdentifier.empty())
    entry.moduleIdentifier = entry.instance->GetModuleIdentifier();
  return entry.moduleIdentifier;
}

uint32_t ComputeModuleNumber(InstanceEntry& entry) {
  if (entry.moduleNumber != 0) return entry.moduleNumber;
  const std::string& id = Identifier(entry);
  std::vector<uint32_t> taken;
  for (InstanceEntry& other : State().instances) {
    if (&other != &entry && Identifier(other) == id) taken.push_back(other.moduleNumber);
  }
  uint32_t n = 1;
  while (std::find(taken.begin(), taken.end(), n) != taken.end()) ++n;
  entry.moduleNumber = n;
  return n;
}

template <typename F>
void ForEachMatch(int32_t id, F&& f) {
  for (InstanceEntry& e : State().instances) {
    if (e.instance->OSCPortOffset() == id) {
      if (!f(*e.instance)) return;
    }
  }
}

}  // namespace

platform::CriticalSection& InstanceRegistry::Mutex() {
  return State().lock;
}

void InstanceRegistry::Register(QvrlMirelockBase* instance) {
  std::lock_guard lock(Mutex());
  if (FindEntry(instance) != nullptr) return;
  InstanceEntry entry;
  entry.instance = instance;
  entry.instanceNumber = SmallestFreeInstanceNumber();
  State().instances.push_back(std::move(entry));
}

void InstanceRegistry::Unregister(QvrlMirelockBase* instance) {
  std::lock_guard lock(Mutex());
  std::erase_if(State().instances, [&](const InstanceEntry& e) { return e.instance == instance; });
}

bool InstanceRegistry::IsRegistered(QvrlMirelockBase* instance) {
  std::lock_guard lock(Mutex());
  return FindEntry(instance) != nullptr;
}

void InstanceRegistry::AddLearner(IQvrlParameterNotificationReceiver* receiver) {
  std::lock_guard lock(Mutex());
  State().learners.push_back(receiver);
}

void InstanceRegistry::RemoveLearner(IQvrlParameterNotificationReceiver* receiver) {
  std::lock_guard lock(Mutex());
  std::erase(State().learners, receiver);
}

InstanceRegistry::Lock InstanceRegistry::LockAndFind(QvrlMirelockBase* instance) {
  Lock lock(Mutex());
  if (FindEntry(instance) == nullptr) lock.unlock();
  return lock;
}

void InstanceRegistry::GetInstanceNumbers(QvrlMirelockBase* instance, uint32_t* moduleNumber,
                                          uint32_t* instanceNumber) {
  std::lock_guard lock(Mutex());
  InstanceEntry* entry = FindEntry(instance);
  if (entry == nullptr) return;
  *moduleNumber = ComputeModuleNumber(*entry);
  if (entry->instanceNumber == 0) entry->instanceNumber = SmallestFreeInstanceNumber();
  *instanceNumber = entry->instanceNumber;
}

void InstanceRegistry::SetInstanceNumbers(QvrlMirelockBase* instance, uint32_t moduleNumber,
                                          uint32_t instanceNumber) {
  std::lock_guard lock(Mutex());
  InstanceEntry* entry = FindEntry(instance);
  if (entry == nullptr) return;
  if (moduleNumber != 0) entry->moduleNumber = moduleNumber;
  if (instanceNumber != 0) entry->instanceNumber = instanceNumber;
  for (InstanceEntry& other : State().instances) {
    if (&other == entry) continue;
    // Module numbers are compared without the module type: holders of another type are
    // renumbered within their own type.
    if (moduleNumber != 0 && other.moduleNumber == moduleNumber) {
      other.moduleNumber = 0;
      ComputeModuleNumber(other);
    }
    if (instanceNumber != 0 && other.instanceNumber == instanceNumber) {
      other.instanceNumber = 0;
      other.instanceNumber = SmallestFreeInstanceNumber();
    }
  }
}

bool InstanceRegistry::AnyLearnerPresent() {
  std::lock_guard lock(Mutex());
  for (const InstanceEntry& e : State().instances) {
    uint8_t isLearner = 0;
    e.instance->QueryProperty(kPropertyIsLearner, 0, &isLearner, sizeof isLearner);
    if (isLearner != 0) return true;
  }
  return false;
}

void InstanceRegistry::SetParameterByPort(int32_t id, int32_t parameter, float value) {
  std::lock_guard lock(Mutex());
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    if (parameter >= 0 && static_cast<uint32_t>(parameter) < instance.ParameterCount()) {
      instance.SetParameterValue(parameter, value);
    }
    return true;
  });
}

float InstanceRegistry::GetParameterByPort(int32_t id, int32_t parameter) {
  std::lock_guard lock(Mutex());
  float value = 0;
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    if (parameter >= 0 && static_cast<uint32_t>(parameter) < instance.ParameterCount()) {
      value = instance.GetParameterValue(parameter);
    }
    return false;
  });
  return value;
}

void InstanceRegistry::SetIndicator(int32_t id, int32_t indicator, bool on) {
  if (indicator < 0 || indicator > 7) return;
  std::lock_guard lock(Mutex());
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    instance.GetDisplayBlock()->StoreU8(kDisplayIndicatorOffset + indicator, on ? 1 : 0);
    return true;
  });
}

uint8_t InstanceRegistry::GetIndicator(int32_t id, int32_t indicator) {
  if (indicator < 0 || indicator > 7) return 0;
  std::lock_guard lock(Mutex());
  uint8_t value = 0;
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    value = instance.GetDisplayBlock()->LoadU8(kDisplayIndicatorOffset + indicator);
    return false;
  });
  return value;
}

void InstanceRegistry::NotifyLearners(QvrlMirelockBase* instance, int32_t parameter, float value) {
  std::lock_guard lock(Mutex());
  for (IQvrlParameterNotificationReceiver* learner : State().learners) {
    learner->ParameterChanged(instance, parameter, value);
  }
}

void InstanceRegistry::RouteMIDIMessage(const QV::MessageQueueItem&, QvrlMirelockBase*) {}

std::vector<InstanceEntry> InstanceRegistry::Entries() {
  std::lock_guard lock(Mutex());
  return State().instances;
}
