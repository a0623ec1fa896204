// The texts of the built-in editors as they are drawn, not as they are measured: every page of
// the twenty editors is drawn under Xvfb twice, once as it is and once with the glyph textures
// emptied, and the pixels that differ are the texts' ink. Every piece of ink must lie in the box
// of one element that draws text (a label, button, field, drop-down, display or the banner; a
// group's title lies on its frame's top edge), a text centred in its box must have its capitals
// centred there within a pixel, and no two text boxes may overlap. Each editor is drawn with the
// values it opens with, and again with every parameter at the low and at the high end of its
// range and a long path as the calibration's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "gui/core/gl.h"
#include "gui/core/group.h"
#include "gui/core/pv_manager.h"
#include "gui/core/x11_bridge.h"
#include "gui/displays/follower_displays.h"
#include "gui/displays/info_displays.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/label.h"
#include "gui/widgets/property_text_field.h"
#include "gui/widgets/text_field.h"
#include "host/core/host_instance.h"
#include "lua_layer_support.h"
#include "picture.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/editor_layouts.h"
#include "support/module_host.h"

namespace {

using guitest::Picture;
using namespace std::chrono_literals;

// The buttons that switch pages, pressed in turn after the first page is drawn. Every button of
// a label is pressed at once: the Step LFO's two sides have a row each.
const std::map<std::string, std::vector<std::string>> kPageButtons = {
    {"cvinput", {"O"}},
    {"kavlancontroller", {"Triggers"}},
    {"vintorcontroller", {"Triggers"}},
    {"steplfo", {"Inputs", "Random", "Big"}},
    {"voicecontroller", {"Env 1", "Env 2", "Env 3", "Outputs", "H/W"}},
};

// A pixel is ink where the two drawings differ by this much in a channel: a tenth of the full
// range, half the contrast of the dimmest text, so that only the faintest edges of glyphs are
// left out.
constexpr int kInkContrast = 24;

// Empties the glyph textures of the editor's fonts at every frame and has the layer of labels
// drawn again once, so that from then on no text leaves a mark. Render thread.
class GlyphEraser : public QV::Effect {
 public:
  explicit GlyphEraser(QV::Manager& manager) : manager_(manager) {}

  void Draw() override {
    for (QV::Font* font : {manager_.MainFont(), manager_.LabelFont(), manager_.TextFieldFont()}) {
      if (font == nullptr) continue;
      font->BindGlyphTexture();
      GLint width = 0;
      GLint height = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
      if (width <= 0 || height <= 0) continue;
      zeros_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_ALPHA, GL_UNSIGNED_BYTE,
                      zeros_.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (erased_at_.load() == 0) {
      erased_at_.store(manager_.FramesDrawn() + 1);
      manager_.RedrawLabels();
    }
  }
  // The frame during which the textures were first emptied; 0 before.
  uint64_t ErasedAt() const { return erased_at_.load(); }

 private:
  QV::Manager& manager_;
  std::vector<uint8_t> zeros_;
  std::atomic<uint64_t> erased_at_{0};
};

// One element's text and the box it must stay in, in window units (y up, like the pictures).
struct TextBox {
  std::string what;  // for the messages
  std::string text;
  QV::Box box;
  bool centred = false;  // displays and the banner write where they like inside their box
  float top = 0;         // the text's highest glyph above its baseline
  float cap = 0;         // a capital's height in the same font
};

// Where a group's title may draw: on its frame's top edge, from 10 units in.
struct TitleArea {
  std::string title;
  QV::Box area;
};

struct Page {
  std::string name;
  std::vector<TextBox> texts;
  std::vector<TitleArea> titles;
  std::unique_ptr<Picture> drawn;
  std::unique_ptr<Picture> erased;
};

std::string Describe(const QV::Box& b) {
  std::ostringstream out;
  out << "(" << b.minX << ", " << b.minY << ")-(" << b.maxX << ", " << b.maxY << ")";
  return out.str();
}

// A module's editor in a window of its own, as a host opens it.
class OpenEditor {
 public:
  OpenEditor(testsupport::ModuleInstance& instance, bool erase) {
    manager_ = std::make_unique<PVmanager>(&instance.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&instance.Module(), nullptr);
    gui_->Setup(*manager_);
    if (erase) eraser_ = &manager_->CreateEffect<GlyphEraser>(*manager_);
    manager_->ComputeViewGeometry();
    display_ = platform::ui::DisplayConnection::Open();
    if (display_ == nullptr) return;
    const int32_t width = manager_->WindowWidth();
    const int32_t height = manager_->WindowHeight();
    parent_ = platform::ui::TopLevelWindow::Create(*display_, width, height, "host");
    std::string error;
    child_ = platform::ui::ChildWindow::Create(*display_, parent_->Id(), width, height, &error);
    if (child_ == nullptr) return;
    manager_->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child_));
    manager_->CreateRenderTask();
  }
  ~OpenEditor() {
    gui_.reset();
    manager_.reset();
    child_.reset();
    parent_.reset();
  }

