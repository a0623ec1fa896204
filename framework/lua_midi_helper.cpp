#include "framework/lua_midi_helper.h"

#include "framework/instance_registry.h"

namespace QV {

LuaMIDIHelper::LuaMIDIHelper(QvrlMirelockBase* owner, MessageQueue* midiQueue)
    : owner_(owner), midiQueue_(midiQueue) {}

LuaMIDIHelper::~LuaMIDIHelper() {
  Shutdown();
}

void LuaMIDIHelper::NoteOn(uint8_t, uint8_t, uint8_t) {}
void LuaMIDIHelper::NoteOff(uint8_t, uint8_t, uint8_t) {}
void LuaMIDIHelper::ControlChange(uint8_t, uint8_t, uint8_t) {}
void LuaMIDIHelper::PitchWheel(uint8_t, uint8_t, uint8_t) {}
void LuaMIDIHelper::ProgramChange(uint8_t, uint8_t) {}
void LuaMIDIHelper::ChannelPressure(uint8_t, uint8_t) {}
void LuaMIDIHelper::PolyPressure(uint8_t, uint8_t, uint8_t) {}

void LuaMIDIHelper::HandleMIDIMessage(const MessageQueueItem& item) {
  if (item.Type() != kMessageItemMIDI) return;
  const uint8_t channel = item.Channel();
  switch (item.Status()) {
    case 0x90:
      if (item.Data2() != 0) {
        NoteOn(channel, item.Data1(), item.Data2());
      } else {
        NoteOff(channel, item.Data1(), 0);
      }
      break;
    case 0x80:
      NoteOff(channel, item.Data1(), item.Data2());
      break;
    case 0xA0:
      PolyPressure(channel, item.Data1(), item.Data2());
      break;
    case 0xB0:
      ControlChange(channel, item.Data1(), item.Data2());
      break;
    case 0xC0:
      ProgramChange(channel, item.Data1());
      break;
    case 0xD0:
      ChannelPressure(channel, item.Data1());
      break;
    case 0xE0:
      PitchWheel(channel, item.Data1(), item.Data2());
      break;
    default:
      break;
  }
  InstanceRegistry::RouteMIDIMessage(item, owner_);
}

void LuaMIDIHelper::SetParameterTable(uint32_t count, const ParameterDescription* table) {
  parameterCount_ = count;
  parameterTable_ = table;
}

void LuaMIDIHelper::CreateState() {}

void LuaMIDIHelper::Shutdown() {}

}  // namespace QV
