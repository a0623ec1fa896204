// The Step LFO's editors over a real Step LFO in the in-process host, without a window: the
// curve the step editor draws against what the module renders, the pointer's rules (which entry,
// which value, which entries a drag passes over, one gesture per entry), register edits reaching
// the module's register at its next block, the same editors placed on another module, and the
// Lua constructors' errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/display_block.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/dac_editor.h"
#include "gui/displays/random_register.h"
#include "gui/displays/step_editor.h"
#include "gui/lua/plugin_lua_gui.h"
#include "modules/steplfo/steplfo_module.h"
#include "support/allocation_counter.h"
#include "support/module_host.h"
#include "test_skin.h"
#include "widget_test_support.h"

namespace {

namespace fs = std::filesystem;
using QvrlMirelockStepLFO::StepCurveLevel;
using QvrlMirelockStepLFO::StepCurveShape;
using Log = std::vector<std::string>;

// Drives real editors through a Manager over a live module. instance_ is declared first, so
// automation_ and gestures_, which take its host and module, are built after it. The constructor
// then attaches the automation recorder, makes the manager, and gives it the gesture host, a 400
// by 300 window and its geometry. Touched-parameter notices go to a sink that drops them.
class StepLfoEditorsTest : public ::testing::Test {
 protected:
  explicit StepLfoEditorsTest(const char* module = "steplfo") : instance_(module, 48000, 512) {
    automation_.Attach();
    manager_ = std::make_unique<QV::Manager>(&instance_.Module());
    manager_->SetHost(&gestures_);
    manager_->SetWindowSize(400, 300);
    manager_->ComputeViewGeometry();
    QV::SetTouchedParameterSink(&IgnoreTouched);
  }
  ~StepLfoEditorsTest() override {
    // The manager is destroyed while the sink is still installed, before the sink is cleared.
    manager_.reset();
    QV::SetTouchedParameterSink(nullptr);
  }
  static void IgnoreTouched(QvrlMirelockBase*, int32_t) {}

  QvrlMirelockStepLFO::QvrlMirelock& StepLfo() {
    return dynamic_cast<QvrlMirelockStepLFO::QvrlMirelock&>(instance_.Module());
  }
  // The host's parameter index is one above the module's, so one is subtracted. An unknown name
  // gives a null result, which is dereferenced here.
  int32_t Index(const std::string& name) { return instance_.Host().FindParameter(name)->index - 1; }
  float Value(const std::string& name) { return instance_.Module().GetParameterValue(Index(name)); }
  void Set(const std::string& name, double value) {
    instance_.Host().SetParameter(name, value);
    // The automation log is drained after each set, so a later Take holds only what the GUI
    // requested.
    automation_.Take();
  }
  template <class T>
  T& Add(int32_t side, float x, float y, float w, float h) {
    // Attaching the element to the root is what lets the manager's hit tests and mouse routing
    // reach it.
    T& element = manager_->Create<T>(side, x, y, w, h);
    manager_->Root().Add(element);
    return element;
  }
  // Silent inputs; output 1 (side L) of each block goes to `out`.
  void RenderBlock(std::vector<float>* out = nullptr) {
    // Eight silent buffers: channels 0..5 are passed as inputs and 6..7 as outputs, so channel 6
    // is the first output.
    constexpr int32_t kFrames = 512;
    std::vector<std::vector<float>> channels(8, std::vector<float>(kFrames));
    std::vector<float*> ins;
    std::vector<float*> outs;
    for (int c = 0; c < 6; ++c) ins.push_back(channels[c].data());
    for (int c = 6; c < 8; ++c) outs.push_back(channels[c].data());
    instance_.Host().RenderBlock(ins.data(), outs.data(), kFrames, {});
    if (out != nullptr) out->insert(out->end(), channels[6].begin(), channels[6].end());
  }
  uint64_t ShownRegister(int side) {
    // Each side's register sits 8 bytes after the previous one in the display block, side 0 first.
    return instance_.Module().GetDisplayBlock()->LoadU64(QvrlMirelockStepLFO::kDisplayRegister +
                                                         8 * static_cast<uint32_t>(side));
  }

