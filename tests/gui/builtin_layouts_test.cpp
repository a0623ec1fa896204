// The built-in editor scripts over real instances, with no skin: every module of the layout table
// gets its window size and a tree built without a Lua error; the OSC port offset is never on
// show; a page switch shows one page, hides the other and has the labels drawn again; the AC
// Encoder's six-channel layout, which no module names, builds as well; and a skin that replaces
// one definition of gui.lua changes only that.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <lua.hpp>

#include "gui/core/group.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/info_displays.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/button.h"
#include "gui/widgets/control.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/label.h"
#include "gui/widgets/property_text_field.h"
#include "gui/widgets/text_field.h"
#include "host/core/host_instance.h"
#include "support/editor_layouts.h"
#include "support/module_host.h"
#include "test_skin.h"

namespace {

namespace fs = std::filesystem;

// One module's editor as an opening editor builds it.
class OpenEditor {
 public:
  explicit OpenEditor(const char* module) : instance_(module, 48000, 512) {}

  void Open() {
    manager_ = std::make_unique<PVmanager>(&instance_.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&instance_.Module(), nullptr);
  }
  void Setup() { gui_->Setup(*manager_); }

  std::string Errors() const {
    std::string all;
    for (const std::string& e : gui_->Errors()) all += e + "\n";
    return all;
  }

  template <class T>
  std::vector<T*> Made() const {
    std::vector<T*> out;
    for (const auto& element : manager_->Elements()) {
      if (auto* made = dynamic_cast<T*>(element.get())) out.push_back(made);
    }
    return out;
  }

  QV::NamedGroup* GroupTitled(const std::string& title) const {
    for (QV::NamedGroup* group : Made<QV::NamedGroup>()) {
      if (group->Title() == title) return group;
    }
    return nullptr;
  }

  // A skin "Skin" of this one gui.lua, in the instance's own user folders.
  void UseSkin(const std::string& gui_lua) {
    const fs::path skin = guitest::UseTestSkin("Skin");
    ASSERT_FALSE(skin.empty());
    std::ofstream(skin / "gui.lua") << gui_lua;
  }

  // Every group, and every element of the tree, on show lies inside the window.
  void ExpectGroupsInsideTheWindow() const {
    for (QV::NamedGroup* group : Made<QV::NamedGroup>()) {
      if (!group->Visible()) continue;
      SCOPED_TRACE(group->Title());
      QV::Box box;
      group->UnionBounds(box);
      EXPECT_GE(box.minX, 0);
      EXPECT_GE(box.minY, 0);
      EXPECT_LE(box.maxX, manager_->WindowWidth());
      EXPECT_LE(box.maxY, manager_->WindowHeight());
    }
    for (QV::UIElement* element : Made<QV::UIElement>()) {
      if (!element->Visible() || element->Parent() == nullptr) continue;
      QV::Box box;
      element->GetWindowBounds(box);
      SCOPED_TRACE(::testing::Message() << "element " << typeid(*element).name() << " at "
                                        << box.minX << ", " << box.minY);
      EXPECT_GE(box.minX, 0);
      EXPECT_GE(box.minY, 0);
      EXPECT_LE(box.maxX, manager_->WindowWidth());
      EXPECT_LE(box.maxY, manager_->WindowHeight());
    }
  }

  int32_t ParameterIndex(const char* name) {
    const auto parameter = instance_.Host().FindParameter(name);
    return parameter ? static_cast<int32_t>(parameter->index) - 1 : -1;
  }

  testsupport::ModuleInstance instance_;
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;  // goes before the manager, as in the editor
};

TEST(BuiltInLayoutsTest, EveryModuleOfTheTableBuildsItsEditorWithTheOSCOffsetHidden) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    SCOPED_TRACE(layout.module);
    OpenEditor editor(layout.module);
    editor.Open();
    editor.Setup();
    EXPECT_EQ(editor.Errors(), "");
    EXPECT_EQ(editor.gui_->Message(), "");
    EXPECT_TRUE(editor.gui_->ModuleScriptFound());
    EXPECT_EQ(editor.manager_->WindowWidth(), layout.width);
    EXPECT_EQ(editor.manager_->WindowHeight(), layout.height);
    ASSERT_NE(editor.manager_->MainFont(), nullptr);
    ASSERT_NE(editor.manager_->LabelFont(), nullptr);
    EXPECT_GE(editor.Made<QV::ArcKnob>().size(), 1u);
    int prefs = 0;
    for (QV::ZarnButton* button : editor.Made<QV::ZarnButton>()) {
      prefs += button->Label() == "Prefs" && button->Visible() ? 1 : 0;
    }
    EXPECT_EQ(prefs, 1);

