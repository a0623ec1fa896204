// The LFO's display block as the editor reads it: each side's phase, last output and rate in its
// own field, after a render through the in-process host.
#include <gtest/gtest.h>

#include <vector>

#include "modules/lfo/lfo_module.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockLFO;

TEST(LfoModuleDisplay, HoldsEachSidesPhaseOutputAndRate) {
  testsupport::ModuleInstance lfo("lfo");
  host::HostInstance& host = lfo.Host();
  // Different speeds and shapes, so that a value stored for the wrong side shows.
  host.SetParameter("Speed L", 5);
  host.SetParameter("Saw L", 1);
  host.SetParameter("Speed R", 2);
  host.SetParameter("Sine R", 1);
  constexpr int64_t kFrames = 1000;
  const std::vector<std::vector<float>> out = host.Render({}, kFrames, 64);
  ASSERT_EQ(out.size(), 2u);

  const ModuleDisplayBlock& display = *lfo.Module().GetDisplayBlock();
  const double speeds[] = {5, 2};
  for (uint32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "L" : "R");
    EXPECT_NEAR(display.LoadF32(kDisplayPhase + 4 * k), kFrames * speeds[k] / 48000.0, 1e-6);
    EXPECT_EQ(display.LoadF32(kDisplayOutput + 4 * k), out[k].back());
    EXPECT_DOUBLE_EQ(display.LoadF64(kDisplayRate + 8 * k), speeds[k]);
  }
  EXPECT_NE(out[0].back(), out[1].back());
}

}  // namespace