  void Press(float x, float y, uint32_t modifiers = 0) {
    // Unlike the direct MouseDown calls elsewhere, these go through the manager, which picks the
    // receiver by hit test.
    manager_->MouseDown({x, y}, modifiers, 1, false);
  }
  void DragTo(float x, float y, uint32_t modifiers = 0) { manager_->MouseDrag({x, y}, modifiers); }
  void Release(float x, float y, uint32_t modifiers = 0) { manager_->MouseUp({x, y}, modifiers); }

  // The parameters the requests set, each set inside a touch and release of its own.
  static std::vector<std::string> GesturesOf(const Log& requests) {
    // Splits each request at its first space into verb and name. A touch must come while no
    // gesture is open. A set must name the open gesture. Any other verb is taken as the release
    // and must name the open gesture too. Example: touch A, set A, release A, touch B, release B
    // gives {A, B}.
    std::vector<std::string> names;
    std::string open;
    for (const std::string& r : requests) {
      const size_t space = r.find(' ');
      const std::string verb = r.substr(0, space);
      const std::string name = r.substr(space + 1);
      if (verb == "touch") {
        EXPECT_EQ(open, "") << ::testing::PrintToString(requests);
        open = name;
        names.push_back(name);
      } else if (verb == "set") {
        EXPECT_EQ(name, open) << ::testing::PrintToString(requests);
      } else {
        EXPECT_EQ(name, open) << ::testing::PrintToString(requests);
        open.clear();
      }
    }
    // A gesture still open at the end of the log fails the test.
    EXPECT_EQ(open, "") << ::testing::PrintToString(requests);
    return names;
  }

  testsupport::ModuleInstance instance_;
  guitest::RecordingAutomation automation_{instance_.Host(), instance_.Module()};
  guitest::GestureHost gestures_{instance_.Module()};
  std::unique_ptr<QV::Manager> manager_;
};

// ---- The curve ----------------------------------------------------------------------------------

struct CurveCase {
  const char* name;
  const char* interpolation;
  const char* range;
  double gate;
  double asymmetry;
  double multiplier;
  double offset;
  // Start/End makes length the End Step; otherwise it is Length In Steps.
  const char* lengthMode;
  double start;
  double length;  // or the end step
};

// For each case, the module's output over one full cycle must match StepCurveLevel at the phase
// the module was at. The strip the editor draws must then agree with the same function between its
// points.
TEST_F(StepLfoEditorsTest, TheCurveIsWhatTheModulePlaysOverACycle) {
  const CurveCase cases[] = {
      {"step unipolar", "Step", "Unipolar", 100, 0, 1, 0, "Start/Length", 1, 16},
      {"linear bipolar gated, odd length", "Linear", "Bipolar", 60, 30, 0.8, 0.1, "Start/Length", 5,
       7},
      {"step bipolar gated, start/end", "Step", "Bipolar", 35, -50, -0.5, 0.2, "Start/End", 3, 10},
      {"linear unipolar", "Linear", "Unipolar", 100, 70, 0.9, 0.05, "Start/Length", 90, 5},
  };
  // A fixed seed keeps the 96 random step values the same on every run.
  std::mt19937 random(23);
  QV::StepEditor& editor = Add<QV::StepEditor>(0, 10, 10, 160, 100);
  ASSERT_TRUE(editor.Serves());
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool bipolar = std::string(c.range) == "Bipolar";
    // Steps are drawn from -1..1 when bipolar and 0..1 otherwise, matching the range mode the case
    // sets.
    std::uniform_real_distribution<float> value(bipolar ? -1.0f : 0.0f, 1.0f);
    for (int i = 1; i <= 96; ++i) Set("Step " + std::to_string(i) + " L", value(random));
    Set("Sync L", 0);        // Free
    Set("Speed Mode L", 0);  // Cycle
    Set("Speed L", 7.3);
    Set("Interpolation L", std::string(c.interpolation) == "Linear" ? 1 : 0);
    Set("Range Mode L", bipolar ? 1 : 0);
    Set("Gate Length L", c.gate);
    Set("Asymmetry L", c.asymmetry);
    Set("Multiplier L", c.multiplier);
    Set("Offset L", c.offset);
    Set("Length Mode L", std::string(c.lengthMode) == "Start/End" ? 1 : 0);
    Set("Start Step L", c.start);
    Set(std::string(c.lengthMode) == "Start/End" ? "End Step L" : "Length In Steps L", c.length);

    // What the editor reads of the instance shapes the curve.
    const StepCurveShape shape = editor.Shape();
    // This points into the module's own step storage for side 0, so it reflects the parameter sets
    // above.
    const float* steps = StepLfo().Core().Steps(0);
    // One block is rendered before the increment is read. After that, each block's starting phase
    // is read just before it renders.
    RenderBlock();
    const double increment = StepLfo().Core().Settings(0).increment;
    ASSERT_GT(increment, 0);
    // Example: an increment of 0.001 gives 1001 frames. Whole 512-frame blocks are compared, so
    // the loop checks at least that many, here 1024.
    const auto frames_per_cycle = static_cast<size_t>(1 / increment) + 1;
    size_t compared = 0;
    while (compared < frames_per_cycle) {
      double phase = StepLfo().Core().State(0).phase;
      std::vector<float> out;
      RenderBlock(&out);
      for (float sample : out) {
        ASSERT_NEAR(sample, StepCurveLevel(shape, steps, static_cast<float>(phase)), 1e-6)
            << "frame " << compared << ", phase " << phase;
        // The phase is advanced per sample here and wrapped into 0..1, so it follows the module's
        // phase across the cycle boundary.
        phase += increment;
        if (phase >= 1.0) phase -= 1.0;
        ++compared;
      }
    }

    // The strip drawn runs through those levels between its corners.
    const std::vector<QV::Point> strip = QV::StepCurveStrip(shape, steps);
    ASSERT_GE(strip.size(), 2u);
    EXPECT_EQ(strip.front().x, 0);
    EXPECT_NEAR(strip.back().x, 1, 1e-6);
    for (size_t i = 1; i < strip.size(); ++i) {
      const QV::Point a = strip[i - 1];
      const QV::Point b = strip[i];
      ASSERT_GE(b.x, a.x - 1e-6) << i;
      // Two points at nearly the same x form a vertical jump, so no level between them is checked.
      // Other segments are checked at their quarter points.
      if (b.x - a.x < 1e-4f) continue;  // a jump
      for (float t : {0.25f, 0.5f, 0.75f}) {
        const float x = a.x + (b.x - a.x) * t;
        EXPECT_NEAR(a.y + (b.y - a.y) * t, StepCurveLevel(shape, steps, x), 2e-5)
            << "segment " << i << " at " << x;
      }
    }
  }
}