    // Every control of the port offset sits in the "OSC" group, hidden but in the Learner.
    const int32_t offset = editor.ParameterIndex("OSC Port Offset");
    ASSERT_GE(offset, 0);
    int offsetControls = 0;
    for (QV::Control* control : editor.Made<QV::Control>()) {
      if (control->Index() != offset) continue;
      ++offsetControls;
      EXPECT_EQ(control->Visible(), layout.oscShown);
    }
    EXPECT_GT(offsetControls, 0);
    QV::NamedGroup* osc = editor.GroupTitled("OSC");
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->Visible(), layout.oscShown);

    editor.ExpectGroupsInsideTheWindow();
  }
}

TEST(BuiltInLayoutsTest, TheTestSignalsGroupJoinsWhenASkinAsksForIt) {
  const testsupport::EditorLayout layouts[] = {
      {"pellowcombiner", 700, 155},
      {"durnetcombiner", 630, 200},
      {"kavlancontroller", 769, 450},
      {"vintorcontroller", 790, 335},
  };
  for (const testsupport::EditorLayout& layout : layouts) {
    SCOPED_TRACE(layout.module);
    OpenEditor editor(layout.module);
    editor.UseSkin("showTestSignals = true\n");
    editor.Open();
    editor.Setup();
    EXPECT_EQ(editor.Errors(), "");
    EXPECT_EQ(editor.manager_->WindowWidth(), layout.width);
    EXPECT_EQ(editor.manager_->WindowHeight(), layout.height);
    QV::NamedGroup* misc = editor.GroupTitled("Misc");
    ASSERT_NE(misc, nullptr);
    EXPECT_TRUE(misc->Visible());
    editor.ExpectGroupsInsideTheWindow();
  }
}

// Runs `check` on the page the editor opens with ("first"), then after each switch in turn, which
// shows the page it stands for (named by the switch's label).
void OnEveryPage(OpenEditor& editor, const std::function<void(const std::string&)>& check) {
  check("first");
  for (QV::ZarnStatefulButton* page : editor.Made<QV::ZarnStatefulButton>()) {
    if (!page->Visible()) continue;
    page->MouseDown({1, 1}, 0, 1);
    page->MouseUp({1, 1}, 0);
    check(page->Label());
  }
}

// What one text of an editor covers, in window units.
struct PlacedText {
  std::string text;
  QV::Box box;     // the glyphs' rectangle
  QV::Box within;  // where they must stay: the label's fixed box, or the button
  QV::UIElement* owner;
};

bool Overlap(const QV::Box& a, const QV::Box& b) {
  return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}
std::string Describe(const QV::Box& b) {
  return "(" + std::to_string(static_cast<int>(b.minX)) + ", " +
         std::to_string(static_cast<int>(b.minY)) + ")-(" +
         std::to_string(static_cast<int>(b.maxX)) + ", " +
         std::to_string(static_cast<int>(b.maxY)) + ")";
}

