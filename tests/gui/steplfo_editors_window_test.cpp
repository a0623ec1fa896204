// The Step LFO's editors as a user meets them: the editor object opens a skin's layout over a
// Step LFO that renders all the while, in a window under Xvfb, and the X server's test input
// draws steps, flips register cells and drags a DAC weight. The steps are read back over OSC by a
// real peer (oscsend, oscdump), the register through the module's display block property. The same
// editors in a skin for another module draw nothing and change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/au_base.h"
#include "framework/display_block.h"
#include "gui/editor.h"
#include "host/top_level_view_container.h"
#include "modules/steplfo/steplfo_module.h"
#include "picture.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/module_host.h"
#include "support/osc_dump.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "test_skin.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Picture;
using guitest::Rgb;

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Design coordinates, y up. Step editor: x 20..340, y 150..270 (16 columns of 20). DAC editor:
// x 20..180, y 10..90 (8 columns of 20). Register: x 200..392, y 40..60 (48 cells of 4).
constexpr const char* kLayout = R"(
function getWindowSize() return 400, 300 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  setBackgroundColour(0.2, 0.2, 0.2)
  local steps = stepEditor(0, 20, 150, 320, 120)
  steps:setBackgroundColour(0, 0, 1, 1)
  steps:setFillColour(0, 1, 0, 1)
  add(steps)
  local weights = dacEditor(0, 20, 10, 160, 80)
  weights:setBackgroundColour(1, 0, 0, 1)
  add(weights)
  local cells = randomRegister(0, 200, 40, 192, 20)
  cells:setBackgroundColour(1, 0, 1, 1)
  cells:setLineColour(0, 1, 1, 1)
  add(cells)
end
)";

