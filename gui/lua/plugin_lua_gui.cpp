/*
 * The plug-in's editor layer on top of LuaGui. It names the embedded scripts and atlas, adds the
 * product's own Lua functions (background texture, knob and slider renderers, parameter and MIDI
 * browse buttons, module displays) and makes the concrete widgets the shared factories ask for.
 * Setup opens the editor under one time budget: state and scripts, fonts, menu commands, actions,
 * product functions, then createUI. If a skin overran that budget or filled the texture cap, the
 * skin is dropped and the built-in scripts build again in a new state. ShowMessage then puts the
 * first error, or a missing-script notice, in a panel over the editor before building is closed.
 */
#include "gui/lua/plugin_lua_gui.h"

#include <utility>

#include "framework/lua/lua_support.h"
#include "gui/core/font.h"
#include "gui/core/manager.h"
#include "gui/core/pv_manager.h"
#include "gui/core/texture.h"
#include "gui/dialogs/calibration_files.h"
#include "gui/displays/calibration_display.h"
#include "gui/displays/envelope_display.h"
#include "gui/displays/follower_displays.h"
#include "gui/displays/function_displays.h"
#include "gui/displays/info_displays.h"
#include "gui/displays/step_editor.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/message_panel.h"
#include "gui/widgets/slider.h"

namespace QV {
namespace {

// Metatable names of this layer's userdata. CreateKnob and CreateSlider accept a global only when
// its metatable is exactly the registered one.
constexpr const char* kKnobRendererType = "QVgui.KnobRenderer";
constexpr const char* kSliderRendererType = "QVgui.SliderRenderer";
constexpr const char* kTextureType = "QVgui.Texture";

// Names of the scripts and the atlas in the plug-in's resources.
constexpr std::pair<const char*, int32_t> kResourceMap[] = {
    {"buttons.png", 120},
    {"gui.lua", 135},
    {"gui_acencoder.lua", 150},
    {"gui_cvinput.lua", 151},
    {"gui_cvtomidi.lua", 152},
    {"gui_cvtoosc.lua", 153},
    {"gui_dc.lua", 154},
    {"gui_kavlancontroller.lua", 155},
    {"gui_vintorcontroller.lua", 156},
    {"gui_pellowcombiner.lua", 157},
    {"gui_lfo.lua", 158},
    {"gui_quantizer.lua", 159},
    {"gui_sync.lua", 160},
    {"gui_smux.lua", 161},
    {"gui_trigger.lua", 162},
    {"gui_voicecontroller.lua", 163},
    {"gui_steplfo.lua", 164},
    {"gui_acencoder6.lua", 165},
    {"gui_follower.lua", 166},
    {"gui_soundplane.lua", 167},
    {"gui_learner.lua", 168},
    {"gui_function.lua", 169},
    {"gui_durnetcombiner.lua", 170},
};

// The object of a global userdata with this metatable, or null.
void* GlobalObject(lua_State* L, const char* global, const char* metatable) {
  LuaStackGuard guard(L);
  lua_getglobal(L, global);
  void* data = lua_touserdata(L, -1);
  // Anything that is not a userdata gives null here, and so does a userdata with no metatable,
  // before any comparison.
  if (data == nullptr || !lua_getmetatable(L, -1)) return nullptr;
  luaL_getmetatable(L, metatable);
  // A raw comparison, so no __eq metamethod of a script runs. If the name were never registered,
  // luaL_getmetatable pushes nil, which never equals a table.
  if (!lua_rawequal(L, -1, -2)) return nullptr;
  // The userdata block holds a pointer to the native object, not the object itself.
  return *static_cast<void**>(data);
}

// luaL_checknumber raises an argument error for a non-number, so a bad coordinate ends the Lua
// call instead of reaching a widget.
float Number(lua_State* L, int arg) {
  return static_cast<float>(luaL_checknumber(L, arg));
}

}  // namespace

// The product's Lua-callable functions. Each is registered wrapped in Guarded, and each refuses to
// run once set-up has finished.
struct PluginLuaGuiFunctions {
  // The cast relies on these functions being registered only by RegisterProductFunctions, in a
  // PluginLuaGui's own state.
  static PluginLuaGui& View(lua_State* L) { return static_cast<PluginLuaGui&>(LuaGui::GetView(L)); }
  static Manager& Mgr(lua_State* L) { return *View(L).manager_; }
  static Texture& CheckTexture(lua_State* L, int arg) {
    return *static_cast<Texture*>(
        PluginLuaGui::CheckObject(L, arg, kTextureType, "texture expected"));
  }