// The editor rebuilds its strip on the render thread whenever a step changes (every step of a
// random run): into the storage it reserved, never allocating.
TEST(StepCurveStripTest, TheLongestStripFitsTheReservedStorage) {
  // The values alternate 0.9 and -0.4 with a period of three, so neighbouring steps differ and
  // every step boundary jumps.
  std::vector<float> steps(QvrlMirelockStepLFO::kStepLfoStepCount);
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = (i % 3 == 0) ? 0.9f : -0.4f;
  std::vector<QV::Point> strip;
  strip.reserve(QV::kMostStripPoints);
  // Every point a step can add: linear, gated past the middle, an odd count.
  for (int32_t length : {95, 1, 96, 7}) {
    StepCurveShape shape;
    shape.start = 96 - length;
    shape.length = length;
    shape.linear = true;
    shape.gate = 0.75f;
    shape.asymmetry = 0.3f;
    // Counts allocations only while the scope is alive. Filling a vector that already holds
    // kMostStripPoints of capacity must make none.
    const testsupport::AllocationScope scope;
    QV::StepCurveStrip(shape, steps.data(), strip);
    EXPECT_EQ(scope.Count(), 0) << length;
    // The allocating overload is the reference: both must give the same points exactly, not just
    // within a tolerance.
    const std::vector<QV::Point> fresh = QV::StepCurveStrip(shape, steps.data());
    ASSERT_EQ(strip.size(), fresh.size()) << length;
    EXPECT_LE(strip.size(), QV::kMostStripPoints) << length;
    for (size_t i = 0; i < strip.size(); ++i) {
      EXPECT_EQ(strip[i].x, fresh[i].x) << length << " " << i;
      EXPECT_EQ(strip[i].y, fresh[i].y) << length << " " << i;
    }
  }
}

// ---- Drawing steps and weights -----------------------------------------------------------------

