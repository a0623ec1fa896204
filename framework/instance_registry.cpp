/*
 * Keeps the process-wide list of live instances under one lock, together with the numbers that
 * name them, the learners that hear of parameter changes, and the MIDI learn maps. Instances
 * register and unregister themselves, and port-addressed calls find them through ForEachMatch.
 * RouteMIDIMessage records each routed message in a ring of recent messages, adds a mapping while
 * learn is on, and applies the mappings of the message's source. Mappings are kept twice, by
 * target and by source, and the two maps change together. Saved state stores mappings by instance
 * number, and loading parks them as pending until ResolvePendingMappings finds both instances. The
 * map functions take no lock of their own.
 */
#include "framework/instance_registry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "framework/module_base.h"

namespace {

// Orders sources by instance address first, where std::less gives pointers a total order, then by
// channel, kind and number. This lets equal_range on the multimap yield every target of one
// source.
struct SourceLess {
  bool operator()(const MidiSource& a, const MidiSource& b) const {
    if (a.instance != b.instance) return std::less<QvrlMirelockBase*>()(a.instance, b.instance);
    return std::tie(a.channel, a.kind, a.number) < std::tie(b.channel, b.kind, b.number);
  }
};

// Orders targets by instance address, then by parameter index, so the targets map holds at most
// one mapping per parameter.
struct TargetLess {
  bool operator()(const MidiTarget& a, const MidiTarget& b) const {
    if (a.instance != b.instance) return std::less<QvrlMirelockBase*>()(a.instance, b.instance);
    return a.parameter < b.parameter;
  }
};

// Equality on the same fields that SourceLess orders by. AddMapping uses it to leave an unchanged
// mapping alone.
bool SameSource(const MidiSource& a, const MidiSource& b) {
  return a.instance == b.instance && a.channel == b.channel && a.kind == b.kind &&
         a.number == b.number;
}

// One ring entry; written under the registry lock, read without it.
struct RecentEntry {
  // Example: a CC with status 0xB0 on channel 2 and data 7 and 100 packs as 0x640702B0, so the
  // four bytes are stored and read as one atomic word.
  std::atomic<uint32_t> message{0};  // status, channel, data 1, data 2 from the low byte up
  std::atomic<QvrlMirelockBase*> source{nullptr};
};

// Everything here is read and written under `lock`, except the recent ring and its index, which
// are written under the lock but read without it by RecentMIDIMessages.
struct RegistryState {
  platform::CriticalSection lock;
  std::vector<InstanceEntry> instances;
  std::vector<IQvrlParameterNotificationReceiver*> learners;

