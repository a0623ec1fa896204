// Every module instance in the process, with its module number (per module type) and instance
// number (over all instances), the Learner list, the MIDI-learn store, and the one recursive lock
// over all of it.
//
// MIDI learn: a controller (CC), polyphonic pressure or channel pressure message arriving at any
// instance can drive any parameter of any instance. Each target parameter has at most one
// source; one source may drive many targets. While the learn switch is on, every such message
// re-learns the parameter the user last touched and drives it at once. An instance that leaves
// the registry takes its mappings, as target and as source, with it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/state_chunk.h"
#include "platform/threads/critical_section.h"

class QvrlMirelockBase;
namespace QV {
class MessageQueueItem;
}

// Told of every parameter change of every instance (the Learner).
class IQvrlParameterNotificationReceiver {
 public:
  virtual ~IQvrlParameterNotificationReceiver() = default;
  virtual void ParameterChanged(QvrlMirelockBase* instance, int32_t parameter, float value) = 0;
};

struct InstanceEntry {
  QvrlMirelockBase* instance = nullptr;
  std::string moduleIdentifier;  // fetched on first need
  uint32_t moduleNumber = 0;     // 0: not assigned yet
  uint32_t instanceNumber = 0;
};

enum MidiMappingKind : uint32_t {
  kMidiMappingCC = 0,
  kMidiMappingNote = 1,  // read from saved state and named, never routed
  kMidiMappingPolyPressure = 2,
  kMidiMappingChannelPressure = 3,
};

// Where a learned message comes from: the instance that received it and the message's address.
struct MidiSource {
  QvrlMirelockBase* instance = nullptr;
  uint32_t channel = 0;  // 0-15
  uint32_t kind = kMidiMappingCC;
  uint32_t number = 0;  // controller or key; 0 for channel pressure
};

struct MidiTarget {
  QvrlMirelockBase* instance = nullptr;
  int32_t parameter = 0;  // module index
};

// The target parameter's range and unit are taken when it is learned.
struct MidiMapping {
  MidiTarget target;
  MidiSource source;
  float min = 0;
  float max = 0;
  uint32_t unit = 0;
};

// A mapping read from saved state, tied to instances by their instance numbers at the next
// resolve.
struct PendingMapping {
  uint32_t targetInstanceNumber = 0;
  uint32_t parameter = 0;
  uint32_t sourceInstanceNumber = 0;
  uint32_t channel = 0;
  uint32_t kind = 0;
  uint32_t number = 0;
  float min = 0;
  float max = 0;
  uint32_t unit = 0;
};

// The 'mmap' payload: u32 version, then records of kMidiMappingRecordSize (version 2) or
// kMidiMappingRecordSizeV1 bytes: u32 target instance number, u32 parameter, u32 source instance
// number, u32 channel, u32 kind, u32 number, f32 min, f32 max, and in version 2 u8 unit and
// three zero bytes. Little-endian.
inline constexpr uint32_t kMidiMappingVersion = 2;
inline constexpr uint32_t kMidiMappingRecordSizeV1 = 32;
inline constexpr uint32_t kMidiMappingRecordSize = 36;

// One of the recent controller messages, for the Learner display. The source may be gone by the
// time it is read: check it with LockAndFind before using it.
struct RecentMIDIMessage {
  uint8_t status = 0;  // 0xB0, 0xA0 or 0xD0; 0 in an entry never written
  uint8_t channel = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  QvrlMirelockBase* source = nullptr;
};
inline constexpr size_t kRecentMIDICount = 5;

// The parameter the user last pressed in any editor.
struct TouchedParameter {
  QvrlMirelockBase* instance = nullptr;
  int32_t parameter = -1;  // module index
};

class InstanceRegistry {
 public:
  using Lock = std::unique_lock<platform::CriticalSection>;

  static platform::CriticalSection& Mutex();

  // Enters the instance under the smallest free instance number, and among the learners when it
  // is one. The instance is complete by then: other threads may use it from here on.
  static void Register(QvrlMirelockBase* instance);
  // Takes it out of both lists, and its mappings with it, before any of it is torn down.
  static void Unregister(QvrlMirelockBase* instance);
  static bool IsRegistered(QvrlMirelockBase* instance);

  static void AddLearner(IQvrlParameterNotificationReceiver* receiver);
  static void RemoveLearner(IQvrlParameterNotificationReceiver* receiver);