// The step editor spans x 10..170, y 10..110.
constexpr float kLeft = 10, kBottom = 10, kWidth = 160, kHeight = 100;

// With start 5 and length 4, steps 5..8 split the 160 units into columns of 40. The right edge is
// step 8, and three quarters up in -1..1 gives -1 + 2 * 0.75 = 0.5. Receivers are indexed by step
// minus one, so [5] is step 6, the second column at 40..80.
TEST_F(StepLfoEditorsTest, TheStepsBetweenStartAndEndFillTheWidth) {
  QV::StepEditor& editor = Add<QV::StepEditor>(0, kLeft, kBottom, kWidth, kHeight);
  Set("Start Step L", 5);
  Set("Length In Steps L", 4);
  // Far right, three quarters up: step 8, in the bipolar range 0.5.
  Press(kLeft + kWidth, kBottom + 75);
  Release(kLeft + kWidth, kBottom + 75);
  EXPECT_FLOAT_EQ(Value("Step 8 L"), 0.5f);
  EXPECT_EQ(GesturesOf(automation_.Take()), Log{"Step 8 L"});
  // The module's step index is zero-based, so step 8 is index 7.
  EXPECT_FLOAT_EQ(StepLfo().Core().Step(0, 7), 0.5f);

  // Each step's hover target is its column; step 9's lies beyond the box.
  QV::Box column;
  editor.Receivers()[5]->UnionBounds(column);
  EXPECT_FLOAT_EQ(column.minX, kLeft + 40);
  EXPECT_FLOAT_EQ(column.maxX, kLeft + 80);
  QV::Box ninth;
  editor.Receivers()[8]->UnionBounds(ninth);
  EXPECT_GE(ninth.minX, kLeft + kWidth);
  // kLeft + 50 falls in step 6's column and kLeft + 90 in step 7's. Hover reports the parameter of
  // the column under the pointer.
  EXPECT_EQ(manager_->Root().HitTest({kLeft + 50, kBottom + 5}), editor.Receivers()[5]);
  manager_->MouseMoved({kLeft + 50, kBottom + 5});
  EXPECT_EQ(manager_->HoveredId(), Index("Step 6 L"));
  manager_->MouseMoved({kLeft + 90, kBottom + 5});
  EXPECT_EQ(manager_->HoveredId(), Index("Step 7 L"));
}

TEST_F(StepLfoEditorsTest, ADragSetsEveryStepItPassesEachInAGestureOfItsOwn) {
  Add<QV::StepEditor>(0, kLeft, kBottom, kWidth, kHeight);
  // Unipolar maps height 0..100 to 0..1, so y 40 gives 0.4.
  Set("Range Mode L", 0);  // Unipolar
  // Sixteen columns of 10: step k's middle at x = 5 + 10 k.
  const auto x_of = [](int step) { return kLeft + 10.0f * static_cast<float>(step) - 5; };
  // Pressing step 3 and dragging to 7 opens and closes a gesture for each step on the way: 3, 4,
  // 5, 6 and 7 all take 0.4.
  Press(x_of(3), kBottom + 40);
  DragTo(x_of(7), kBottom + 40);
  for (int step = 3; step <= 7; ++step) {
    EXPECT_FLOAT_EQ(Value("Step " + std::to_string(step) + " L"), 0.4f) << step;
  }
  // Back to step 5: 6 and 5, not 7 again; the pointer's step keeps the gesture until release.
  DragTo(x_of(5), kBottom + 90);
  EXPECT_FLOAT_EQ(Value("Step 5 L"), 0.9f);
  EXPECT_FLOAT_EQ(Value("Step 6 L"), 0.9f);
  EXPECT_FLOAT_EQ(Value("Step 7 L"), 0.4f);
  // On to step 6 at another height: step 5 keeps what it was given.
  DragTo(x_of(6), kBottom + 70);
  Release(x_of(6), kBottom + 70);
  EXPECT_EQ(GesturesOf(automation_.Take()), (Log{"Step 3 L", "Step 4 L", "Step 5 L", "Step 6 L",
                                                 "Step 7 L", "Step 6 L", "Step 5 L", "Step 6 L"}));
  // The final Step 6 gesture takes 0.7 from height 70, and step 5 keeps the 0.9 it was given.
  EXPECT_FLOAT_EQ(Value("Step 5 L"), 0.9f);
  EXPECT_FLOAT_EQ(Value("Step 6 L"), 0.7f);

  // Shift: 100 units up from a step at 0.2 is 0.25.
  Set("Step 10 L", 0.2);
  Press(x_of(10), kBottom + 50, QV::kModifierShift);
  DragTo(x_of(10), kBottom + 150, QV::kModifierShift);
  Release(x_of(10), kBottom + 150, QV::kModifierShift);
  EXPECT_FLOAT_EQ(Value("Step 10 L"), 0.25f);
  // Control: only the pressed step, wherever the pointer goes.
  Press(x_of(12), kBottom + 30, QV::kModifierControl);
  DragTo(x_of(15), kBottom + 60, QV::kModifierControl);
  Release(x_of(15), kBottom + 60, QV::kModifierControl);
  EXPECT_FLOAT_EQ(Value("Step 12 L"), 0.6f);
  EXPECT_FLOAT_EQ(Value("Step 13 L"), 0);
  // Alt: each step crossed goes back to its default.
  automation_.Take();
  Press(x_of(3), kBottom + 90, QV::kModifierAlt);
  DragTo(x_of(6), kBottom + 90, QV::kModifierAlt);
  Release(x_of(6), kBottom + 90, QV::kModifierAlt);
  for (int step = 3; step <= 6; ++step) {
    EXPECT_EQ(Value("Step " + std::to_string(step) + " L"), 0) << step;
  }
  EXPECT_FLOAT_EQ(Value("Step 7 L"), 0.4f);
}