// The texts on show, measured with the editor's own fonts: the labels' and the buttons'.
std::vector<PlacedText> TextsOnShow(OpenEditor& editor) {
  std::vector<PlacedText> texts;
  QV::Font* label_font = editor.manager_->LabelFont();
  QV::Font* main_font = editor.manager_->MainFont();
  float unused = 0;
  float line = 0;
  label_font->MeasureText("M", &unused, &line);
  for (QV::Label* label : editor.Made<QV::Label>()) {
    if (!label->Visible() || label->Text().empty()) continue;
    QV::Box bounds;
    label->GetWindowBounds(bounds);
    float width = 0;
    float height = 0;
    label_font->MeasureText(label->Text(), &width, &height);
    const float x = bounds.minX + label->TextOffsetX();
    const float y = bounds.minY + label->TextOffsetY();
    texts.push_back({label->Text(), {x, y, 0, x + width, y + line, 0}, bounds, label});
  }
  const auto button = [&](QV::UIElement* element, const std::string& text) {
    if (!element->Visible() || text.empty()) return;
    QV::Box bounds;
    element->GetWindowBounds(bounds);
    float width = 0;
    float height = 0;
    main_font->MeasureText(text, &width, &height);
    const float x = (bounds.minX + bounds.maxX - width) / 2;
    const float y = (bounds.minY + bounds.maxY - height) / 2;
    texts.push_back({text, {x, y, 0, x + width, y + height, 0}, bounds, element});
  };
  for (QV::Button* b : editor.Made<QV::Button>()) button(b, b->Label());
  for (QV::MrlkButton* b : editor.Made<QV::MrlkButton>()) button(b, b->Label());
  return texts;
}

// Every text on show stays in its box and clear of every other element and text on show.
void ExpectTextsFit(OpenEditor& editor, const std::string& page) {
  SCOPED_TRACE(page);
  const std::vector<PlacedText> texts = TextsOnShow(editor);
  std::vector<QV::UIElement*> others;
  for (QV::UIElement* element : editor.Made<QV::UIElement>()) {
    if (!element->Visible() || element->Parent() == nullptr) continue;
    if (dynamic_cast<QV::Group*>(element) != nullptr) continue;
    if (auto* label = dynamic_cast<QV::Label*>(element); label != nullptr) continue;
    others.push_back(element);
  }
  // Any of a drop-down's names may be the one it shows.
  QV::Font* field_font = editor.manager_->TextFieldFont();
  for (QV::DropDown* drop : editor.Made<QV::DropDown>()) {
    if (!drop->Visible()) continue;
    QV::Box box;
    drop->GetWindowBounds(box);
    for (const std::string& name : drop->Names()) {
      float width = 0;
      float height = 0;
      field_font->MeasureText(name, &width, &height);
      EXPECT_LE(width, box.maxX - box.minX)
          << '"' << name << "\" of a drop-down runs out of " << Describe(box);
    }
  }
  // A field's value shown as a name (numbers keep the field's format), at the value it opens with.
  for (QV::TextField* field : editor.Made<QV::TextField>()) {
    const QV::GuiParameterRecord& record = field->Record();
    if (!field->Visible() || record.plugin == nullptr) continue;
    QV::Box box;
    field->GetWindowBounds(box);
    {
      char text[kParameterValueTextSize] = {};
      record.plugin->GetParameterValueText(record.index, text);
      if (!std::isalpha(static_cast<unsigned char>(text[0]))) continue;
      float width = 0;
      float height = 0;
      field_font->MeasureText(text, &width, &height);
      EXPECT_LE(width + 1, box.maxX - box.minX)
          << '"' << text << "\" of a field runs out of " << Describe(box);
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const PlacedText& t = texts[i];
    const bool fixed = dynamic_cast<QV::Label*>(t.owner) == nullptr ||
                       t.within.maxX - t.within.minX != std::floor(t.box.maxX - t.box.minX) + 6;
    if (fixed) {
      EXPECT_TRUE(t.box.minX >= t.within.minX - 0.5f && t.box.maxX <= t.within.maxX + 0.5f)
          << '"' << t.text << "\" " << Describe(t.box) << " runs out of " << Describe(t.within);
    }
    for (QV::UIElement* other : others) {
      if (other == t.owner) continue;
      QV::Box box;
      other->GetWindowBounds(box);
      EXPECT_FALSE(Overlap(t.box, box)) << '"' << t.text << "\" " << Describe(t.box) << " lies on "
                                        << typeid(*other).name() << " " << Describe(box);
    }
    for (size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(Overlap(t.box, texts[j].box))
          << '"' << t.text << "\" " << Describe(t.box) << " runs into \"" << texts[j].text << "\" "
          << Describe(texts[j].box);
    }
  }
}

// With the editor's real fonts, every label and button text of the twenty editors fits its box
// and touches nothing else, on every page.
TEST(BuiltInLayoutsTest, EveryTextFitsItsBoxOnEveryPage) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    SCOPED_TRACE(layout.module);
    OpenEditor editor(layout.module);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "");
    OnEveryPage(editor, [&](const std::string& page) { ExpectTextsFit(editor, page); });
  }
}