  static int SetBackgroundTexture(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "setBackgroundTexture");
    Texture& texture = CheckTexture(L, 1);
    // Only the first character counts. A mode starting with 'b' draws the background once; "tile",
    // "" (whose first byte is '\0') or any other string gives 0. A manager that is not a PVmanager
    // ignores the call.
    const char* mode = luaL_optstring(L, 2, "tile");
    if (auto* manager = dynamic_cast<PVmanager*>(&Mgr(L))) {
      manager->SetSkinBackground(&texture, mode[0] == 'b' ? PVmanager::kBackgroundOnce : 0);
    }
    return 0;
  }
  // Arguments 2 to 6 are numbers. The renderer belongs to the manager, and the script gets a
  // knob-renderer userdata it can assign to theKnobRenderer.
  static int ArcKnobRenderer(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "arcKnobRenderer");
    Texture& texture = CheckTexture(L, 1);
    Effect& renderer = Mgr(L).CreateEffect<QV::ArcKnobRenderer>(
        texture, Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5), Number(L, 6));
    PluginLuaGui::PushObject(L, &renderer, kKnobRendererType);
    return 1;
  }
  static int SpinKnobRenderer(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "spinKnobRenderer");
    Texture& texture = CheckTexture(L, 1);
    Effect& renderer = Mgr(L).CreateEffect<TexturedKnobRenderer>(texture, Number(L, 2),
                                                                 Number(L, 3), Number(L, 4));
    PluginLuaGui::PushObject(L, &renderer, kKnobRendererType);
    return 1;
  }
  static int SliderRenderer(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "sliderRenderer");
    // Both arguments must be textures; the same texture may be passed twice.
    Texture& texture = CheckTexture(L, 1);
    Texture& normal_map = CheckTexture(L, 2);
    Effect& renderer = Mgr(L).CreateEffect<TexturedSliderRenderer>(texture, &normal_map);
    PluginLuaGui::PushObject(L, &renderer, kSliderRendererType);
    return 1;
  }
  static int ParamButton(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "paramButton");
    // An unknown parameter name raises here. All arguments are read before Create runs, so a bad
    // argument leaves no element behind.
    const int32_t index = LuaGui::LookupParameter(L, luaL_checkstring(L, 1));
    const char* label = luaL_checkstring(L, 2);
    UIElement& button = Mgr(L).Create<MrlkButton>(std::string(label), Number(L, 3), Number(L, 4),
                                                  Number(L, 5), Number(L, 6), index);
    PluginLuaGui::PushObject(L, &button, "QVgui.Element");
    return 1;
  }
  static int MidiBrowseButton(lua_State* L) {
    PluginLuaGui::RequireBuilding(L, "midiBrowseButton");
    const char* label = luaL_checkstring(L, 1);
    const char* description = luaL_checkstring(L, 2);
    const auto property = static_cast<uint32_t>(LuaNumberToInt32(luaL_checknumber(L, 3)));
    Manager& manager = Mgr(L);
    // The description becomes a menu command, and its id serves as the button's hover id.
    const int32_t hover = manager.AddMenuCommand(description);
    UIElement& button =
        manager.Create<MIDIBrowseButton>(std::string(label), property, Number(L, 4), Number(L, 5),
                                         Number(L, 6), Number(L, 7), hover);
    PluginLuaGui::PushObject(L, &button, "QVgui.Element");
    return 1;
  }
};

PluginLuaGui::PluginLuaGui(QvrlMirelockBase* plugin, std::function<void()> preferences)
    : LuaGui(plugin), preferences_(std::move(preferences)) {
  // Copies the name-to-id table so that scripts and the atlas are found by file name.
  for (const auto& [name, id] : kResourceMap) resource_map_.emplace(name, id);
}

LuaGui::ActionMap PluginLuaGui::MakeActions() {
  ActionMap actions;
  // "button" looks these names up while createUI runs; the negative numbers are their command ids.
  actions["Prefs"] = {[](LuaGui& view) {
                        auto& self = static_cast<PluginLuaGui&>(view);
                        // The preferences callback may be empty, and then the button does nothing.
                        if (self.preferences_) self.preferences_();
                      },
                      -2};
  // The calibration files and the transfer between instances.
  const auto on_plugin = [](void (*action)(QvrlMirelockBase&)) {
    return [action](LuaGui& view) {
      if (view.Plugin() != nullptr) action(*view.Plugin());
    };
  };
  actions["VCSave"] = {on_plugin(&SaveCalibrationAction), -3};
  actions["VCLoad"] = {on_plugin(&LoadCalibrationAction), -4};
  actions["QuantizerLoad"] = {on_plugin(&LoadQuantizerCalibrationAction), -5};
  actions["Transfer"] = {on_plugin(&TransferCalibrationAction), -6};
  return actions;
}

