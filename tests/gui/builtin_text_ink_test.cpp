// The texts of the built-in editors as they are drawn, not as they are measured: every page of
// the twenty editors is drawn under Xvfb twice, once as it is and once with the glyph textures
// emptied, and the pixels that differ are the texts' ink. Every piece of ink must lie in the box
// of one element that draws text (a label, button, field, drop-down, display or the banner; a
// group's title lies on its frame's top edge), a text centred in its box must have its capitals
// centred there within a pixel, and no two text boxes may overlap. Each editor is drawn with the
// values it opens with, and again with every parameter at the low and at the high end of its
// range and a long path as the calibration's name, and with every list at its longest name; the
// editors that have a test signal's group are drawn in that layout too.
//
// The same pictures are read for what else a page draws: the groups' frames (drawn in a colour of
// their own for the test) and the module displays' curves and markers (the pixels that change
// when the displays are hidden) stay inside their boxes, nothing but background lies within 5 px
// of the window's edge, and between any two labels, fields and frame lines lies at least a pixel
// of background. The banner shows the longest of the editor's texts inside its bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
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
#include "gui/displays/display.h"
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
#include "test_skin.h"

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

// The frames are drawn in this colour, which nothing else in the editors uses.
constexpr float kFrameColour[4] = {1, 0, 1, 1};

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

// A pixel rectangle, right and top edges excluded.
struct Pixels {
  int minX;
  int minY;
  int maxX;
  int maxY;
};

// What a box fills: the pixels whose centres lie inside it.
Pixels Filled(const QV::Box& b) {
  return {static_cast<int>(std::ceil(b.minX - 0.5f)), static_cast<int>(std::ceil(b.minY - 0.5f)),
          static_cast<int>(std::ceil(b.maxX - 0.5f)), static_cast<int>(std::ceil(b.maxY - 0.5f))};
}

// A filled element that must keep a pixel of background around it, or a group's frame.
struct Solid {
  std::string what;
  Pixels pixels;
};

struct Frame {
  std::string title;
  QV::Box box;
  float title_width = 0;
};

struct Page {
  std::string name;
  std::vector<TextBox> texts;
  std::vector<TitleArea> titles;
  std::vector<Solid> solids;
  std::vector<Frame> frames;
  std::vector<QV::Box> displays;
  std::unique_ptr<Picture> drawn;
  std::unique_ptr<Picture> erased;
  std::unique_ptr<Picture> bare;  // the displays hidden; none for the banner's pages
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
    // The frames ease into their colour of the test (the script sets its own).
    QV::SetGroupInactiveColour(kFrameColour[0], kFrameColour[1], kFrameColour[2], kFrameColour[3]);
    for (QV::NamedGroup* group : Made<QV::NamedGroup>()) group->MouseExited();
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

  // Hides the displays on show, or shows them again.
  void HideDisplays(bool hide) {
    if (!hide) {
      for (QV::Display* display : hidden_) display->SetVisible(true);
      hidden_.clear();
      return;
    }
    for (QV::Display* display : Made<QV::Display>()) {
      if (!display->Visible()) continue;
      display->SetVisible(false);
      hidden_.push_back(display);
    }
  }

  // The banner's longest texts: the widest of the commands' and the widest parameter's name with
  // its value. Each is a hovered id.
  std::vector<int32_t> WidestBannerTexts(testsupport::ModuleInstance& instance) const {
    QV::Font* font = manager_->MainFont();
    std::vector<int32_t> ids;
    int32_t widest = QV::kHoverNone;
    float width = 0;
    for (int32_t id = QV::kFirstMenuCommand;; --id) {
      const std::string text = manager_->MenuCommandText(id);
      if (text.empty()) break;
      if (font->TextAdvance(text) > width) {
        width = font->TextAdvance(text);
        widest = id;
      }
    }
    if (widest != QV::kHoverNone) ids.push_back(widest);
    widest = QV::kHoverNone;
    width = 0;
    for (const host::HostParameter& p : instance.Host().Parameters()) {
      double value = 0;
      instance.Host().Instance().GetParameterNormalizedValue(p.id.c_str(), &value);
      std::string text;
      instance.Host().Instance().GetParameterValueString(p.id.c_str(), &text);
      const float w = font->TextAdvance(p.info.name + " " + text + " " + p.info.unitText);
      if (w > width) {
        width = w;
        widest = p.index - 1;
      }
    }
    if (widest != QV::kHoverNone) ids.push_back(widest);
    return ids;
  }
  void Hover(int32_t id) { manager_->SetHoveredId(id); }

