// The module around the controller core, shared by the Kavlan and Vintor controllers: reads the
// parameters (where they lie in each table), the host transport and the MIDI-event queue for the
// core, serves the "Don't Panic" property and publishes the last frame for the info display.
#pragma once

#include <cstdint>

#include "framework/module_base.h"
#include "framework/parameters.h"
#include "modules/controller/controller_core.h"
#include "modules/shared/event_splitter.h"

namespace controller {

// Module indices of the parameters; -1 where the controller has none. Runs of consecutive
// parameters are named by their first.
struct ControllerParameterMap {
  int32_t output1;  // "Output 1".."Output N"
  int32_t testSignal;
  int32_t noteChannel1;    // "Ch 1 MIDI Channel" .. "Ch 1 Retrigger Mode", channel 2 seven on
  int32_t gates1Channel;   // "Gates g MIDI Channel", "Gates g Base Note", in pairs
  int32_t byte1;           // "Byte 1".."Byte 3", "Bytes", "Send"
  int32_t midiOutChannel;  // then "MIDI Out Output", "MIDI Out Clock", "MIDI Clock Swing",
                           // "MIDI Clock Swing Type"
  int32_t inputThru;
  int32_t cvInput1;  // "Input 1".."Input 5"
  int32_t cvMode1;   // "Input Mode 1".."Input Mode 5"
  int32_t clockOffset;
  int32_t trigger1Length;  // group first, gate fastest
  int32_t channelise;
  int32_t accent1;       // "Accent g/2", "g/4", "g/6", "g/8"
  int32_t inputToGate1;  // "Input 1 To Gate".."Input 8 To Gate"
  int32_t interfaceCategory;
  int32_t polyphony;  // then "Use MIDI SPP", "Match Note Offs", "Delay Start Slice",
                      // "Delay Stop Slice"
};

struct ControllerModuleDescription {
  const ControllerKind& kind;
  const char* moduleID;
  ModuleLayout layout;
  ControllerParameterMap map;
  const ParameterTableBuilder& table;
};

class ControllerModule : public QvrlMirelockBase, private ControllerHost {
 public:
  // The module class runs Reset once it is whole (the base's reset names the module).
  explicit ControllerModule(const ControllerModuleDescription& description);

  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void Render(const float** inputs, float** outputs, uint32_t frames) override;
  void HandleMessage(const QV::MessageQueueItem& item) override;

  const ControllerCore& Core() const { return core_; }

 private:
  // ControllerHost
  void ReadSettings(ControllerSettings& settings) override;
  bool SettingsChanged() override { return ParametersChanged(); }
  bool NextEventTime(uint32_t& time) override;
  bool TakeEvent(ControllerEvent& event) override;

  ControllerTransport ReadTransport() const;
  float Value(int32_t index) const { return GetParameterValue(index); }

  const ControllerParameterMap map_;
  ControllerCore core_;
  modules::EventSplitter splitter_;
};

}  // namespace controller