void PluginLuaGui::RegisterProductFunctions() {
  // Protected: the scripts have run, and a metatable they gave _G may refuse new globals.
  Protected("failed to add the editor's functions: ", [](lua_State* L) {
    using F = PluginLuaGuiFunctions;
    const std::pair<const char*, lua_CFunction> functions[] = {
        {"setBackgroundTexture", &Guarded<&F::SetBackgroundTexture>},
        {"arcKnobRenderer", &Guarded<&F::ArcKnobRenderer>},
        {"spinKnobRenderer", &Guarded<&F::SpinKnobRenderer>},
        {"sliderRenderer", &Guarded<&F::SliderRenderer>},
        {"paramButton", &Guarded<&F::ParamButton>},
        {"midiBrowseButton", &Guarded<&F::MidiBrowseButton>},
    };
    // Set as globals after the scripts have run, so only code called later, such as createUI, can
    // use them.
    for (const auto& [name, function] : functions) {
      lua_pushcfunction(L, function);
      lua_setglobal(L, name);
    }
    // Registered so that PushObject and the metatable check in GlobalObject find a table. No
    // methods are added, so the method table is popped empty.
    for (const char* type : {kKnobRendererType, kSliderRendererType}) {
      PushNewMethodTable(L, type);
      lua_pop(L, 1);
    }
    // The module displays and editors, each family from its own file (gui/displays).
    RegisterStepLfoEditorsLua(L);
    RegisterFollowerDisplaysLua(L);
    RegisterInfoDisplaysLua(L);
    RegisterCalibrationDisplayLua(L);
    RegisterEnvelopeDisplayLua(L);
    RegisterFunctionDisplaysLua(L);
  });
}

// Appends, without clearing, the element metatables the display registrations make, so
// CheckElement accepts these kinds as elements.
void PluginLuaGui::GetDisplayTypeNames(std::vector<std::string>& names) {
  for (const char* type :
       {"QVgui.EnvDisplay", "QVgui.CalibrationDisplay", "QVgui.WaveformDisplay",
        "QVgui.FollowerEnvDisplay", "QVgui.FollowerPitchDisplay", "QVgui.StepEditor",
        "QVgui.FunctionDisplay", "QVgui.RandomRegister", "QVgui.DACEditor"}) {
    names.emplace_back(type);
  }
}

void PluginLuaGui::Setup(Manager& manager) {
  manager_ = &manager;
  bool sized = false;
  // The same steps serve both attempts; `sized` is captured by reference, so the last attempt's
  // answer is the one kept.
  const auto build = [&] {
    CreateLuaState();
    LoadFonts();
    manager.InitMenuCommands();
    manager.SetOverlay(true);
    const ActionMap actions = MakeActions();
    RegisterProductFunctions();
    sized = CreateUI(actions);
  };
  const bool overran = OpenWithinBudget(build);
  // Without a skin there is nothing to drop, and whatever the built-in scripts built stays.
  if ((overran || TextureCapReached()) && !SkinFolder().empty()) {
    // What the skin left may hold every later entry to the end of the budget (a _G whose reads
    // loop, string methods that do), or leave no room for the built-in atlas: the built-in
    // scripts build the editor alone in a new state, and the skin's errors stay to be shown.
    AddError(overran ? "the skin ran over the editor's time budget: the built-in layout is shown"
                     : "the skin's textures left no room: the built-in layout is shown");
    DropSkin();
    // The first attempt's elements are discarded so that the rebuild does not add to them.
    manager.DiscardBuilt();
    // A second overrun is not retried; its errors join Errors for the message.
    OpenWithinBudget(build);
  }
  ShowMessage(sized);
  // Last, because ShowMessage still creates and adds the panel.
  FinishSetup();
}

