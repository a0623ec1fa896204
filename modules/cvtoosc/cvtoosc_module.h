// The CV To OSC module: each input channel's level as a one-float OSC message to a UDP target
// (property 64110, saved as 'ipep') under the channel's own address (64111 and 64112, saved as
// 'osp0' and 'osp1'), when the level has moved past the threshold, at most at the set rate. The
// audio passes through.
#pragma once

#include "framework/module_base.h"
#include "modules/cvtoosc/cvtoosc_core.h"
#include "modules/cvtoosc/cvtoosc_parameters.h"
#include "modules/shared/osc_sender.h"
#include "modules/shared/text_property.h"

namespace QvrlMirelockCVToOSC {

using OSCSender = modules::ChannelOSCSender;

class QvrlMirelock final : public QvrlMirelockBase, private LevelSink {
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
  const char* GetModuleName() const override { return "Mirelock CV To OSC"; }
  const char* GetGUIScriptName() const override { return "gui_cvtoosc.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  OSCSender& Sender() { return sender_; }

 private:
  bool SendLevel(int32_t channel, float level) override { return sender_.Write(channel, level); }

  CVToOSCCore core_;
  OSCSender sender_;
  modules::TextProperty target_{modules::kDefaultOSCTarget};
};

}  // namespace QvrlMirelockCVToOSC