// Silent blocks, paced roughly like a host, on a thread of its own.
class Renderer {
 public:
  explicit Renderer(host::HostInstance& host) : host_(host) {
    thread_ = std::thread([this] {
      constexpr int32_t kFrames = 512;
      std::vector<std::vector<float>> channels(8, std::vector<float>(kFrames));
      std::vector<float*> ins;
      std::vector<float*> outs;
      for (int c = 0; c < 6; ++c) ins.push_back(channels[c].data());
      for (int c = 6; c < 8; ++c) outs.push_back(channels[c].data());
      while (!stop_.load()) {
        host_.RenderBlock(ins.data(), outs.data(), kFrames, {});
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~Renderer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  host::HostInstance& host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class StepLfoWindowTest : public ::testing::Test {
 protected:
  // The editor over instance_, which lives until the editor has closed.
  void OpenEditor(const std::string& script_name) {
    testsupport::ModuleInstance& instance = *instance_;
    const fs::path skin = guitest::UseTestSkin();
    ASSERT_FALSE(skin.empty());
    std::ofstream(skin / script_name) << kLayout;

    display_ = platform::ui::DisplayConnection::Open();
    ASSERT_NE(display_, nullptr);
    window_ = platform::ui::TopLevelWindow::Create(*display_, kWidth, kHeight, "host");
    ASSERT_NE(window_, nullptr);
    container_ = std::make_unique<host::TopLevelViewContainer>(*display_, *window_);
    editor_ = std::make_unique<QV::QvrlMirelockView>();
    ASSERT_EQ(editor_->Initialize(&instance.Module()), hostapi::kResultSuccess);
    ASSERT_EQ(editor_->SetViewContainer(container_.get()), hostapi::kResultSuccess);
    ASSERT_EQ(editor_->GetManager()->WindowWidth(), kWidth);

    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    int ignored = 0;
    ASSERT_TRUE(XTestQueryExtension(x_, &ignored, &ignored, &ignored, &ignored));
    Window child = 0;
    XTranslateCoordinates(x_, window_->Id(), DefaultRootWindow(x_), 0, 0, &origin_x_, &origin_y_,
                          &child);
    ASSERT_NE(Capture(), nullptr);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
    if (editor_) editor_->SetViewContainer(nullptr);
    editor_.reset();
    container_.reset();
    window_.reset();
    display_.reset();
    instance_.reset();
  }

  // Everything the server has for the editor's window goes to its manager.
  void Pump() {
    XSync(x_, False);
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(2ms);
      editor_->TimerWakeup();
    }
  }
  // A design point (y up) to the window's pixels (y down).
  void MoveTo(float x, float y) {
    XTestFakeMotionEvent(x_, DefaultScreen(x_), origin_x_ + static_cast<int>(x),
                         origin_y_ + kHeight - static_cast<int>(y), CurrentTime);
    Pump();
  }
  void Button(bool press) {
    XTestFakeButtonEvent(x_, 1, press ? True : False, CurrentTime);
    Pump();
  }

  std::unique_ptr<Picture> Capture() {
    hostapi::FrameImage frame;
    if (!editor_->CaptureFrame(&frame, 60000)) return nullptr;
    // Frames come top row first; pictures have y up.
    std::vector<uint8_t> rows(frame.rgba.size());
    const size_t row = static_cast<size_t>(frame.width) * 4;
    for (int32_t y = 0; y < frame.height; ++y) {
      std::copy_n(frame.rgba.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                  rows.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - 1 - y)));
    }
    return std::make_unique<Picture>(frame.width, frame.height, std::move(rows));
  }

  std::unique_ptr<testsupport::ModuleInstance> instance_;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> window_;
  std::unique_ptr<host::TopLevelViewContainer> container_;
  std::unique_ptr<QV::QvrlMirelockView> editor_;
  Display* x_ = nullptr;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

TEST_F(StepLfoWindowTest, DrawingStepsRegisterCellsAndWeightsEditsTheRunningModule) {
  if (!osctest::HaveOSCDump() || testsupport::RunProcess({"oscsend"}).exitCode < 0) {
    MIRELOCK_SKIP() << "liblo-tools (oscsend, oscdump) are not installed";
  }
  instance_ = std::make_unique<testsupport::ModuleInstance>("steplfo", 48000, 512);
  testsupport::ModuleInstance& steplfo = *instance_;
  host::HostInstance& host = steplfo.Host();
  // Its server listens on a port the system picks, and the test asks it which.
  steplfo.Module().OSC().ListenOnAnyFreePort(true);
  host.SetParameter("OSC Port Offset", 1);
  ASSERT_TRUE(osctest::WaitFor([&] { return steplfo.Module().OSC().ListeningPort() != 0; }));
  host.SetParameter("Range Mode L", 0);  // Unipolar: the editor's height is the value
  host.SetParameter("Sync L", 0);        // Free: it plays whatever the transport does
  host.SetParameter("DAC Range Mode L", 0);
  ASSERT_NO_FATAL_FAILURE(OpenEditor("gui_steplfo.lua"));
  Renderer renderer(host);

  // Across steps 1 to 8, each at its own height: step k at 0.1 k.
  const auto step_x = [](int k) { return 20.0f + 20.0f * static_cast<float>(k) - 10; };
  MoveTo(step_x(1), 150 + 12);
  Button(true);
  for (int k = 2; k <= 8; ++k) MoveTo(step_x(k), 150 + 12.0f * static_cast<float>(k));
  Button(false);

  osctest::OSCDump peer;
  const std::string url = "osc.udp://" + peer.Target() + "/";
  const std::string port = std::to_string(steplfo.Module().OSC().ListeningPort());
  const auto get = [&](int index) -> std::optional<float> {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto sent = testsupport::RunProcess(
          {"oscsend", "127.0.0.1", port, "/get", "iss", std::to_string(index), url, "/v"});
      if (sent.exitCode != 0) return std::nullopt;
      // "/v if <index> <value>"
      if (auto line = peer.Next("/v if " + std::to_string(index) + " ", 300ms)) {
        return std::stof(line->substr(line->rfind(' ') + 1));
      }
    }
    return std::nullopt;
  };
  const int32_t first_step = static_cast<int32_t>(QvrlMirelockStepLFO::StepParameter(0, 0));
  for (int k = 1; k <= 8; ++k) {
    const std::optional<float> value = get(first_step + k - 1);
    ASSERT_TRUE(value.has_value()) << "no reply for step " << k;
    EXPECT_NEAR(*value, 0.1f * static_cast<float>(k), 0.011f) << "step " << k;
  }
  EXPECT_EQ(get(first_step + 8).value_or(-1), 0.0f);

  // The register: from bit 3 right to bit 0 toggles bits 3, 2, 1 and 0.
  ModuleDisplayBlock* block = nullptr;
  ASSERT_EQ(steplfo.Module().GetProperty(kPropertyDisplayBlock, 0, 0, &block, sizeof block), 0);
  const auto cell_x = [](int bit) { return 200.0f + static_cast<float>(47 - bit) * 4 + 2; };
  const auto shown = [&] { return block->LoadU64(QvrlMirelockStepLFO::kDisplayRegister); };
  ASSERT_EQ(shown(), 0u);
  MoveTo(cell_x(3), 50);
  Button(true);
  MoveTo(cell_x(1), 50);
  MoveTo(cell_x(0), 50);
  Button(false);
  EXPECT_TRUE(osctest::WaitFor([&] { return shown() == 0xFu; }, 10s)) << shown();
  // Flipped again: cells 1 and 2 go back off.
  MoveTo(cell_x(2), 50);
  Button(true);
  MoveTo(cell_x(1), 50);
  Button(false);
  EXPECT_TRUE(osctest::WaitFor([&] { return shown() == 0x9u; }, 10s)) << shown();

  // A DAC weight: the leftmost of eight bars is "DAC Bit 8 L"; dragged to 3/4 of the height.
  MoveTo(30, 30);
  Button(true);
  MoveTo(30, 50);
  MoveTo(30, 70);
  Button(false);
  const int32_t weight = static_cast<int32_t>(QvrlMirelockStepLFO::DacWeightParameter(0, 7));
  EXPECT_NEAR(steplfo.Module().GetParameterValue(weight), 0.75f, 0.013f);
  EXPECT_EQ(steplfo.Module().GetParameterValue(weight - 1), 0);

  // What the window shows: the step bars in green over the blue background.
  const std::unique_ptr<Picture> frame = Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_GT(frame->CountNear(21, 151, 179, 245, Rgb{0, 255, 0}, 40), 2000);
  EXPECT_GT(frame->CountNear(181, 151, 339, 260, Rgb{0, 0, 255}, 40), 10000);
  EXPECT_GT(frame->CountNear(21, 11, 179, 80, Rgb{255, 0, 0}, 40), 1000);
  // "Register Length" 8 and "DAC Bits" 8: both lines over the eight rightmost cells only.
  const Rgb cyan{0, 255, 255};
  EXPECT_GE(frame->CountNear(362, 57, 391, 61, cyan, 60), 29);
  EXPECT_GE(frame->CountNear(362, 39, 391, 43, cyan, 60), 29);
  EXPECT_EQ(frame->CountNear(200, 37, 356, 63, cyan, 60), 0);
}

TEST_F(StepLfoWindowTest, OnAnotherModuleTheEditorsDrawNothingAndTakeNoInput) {
  instance_ = std::make_unique<testsupport::ModuleInstance>("lfo", 48000, 512);
  testsupport::ModuleInstance& lfo = *instance_;
  ASSERT_NO_FATAL_FAILURE(OpenEditor("gui_lfo.lua"));
  Renderer renderer(lfo.Host());
  std::vector<float> before;
  for (uint32_t i = 0; i < lfo.Module().ParameterCount(); ++i) {
    before.push_back(lfo.Module().GetParameterValue(static_cast<int32_t>(i)));
  }
  for (const auto& [x, y] : {std::pair{30.0f, 160.0f}, {30.0f, 30.0f}, {250.0f, 50.0f}}) {
    MoveTo(x, y);
    Button(true);
    MoveTo(x + 60, y + 20);
    Button(false);
  }
  for (uint32_t i = 0; i < lfo.Module().ParameterCount(); ++i) {
    EXPECT_EQ(lfo.Module().GetParameterValue(static_cast<int32_t>(i)), before[i]) << i;
  }
  const std::unique_ptr<Picture> frame = Capture();
  ASSERT_NE(frame, nullptr);
  // Only the window's grey: none of the editors' own colours anywhere.
  EXPECT_EQ(frame->CountNear(0, 0, kWidth, kHeight - 30, Rgb{51, 51, 51}, 3),
            kWidth * (kHeight - 30));
}

}  // namespace
