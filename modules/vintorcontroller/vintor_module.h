// The Vintor controller module: host MIDI, transport and inputs as the frames of a Vintor gate
// expander (six bytes, 48 gates). The Kavlan's design without its note channels and CV inputs.
#pragma once

#include "modules/controller/controller_module.h"

namespace QvrlMirelockVintorController {

class QvrlMirelock final : public controller::ControllerModule {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  const char* GetModuleName() const override { return "Mirelock Vintor Controller"; }
  const char* GetGUIScriptName() const override { return "gui_vintorcontroller.lua"; }
};

}  // namespace QvrlMirelockVintorController
