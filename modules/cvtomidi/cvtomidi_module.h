// The CV To MIDI module: its two inputs as pitch, controller and gate voltages, played as MIDI on
// a system MIDI output device (property 64100, saved as 'miep') through the MIDI sender, and on
// request fed to MIDI learn as if the host had sent them. The audio passes through.
#pragma once

#include <atomic>
#include <string>

#include "framework/module_base.h"
#include "modules/cvtomidi/cvtomidi_core.h"
#include "modules/cvtomidi/cvtomidi_parameters.h"
#include "modules/shared/midi_sender.h"
#include "modules/shared/text_property.h"

namespace QvrlMirelockCVToMIDI {

class QvrlMirelock final : public QvrlMirelockBase, private MIDIMessageSink {
 public:
  QvrlMirelock();
  ~QvrlMirelock() override;
  static hostapi::IEffectParameters* Create();

  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override;
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t Reset() override;
  void Cleanup() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock CV To MIDI"; }
  const char* GetGUIScriptName() const override { return "gui_cvtomidi.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  const CVToMIDICore& Core() const { return core_; }
  modules::MIDISender& Sender() { return sender_; }

 private:
  void SendMIDI(uint32_t sample, uint8_t status, uint8_t data1, uint8_t data2) override;

  CVToMIDICore core_;
  // The last name the sender's lines found for this instance; the sender thread's.
  std::string senderOwner_;
  modules::MIDISender sender_;
  modules::TextProperty deviceName_;
  // Messages for MIDI learn pass through a queue item of their own, written and read at once.
  QV::MessageQueue learnerItems_{QV::QueueWriters::kSingle};
  bool sendToLearner_ = false;
  double nanosecondsPerSample_ = 0.0;
};

}  // namespace QvrlMirelockCVToMIDI