// Eight bits over 160 units gives columns of 20, with bit 8 at the left and bit 1 at the right.
// Receivers are indexed by bit minus one, so [7] is bit 8 starting at kLeft. Unipolar height 25
// gives 0.25, and bipolar gives -0.5. The drag from x 159 to 115 crosses the columns of bits 1, 2
// and 3. Bit 4 and the L side stay 0.
TEST_F(StepLfoEditorsTest, TheDacEditorShowsAsManyWeightsAsBitsMostSignificantLeft) {
  QV::DACEditor& editor = Add<QV::DACEditor>(1, kLeft, kBottom, kWidth, kHeight);
  ASSERT_TRUE(editor.Serves());
  Set("DAC Bits R", 8);
  Set("DAC Range Mode R", 0);  // Unipolar: the lower half gives 0 .. 0.5
  Press(kLeft + 1, kBottom + 25);
  Release(kLeft + 1, kBottom + 25);
  EXPECT_FLOAT_EQ(Value("DAC Bit 8 R"), 0.25f);
  EXPECT_FLOAT_EQ(StepLfo().Core().DacWeight(1, 7), 0.25f);
  EXPECT_EQ(GesturesOf(automation_.Take()), Log{"DAC Bit 8 R"});
  Set("DAC Range Mode R", 1);  // Bipolar: the lower half gives -1 .. 0
  Press(kLeft + kWidth - 1, kBottom + 25);
  // Right to left over three columns of 20: bits 1, 2, 3 in that order.
  DragTo(kLeft + kWidth - 45, kBottom + 25);
  Release(kLeft + kWidth - 45, kBottom + 25);
  EXPECT_EQ(GesturesOf(automation_.Take()), (Log{"DAC Bit 1 R", "DAC Bit 2 R", "DAC Bit 3 R"}));
  EXPECT_FLOAT_EQ(Value("DAC Bit 1 R"), -0.5f);
  EXPECT_FLOAT_EQ(Value("DAC Bit 3 R"), -0.5f);
  EXPECT_EQ(Value("DAC Bit 4 R"), 0);
  EXPECT_EQ(Value("DAC Bit 1 L"), 0);
  QV::Box leftmost;
  editor.Receivers()[7]->UnionBounds(leftmost);
  EXPECT_FLOAT_EQ(leftmost.minX, kLeft);
}

// ---- The register ------------------------------------------------------------------------------