// A group's frame and title, or an element, on show: what it is and where, in window units.
struct Shape {
  std::string what;
  QV::Box box;
  QV::UIElement* element;
};

bool Shown(const QV::UIElement* element) {
  for (; element != nullptr; element = element->Parent()) {
    if (!element->Visible()) return false;
  }
  return true;
}

bool Within(const QV::UIElement* element, const QV::UIElement* group) {
  for (; element != nullptr; element = element->Parent()) {
    if (element == group) return true;
  }
  return false;
}

// Boxes that share a point, edges included: touching counts.
bool Meet(const QV::Box& a, const QV::Box& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}
// A box that lies wholly inside another, clear of its edges.
bool Inside(const QV::Box& inner, const QV::Box& outer) {
  return inner.minX > outer.minX && inner.maxX < outer.maxX && inner.minY > outer.minY &&
         inner.maxY < outer.maxY;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// What an element is, in words a failure message can be read by.
std::string Name(OpenEditor& editor, QV::UIElement* element) {
  const auto parameter = [&](const QV::Control& control) {
    for (const host::HostParameter& p : editor.instance_.Host().Parameters()) {
      if (p.index - 1 == control.Index()) return " \"" + p.info.name + "\"";
    }
    return std::string(" #") + std::to_string(control.Index());
  };
  if (auto* label = dynamic_cast<QV::Label*>(element)) return "label \"" + label->Text() + "\"";
  if (auto* button = dynamic_cast<QV::Button*>(element)) {
    return "button \"" + button->Label() + "\"";
  }
  if (auto* button = dynamic_cast<QV::MrlkButton*>(element)) {
    return "button \"" + button->Label() + "\"";
  }
  if (auto* field = dynamic_cast<QV::PropertyTextField*>(element)) {
    return "property field " + std::to_string(field->PropertyId());
  }
  if (auto* field = dynamic_cast<QV::TextField*>(element)) return "field" + parameter(*field);
  if (auto* drop = dynamic_cast<QV::DropDown*>(element)) return "drop-down" + parameter(*drop);
  if (auto* knob = dynamic_cast<QV::Knob*>(element)) return "knob" + parameter(*knob);
  return TypeName(typeid(*element));
}

// The page on show: every named group's frame and title, and every element that draws.
struct PageShapes {
  std::vector<Shape> frames;
  std::vector<Shape> titles;
  std::vector<Shape> elements;
};

PageShapes ShapesOnShow(OpenEditor& editor) {
  PageShapes layout;
  QV::Font* font = editor.manager_->MainFont();
  for (QV::NamedGroup* group : editor.Made<QV::NamedGroup>()) {
    if (!Shown(group)) continue;
    QV::Box box;
    group->GetWindowBounds(box);
    const std::string what = "group \"" + group->Title() + "\"";
    layout.frames.push_back({what + " frame", box, group});
    // The title's line sits across the frame's top edge, from 10 units in.
    float width = 0;
    float top = 0;
    font->MeasureText(group->Title(), &width, &top);
    const float baseline = box.maxY - font->LineHeight() / 2 - font->Descender();
    layout.titles.push_back(
        {what + " title",
         {box.minX + 10, baseline + font->Descender(), 0, box.minX + 10 + width, baseline + top, 0},
         group});
  }
  for (QV::ControlBase* element : editor.Made<QV::ControlBase>()) {
    if (element->Parent() == nullptr || !Shown(element)) continue;
    // An empty label only keeps room for a display.
    if (auto* label = dynamic_cast<QV::Label*>(element);
        label != nullptr && label->Text().empty()) {
      continue;
    }
    QV::Box box;
    element->GetWindowBounds(box);
    layout.elements.push_back({Name(editor, element), box, element});
  }
  return layout;
}

// Frames that cross one another or an element, titles that run into an element, and elements
// that touch.
std::vector<std::string> GeometryFaults(const PageShapes& layout) {
  std::vector<std::string> faults;
  const auto fault = [&](const Shape& a, const char* how, const Shape& b) {
    faults.push_back(a.what + " " + Describe(a.box) + " " + how + " " + b.what + " " +
                     Describe(b.box));
  };
  for (size_t i = 0; i < layout.frames.size(); ++i) {
    const Shape& frame = layout.frames[i];
    for (size_t j = i + 1; j < layout.frames.size(); ++j) {
      const Shape& other = layout.frames[j];
      if (Within(frame.element, other.element) || Within(other.element, frame.element)) continue;
      if (Meet(frame.box, other.box)) fault(frame, "meets", other);
    }
    for (const Shape& element : layout.elements) {
      // The group's own elements lie inside it; a display may lie inside another's group.
      if (Inside(element.box, frame.box) || !Meet(element.box, frame.box)) continue;
      fault(frame, "crosses", element);
    }
  }
  for (const Shape& title : layout.titles) {
    for (const Shape& element : layout.elements) {
      if (Meet(title.box, element.box)) fault(title, "runs into", element);
    }
  }
  for (size_t i = 0; i < layout.elements.size(); ++i) {
    for (size_t j = i + 1; j < layout.elements.size(); ++j) {
      if (Meet(layout.elements[i].box, layout.elements[j].box)) {
        fault(layout.elements[i], "touches", layout.elements[j]);
      }
    }
  }
  return faults;
}

// On every page of the twenty editors no group's frame crosses another group or an element, no
// title runs into an element, and no two elements touch.
TEST(BuiltInLayoutsTest, NoFrameCrossesAndNoTwoElementsTouchOnEveryPage) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    OpenEditor editor(layout.module);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "") << layout.module;
    const auto check = [&](const std::string& page) {
      const std::vector<std::string> faults = GeometryFaults(ShapesOnShow(editor));
      std::string all;
      for (const std::string& f : faults) all += "  " + f + "\n";
      EXPECT_TRUE(faults.empty()) << layout.module << ", page " << page << ":\n" << all;
    };
    OnEveryPage(editor, check);
  }
}