  // MIDI learn. The two maps always change together.
  std::map<MidiTarget, MidiMapping, TargetLess> targets;
  // One source may drive several targets, hence a multimap. Each item mirrors a targets entry
  // whose MidiMapping names that source.
  std::multimap<MidiSource, MidiTarget, SourceLess> sources;
  // Mappings loaded from saved state and identified by instance numbers, waiting for
  // ResolvePendingMappings to find their instances.
  std::vector<PendingMapping> pending;
  // Counts changes of the maps, so that applying can tell when a parameter change it made
  // came back and changed them.
  uint64_t mapGeneration = 0;
  TouchedParameter lastTouched;  // under the lock
  std::array<RecentEntry, kRecentMIDICount> recent;
  std::atomic<uint32_t> newestRecent{0};  // the first message goes to entry 1
};

// Apart from the state, and with nothing to destroy: editors' drawing threads read it, and one
// held past its editor's close may read it while the process ends.
constinit std::atomic<bool> g_learn_active{false};

// A function-local static, so it is constructed thread-safely on first call, before any instance
// registers.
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

// Example: with 1, 2 and 4 taken, the answer is 3. Entries with number 0 take no number.
uint32_t SmallestFreeInstanceNumber() {
  const auto& list = State().instances;
  for (uint32_t n = 1;; ++n) {
    if (std::none_of(list.begin(), list.end(),
                     [n](const InstanceEntry& e) { return e.instanceNumber == n; })) {
      return n;
    }
  }
}

// Asks the instance once and caches the answer in the entry; an empty answer is asked for again
// the next time.
const std::string& Identifier(InstanceEntry& entry) {
  if (entry.moduleIdentifier.empty())
    entry.moduleIdentifier = entry.instance->GetModuleIdentifier();
  return entry.moduleIdentifier;
}

// Keeps a number already assigned. Otherwise it stores the smallest number not held by another
// entry with the same module identifier. Example: other entries of that module numbered 1 and 3
// give 2, whatever numbers other modules hold.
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

// Calls f on each instance whose OSC port offset equals id, in registration order, until f answers
// false. The getters answer false so they take the first match; the setters answer true so they
// reach every match.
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

// A second registration of the same pointer is ignored, so its numbers stay as they are. A new
// entry takes the smallest free instance number, and its module number is computed on first ask.
void InstanceRegistry::Register(QvrlMirelockBase* instance) {
  std::lock_guard lock(Mutex());
  if (FindEntry(instance) != nullptr) return;
  InstanceEntry entry;
  entry.instance = instance;
  entry.instanceNumber = SmallestFreeInstanceNumber();
  State().instances.push_back(std::move(entry));
  // A Learner instance hears of changes from the moment it is reachable, and no sooner.
  if (auto* learner = dynamic_cast<IQvrlParameterNotificationReceiver*>(instance))
    AddLearner(learner);
}

void InstanceRegistry::Unregister(QvrlMirelockBase* instance) {
  std::lock_guard lock(Mutex());
  RegistryState& state = State();
  // Erasing the entry frees its instance and module numbers for the next registration.
  std::erase_if(state.instances, [&](const InstanceEntry& e) { return e.instance == instance; });
  if (auto* learner = dynamic_cast<IQvrlParameterNotificationReceiver*>(instance))
    std::erase(state.learners, learner);
  // Nothing may keep the instance: a new one could be made at the same address.
  const size_t before = state.targets.size() + state.sources.size();
  std::erase_if(state.targets, [&](const auto& item) {
    return item.second.target.instance == instance || item.second.source.instance == instance;
  });
  std::erase_if(state.sources, [&](const auto& item) {
    return item.first.instance == instance || item.second.instance == instance;
  });
  // The generation moves only when a mapping was really removed, so an ApplyMapping already
  // running stops only if its maps changed.
  if (state.targets.size() + state.sources.size() != before) ++state.mapGeneration;
  if (state.lastTouched.instance == instance) state.lastTouched = TouchedParameter{};
  // Ring entries are written under this same lock. The exchange clears only the entries that still
  // name this instance and leaves their message bytes, so readers see a null source.
  for (RecentEntry& entry : state.recent) {
    QvrlMirelockBase* expected = instance;
    entry.source.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
  }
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

// The lock is handed back held only when the instance is registered. The caller tests owns_lock(),
// and while it holds the lock the instance cannot be unregistered, because Unregister takes the
// same lock.
InstanceRegistry::Lock InstanceRegistry::LockAndFind(QvrlMirelockBase* instance) {
  Lock lock(Mutex());
  if (FindEntry(instance) == nullptr) lock.unlock();
  return lock;
}

// Leaves both outputs untouched for an unregistered instance, so callers set them first.
void InstanceRegistry::GetInstanceNumbers(QvrlMirelockBase* instance, uint32_t* moduleNumber,
                                          uint32_t* instanceNumber) {
  std::lock_guard lock(Mutex());
  InstanceEntry* entry = FindEntry(instance);
  if (entry == nullptr) return;
  *moduleNumber = ComputeModuleNumber(*entry);
  if (entry->instanceNumber == 0) entry->instanceNumber = SmallestFreeInstanceNumber();
  *instanceNumber = entry->instanceNumber;
}

// try_to_lock makes this answer an empty name when the registry is busy instead of waiting.
// Example: module number 1 and instance number 3 give the module name followed by " 1 (3)".
std::string InstanceRegistry::TryInstanceName(QvrlMirelockBase* instance) {
  const Lock lock(Mutex(), std::try_to_lock);
  if (!lock.owns_lock() || FindEntry(instance) == nullptr) return {};
  uint32_t moduleNumber = 0;
  uint32_t instanceNumber = 0;
  GetInstanceNumbers(instance, &moduleNumber, &instanceNumber);
  return std::string(instance->GetModuleName()) + " " + std::to_string(moduleNumber) + " (" +
         std::to_string(instanceNumber) + ")";
}

// A zero for either number leaves that number as it is. Any other entry holding a number just
// given away is renumbered.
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
      // The number is zeroed first so that the search does not count this entry's stale number.
      // Example: with 1 taken and 2 just given away, the displaced entry becomes 3.
      other.instanceNumber = SmallestFreeInstanceNumber();
    }
  }
}