  // A frame drawn at least `frames` frames from now (three give the layer of labels time to be
  // drawn again), and, when erasing, after the glyphs were erased. Frames come by themselves: a
  // stream of frame requests would keep the render thread from drawing the labels again.
  std::unique_ptr<Picture> Capture(uint64_t frames = 3) {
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
    // The frames' colour has eased to within a tenth of its target by the thirtieth frame.
    if (!wait_for_frame(std::max<uint64_t>(manager_->FramesDrawn() + frames, 30))) return nullptr;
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
      if (!group->Visible()) continue;
      QV::Box box;
      group->GetWindowBounds(box);
      const float width = group->Title().empty() ? 0 : main_font->TextAdvance(group->Title());
      page.frames.push_back({group->Title(), box, width});
      if (group->Title().empty()) continue;
      // A pixel of background between the title and the frame's right line.
      page.titles.push_back({group->Title(),
                             {box.minX + 9, box.maxY - 12, 0,
                              std::min(box.minX + 11 + width, box.maxX - 2), box.maxY + 12, 0}});
    }
    for (QV::Display* display : Made<QV::Display>()) {
      if (!display->Visible()) continue;
      QV::Box box;
      display->GetWindowBounds(box);
      page.displays.push_back(box);
    }
    const auto solid = [&](QV::UIElement* element, const std::string& what) {
      if (!element->Visible()) return;
      QV::Box box;
      element->GetWindowBounds(box);
      if (box.maxX - box.minX < 1 || box.maxY - box.minY < 1) return;
      page.solids.push_back({what + " " + Describe(box), Filled(box)});
    };
    for (QV::Label* label : Made<QV::Label>()) {
      if (!label->Text().empty()) solid(label, "label \"" + label->Text() + "\"");
    }
    for (QV::PropertyTextField* field : Made<QV::PropertyTextField>()) solid(field, "field");
    for (QV::DropDown* drop : Made<QV::DropDown>()) solid(drop, "drop-down");
    for (QV::TextField* field : Made<QV::TextField>()) solid(field, "field");
  }

 private:
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;  // goes before the manager, as in the editor
  GlyphEraser* eraser_ = nullptr;
  std::vector<QV::Display*> hidden_;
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

// A frame shown with its page a few frames ago is still easing from the script's grey.
bool IsFrame(guitest::Rgb p) {
  return std::abs(p.r - p.b) <= 8 && p.r - p.g >= 50;
}

bool IsBackground(guitest::Rgb p) {
  return std::abs(p.r - 102) <= 3 && std::abs(p.g - 102) <= 3 && std::abs(p.b - 102) <= 3;
}

// The column (vertical) or row of a frame's line nearest to `from`, on the line `along`; -1 when
// none lies within two pixels.
int LineNear(const Picture& picture, bool vertical, int from, int along) {
  for (const int d : {0, -1, 1, -2, 2}) {
    const int at = from + d;
    const int x = vertical ? at : along;
    const int y = vertical ? along : at;
    if (x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height()) continue;
    if (IsFrame(picture.At(x, y))) return at;
  }
  return -1;
}

std::string Describe(const Pixels& p) {
  std::ostringstream out;
  out << "pixels (" << p.minX << ", " << p.minY << ")-(" << p.maxX - 1 << ", " << p.maxY - 1 << ")";
  return out.str();
}

