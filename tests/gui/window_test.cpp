// A real editor window under Xvfb and Mesa: a test window with test elements opens, draws frames
// on its render thread, shows the background, the banner text and the elements, and closes.
// Regions and colours are compared, not exact pixels, so that another driver may round
// differently.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/core/pv_manager.h"
#include "gui/core/x11_bridge.h"
#include "gui_test_support.h"
#include "picture.h"
#include "platform/threads/stderr_capture.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "png_codec.h"
#include "support/temp_folder.h"

namespace mirelock_test {
std::span<const platform::Resource> WindowTestResources();
}

namespace {

using guitest::Near;
using guitest::Picture;
using guitest::Rgb;
using namespace std::chrono_literals;

constexpr int kWidth = 400;
constexpr int kHeight = 200;
constexpr float kBackground[3] = {0.1f, 0.1f, 0.3f};

void Quad(float x0, float y0, float x1, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

// A control drawn every frame in one colour; it names its parameter in the banner while the
// pointer is over it.
class PaintedControl : public QV::ControlBase {
 public:
  PaintedControl(QV::Manager& manager, float x, float y, float w, float h, int32_t parameter)
      : ControlBase(manager), parameter_(parameter) {
    SetBounds(x, y, w, h);
  }
  void Draw() override {
    glColor4f(1, 0, 0, 1);
    Quad(bounds_.minX, bounds_.minY, bounds_.maxX, bounds_.maxY);
  }
  void MouseEntered() override {
    manager_.SetHoveredId(parameter_);
    manager_.SetHoveredElement(this);
  }
  void MouseExited() override { manager_.SetHoveredId(QV::kHoverNone); }

 private:
  int32_t parameter_;
};

// A panel and its label, drawn once into the cached background layer.
class StaticPanel : public QV::UIElement {
 public:
  explicit StaticPanel(QV::Manager& manager) : UIElement(manager) {}
  void DrawStatic(QV::Font* label_font) override {
    glColor4f(0, 1, 0, 1);
    Quad(20, 40, 120, 100);
    std::vector<QV::TextVertex> vertices;
    float end = 0;
    label_font->BuildTextQuads(vertices, "Panel", 24, 110, &end);
    glColor4f(1, 1, 1, 1);
    label_font->DrawQuads(vertices.data(), static_cast<int32_t>(vertices.size()));
  }
};

// The atlas of the test resources: a green top row over red (left) and blue (right) halves.
class TexturedBox : public QV::UIElement {
 public:
  TexturedBox(QV::Manager& manager, QV::Texture& texture) : UIElement(manager), texture_(texture) {}
  void Draw() override {
    glBindTexture(GL_TEXTURE_2D, texture_.Name());
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    // The image's top row (t = 0) at the top.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex2f(150, 40);
    glTexCoord2f(1, 1);
    glVertex2f(214, 40);
    glTexCoord2f(1, 0);
    glVertex2f(214, 72);
    glTexCoord2f(0, 0);
    glVertex2f(150, 72);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

 private:
  QV::Texture& texture_;
};

// One editor in a stand-in for the host's window.
class EditorWindow {
 public:
  explicit EditorWindow(bool force_no_framebuffer_objects) {
    display_ = platform::ui::DisplayConnection::Open();
    if (!display_) return;
    parent_ = platform::ui::TopLevelWindow::Create(*display_, kWidth, kHeight, "host");
    std::string error;
    child_ = platform::ui::ChildWindow::Create(*display_, parent_->Id(), kWidth, kHeight, &error);
    if (!child_) return;

    manager_ = std::make_unique<PVmanager>(&instance_.Module());
    manager_->SetWindowSize(kWidth, kHeight);
    const QV::FontListEntry main_font[] = {{"Verdana.ttf", 13}, {"arial.ttf", 13}};
    const QV::FontListEntry label_font[] = {{std::string(QV::kFallbackFontName), 11}};
    manager_->SetMainFont(QV::LoadFirstAvailableFont(main_font));
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(label_font));
    manager_->SetBackgroundColour(kBackground[0], kBackground[1], kBackground[2]);
    manager_->SetBannerPosition(170);
    QV::Texture& atlas = manager_->AddTexture(
        std::make_unique<QV::Texture>(120, mirelock_test::WindowTestResources()));
    manager_->Root().Add(manager_->Create<PaintedControl>(300, 40, 60, 40, 1));
    manager_->Root().Add(manager_->Create<StaticPanel>());
    manager_->Root().Add(manager_->Create<TexturedBox>(atlas));
    manager_->ComputeViewGeometry();

    QV::X11BridgeOptions options;
    options.force_no_framebuffer_objects = force_no_framebuffer_objects;
    manager_->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child_, options));
    manager_->CreateRenderTask();
  }