// Asks each instance through its property interface rather than reading the learners list, so any
// instance that answers kPropertyIsLearner with a non-zero byte counts.
bool InstanceRegistry::AnyLearnerPresent() {
  std::lock_guard lock(Mutex());
  for (const InstanceEntry& e : State().instances) {
    uint8_t isLearner = 0;
    e.instance->QueryProperty(kPropertyIsLearner, 0, &isLearner, sizeof isLearner);
    if (isLearner != 0) return true;
  }
  return false;
}

// Applies the value to every instance on that port. A parameter index out of range is skipped for
// that instance only.
void InstanceRegistry::SetParameterByPort(int32_t id, int32_t parameter, float value) {
  std::lock_guard lock(Mutex());
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    if (parameter >= 0 && static_cast<uint32_t>(parameter) < instance.ParameterCount()) {
      instance.SetParameterValue(parameter, value);
    }
    return true;
  });
}

// The first matching instance answers. The result is 0 when nothing matches or the index is out of
// range for that instance.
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

// Indicators 0 to 7 are bytes from kDisplayIndicatorOffset on, so indicator 3 is byte 155 of every
// matching display block. Any other index does nothing.
void InstanceRegistry::SetIndicator(int32_t id, int32_t indicator, bool on) {
  if (indicator < 0 || indicator > 7) return;
  std::lock_guard lock(Mutex());
  ForEachMatch(id, [&](QvrlMirelockBase& instance) {
    instance.GetDisplayBlock()->StoreU8(kDisplayIndicatorOffset + indicator, on ? 1 : 0);
    return true;
  });
}

// Reads the first matching instance's byte. The result is 0 for an index outside 0 to 7 or when
// nothing matches.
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

// Calls each learner with the registry lock held, so a learner cannot be removed from the list
// while the calls run.
void InstanceRegistry::NotifyLearners(QvrlMirelockBase* instance, int32_t parameter, float value) {
  std::lock_guard lock(Mutex());
  for (IQvrlParameterNotificationReceiver* learner : State().learners) {
    learner->ParameterChanged(instance, parameter, value);
  }
}

// Same as NotifyLearners, but answers false without calling anyone when another thread holds the
// lock.
bool InstanceRegistry::TryNotifyLearners(QvrlMirelockBase* instance, int32_t parameter,
                                         float value) {
  std::unique_lock lock(Mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  for (IQvrlParameterNotificationReceiver* learner : State().learners) {
    learner->ParameterChanged(instance, parameter, value);
  }
  return true;
}

// ---- MIDI learn ----

namespace {

// Writes little-endian whatever the host's byte order: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The inverse of PutU32; p must point at four readable bytes.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float GetF32(const uint8_t* p) {
  const uint32_t bits = GetU32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Carries the float's bit pattern through memcpy, so GetF32 gives back the same bits.
void PutF32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, bits);
}

// The entry's instance number, assigned if it has none yet; 0 when not registered.
uint32_t InstanceNumberOf(QvrlMirelockBase* instance) {
  InstanceEntry* entry = FindEntry(instance);
  if (entry == nullptr) return 0;
  if (entry->instanceNumber == 0) entry->instanceNumber = SmallestFreeInstanceNumber();
  return entry->instanceNumber;
}

// Gives each numberless entry a number as the search passes it, so a saved number can match an
// instance that was never numbered. Answers null when no entry has the number.
QvrlMirelockBase* InstanceByNumber(uint32_t number) {
  for (InstanceEntry& e : State().instances) {
    if (e.instanceNumber == 0) e.instanceNumber = SmallestFreeInstanceNumber();
    if (e.instanceNumber == number) return e.instance;
  }
  return nullptr;
}