  bool Running() const { return child_ != nullptr; }
  std::string Errors() const { return guitest::JoinedErrors(*gui_); }

  template <class T>
  std::vector<T*> Made() const {
    return guitest::MadeElements<T>(*manager_);
  }

  // Presses every visible page button of that label; false when there is none.
  bool ShowPage(const std::string& label) {
    bool pressed = false;
    for (QV::ZarnStatefulButton* button : Made<QV::ZarnStatefulButton>()) {
      if (!button->Visible() || button->Label() != label) continue;
      button->MouseDown({1, 1}, 0, 1);
      button->MouseUp({1, 1}, 0);
      pressed = true;
    }
    return pressed;
  }

  // A frame drawn at least three frames from now (time for the layer of labels to be drawn
  // again), and, when erasing, after the glyphs were erased. Frames come by themselves: a
  // stream of frame requests would keep the render thread from drawing the labels again.
  std::unique_ptr<Picture> Capture() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto wait_for_frame = [&](uint64_t frame) {
      while (manager_->FramesDrawn() < frame && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      return manager_->FramesDrawn() >= frame;
    };
    if (eraser_ != nullptr) {
      while (eraser_->ErasedAt() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      if (eraser_->ErasedAt() == 0 || !wait_for_frame(eraser_->ErasedAt() + 3)) return nullptr;
    }
    if (!wait_for_frame(manager_->FramesDrawn() + 3)) return nullptr;
    QV::FrameCapture frame;
    if (!manager_->CaptureFrame(frame, 60s)) return nullptr;
    return std::make_unique<Picture>(frame.width, frame.height, std::move(frame.rgba));
  }

  // Every text on show with its box, and where the groups' titles draw.
  void TextsOnShow(Page& page) const {
    QV::Font* main_font = manager_->MainFont();
    QV::Font* label_font = manager_->LabelFont();
    QV::Font* field_font = manager_->TextFieldFont();
    const auto add = [&](QV::UIElement* element, const std::string& kind, const std::string& text,
                         QV::Font* font) {
      if (!element->Visible() || text.empty()) return;
      QV::Box box;
      element->GetWindowBounds(box);
      TextBox t{kind + " \"" + text + "\"", text, box};
      if (font != nullptr) {
        float width = 0;
        t.centred = true;
        font->MeasureText(text, &width, &t.top);
        font->MeasureText("M", &width, &t.cap);
      }
      page.texts.push_back(std::move(t));
    };
    for (QV::Label* label : Made<QV::Label>()) add(label, "label", label->Text(), label_font);
    for (QV::Button* button : Made<QV::Button>()) {
      add(button, "button", button->Label(), main_font);
    }
    for (QV::MrlkButton* button : Made<QV::MrlkButton>()) {
      add(button, "button", button->Label(), main_font);
    }
    for (QV::PropertyTextField* field : Made<QV::PropertyTextField>()) {
      add(field, "property field", field->Text(), main_font);
    }
    for (QV::DropDown* drop : Made<QV::DropDown>()) {
      const int32_t current = drop->CurrentIndex();
      if (current < 0 || static_cast<size_t>(current) >= drop->Names().size()) continue;
      add(drop, "drop-down", drop->Names()[static_cast<size_t>(current)], field_font);
    }
    for (QV::TextField* field : Made<QV::TextField>()) {
      add(field, "field", field->Text(), field_font);
    }
    // Displays write lines of their own anywhere inside their box.
    for (QV::Display* display : Made<QV::Display>()) {
      const bool writes = dynamic_cast<QV::InfoDisplay*>(display) != nullptr ||
                          dynamic_cast<QV::LearnerInfoDisplay*>(display) != nullptr ||
                          dynamic_cast<QV::QuantizerInfoDisplay*>(display) != nullptr ||
                          dynamic_cast<QV::FollowerInfoDisplay*>(display) != nullptr;
      if (writes) add(display, "display", typeid(*display).name(), nullptr);
    }
    page.texts.push_back({"banner", "", manager_->BannerBox()});
    for (QV::NamedGroup* group : Made<QV::NamedGroup>()) {
      if (!group->Visible() || group->Title().empty()) continue;
      QV::Box box;
      group->GetWindowBounds(box);
      const float width = main_font->TextAdvance(group->Title());
      page.titles.push_back(
          {group->Title(),
           {box.minX + 9, box.maxY - 12, 0, box.minX + 11 + width, box.maxY + 12, 0}});
    }
  }

 private:
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;  // goes before the manager, as in the editor
  GlyphEraser* eraser_ = nullptr;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
};

bool Contains(const QV::Box& box, int x, int y) {
  const float cx = static_cast<float>(x) + 0.5f;
  const float cy = static_cast<float>(y) + 0.5f;
  return cx >= box.minX && cx <= box.maxX && cy >= box.minY && cy <= box.maxY;
}

struct Pixel {
  int x;
  int y;
};

// The pieces of ink: 8-connected runs of pixels that differ between the two drawings.
std::vector<std::vector<Pixel>> InkPieces(const Picture& drawn, const Picture& erased) {
  const int w = drawn.Width();
  const int h = drawn.Height();
  std::vector<uint8_t> ink(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guitest::Rgb a = drawn.At(x, y);
      const guitest::Rgb b = erased.At(x, y);
      const int contrast =
          std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      ink[static_cast<size_t>(y) * w + x] = contrast >= kInkContrast ? 1 : 0;
    }
  }
  std::vector<std::vector<Pixel>> pieces;
  std::vector<Pixel> stack;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (ink[static_cast<size_t>(y) * w + x] == 0) continue;
      ink[static_cast<size_t>(y) * w + x] = 0;
      std::vector<Pixel> piece;
      stack.push_back({x, y});
      while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        piece.push_back(p);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = p.x + dx;
            const int ny = p.y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            uint8_t& at = ink[static_cast<size_t>(ny) * w + nx];
            if (at == 0) continue;
            at = 0;
            stack.push_back({nx, ny});
          }
        }
      }
      pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

