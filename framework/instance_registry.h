// Every module instance in the process, with its module number (per module type) and instance
// number (over all instances), the Learner list, and the one recursive lock over all of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

class InstanceRegistry {
 public:
  using Lock = std::unique_lock<platform::CriticalSection>;

  static platform::CriticalSection& Mutex();

  // Enters the instance under the smallest free instance number.
  static void Register(QvrlMirelockBase* instance);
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
  static bool AnyLearnerPresent();

  // "Port" ids name instances by their "OSC Port Offset" value.
  static void SetParameterByPort(int32_t id, int32_t parameter, float value);
  static float GetParameterByPort(int32_t id, int32_t parameter);
  static void SetIndicator(int32_t id, int32_t indicator, bool on);
  static uint8_t GetIndicator(int32_t id, int32_t indicator);

  static void NotifyLearners(QvrlMirelockBase* instance, int32_t parameter, float value);

  // MIDI learn: hands a due MIDI item to the learn mappings.
  static void RouteMIDIMessage(const QV::MessageQueueItem& item, QvrlMirelockBase* owner);

  // A copy of the entries, for tests and displays.
  static std::vector<InstanceEntry> Entries();
};