TEST_F(StepLfoEditorsTest, RegisterEditsReachTheRegisterAtTheNextBlock) {
  // 48 cells of 4 units from x = 10: bit b's middle at x = 10 + (47 - b) * 4 + 2.
  QV::RandomRegister& cells = Add<QV::RandomRegister>(1, 10, 200, 192, 20);
  ASSERT_TRUE(cells.Serves());
  const auto x_of = [](int bit) { return 10.0f + static_cast<float>(47 - bit) * 4 + 2; };
  // A first block makes the shown register valid: zero before any edit.
  RenderBlock();
  ASSERT_EQ(ShownRegister(1), 0u);

  // A click on the rightmost cell toggles bit 0; nothing changes before the next block.
  Press(10 + 191, 210);
  Release(10 + 191, 210);
  // The edit is queued: the shown register changes only after the module renders its next block.
  EXPECT_EQ(ShownRegister(1), 0u);
  RenderBlock();
  EXPECT_EQ(ShownRegister(1), 1u);
  EXPECT_EQ(StepLfo().Core().State(1).heldEdit.mode, QvrlMirelockStepLFO::kRegisterEditEnd);
  // Side 0's register is untouched by side 1's cells.
  EXPECT_EQ(ShownRegister(0), 0u);

  // Shift sets 10 .. 14 moving left; back to 12 sets 12 and 13 again.
  Press(x_of(10), 210, QV::kModifierShift);
  DragTo(x_of(14), 210, QV::kModifierShift);
  DragTo(x_of(12), 210, QV::kModifierShift);
  // Rendered while the button is still down: bits 10..14 are set, 0x7C00, plus bit 0 from before,
  // giving 0x7C01.
  RenderBlock();
  EXPECT_EQ(ShownRegister(1), 0x7C01u);
  // While held, the edit stays the side's held edit.
  EXPECT_EQ(StepLfo().Core().State(1).heldEdit.mode, QvrlMirelockStepLFO::kRegisterEditSet);
  Release(x_of(12), 210, QV::kModifierShift);
  // Control clears; a plain drag toggles each cell it passes.
  Press(x_of(11), 210, QV::kModifierControl);
  DragTo(x_of(13), 210, QV::kModifierControl);
  Release(x_of(13), 210, QV::kModifierControl);
  Press(x_of(0), 210);
  DragTo(x_of(2), 210);
  Release(x_of(2), 210);
  RenderBlock();
  EXPECT_EQ(ShownRegister(1), 0x4406u);
  EXPECT_EQ(StepLfo().Core().State(1).heldEdit.mode, QvrlMirelockStepLFO::kRegisterEditEnd);
}

// ---- On another module --------------------------------------------------------------------------

class EditorsOnAnotherModuleTest : public StepLfoEditorsTest {
 protected:
  // The same fixture over the "lfo" module instead.
  EditorsOnAnotherModuleTest() : StepLfoEditorsTest("lfo") {}
};

// None of the three editors serves this module. None is hit by the root's hit test, and even mouse
// calls made straight to them must record no automation and leave every parameter value as it was.
TEST_F(EditorsOnAnotherModuleTest, TheyServeNothingAndTakeNoInput) {
  QV::StepEditor& steps = Add<QV::StepEditor>(1, kLeft, kBottom, kWidth, kHeight);
  QV::DACEditor& weights = Add<QV::DACEditor>(0, 200, kBottom, 100, kHeight);
  QV::RandomRegister& cells = Add<QV::RandomRegister>(0, 10, 200, 192, 20);
  EXPECT_FALSE(steps.Serves());
  EXPECT_FALSE(weights.Serves());
  EXPECT_FALSE(cells.Serves());
  EXPECT_TRUE(steps.Receivers().empty());
  // A snapshot of every parameter, compared one by one after the input.
  const std::vector<float> before = [&] {
    std::vector<float> values;
    for (uint32_t i = 0; i < instance_.Module().ParameterCount(); ++i) {
      values.push_back(instance_.Module().GetParameterValue(static_cast<int32_t>(i)));
    }
    return values;
  }();
  for (QV::Point p : {QV::Point{50, 50}, QV::Point{250, 50}, QV::Point{100, 210}}) {
    EXPECT_EQ(manager_->Root().HitTest(p), nullptr);
    steps.MouseDown(p, 0, 1);
    steps.MouseDragged({p.x + 30, p.y}, 0);
    weights.MouseDown(p, 0, 1);
    cells.MouseDown(p, 0, 1);
    cells.MouseUp(p, 0);
    steps.Update();
    weights.Update();
    cells.Update();
  }
  EXPECT_TRUE(automation_.Take().empty());
  for (uint32_t i = 0; i < instance_.Module().ParameterCount(); ++i) {
    EXPECT_EQ(instance_.Module().GetParameterValue(static_cast<int32_t>(i)), before[i]) << i;
  }
}