// What is wrong with the frames, displays and spacing of one page; empty when nothing is.
std::vector<std::string> DrawnFaults(const Page& page) {
  std::vector<std::string> faults;
  const Picture& picture = *page.drawn;
  const int w = picture.Width();
  const int h = picture.Height();

  // The frames' lines as drawn, which join the solids that keep a gap; a frame's own lines meet.
  std::vector<Solid> solids = page.solids;
  std::vector<int> frame_of(solids.size(), -1);
  for (size_t f = 0; f < page.frames.size(); ++f) {
    const Frame& frame = page.frames[f];
    const Pixels inside = Filled(frame.box);
    const int mid_x = (inside.minX + inside.maxX) / 2;
    const int mid_y = (inside.minY + inside.maxY) / 2;
    const int left = LineNear(picture, true, inside.minX, mid_y);
    const int right = LineNear(picture, true, inside.maxX - 1, mid_y);
    const int bottom = LineNear(picture, false, inside.minY, mid_x);
    const int top = LineNear(picture, false, inside.maxY - 1, inside.maxX - 4);
    const std::string what = "the frame of \"" + frame.title + "\" " + Describe(frame.box);
    if (left < 0 || right < 0 || bottom < 0 || top < 0) {
      faults.push_back(what + " is not drawn along its box");
      continue;
    }
    if (left < inside.minX || right >= inside.maxX || bottom < inside.minY || top >= inside.maxY) {
      std::ostringstream out;
      out << what << " is drawn outside it, at columns " << left << " and " << right << ", rows "
          << bottom << " and " << top;
      faults.push_back(out.str());
    }
    const int gap_left = static_cast<int>(std::floor(frame.box.minX + 10));
    const int gap_right = static_cast<int>(std::ceil(frame.box.minX + 10 + frame.title_width));
    const Pixels lines[] = {
        {left, bottom, left + 1, top + 1},
        {right, bottom, right + 1, top + 1},
        {left, bottom, right + 1, bottom + 1},
        {left, top, frame.title.empty() ? right + 1 : gap_left + 1, top + 1},
        {frame.title.empty() ? right : gap_right, top, right + 1, top + 1},
    };
    for (const Pixels& line : lines) {
      if (line.minX >= line.maxX) continue;
      solids.push_back({what, line});
      frame_of.push_back(static_cast<int>(f));
    }
  }

  // Nothing but background near the window's edge.
  Pixels edge{w, h, -1, -1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x >= 5 && y >= 5 && x < w - 5 && y < h - 5) continue;
      if (IsBackground(picture.At(x, y))) continue;
      edge = {std::min(edge.minX, x), std::min(edge.minY, y), std::max(edge.maxX, x + 1),
              std::max(edge.maxY, y + 1)};
    }
  }
  if (edge.maxX >= 0) faults.push_back("drawn within 5 px of the window's edge: " + Describe(edge));

  // A pixel of background between any two solids.
  for (size_t i = 0; i < solids.size(); ++i) {
    for (size_t j = i + 1; j < solids.size(); ++j) {
      if (frame_of[i] >= 0 && frame_of[i] == frame_of[j]) continue;
      const Pixels& a = solids[i].pixels;
      const Pixels& b = solids[j].pixels;
      if (a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY) continue;
      faults.push_back(solids[i].what + " " + Describe(a) + " touches " + solids[j].what + " " +
                       Describe(b));
    }
  }

  // The displays' curves and markers inside their boxes. Pieces that touch no display are left
  // out: knobs still easing to their values after a page switch move between the two captures.
  if (page.bare != nullptr) {
    const auto in_display = [&](const Pixel& p) {
      return std::any_of(page.displays.begin(), page.displays.end(),
                         [&](const QV::Box& box) { return Contains(box, p.x, p.y); });
    };
    for (const std::vector<Pixel>& piece : InkPieces(*page.drawn, *page.bare)) {
      if (std::none_of(piece.begin(), piece.end(), in_display)) continue;
      const auto out = std::find_if_not(piece.begin(), piece.end(), in_display);
      if (out == piece.end()) continue;
      std::ostringstream text;
      text << "a display draws " << Describe(Extent(piece)) << " outside its box, at (" << out->x
           << ", " << out->y << "); the displays:";
      for (const QV::Box& box : page.displays) text << " " << Describe(box);
      faults.push_back(text.str());
    }
  }
  return faults;
}

// Constant redraw on for the test's span, as the preference had it after; the frames in their
// colour of the test.
class ConstantRedraw {
 public:
  ConstantRedraw()
      : before_(QV::ConstantRedrawEnabled().exchange(true)), frame_(QV::GroupInactiveColour()) {
    QV::SetGroupInactiveColour(kFrameColour[0], kFrameColour[1], kFrameColour[2], kFrameColour[3]);
  }
  ~ConstantRedraw() {
    QV::ConstantRedrawEnabled().store(before_);
    QV::SetGroupInactiveColour(frame_[0], frame_[1], frame_[2], frame_[3]);
  }

 private:
  bool before_;
  std::array<float, 4> frame_;
};

class BuiltInTextInkTest : public ::testing::TestWithParam<testsupport::EditorLayout> {
  ConstantRedraw redraw_;
};

// What the editor's texts are drawn from: the values it opens with, every parameter at one end
// of its range (negative numbers are widest at the lower end) with a calibration loaded from a
// long path, or every list at its longest name.
enum class Values { kOpening, kLowest, kHighest, kLongestNames };

constexpr char kLongCalibrationPath[] =
    "/home/someone/Music/Modular/Calibrations/Voice Controller/2026-12-15 oscillator A after "
    "warm-up, third attempt/calibration-vco-a-final.txt";

void SetValues(testsupport::ModuleInstance& instance, Values values) {
  if (values == Values::kOpening) return;
  for (const host::HostParameter& p : instance.Host().Parameters()) {
    if (values == Values::kLongestNames) {
      const std::vector<std::string>& names = p.info.valueStrings;
      if (names.empty()) continue;
      const auto longest = std::max_element(names.begin(), names.end(),
                                            [](auto& a, auto& b) { return a.size() < b.size(); });
      instance.Host().SetParameter(p.info.name,
                                   p.info.minValue + static_cast<double>(longest - names.begin()));
      continue;
    }
    instance.Host().SetParameter(p.info.name,
                                 values == Values::kLowest ? p.info.minValue : p.info.maxValue);
  }
  if (values == Values::kLongestNames) return;
  // Modules without a calibration refuse it.
  instance.Module().SetPropertyAndNotify(kPropertyCalibrationName, kLongCalibrationPath,
                                         sizeof kLongCalibrationPath);
}