// The instance's table entry of a parameter, or null for an index outside its table.
const ParameterDescription* DescriptionOf(QvrlMirelockBase* instance, int32_t parameter) {
  uint32_t count = 0;
  const ParameterDescription* table = nullptr;
  // Both answers come from the instance's property interface. A null table, or a count that does
  // not cover the index, gives null, and learning then skips the touched parameter.
  instance->QueryProperty(kPropertyParameterCount, 0, &count, sizeof count);
  instance->QueryProperty(kPropertyParameterTable, 0, &table, sizeof table);
  if (table == nullptr || parameter < 0 || static_cast<uint32_t>(parameter) >= count) {
    return nullptr;
  }
  return &table[parameter];
}

}  // namespace

// Only control change, polyphonic pressure and channel pressure are routed; every other status
// returns before the lock is taken. Channel pressure keeps number 0, so on one instance and
// channel it forms a single source.
void InstanceRegistry::RouteMIDIMessage(const QV::MessageQueueItem& item, QvrlMirelockBase* owner) {
  if (item.Type() != QV::kMessageItemMIDI) return;
  MidiSource source{owner, item.Channel(), 0, 0};
  switch (item.Status()) {
    case 0xB0:
      source.kind = kMidiMappingCC;
      source.number = item.Data1();
      break;
    case 0xA0:
      source.kind = kMidiMappingPolyPressure;
      source.number = item.Data1();
      break;
    case 0xD0:
      source.kind = kMidiMappingChannelPressure;
      break;
    default:
      return;
  }
  std::lock_guard lock(Mutex());
  RegistryState& state = State();

  // Advanced under the lock: the audio threads of several instances route at once.
  const uint32_t newest = (state.newestRecent.load(std::memory_order_relaxed) + 1) %
                          static_cast<uint32_t>(kRecentMIDICount);
  // The entry's fields are stored before the release store of the index, so a reader that acquires
  // the index sees this entry's new message and source.
  RecentEntry& entry = state.recent[newest];
  entry.message.store(
      static_cast<uint32_t>(item.Status()) | (static_cast<uint32_t>(item.Channel()) << 8) |
          (static_cast<uint32_t>(item.Data1()) << 16) | (static_cast<uint32_t>(item.Data2()) << 24),
      std::memory_order_relaxed);
  entry.source.store(owner, std::memory_order_relaxed);
  state.newestRecent.store(newest, std::memory_order_release);

  // While learn is on, each routed message maps its source to the last touched parameter, using
  // the range and unit from the parameter's description. This replaces any earlier source of that
  // parameter.
  if (g_learn_active.load(std::memory_order_relaxed)) {
    const TouchedParameter touched = state.lastTouched;
    if (touched.instance != nullptr && FindEntry(touched.instance) != nullptr) {
      if (const ParameterDescription* d = DescriptionOf(touched.instance, touched.parameter)) {
        // Pending mappings are resolved first, so that a loaded mapping for the same target cannot
        // later overwrite the learned one.
        ResolvePendingMappings();
        AddMapping(source, {touched.instance, touched.parameter}, d->min, d->max, d->unit);
      }
    }
  }
  // Channel pressure carries its value in the first data byte. The other kinds carry a number
  // there and the value in the second data byte.
  const uint32_t value = source.kind == kMidiMappingChannelPressure ? item.Data1() : item.Data2();
  // Pending mappings bind here as soon as both of their instances are registered, before the value
  // is applied.
  ResolvePendingMappings();
  ApplyMapping(source, value);
}

// Relaxed because the flag is read on its own and orders no other data.
void InstanceRegistry::SetLearnActive(bool on) {
  g_learn_active.store(on, std::memory_order_relaxed);
}

bool InstanceRegistry::LearnActive() {
  return g_learn_active.load(std::memory_order_relaxed);
}

const std::atomic<bool>& InstanceRegistry::LearnActiveFlag() {
  return g_learn_active;
}

