// The Learner module: the user's front end to MIDI learn (learning on and off, removing
// mappings, keeping every mapping with its own state) and the reporter of every parameter change
// of every instance as a one-float OSC message under "/qvrl/", in the Long, Compact or Short
// address style, to a UDP target (property 64110, saved as 'ipep'). The audio passes through.
#pragma once

#include <array>
#include <cstddef>

#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "modules/learner/learner_parameters.h"
#include "modules/shared/osc_sender.h"
#include "modules/shared/text_property.h"

namespace QvrlMirelockLearner {

using OSCSender = modules::AddressOSCSender;
using AddressText = std::array<char, modules::kMaxOSCTextLength + 1>;

// The "/qvrl/" address of a parameter of an instance in a style; false (text empty) for kOff or
// an address that does not fit. Call with the registry lock held.
bool BuildParameterAddress(AddressStyle style, QvrlMirelockBase& instance, int32_t parameter,
                           AddressText& text);

class QvrlMirelock final : public QvrlMirelockBase, public IQvrlParameterNotificationReceiver {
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
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Learner"; }
  const char* GetGUIScriptName() const override { return "gui_learner.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  // Every parameter change of every instance, with the registry lock held, on the thread that
  // made it (an audio thread for MIDI learn): builds the address and queues it, nothing more.
  void ParameterChanged(QvrlMirelockBase* instance, int32_t parameter, float value) override;

  OSCSender& Sender() { return sender_; }
  // The addresses of the last touched parameter that properties 64133 to 64135 build.
  const AddressText& LastCopiedAddress() const { return copied_; }

 private:
  void RemoveTouchedMapping();
  void RemoveAllMappings();
  void CopyTouchedAddress(AddressStyle style);

  OSCSender sender_;
  modules::TextProperty target_{modules::kDefaultOSCTarget};
  AddressText copied_{};
};

}  // namespace QvrlMirelockLearner
