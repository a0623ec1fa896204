// The product's Lua GUI layer: the map of script and image names to resources, the widget
// factories with the product's widgets, the renderer functions the scripts make their knobs and
// sliders with, the named actions of "button", and the editor's whole set-up.
#pragma once

#include <functional>
#include <string>

#include "gui/lua/lua_gui.h"

namespace QV {

class PluginLuaGui : public LuaGui {
 public:
  // Shown when no script builds the editor, and the window size then.
  static constexpr const char* kNoScriptText = "No editor script for this module";
  static constexpr int32_t kMessageWidth = 480;
  static constexpr int32_t kMessageHeight = 120;

  // `preferences` opens the About and Preferences dialog ("Prefs" buttons); may be empty.
  PluginLuaGui(QvrlMirelockBase* plugin, std::function<void()> preferences);

  // Stores the manager, makes the state and runs the scripts, loads the fonts, adds the product's
  // functions, then calls getWindowSize and createUI, all within one time budget; set-up is
  // finished afterwards. When a skin's scripts use it up, the built-in ones build the editor again
  // without the skin. An editor whose scripts failed, or that no script built, shows why.
  void Setup(Manager& manager) override;

  UIElement* CreateKnob(lua_State* L, int32_t index, float x, float y, float size) override;
  UIElement* CreateSlider(lua_State* L, int32_t index, float x, float y, float w, float h,
                          bool horizontal) override;
  UIElement* CreateButton(std::string label, Button::Callback callback, float x, float y, float w,
                          float h, int32_t hover_id) override;
  UIElement* CreateStatefulButton(std::string label, Button::Callback callback, float x, float y,
                                  float w, float h, int32_t hover_id, bool toggle) override;
  UIElement* CreateTriggerButton(std::string label, Button::Callback callback, float x, float y,
                                 float w, float h, int32_t hover_id) override;
  UIElement* CreatePropertyButton(uint32_t property_id, std::string label, float x, float y,
                                  float w, float h, int32_t hover_id, uint32_t style) override;
  UIElement* CreateDropDown(int32_t index, float x, float y, float w, float h) override;
  void GetDisplayTypeNames(std::vector<std::string>& names) override;

  // The text the editor shows on a panel over its layout (the first error of its scripts), or in
  // place of a layout (no script); empty when the scripts ran and built one.
  const std::string& Message() const { return message_; }

 private:
  friend struct PluginLuaGuiFunctions;
  void RegisterProductFunctions();
  ActionMap MakeActions();
  void ShowMessage(bool sized);

  std::function<void()> preferences_;
  std::string message_;
};

}  // namespace QV
