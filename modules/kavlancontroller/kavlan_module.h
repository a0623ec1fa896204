// The Kavlan controller module: host MIDI, transport and inputs as the frames of a Kavlan gate
// expander (five bytes, 40 gates), with two note channels and five CV byte inputs.
#pragma once

#include "modules/controller/controller_module.h"

namespace QvrlMirelockKavlanController {

class QvrlMirelock final : public controller::ControllerModule {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  const char* GetModuleName() const override { return "Mirelock Kavlan Controller"; }
  const char* GetGUIScriptName() const override { return "gui_kavlancontroller.lua"; }
};

}  // namespace QvrlMirelockKavlanController