// Sets the target for the next learned message; Unregister clears it when its instance goes.
void InstanceRegistry::SetLastTouchedParameter(QvrlMirelockBase* instance, int32_t parameter) {
  std::lock_guard lock(Mutex());
  State().lastTouched = TouchedParameter{instance, parameter};
}

TouchedParameter InstanceRegistry::LastTouchedParameter() {
  std::lock_guard lock(Mutex());
  return State().lastTouched;
}

// Takes no lock. It starts at the published newest entry and walks backwards through the whole
// ring, newest first. An entry never written reads as message 0 with a null source.
std::array<RecentMIDIMessage, kRecentMIDICount> InstanceRegistry::RecentMIDIMessages() {
  const RegistryState& state = State();
  std::array<RecentMIDIMessage, kRecentMIDICount> out;
  uint32_t index = state.newestRecent.load(std::memory_order_acquire);
  for (RecentMIDIMessage& m : out) {
    const RecentEntry& entry = state.recent[index];
    const uint32_t message = entry.message.load(std::memory_order_relaxed);
    m.status = static_cast<uint8_t>(message);
    m.channel = static_cast<uint8_t>(message >> 8);
    m.data1 = static_cast<uint8_t>(message >> 16);
    m.data2 = static_cast<uint8_t>(message >> 24);
    m.source = entry.source.load(std::memory_order_relaxed);
    // Adding the count minus one, rather than subtracting one, keeps the unsigned index from
    // wrapping: from 0 it goes to the last entry.
    index = (index + static_cast<uint32_t>(kRecentMIDICount) - 1) %
            static_cast<uint32_t>(kRecentMIDICount);
  }
  return out;
}

// Each target has one mapping, and a source may have many.
void InstanceRegistry::AddMapping(const MidiSource& source, const MidiTarget& target, float min,
                                  float max, uint32_t unit) {
  RegistryState& state = State();
  // try_emplace inserts a default mapping only for a new target; for an existing target it finds
  // the entry in place.
  const auto [it, inserted] = state.targets.try_emplace(target);
  MidiMapping& mapping = it->second;
  if (!inserted) {
    if (SameSource(mapping.source, source)) return;  // the stored range stays
    // The target's old source loses only this target's link in the multimap, so the two maps stay
    // in step.
    const auto [first, last] = state.sources.equal_range(mapping.source);
    for (auto s = first; s != last; ++s) {
      if (s->second.instance == target.instance && s->second.parameter == target.parameter) {
        state.sources.erase(s);
        break;
      }
    }
  }
  mapping = MidiMapping{target, source, min, max, unit};
  state.sources.emplace(source, target);
  ++state.mapGeneration;
}

// Maps a 0..127 value onto min..max. A range symmetric about zero puts 64 at exactly 0 and spreads
// 1..127 over 126 steps. With min -1 and max 1, value 1 gives -1, 64 gives 0 and 127 gives 1, and
// 0 is treated like 1. Otherwise, value 64 on a range of 0..10 gives about 5.04.
float InstanceRegistry::ScaleMappedValue(float min, float max, uint32_t unit, uint32_t value) {
  float result;
  if (min == -max) {
    result = value == 64
                 ? 0.0f
                 : min + static_cast<float>(value > 0 ? value - 1 : 0) * (max - min) / 126.0f;
  } else {
    result = min + static_cast<float>(value) * (max - min) / 127.0f;
  }
  // Indexed and semitone units round down. A boolean is 1 for any non-zero result, so on 0..1 only
  // value 0 gives 0.
  switch (unit) {
    case kParameterUnitIndexed:
    case kParameterUnitRelativeSemitones:
      return std::floor(result);
    case kParameterUnitBoolean:
      return result == 0.0f ? 0.0f : 1.0f;
    default:
      return result;
  }
}