// Every page of the twenty editors keeps each group's frame with its title, and each element on
// show, at least the window's edge pad inside the window.
TEST(BuiltInLayoutsTest, EverythingKeepsTheEdgePadOnEveryPage) {
  struct Case {
    std::string module;
    const char* skin;
  };
  std::vector<Case> cases;
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    cases.push_back({layout.module, nullptr});
  }
  // The layouts that make room for the test signal's group when a skin asks for it.
  for (const char* module :
       {"pellowcombiner", "durnetcombiner", "kavlancontroller", "vintorcontroller"}) {
    cases.push_back({module, "showTestSignals = true\n"});
  }
  for (const Case& c : cases) {
    const std::string name = c.module + (c.skin != nullptr ? " with test signals" : "");
    OpenEditor editor(c.module.c_str());
    if (c.skin != nullptr) editor.UseSkin(c.skin);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "") << name;
    lua_State* L = editor.gui_->State();
    lua_getglobal(L, "windowEdgePad");
    const auto pad = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    ASSERT_GT(pad, 0);
    const auto width = static_cast<float>(editor.manager_->WindowWidth());
    const auto height = static_cast<float>(editor.manager_->WindowHeight());
    const auto check = [&](const std::string& page) {
      const PageShapes shapes = ShapesOnShow(editor);
      std::string faults;
      for (const auto* list : {&shapes.frames, &shapes.titles, &shapes.elements}) {
        for (const Shape& shape : *list) {
          const QV::Box& b = shape.box;
          if (b.minX < pad || b.minY < pad || b.maxX > width - pad || b.maxY > height - pad) {
            faults += "  " + shape.what + " " + Describe(b) + "\n";
          }
        }
      }
      EXPECT_TRUE(faults.empty()) << name << ", page " << page << ", closer than " << pad
                                  << " to an edge of " << width << " x " << height << ":\n"
                                  << faults;
    };
    OnEveryPage(editor, check);
  }
}

