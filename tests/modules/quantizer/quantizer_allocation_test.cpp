// Rendering the Quantizer allocates nothing on the audio thread, in either mode and with a scale.
#include <gtest/gtest.h>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(QuantizerAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("quantizer", 48000, 256);
  uint8_t action = 1;
  instance.Module().SetProperty(kPropertyCreatePellowCalibration, 0, 0, &action, 1);
  const testsupport::ParameterSetting settings[] = {
      {"Enable L", 1},       {"Enable R", 1},       {"Mode R", 1},  {"Smoothing L", 20},
      {"Enable Scale R", 1}, {"Key R", 2},          {"Scale R", 3}, {"Smoothing R", -20},
      {"Steps Fine L", -1},  {"Enable Scale R", 0}, {"Mode L", 1},  {"Transpose L", 5}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