// Sets every target of the source, skipping any target whose instance is gone or whose parameter
// index is out of range.
void InstanceRegistry::ApplyMapping(const MidiSource& source, uint32_t value) {
  RegistryState& state = State();
  // The generation is taken before the loop because SetParameterValue may re-enter through the
  // host or learners and change the maps.
  const uint64_t generation = state.mapGeneration;
  const auto [first, last] = state.sources.equal_range(source);
  for (auto it = first; it != last; ++it) {
    const MidiTarget target = it->second;
    if (FindEntry(target.instance) == nullptr) continue;
    const auto mapping = state.targets.find(target);
    if (mapping == state.targets.end()) continue;
    if (target.parameter < 0 ||
        static_cast<uint32_t>(target.parameter) >= target.instance->ParameterCount()) {
      continue;
    }
    const MidiMapping& m = mapping->second;
    target.instance->SetParameterValue(target.parameter,
                                       ScaleMappedValue(m.min, m.max, m.unit, value));
    // The change went through the host and its listeners; if they changed the maps, the
    // iteration is no longer valid.
    if (state.mapGeneration != generation) break;
  }
}

// Drops the target's mapping from both maps. The generation moves even when nothing was mapped.
void InstanceRegistry::RemoveMapping(const MidiTarget& target) {
  RegistryState& state = State();
  const auto it = state.targets.find(target);
  if (it != state.targets.end()) state.targets.erase(it);
  std::erase_if(state.sources, [&](const auto& item) {
    return item.second.instance == target.instance && item.second.parameter == target.parameter;
  });
  ++state.mapGeneration;
}

// Pending mappings are cleared too, so the next load starts from nothing.
void InstanceRegistry::ClearMappings() {
  RegistryState& state = State();
  state.targets.clear();
  state.sources.clear();
  state.pending.clear();
  ++state.mapGeneration;
}

// The pending list is taken whole and emptied first, so each loaded record is tried once. A record
// whose two instance numbers are not both registered at this moment is not kept for later.
void InstanceRegistry::ResolvePendingMappings() {
  RegistryState& state = State();
  if (state.pending.empty()) return;
  // Clearing the moved-from vector makes it empty by rule, whatever state the move left it in.
  const std::vector<PendingMapping> pending = std::move(state.pending);
  state.pending.clear();
  for (const PendingMapping& p : pending) {
    QvrlMirelockBase* target = InstanceByNumber(p.targetInstanceNumber);
    QvrlMirelockBase* source = InstanceByNumber(p.sourceInstanceNumber);
    if (target == nullptr || source == nullptr) continue;  // dropped
    AddMapping({source, p.channel, p.kind, p.number}, {target, static_cast<int32_t>(p.parameter)},
               p.min, p.max, p.unit);
  }
}

// Binds pending mappings first, so a name can be shown for a mapping loaded from state.
std::string InstanceRegistry::GetMappingName(const MidiTarget& target) {
  ResolvePendingMappings();
  return FormatMappingName(target);
}

// Empty when the target has no mapping. A source instance that is no longer registered shows an
// empty name with numbers 0. The channel is stored from 0 and shown from 1, so channel index 0
// shows as Ch1. The kind's name comes from kKindNames; kinds below channel pressure add their
// number after it, and any kind above it gives an empty result.
std::string InstanceRegistry::FormatMappingName(const MidiTarget& target) {
  const RegistryState& state = State();
  const auto it = state.targets.find(target);
  if (it == state.targets.end()) return {};
  const MidiSource& source = it->second.source;
  const char* name = "";
  uint32_t moduleNumber = 0;
  uint32_t instanceNumber = 0;
  if (FindEntry(source.instance) != nullptr) {
    const char* moduleName = nullptr;
    source.instance->QueryProperty(kPropertyModuleName, 0, &moduleName, sizeof moduleName);
    if (moduleName != nullptr) name = moduleName;
    GetInstanceNumbers(source.instance, &moduleNumber, &instanceNumber);
  }
  static const char* const kKindNames[] = {"CC", "Note", "PP", "CP"};
  char text[512];
  if (source.kind == kMidiMappingChannelPressure) {
    std::snprintf(text, sizeof text, "%s %d (%d) Ch%d %s", name, static_cast<int>(moduleNumber),
                  static_cast<int>(instanceNumber), static_cast<int>(source.channel + 1),
                  kKindNames[source.kind]);
  } else if (source.kind < kMidiMappingChannelPressure) {
    std::snprintf(text, sizeof text, "%s %d (%d) Ch%d %s%d", name, static_cast<int>(moduleNumber),
                  static_cast<int>(instanceNumber), static_cast<int>(source.channel + 1),
                  kKindNames[source.kind], static_cast<int>(source.number));
  } else {
    return {};
  }
  return text;
}

