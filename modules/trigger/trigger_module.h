// The Trigger module: one MIDI note, or its mono input crossing a threshold, as a gate, a trigger
// pulse, an envelope or a velocity voltage on its mono output. It replaces the base render with
// the shared event splitter, so note events act at their sample.
#pragma once

#include "framework/module_base.h"
#include "modules/envelope/envelope_parameters.h"
#include "modules/shared/event_splitter.h"
#include "modules/trigger/trigger_core.h"
#include "modules/trigger/trigger_parameters.h"

namespace QvrlMirelockTrigger {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override;
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t Reset() override;
  int32_t PreSetControlsChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk) override;
  void PreSlice(uint32_t frames) override;
  void Render(const float** inputs, float** outputs, uint32_t frames) override;
  void HandleMessage(const QV::MessageQueueItem& item) override;
  const char* GetModuleName() const override { return "Mirelock Trigger"; }
  const char* GetGUIScriptName() const override { return "gui_trigger.lua"; }

  const TriggerCore& Core() const { return core_; }

 private:
  void TriggerHandleMIDI(const QV::MessageQueueItem& item);
  void TriggerNoteOn(uint8_t note, float velocity);
  void TriggerNoteOff(uint8_t note);
  bool IsTriggerNote(uint8_t note) const;
  modules::EnvelopeParameters CurrentEnvelopeParameters() const;

  TriggerCore core_;
  modules::EventSplitter splitter_;
  // Read by PreSlice for the slice that follows (CV crossings start notes with them).
  modules::EnvelopeParameters envelope_;
  float sampleRate_ = 0.0f;
};

}  // namespace QvrlMirelockTrigger