  ~EditorWindow() {
    manager_.reset();
    child_.reset();
    parent_.reset();
  }

  bool Open() const { return manager_ != nullptr; }
  PVmanager& Manager() { return *manager_; }
  platform::ui::DisplayConnection& Display() { return *display_; }
  platform::ui::TopLevelWindow& Parent() { return *parent_; }
  platform::ui::ChildWindow& Child() { return *child_; }

  // A frame drawn after at least `frames` more, read back before it was shown.
  std::unique_ptr<Picture> Capture(uint64_t frames = 2) {
    const uint64_t wanted = manager_->FramesDrawn() + frames;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (manager_->FramesDrawn() < wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    QV::FrameCapture frame;
    if (!manager_->CaptureFrame(frame, 60s)) return nullptr;
    return std::make_unique<Picture>(frame.width, frame.height, std::move(frame.rgba));
  }

  void CloseManager() { manager_.reset(); }

 private:
  guitest::TestInstance instance_;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
  std::unique_ptr<PVmanager> manager_;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() { ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1); }

  // Saved where a developer can look at it, read back, and checked there.
  std::unique_ptr<Picture> SaveAndReload(const Picture& picture, const std::string& name) {
    const char* folder = std::getenv("MIRELOCK_CAPTURE_DIR");
    const std::string path =
        (folder != nullptr ? std::string(folder) : captures_.Path().string()) + "/" + name + ".png";
    std::vector<uint8_t> top_first;
    for (int y = picture.Height() - 1; y >= 0; --y) {
      for (int x = 0; x < picture.Width(); ++x) {
        const Rgb p = picture.At(x, y);
        top_first.insert(top_first.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                           static_cast<uint8_t>(p.b), 255});
      }
    }
    EXPECT_TRUE(guitest::WritePngFile(path, picture.Width(), picture.Height(), top_first)) << path;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> read;
    if (!guitest::ReadPngFile(path, &width, &height, &read)) return nullptr;
    std::vector<uint8_t> bottom_first;
    for (int y = height - 1; y >= 0; --y) {
      bottom_first.insert(bottom_first.end(), read.begin() + static_cast<long>(y) * width * 4,
                          read.begin() + static_cast<long>(y + 1) * width * 4);
    }
    return std::make_unique<Picture>(width, height, std::move(bottom_first));
  }

  static void ExpectTheScene(const Picture& p) {
    ASSERT_EQ(p.Width(), kWidth);
    ASSERT_EQ(p.Height(), kHeight);
    // Background, the cached static panel and its label, the control drawn each frame.
    EXPECT_TRUE(Near(p.At(250, 130), {26, 26, 77}));
    EXPECT_TRUE(Near(p.At(70, 70), {0, 255, 0}));
    EXPECT_GT(p.CountBrighter(20, 105, 80, 125, 200), 10);
    EXPECT_TRUE(Near(p.At(330, 60), {255, 0, 0}));
    // The texture, its top row at the top.
    EXPECT_TRUE(Near(p.At(160, 50), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(p.At(204, 50), {0, 0, 255}, 8));
    EXPECT_TRUE(Near(p.At(160, 71), {0, 255, 0}, 8));
    // The banner over its box, with the product's name at its left and nothing at its right.
    const Rgb banner = p.At(370, 172);
    EXPECT_GT(banner.b, 77);
    EXPECT_GT(p.CountBrighter(60, 168, 250, 190, 100), 30);
    EXPECT_EQ(p.CountBrighter(300, 168, 380, 190, 100), 0);
  }

  testsupport::TempFolder config_;
  testsupport::TempFolder captures_;
};

