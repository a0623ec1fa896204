// The Sync module: the host transport as a clock and a run signal for analogue sequencers and
// drum machines, on two outputs as levels added to the inputs, an FSK tape-sync tone, or bits and
// bytes of expander words.
#pragma once

#include "framework/module_base.h"
#include "modules/sync/sync_core.h"
#include "modules/sync/sync_parameters.h"

namespace QvrlMirelockSync {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void PreSlice(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Sync"; }
  const char* GetGUIScriptName() const override { return "gui_sync.lua"; }

  const SyncCore& Core() const { return core_; }

 private:
  void ReadSettings();
  SyncTransport ReadTransport() const;

  SyncCore core_;
};

}  // namespace QvrlMirelockSync
