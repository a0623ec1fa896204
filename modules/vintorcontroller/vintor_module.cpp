/*
 * Declares the Vintor module by handing its kind, name, layout, parameter map and parameter table
 * to ControllerModule, which does the work.
 */
#include "modules/vintorcontroller/vintor_module.h"

#include "modules/vintorcontroller/vintor_parameters.h"

namespace QvrlMirelockVintorController {

namespace {

// The OSC port offset and interface category indices here must equal those in
// kVintorParameterMap's table.
constexpr ModuleLayout kLayout{controller::kControllerInputs, 2, 6, 0, kParamOSCPortOffset,
                               kParamInterfaceCategory};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : ControllerModule({controller::kVintorKind, "vintorcontroller", kLayout, kVintorParameterMap,
                        VintorParameterTable()}) {
  // Reset puts the base into its starting state before first use.
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

}  // namespace QvrlMirelockVintorController