// The editors with a test signal's group when the skin asks for it.
const char* const kTestSignalModules[] = {"pellowcombiner", "durnetcombiner", "kavlancontroller",
                                          "vintorcontroller"};

TEST_P(BuiltInTextInkTest, EveryPageKeepsItsTextsMarksAndFramesInsideTheirBoxes) {
  const std::string module = GetParam().module;
  const auto found = kPageButtons.find(module);
  const std::vector<std::string> switches =
      found != kPageButtons.end() ? found->second : std::vector<std::string>{};
  std::vector<bool> layouts = {false};
  for (const char* with : kTestSignalModules) {
    if (module == with) layouts.push_back(true);
  }

  const std::pair<Values, const char*> states[] = {
      {Values::kOpening, "opening values"},
      {Values::kLowest, "lowest values"},
      {Values::kHighest, "highest values"},
      {Values::kLongestNames, "longest names"},
  };
  for (const bool test_signals : layouts) {
    testsupport::ModuleInstance instance(module.c_str(), 48000, 512);
    if (test_signals) {
      const std::filesystem::path skin = guitest::UseTestSkin("Signals");
      ASSERT_FALSE(skin.empty());
      std::ofstream(skin / "gui.lua") << "showTestSignals = true\n";
    }
    const std::string layout = test_signals ? " with the test signal" : "";
    for (const auto& [values, state] : states) {
      SetValues(instance, values);
      // The displays show what the module makes of the values.
      instance.Host().Render({}, 4800, 512);
      std::vector<Page> pages(1 + switches.size());
      pages[0].name = "one";
      for (size_t i = 0; i < switches.size(); ++i) pages[i + 1].name = switches[i];
      // Both drawings at once: the erasing editor's frames come while the other's are read.
      OpenEditor editor(instance, false);
      OpenEditor eraser(instance, true);
      for (const OpenEditor* e : {&editor, &eraser}) {
        ASSERT_EQ(e->Errors(), "");
        ASSERT_TRUE(e->Running());
      }
      // After a page switch the knobs of the new page ease to their values for a few frames.
      const auto capture_both = [&](Page& page, uint64_t frames) {
        auto erased = std::async(std::launch::async, [&] { return eraser.Capture(frames); });
        page.drawn = editor.Capture(frames);
        page.erased = erased.get();
        return page.drawn != nullptr && page.erased != nullptr;
      };
      const size_t switched = 1 + switches.size();
      for (size_t i = 0; i < switched; ++i) {
        if (i > 0) {
          ASSERT_TRUE(editor.ShowPage(pages[i].name)) << pages[i].name;
          ASSERT_TRUE(eraser.ShowPage(pages[i].name)) << pages[i].name;
        }
        ASSERT_TRUE(capture_both(pages[i], i > 0 ? 12 : 3))
            << "no frame of " << pages[i].name << " with " << state;
        editor.TextsOnShow(pages[i]);
        editor.HideDisplays(true);
        pages[i].bare = editor.Capture();
        editor.HideDisplays(false);
        ASSERT_NE(pages[i].bare, nullptr) << pages[i].name << " without its displays";
        // The banner with its longest texts, over the first page.
        if (i != 0 || values != Values::kOpening) continue;
        for (const int32_t id : editor.WidestBannerTexts(instance)) {
          Page banner;
          banner.name = "one, hovering " + std::to_string(id);
          editor.Hover(id);
          eraser.Hover(id);
          ASSERT_TRUE(capture_both(banner, 3)) << banner.name;
          editor.TextsOnShow(banner);
          pages.push_back(std::move(banner));
        }
        editor.Hover(QV::kHoverNone);
        eraser.Hover(QV::kHoverNone);
      }
      for (const Page& page : pages) {
        std::vector<std::string> faults = Faults(page);
        if (page.bare != nullptr) {
          for (std::string& fault : DrawnFaults(page)) faults.push_back(std::move(fault));
        }
        std::string all;
        for (const std::string& fault : faults) all += "  " + fault + "\n";
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << module << layout
                                    << " on page " << page.name << " with " << state << ":\n"
                                    << all;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltInEditors, BuiltInTextInkTest,
                         ::testing::ValuesIn(testsupport::kBuiltInLayouts),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