QV::Box Extent(const std::vector<Pixel>& piece) {
  QV::Box box{1e9f, 1e9f, 0, -1e9f, -1e9f, 0};
  for (const Pixel& p : piece) {
    box.minX = std::min(box.minX, static_cast<float>(p.x));
    box.minY = std::min(box.minY, static_cast<float>(p.y));
    box.maxX = std::max(box.maxX, static_cast<float>(p.x + 1));
    box.maxY = std::max(box.maxY, static_cast<float>(p.y + 1));
  }
  return box;
}

// What is wrong with the texts of one page; empty when nothing is.
std::vector<std::string> Faults(const Page& page) {
  std::vector<std::string> faults;
  const std::vector<TextBox>& texts = page.texts;
  // Ink top per text, for the centring below; a text with ink elsewhere is not judged again.
  std::vector<float> ink_top(texts.size(), -1);
  std::vector<bool> faulty(texts.size(), false);
  for (const std::vector<Pixel>& piece : InkPieces(*page.drawn, *page.erased)) {
    const QV::Box extent = Extent(piece);
    std::vector<size_t> owners;
    for (size_t i = 0; i < texts.size(); ++i) {
      for (const Pixel& p : piece) {
        if (!Contains(texts[i].box, p.x, p.y)) continue;
        owners.push_back(i);
        break;
      }
    }
    const auto title = std::find_if(page.titles.begin(), page.titles.end(), [&](const auto& t) {
      return extent.minX >= t.area.minX && extent.maxX <= t.area.maxX &&
             extent.minY >= t.area.minY && extent.maxY <= t.area.maxY;
    });
    if (owners.empty()) {
      if (title == page.titles.end()) {
        faults.push_back("ink " + Describe(extent) + " lies in no text's box");
      }
      continue;
    }
    if (owners.size() > 1) {
      for (const size_t owner : owners) faulty[owner] = true;
      faults.push_back("ink " + Describe(extent) + " runs across " + texts[owners[0]].what + " " +
                       Describe(texts[owners[0]].box) + " and " + texts[owners[1]].what + " " +
                       Describe(texts[owners[1]].box));
      continue;
    }
    const TextBox& owner = texts[owners.front()];
    const bool inside = std::all_of(piece.begin(), piece.end(),
                                    [&](const Pixel& p) { return Contains(owner.box, p.x, p.y); });
    if (!inside && title == page.titles.end()) faulty[owners.front()] = true;
    if (inside) {
      ink_top[owners.front()] = std::max(ink_top[owners.front()], extent.maxY);
    } else if (title != page.titles.end()) {
      faults.push_back("the title \"" + title->title + "\" " + Describe(extent) + " runs into " +
                       owner.what + " " + Describe(owner.box));
    } else {
      faults.push_back("ink " + Describe(extent) + " of " + owner.what + " leaves its box " +
                       Describe(owner.box));
    }
  }

  // Drawn, and centred: the capitals' middle, found from the ink's top and the text's highest
  // glyph, is the box's middle.
  for (size_t i = 0; i < texts.size(); ++i) {
    const TextBox& t = texts[i];
    if (!t.centred || faulty[i]) continue;
    if (ink_top[i] < 0) {
      faults.push_back(t.what + " shows no ink in its box " + Describe(t.box));
      continue;
    }
    const float baseline = ink_top[i] - std::ceil(t.top);
    const float off = baseline + t.cap / 2 - (t.box.minY + t.box.maxY) / 2;
    if (std::fabs(off) > 1) {
      std::ostringstream out;
      out << t.what << " sits " << off << " off the middle of its box " << Describe(t.box);
      faults.push_back(out.str());
    }
  }

  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].centred) continue;
    for (size_t j = i + 1; j < texts.size(); ++j) {
      const QV::Box& a = texts[i].box;
      const QV::Box& b = texts[j].box;
      if (!texts[j].centred || a.minX >= b.maxX || b.minX >= a.maxX || a.minY >= b.maxY ||
          b.minY >= a.maxY) {
        continue;
      }
      faults.push_back(texts[i].what + " " + Describe(a) + " overlaps " + texts[j].what + " " +
                       Describe(b));
    }
  }
  return faults;
}