void PluginLuaGui::ShowMessage(bool sized) {
  if (!Errors().empty()) {
    const std::string& first = Errors().front();
    // Only the first line of the first error is shown: "x.lua:3: bad\nstack" gives "x.lua:3: bad".
    message_ = first.substr(0, first.find('\n'));
  } else if (!ModuleScriptFound() && manager_->Root().Children().empty()) {
    message_ = kNoScriptText;
    if (!ModuleScriptName().empty()) message_ += " (" + ModuleScriptName() + ")";
  }
  // When the scripts gave no window size, the window takes the message panel's size, even if there
  // is no message.
  if (!sized) manager_->SetWindowSize(kMessageWidth, kMessageHeight);
  if (message_.empty()) return;
  const FontListEntry fallback[] = {{std::string(kFallbackFontName), 11}};
  // A fallback font is loaded only where LoadFonts left none, so the panel can draw its text.
  if (manager_->MainFont() == nullptr) manager_->SetMainFont(LoadFirstAvailableFont(fallback));
  if (manager_->LabelFont() == nullptr) manager_->SetLabelFont(LoadFirstAvailableFont(fallback));
  // A window with nothing else in it gets the panel's colour all over.
  if (manager_->Root().Children().empty()) {
    manager_->SetBackgroundColour(MessagePanel::kBackground[0], MessagePanel::kBackground[1],
                                  MessagePanel::kBackground[2]);
  }
  // First among the root's children: hit before the controls it covers, and drawn over them.
  manager_->Root().AddFirst(manager_->Create<MessagePanel>(message_));
}

UIElement* PluginLuaGui::CreateKnob(lua_State* L, int32_t index, float x, float y, float size) {
  // Knobs take their renderer from the global theKnobRenderer, which a script sets to a value
  // returned by arcKnobRenderer or spinKnobRenderer.
  auto* renderer = static_cast<Effect*>(GlobalObject(L, "theKnobRenderer", kKnobRendererType));
  if (renderer == nullptr) luaL_error(L, "couldn't get theKnobRenderer");
  // The renderer's class decides the knob: arc renderers make ArcKnob, spin renderers make
  // ZarnKnob.
  if (auto* arcs = dynamic_cast<ArcKnobRenderer*>(renderer)) {
    return &manager_->Create<ArcKnob>(*arcs, index, x, y, size);
  }
  if (auto* spins = dynamic_cast<TexturedKnobRenderer*>(renderer)) {
    return &manager_->Create<ZarnKnob>(*spins, index, x, y, size);
  }
  // luaL_error does not return; the return statement only satisfies the signature.
  luaL_error(L, "couldn't get theKnobRenderer");
  return nullptr;
}

UIElement* PluginLuaGui::CreateSlider(lua_State* L, int32_t index, float x, float y, float w,
                                      float h, bool horizontal) {
  // Arguments 7 to 10 of the Lua call give the thumb's geometry. They are checked before the
  // renderer is looked up.
  const float thumb_x = Number(L, 7);
  const float thumb_y = Number(L, 8);
  const float half_width = Number(L, 9);
  const float half_height = Number(L, 10);
  auto* renderer = static_cast<Effect*>(GlobalObject(L, "theSliderRenderer", kSliderRendererType));
  // dynamic_cast of a null pointer gives null, so a missing global and a wrong object both reach
  // the error below.
  auto* sliders = dynamic_cast<TexturedSliderRenderer*>(renderer);
  if (sliders == nullptr) luaL_error(L, "couldn't get theSliderRenderer");
  return &manager_->Create<TexturedSlider>(*sliders, thumb_x, thumb_y, half_width, half_height,
                                           index, x, y, w, h, horizontal);
}

UIElement* PluginLuaGui::CreateButton(std::string label, Button::Callback callback, float x,
                                      float y, float w, float h, int32_t hover_id) {
  return &manager_->Create<ZarnButton>(std::move(label), std::move(callback), x, y, w, h, hover_id);
}

UIElement* PluginLuaGui::CreateStatefulButton(std::string label, Button::Callback callback, float x,
                                              float y, float w, float h, int32_t hover_id,
                                              bool toggle) {
  return &manager_->Create<ZarnStatefulButton>(std::move(label), std::move(callback), x, y, w, h,
                                               hover_id, toggle);
}

UIElement* PluginLuaGui::CreateTriggerButton(std::string label, Button::Callback callback, float x,
                                             float y, float w, float h, int32_t hover_id) {
  // A trigger button is a stateful button with toggling off.
  return CreateStatefulButton(std::move(label), std::move(callback), x, y, w, h, hover_id, false);
}

UIElement* PluginLuaGui::CreatePropertyButton(uint32_t property_id, std::string label, float x,
                                              float y, float w, float h, int32_t hover_id,
                                              uint32_t style) {
  return &manager_->Create<ZarnPropertyButton>(std::move(label), property_id, x, y, w, h, hover_id,
                                               style);
}

UIElement* PluginLuaGui::CreateDropDown(int32_t index, float x, float y, float w, float h) {
  return &manager_->Create<PVDropDown>(index, x, y, w, h);
}

}  // namespace QV
