// Rendering the Soundplane module allocates nothing on the audio thread, with a touch held and
// the smoothing in every mode.
#include <gtest/gtest.h>

#include "framework/osc/touch_table.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(SoundplaneAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("soundplane", 48000, 256);
  QV::Touch& touch = QV::SoundplaneTouchTable()[0];
  touch.gate = 1;
  touch.x = 0.5f;
  touch.note = 64.5f;
  const testsupport::ParameterSetting settings[] = {{"Output 1 Smoothing", 20},
                                                    {"Output 3 Smoothing", -20},
                                                    {"Gate Z", 1},
                                                    {"Output 6 X", 0.5},
                                                    {"Voice ID", 0},
                                                    {"Voice ID", 16}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