// Constant redraw on for the test's span, as the preference had it after.
class ConstantRedraw {
 public:
  ConstantRedraw() : before_(QV::ConstantRedrawEnabled().exchange(true)) {}
  ~ConstantRedraw() { QV::ConstantRedrawEnabled().store(before_); }

 private:
  bool before_;
};

class BuiltInTextInkTest : public ::testing::TestWithParam<testsupport::EditorLayout> {
  ConstantRedraw redraw_;
};

// What the editor's texts are drawn from: the values it opens with, or every parameter at one end
// of its range (negative numbers are widest at the lower end) with a calibration loaded from a
// long path.
enum class Values { kOpening, kLowest, kHighest };

constexpr char kLongCalibrationPath[] =
    "/home/someone/Music/Modular/Calibrations/Voice Controller/2026-12-15 oscillator A after "
    "warm-up, third attempt/calibration-vco-a-final.txt";

void SetValues(testsupport::ModuleInstance& instance, Values values) {
  if (values == Values::kOpening) return;
  for (const host::HostParameter& p : instance.Host().Parameters()) {
    instance.Host().SetParameter(p.info.name,
                                 values == Values::kLowest ? p.info.minValue : p.info.maxValue);
  }
  // Modules without a calibration refuse it.
  instance.Module().SetPropertyAndNotify(kPropertyCalibrationName, kLongCalibrationPath,
                                         sizeof kLongCalibrationPath);
}

TEST_P(BuiltInTextInkTest, EveryTextStaysCentredInItsBoxOnEveryPage) {
  const std::string module = GetParam().module;
  const auto found = kPageButtons.find(module);
  const std::vector<std::string> switches =
      found != kPageButtons.end() ? found->second : std::vector<std::string>{};
  testsupport::ModuleInstance instance(module.c_str(), 48000, 512);

  const std::pair<Values, const char*> states[] = {
      {Values::kOpening, "opening values"},
      {Values::kLowest, "lowest values"},
      {Values::kHighest, "highest values"},
  };
  for (const auto& [values, state] : states) {
    SetValues(instance, values);
    std::vector<Page> pages(1 + switches.size());
    pages[0].name = "one";
    for (size_t i = 0; i < switches.size(); ++i) pages[i + 1].name = switches[i];
    for (const bool erase : {false, true}) {
      OpenEditor editor(instance, erase);
      ASSERT_EQ(editor.Errors(), "");
      ASSERT_TRUE(editor.Running());
      for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
          ASSERT_TRUE(editor.ShowPage(pages[i].name)) << pages[i].name;
        }
        std::unique_ptr<Picture> picture = editor.Capture();
        ASSERT_NE(picture, nullptr) << "no frame of " << pages[i].name << " with " << state;
        if (erase) {
          pages[i].erased = std::move(picture);
        } else {
          pages[i].drawn = std::move(picture);
          editor.TextsOnShow(pages[i]);
        }
      }
    }
    for (const Page& page : pages) {
      const std::vector<std::string> faults = Faults(page);
      std::string all;
      for (const std::string& fault : faults) all += "  " + fault + "\n";
      EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << module << " on page "
                                  << page.name << " with " << state << ":\n"
                                  << all;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltInEditors, BuiltInTextInkTest,
                         ::testing::ValuesIn(testsupport::kBuiltInLayouts),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