// ---- Lua ---------------------------------------------------------------------------------------

class StepLfoLuaTest : public ::testing::Test {
 protected:
  // An empty path from UseTestSkin means the test skin could not be set up.
  void SetUp() override { ASSERT_FALSE((skin_ = guitest::UseTestSkin()).empty()); }
  // The skin's createUI body; the errors the set-up reported.
  std::string Open(const std::string& body) {
    // The Lua body is written into createUI of gui_steplfo.lua in the test skin, next to a fixed
    // 400 by 300 window size.
    std::ofstream(skin_ / "gui_steplfo.lua")
        << "function getWindowSize() return 400, 300 end\nfunction createUI()\n"
        << body << "\nend\n";
    // gui_ is dropped first, so the old GUI, set up against the old manager, is gone before that
    // manager is replaced.
    gui_.reset();
    manager_ = std::make_unique<PVmanager>(&instance_.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&instance_.Module(), nullptr);
    gui_->Setup(*manager_);
    std::string all;
    // Each reported error ends in a newline, so an empty result means no errors.
    for (const std::string& e : gui_->Errors()) all += e + "\n";
    return all;
  }

  testsupport::ModuleInstance instance_{"steplfo", 48000, 512};
  fs::path skin_;
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;
};

TEST_F(StepLfoLuaTest, TheConstructorsTakeSideZeroOrOneAndTheirColours) {
  EXPECT_EQ(Open(R"(
    local s = stepEditor(0, 10, 10, 200, 100)
    s:setBackgroundColour(0, 0, 0.5, 1)
    s:setFillColour(0.2, 0.4, 0.8, 1)
    s:setLineColour(1, 1, 0, 1)
    add(s)
    local d = dacEditor(1, 220, 10, 100, 100)
    d:setFillColour(0.2, 0.4, 0.8, 1)
    add(d)
    local r = randomRegister(1, 10, 200, 192, 20)
    r:setLineColour(0, 1, 0, 1)
    add(r))"),
            "");
  QV::StepEditor* steps = nullptr;
  // The last StepEditor among the manager's elements is the one stepEditor made.
  for (const auto& element : manager_->Elements()) {
    if (auto* made = dynamic_cast<QV::StepEditor*>(element.get())) steps = made;
  }
  ASSERT_NE(steps, nullptr);
  EXPECT_TRUE(steps->Serves());
  EXPECT_EQ(steps->Colour(QV::DisplayColour::kBackground), (QV::Rgba{0, 0, 0.5f, 1}));
  EXPECT_EQ(steps->Colour(QV::DisplayColour::kLine), (QV::Rgba{1, 1, 0, 1}));

  struct Case {
    const char* call;
    const char* error;
  };
  // Ids must be 0 or 1, so 2, -1 and 0.5 are all rejected. Calls with "." instead of ":" pass a
  // wrong first argument as self, which gives the "expected" errors.
  const Case cases[] = {
      {"stepEditor(2, 0, 0, 10, 10)", "stepEditor id out of range"},
      {"stepEditor(-1, 0, 0, 10, 10)", "stepEditor id out of range"},
      {"stepEditor(0.5, 0, 0, 10, 10)", "stepEditor id out of range"},
      {"dacEditor(2, 0, 0, 10, 10)", "dacEditor id out of range"},
      {"randomRegister(7, 0, 0, 10, 10)", "randomRegister id out of range"},
      {"stepEditor(0, 0, 0, 10, 10).setLineColour(dacEditor(0, 0, 0, 9, 9), 1, 1, 1, 1)",
       "stepeditor expected"},
      {"dacEditor(0, 0, 0, 10, 10).setFillColour({}, 1, 1, 1, 1)", "daceditor expected"},
      {"randomRegister(0, 0, 0, 10, 10).setBackgroundColour(1, 1, 1, 1, 1)",
       "randomregister expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string errors = Open(c.call);
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

}  // namespace