TEST_F(WindowTest, EditorOpensDrawsItsSceneAndClosesWithinTheStopBound) {
  const uint64_t x_errors = platform::ui::XErrorCount();
  EditorWindow window(false);
  ASSERT_TRUE(window.Open());
  auto frame = window.Capture(3);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(window.Manager().UsesFramebufferObject());
  EXPECT_TRUE(window.Manager().HasShader());
  auto saved = SaveAndReload(*frame, "editor_fbo");
  ASSERT_NE(saved, nullptr);
  ExpectTheScene(*saved);

  // The pointer over the control names its parameter in the banner, right of the middle.
  window.Manager().MouseMoved({330, 60});
  auto hovered_frame = window.Capture();
  ASSERT_NE(hovered_frame, nullptr);
  auto hovered = SaveAndReload(*hovered_frame, "editor_hovered");
  ASSERT_NE(hovered, nullptr);
  EXPECT_GT(hovered->CountBrighter(300, 168, 396, 190, 100), 20);
  EXPECT_EQ(hovered->CountBrighter(20, 40, 120, 100, 0), frame->CountBrighter(20, 40, 120, 100, 0));

  platform::testing::StderrCapture stderr_capture;
  window.CloseManager();
  const std::string printed = stderr_capture.Finish();
  EXPECT_EQ(printed.find("did not stop"), std::string::npos) << printed;
  EXPECT_EQ(platform::ui::XErrorCount(), x_errors);
}

TEST_F(WindowTest, PathWithoutFramebufferObjectsGivesTheSamePicture) {
  std::unique_ptr<Picture> with;
  std::unique_ptr<Picture> without;
  {
    EditorWindow window(false);
    ASSERT_TRUE(window.Open());
    with = window.Capture(3);
    EXPECT_TRUE(window.Manager().UsesFramebufferObject());
  }
  {
    EditorWindow window(true);
    ASSERT_TRUE(window.Open());
    without = window.Capture(3);
    EXPECT_FALSE(window.Manager().UsesFramebufferObject());
    // The layer comes back the same way when it is drawn again.
    window.Manager().RedrawLabels();
    auto redrawn = window.Capture(3);
    ASSERT_NE(redrawn, nullptr);
    EXPECT_EQ(redrawn->CountDifferent(*without, 2), 0);
  }
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  auto saved = SaveAndReload(*without, "editor_offscreen");
  ASSERT_NE(saved, nullptr);
  ExpectTheScene(*saved);
  EXPECT_LE(with->CountDifferent(*without, 2), kWidth * kHeight / 1000);
}

TEST_F(WindowTest, ResizeCornerScalesTheWholeEditorAndTheHostWindow) {
  EditorWindow window(false);
  ASSERT_TRUE(window.Open());
  ASSERT_NE(window.Capture(), nullptr);
  QV::Manager& manager = window.Manager();
  // The window procedure's coordinates: y up from the bottom edge.
  manager.MouseDown({395, 2}, 0, 1, false);
  manager.MouseDrag({495, 2}, 0);
  manager.MouseUp({495, 2}, 0);
  window.Display().Sync();
  EXPECT_EQ(window.Child().GetHeight(), 250);
  EXPECT_EQ(window.Parent().Width(), 500);
  EXPECT_EQ(window.Parent().Height(), 250);
  auto frame = window.Capture(3);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->Width(), 500);
  ASSERT_EQ(frame->Height(), 250);
  // Everything moved and grew by 5 / 4.
  EXPECT_TRUE(Near(frame->At(412, 75), {255, 0, 0}));
  EXPECT_TRUE(Near(frame->At(87, 87), {0, 255, 0}));
  EXPECT_TRUE(Near(frame->At(312, 162), {26, 26, 77}));
  // Pointer positions are scaled back to the design.
  manager.MouseMoved({412, 75});
  EXPECT_EQ(manager.HoveredId(), 1);
}

}  // namespace