// The controllers' displays have room for every byte they show: the Kavlan's five, the Vintor's
// six, with the test signal's group beside them too.
TEST(BuiltInLayoutsTest, TheControllersShowEveryByteOfTheirFrames) {
  const struct {
    const char* module;
    int32_t bytes;
    const char* skin;
  } cases[] = {
      {"kavlancontroller", 5, nullptr},
      {"vintorcontroller", 6, nullptr},
      {"kavlancontroller", 5, "showTestSignals = true\n"},
      {"vintorcontroller", 6, "showTestSignals = true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + (c.skin != nullptr ? " with test signals" : ""));
    OpenEditor editor(c.module);
    if (c.skin != nullptr) editor.UseSkin(c.skin);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "");
    const std::vector<QV::InfoDisplay*> displays = editor.Made<QV::InfoDisplay>();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0]->Count(), c.bytes);
    EXPECT_EQ(displays[0]->ShownCount(*editor.manager_->MainFont()), c.bytes);
  }
}

// The interface and hardware drop-downs of the controllers, Sync and the Voice Controller carry
// their label centred under them, as every other labelled drop-down does.
TEST(BuiltInLayoutsTest, TheInterfaceAndHardwareDropDownsAreLabelled) {
  const struct {
    const char* module;
    const char* parameter;
    const char* label;
  } cases[] = {
      {"kavlancontroller", "Interface Category", "Category"},
      {"vintorcontroller", "Interface Category", "Category"},
      {"sync", "Interface Category", "Category"},
      {"sync", "QV Hardware Mode", "Mode"},
      {"voicecontroller", "Interface Category", "Category"},
      {"voicecontroller", "Hardware Mode", "Mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.parameter);
    OpenEditor editor(c.module);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "");
    QV::DropDown* drop = nullptr;
    for (QV::DropDown* d : editor.Made<QV::DropDown>()) {
      if (d->Index() == editor.ParameterIndex(c.parameter)) drop = d;
    }
    ASSERT_NE(drop, nullptr);
    QV::Box under;
    drop->GetWindowBounds(under);
    int labels = 0;
    for (QV::Label* label : editor.Made<QV::Label>()) {
      if (label->Text() != c.label || label->Parent() != drop->Parent()) continue;
      QV::Box box;
      label->GetWindowBounds(box);
      if (std::fabs((box.minX + box.maxX) / 2 - (under.minX + under.maxX) / 2) <= 1 &&
          std::fabs(box.maxY - (under.minY - 3)) <= 1) {
        ++labels;
      }
    }
    EXPECT_EQ(labels, 1);
  }
}

struct PageSwitch {
  const char* module;
  const char* button;
  std::vector<std::string> page;    // shown by the switch
  std::vector<std::string> others;  // hidden by it
  const char* back = nullptr;       // the button back to the others; none: the switch again
};

