#include "modules/kavlancontroller/kavlan_module.h"

#include "modules/kavlancontroller/kavlan_parameters.h"

namespace QvrlMirelockKavlanController {

namespace {

// The main pair and six side-chain inputs; the stereo word pair out.
constexpr ModuleLayout kLayout{controller::kControllerInputs, 2, 6, 0, kParamOSCPortOffset,
                               kParamInterfaceCategory};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : ControllerModule({controller::kKavlanKind, "kavlancontroller", kLayout, kKavlanParameterMap,
                        KavlanParameterTable()}) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

}  // namespace QvrlMirelockKavlanController