  // The lock, held only when the instance is registered.
  static Lock LockAndFind(QvrlMirelockBase* instance);

  // With the lock held. Assigns the module number on first use.
  static void GetInstanceNumbers(QvrlMirelockBase* instance, uint32_t* moduleNumber,
                                 uint32_t* instanceNumber);
  static void SetInstanceNumbers(QvrlMirelockBase* instance, uint32_t moduleNumber,
                                 uint32_t instanceNumber);
  // "<module name> <module number> (<instance number>)" for a diagnostic line; empty when the
  // instance is not registered or another thread holds the lock, which this never waits for.
  static std::string TryInstanceName(QvrlMirelockBase* instance);
  static bool AnyLearnerPresent();

  // "Port" ids name instances by their "OSC Port Offset" value.
  static void SetParameterByPort(int32_t id, int32_t parameter, float value);
  static float GetParameterByPort(int32_t id, int32_t parameter);
  static void SetIndicator(int32_t id, int32_t indicator, bool on);
  static uint8_t GetIndicator(int32_t id, int32_t indicator);

  static void NotifyLearners(QvrlMirelockBase* instance, int32_t parameter, float value);
  // As NotifyLearners, for an audio thread: false, with nobody told, when another thread holds
  // the lock.
  static bool TryNotifyLearners(QvrlMirelockBase* instance, int32_t parameter, float value);

  // ---- MIDI learn ----

  // Takes the registry lock itself; the audio threads of every instance call it for every MIDI
  // item (after the Lua handlers), and CV To MIDI for the messages it makes. Only controllers,
  // polyphonic and channel pressure are routed.
  static void RouteMIDIMessage(const QV::MessageQueueItem& item, QvrlMirelockBase* owner);

  // The learn switch (off at load); any thread.
  static void SetLearnActive(bool on);
  static bool LearnActive();
  // The flag itself, for readers that must not call into an instance; it lasts as long as the
  // process.
  static const std::atomic<bool>& LearnActiveFlag();
  // Written by the editors, read by routing and the Learner; takes the lock. An index outside
  // the instance's table is never learned.
  static void SetLastTouchedParameter(QvrlMirelockBase* instance, int32_t parameter);
  static TouchedParameter LastTouchedParameter();
  // The last five routed messages, newest first; without the lock (an entry read while it is
  // written may mix two messages).
  static std::array<RecentMIDIMessage, kRecentMIDICount> RecentMIDIMessages();

  // All of these need the registry lock held (Mutex(); it is recursive).
  // A target keeps one source: a new source replaces the old one with its range; the same
  // source again changes nothing.
  static void AddMapping(const MidiSource& source, const MidiTarget& target, float min, float max,
                         uint32_t unit);
  // Sets every target of the source from a 7-bit value.
  static void ApplyMapping(const MidiSource& source, uint32_t value);
  static void RemoveMapping(const MidiTarget& target);
  // Both maps and the pending list.
  static void ClearMappings();
  static void ResolvePendingMappings();
  // "<module name> <module number> (<instance number>) Ch<channel> <kind><number>", empty
  // when the target has no mapping; pending mappings are resolved first.
  static std::string GetMappingName(const MidiTarget& target);
  static std::string FormatMappingName(const MidiTarget& target);
  // Adds the 'mmap' record when any mapping exists.
  static void SaveMappings(StateRecordList& records);
  // Replaces the whole store by the 'mmap' record's mappings, pending until the next resolve.
  static void LoadMappings(const StateDictionary& dictionary);
  // Copies in target order, for the Learner and tests.
  static std::vector<MidiMapping> Mappings();
  static std::vector<PendingMapping> PendingMappings();

  // The value a 7-bit controller value gives a parameter of the range and unit. A range
  // symmetric about 0 puts 64 exactly on 0.
  static float ScaleMappedValue(float min, float max, uint32_t unit, uint32_t value);

  // A copy of the entries, for tests and displays.
  static std::vector<InstanceEntry> Entries();

  // Calls visit(instance) for each registered instance in registration order with the lock
  // held, until visit answers false. Allocates nothing, so the audio thread may use it.
  template <typename Visit>
  static void ForEachInstance(Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    VisitInstances(
        [](QvrlMirelockBase* instance, void* context) {
          return static_cast<bool>((*static_cast<V*>(context))(instance));
        },
        &visit);
  }
  static void VisitInstances(bool (*visit)(QvrlMirelockBase*, void*), void* context);
};