// Writes one record: a version word, then for each mapping the target number, parameter, source
// number, channel, kind and number as 32-bit words, min and max as float bits, the unit byte and
// three zero bytes. Instances are saved by instance number, because addresses mean nothing after a
// reload. A mapping with an unregistered instance at either end is left out, and nothing at all is
// written when there are no mappings.
void InstanceRegistry::SaveMappings(StateRecordList& records) {
  const RegistryState& state = State();
  if (state.targets.empty()) return;
  std::vector<uint8_t> data;
  data.reserve(4 + kMidiMappingRecordSize * state.targets.size());
  PutU32(data, kMidiMappingVersion);
  for (const auto& [target, m] : state.targets) {
    // May assign instance numbers to entries that have none yet.
    const uint32_t targetNumber = InstanceNumberOf(target.instance);
    const uint32_t sourceNumber = InstanceNumberOf(m.source.instance);
    if (targetNumber == 0 || sourceNumber == 0) continue;
    PutU32(data, targetNumber);
    PutU32(data, static_cast<uint32_t>(target.parameter));
    PutU32(data, sourceNumber);
    PutU32(data, m.source.channel);
    PutU32(data, m.source.kind);
    PutU32(data, m.source.number);
    PutF32(data, m.min);
    PutF32(data, m.max);
    data.push_back(static_cast<uint8_t>(m.unit));
    data.insert(data.end(), 3, 0);
  }
  StateChunk::AddRecord(records, kStateTagMidiMapping, data.data(), data.size());
}

// Clears every map first, so a state without this record leaves no mappings. Version 1 records are
// shorter and carry no unit, which then reads as 0; any other version loads nothing. The records
// go to the pending list until ResolvePendingMappings binds them.
void InstanceRegistry::LoadMappings(const StateDictionary& dictionary) {
  ClearMappings();
  const auto it = dictionary.find(kStateTagMidiMapping);
  if (it == dictionary.end() || it->second.length < 4 || it->second.data == nullptr) return;
  const uint8_t* data = it->second.data;
  const uint32_t version = GetU32(data);
  uint32_t recordSize = 0;
  if (version == 1) {
    recordSize = kMidiMappingRecordSizeV1;
  } else if (version == 2) {
    recordSize = kMidiMappingRecordSize;
  } else {
    return;
  }
  // Only whole records are read; trailing bytes too few for one more record are ignored.
  const uint32_t count = (it->second.length - 4) / recordSize;
  std::vector<PendingMapping>& pending = State().pending;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = data + 4 + static_cast<size_t>(i) * recordSize;
    PendingMapping p;
    p.targetInstanceNumber = GetU32(r);
    p.parameter = GetU32(r + 4);
    p.sourceInstanceNumber = GetU32(r + 8);
    p.channel = GetU32(r + 12);
    p.kind = GetU32(r + 16);
    p.number = GetU32(r + 20);
    p.min = GetF32(r + 24);
    p.max = GetF32(r + 28);
    p.unit = version == 2 ? r[32] : 0;
    pending.push_back(p);
  }
}

// Copies under the lock, so the caller gets a snapshot ordered by target.
std::vector<MidiMapping> InstanceRegistry::Mappings() {
  std::lock_guard lock(Mutex());
  std::vector<MidiMapping> out;
  for (const auto& item : State().targets) out.push_back(item.second);
  return out;
}

std::vector<PendingMapping> InstanceRegistry::PendingMappings() {
  std::lock_guard lock(Mutex());
  return State().pending;
}

std::vector<InstanceEntry> InstanceRegistry::Entries() {
  std::lock_guard lock(Mutex());
  return State().instances;
}

// Calls visit for each entry in registration order until it answers false. visit runs with the
// registry lock held.
void InstanceRegistry::VisitInstances(bool (*visit)(QvrlMirelockBase*, void*), void* context) {
  std::lock_guard lock(Mutex());
  for (const InstanceEntry& entry : State().instances) {
    if (!visit(entry.instance, context)) return;
  }
}