TEST(BuiltInLayoutsTest, PageSwitchesShowOnePageHideTheOtherAndRedrawTheLabels) {
  const PageSwitch cases[] = {
      {"cvinput", "O", {"Ordel"}, {"Left Channel", "Right Channel"}},
      {"kavlancontroller",
       "Triggers",
       {"Triggers", "Accents"},
       {"MIDI/CV 1", "MIDI/CV 2", "Outputs", "Gates", "MIDI Out"}},
      {"vintorcontroller", "Triggers", {"Triggers", "Accents"}, {"Outputs", "Gates", "MIDI Out"}},
      {"steplfo", "Inputs", {"Right Channel Inputs"}, {"Right Channel"}, "Main"},
      {"voicecontroller",
       "Outputs",
       {"Output Matrix"},
       {"Simple Env Controls", "Env Misc"},
       "Simple"},
      {"voicecontroller", "Env 3", {"Env 3"}, {"Simple Env Controls", "Env Misc"}, "Simple"},
      {"voicecontroller",
       "H/W",
       {"Surnel Target", "Kavlan Settings", "Calibration", "Interface", "Hardware"},
       {"Simple Env Controls", "Env Misc"},
       "Simple"},
  };
  for (const PageSwitch& c : cases) {
    SCOPED_TRACE(c.module);
    OpenEditor editor(c.module);
    editor.Open();
    editor.Setup();
    ASSERT_EQ(editor.Errors(), "");
    // Counts the redraws the switch asks for.
    lua_State* L = editor.gui_->State();
    ASSERT_EQ(luaL_dostring(L, "redraws = 0; function redrawLabels() redraws = redraws + 1 end"),
              0);
    const auto redraws = [&] {
      lua_getglobal(L, "redraws");
      const double n = lua_tonumber(L, -1);
      lua_pop(L, 1);
      return n;
    };
    const auto visible = [&](const std::vector<std::string>& titles, bool expected) {
      for (const std::string& title : titles) {
        QV::NamedGroup* group = editor.GroupTitled(title);
        ASSERT_NE(group, nullptr) << title;
        EXPECT_EQ(group->Visible(), expected) << title;
        if (!expected) continue;
        QV::Box box;
        group->UnionBounds(box);
        EXPECT_GE(box.minY, 0) << title;
        EXPECT_LE(box.maxX, editor.manager_->WindowWidth()) << title;
      }
    };
    // The last button of that label: the right side's where each side has its own.
    const auto button = [&](const char* label) {
      QV::StatefulButton* found = nullptr;
      for (QV::ZarnStatefulButton* b : editor.Made<QV::ZarnStatefulButton>()) {
        if (b->Label() == label) found = b;
      }
      return found;
    };
    QV::StatefulButton* toggle = button(c.button);
    QV::StatefulButton* back = c.back != nullptr ? button(c.back) : toggle;
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(back, nullptr);
    visible(c.page, false);
    visible(c.others, true);
    toggle->MouseDown({1, 1}, 0, 1);
    visible(c.page, true);
    visible(c.others, false);
    EXPECT_EQ(redraws(), 1);
    back->MouseDown({1, 1}, 0, 1);
    visible(c.page, false);
    visible(c.others, true);
    EXPECT_EQ(redraws(), 2);
    EXPECT_EQ(editor.Errors(), "");
  }
}

TEST(BuiltInLayoutsTest, TheSixChannelACEncoderLayoutBuilds) {
  OpenEditor editor("acencoder");
  editor.Open();
  // The state and the AC Encoder's own scripts; then the six-channel script in their place.
  ASSERT_NE(editor.gui_->CreateLuaState(), nullptr);
  lua_State* L = editor.gui_->State();
  ASSERT_EQ(luaL_dostring(L, "createUI = nil; getWindowSize = nil"), 0);
  editor.gui_->RunScript("gui_acencoder6.lua", false);
  editor.Setup();
  EXPECT_EQ(editor.Errors(), "");
  EXPECT_EQ(editor.manager_->WindowWidth(), 603);
  EXPECT_EQ(editor.manager_->WindowHeight(), 314);
  EXPECT_NE(editor.GroupTitled("Channel 1"), nullptr);
  EXPECT_NE(editor.GroupTitled("Channel 2"), nullptr);
  EXPECT_EQ(editor.Made<QV::ArcKnob>().size(), 5u);  // two per channel and the hidden offset
}

TEST(BuiltInLayoutsTest, ASkinReplacesOneDefinitionAndKeepsTheRest) {
  OpenEditor plain("dc");
  plain.Open();
  plain.Setup();
  ASSERT_EQ(plain.Errors(), "");

  OpenEditor skinned("dc");
  skinned.UseSkin(
      "function getFont() return fontList(15) end\n"
      "kKnobRowH = 80\n");
  skinned.Open();
  skinned.Setup();
  EXPECT_EQ(skinned.Errors(), "");
  ASSERT_NE(skinned.manager_->MainFont(), nullptr);
  EXPECT_EQ(skinned.manager_->MainFont()->Size(), 15);
  EXPECT_EQ(skinned.manager_->LabelFont()->Size(), plain.manager_->LabelFont()->Size());
  // The same tree, its rows further apart.
  EXPECT_EQ(skinned.manager_->Elements().size(), plain.manager_->Elements().size());
  QV::Box plainBox;
  QV::Box skinBox;
  plain.GroupTitled("Left Channel")->UnionBounds(plainBox);
  skinned.GroupTitled("Left Channel")->UnionBounds(skinBox);
  EXPECT_FLOAT_EQ(skinBox.maxX - skinBox.minX, plainBox.maxX - plainBox.minX);
  EXPECT_FLOAT_EQ(skinBox.maxY - skinBox.minY, plainBox.maxY - plainBox.minY + 10);
}

}  // namespace
