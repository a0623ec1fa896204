// The MIDI scripting service of one instance: hands every due MIDI item to the module's hooks,
// then to the Lua handlers the scripts registered, then to MIDI-learn routing.
#pragma once

#include <cstdint>

#include "framework/message_queue.h"
#include "framework/parameters.h"

class QvrlMirelockBase;

namespace QV {

class OSCHelper;

class LuaMIDIHelper {
 public:
  LuaMIDIHelper(QvrlMirelockBase* owner, MessageQueue* midiQueue);
  virtual ~LuaMIDIHelper();
  LuaMIDIHelper(const LuaMIDIHelper&) = delete;
  LuaMIDIHelper& operator=(const LuaMIDIHelper&) = delete;

  virtual void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity);
  virtual void NoteOff(uint8_t channel, uint8_t note, uint8_t velocity);
  virtual void ControlChange(uint8_t channel, uint8_t controller, uint8_t value);
  virtual void PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb);
  void ProgramChange(uint8_t channel, uint8_t program);
  void ChannelPressure(uint8_t channel, uint8_t pressure);
  void PolyPressure(uint8_t channel, uint8_t note, uint8_t pressure);

  // Every item due in the render road; only short MIDI messages are dispatched.
  virtual void HandleMIDIMessage(const MessageQueueItem& item);

  void SetParameterTable(uint32_t count, const ParameterDescription* table);
  // Creates the instance's script state and runs the start-up scripts.
  void CreateState();
  // Ends timers and closes the state; nothing runs in it afterwards.
  void Shutdown();

  QvrlMirelockBase* Owner() const { return owner_; }

 private:
  QvrlMirelockBase* owner_;
  MessageQueue* midiQueue_;
  uint32_t parameterCount_ = 0;
  const ParameterDescription* parameterTable_ = nullptr;
};

}  // namespace QV
