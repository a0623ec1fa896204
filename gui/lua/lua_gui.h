// The Lua layer of one editor: a Lua 5.1 state of its own in which the GUI scripts build the
// editor's widget tree through the functions of "QVgui", the scripts' runner (a skin's scripts
// before the embedded ones), the window size and fonts the scripts give, and createUI.
//
// User-interface thread only; the state has no lock. The objects the functions make belong to the
// manager; Lua holds plain pointers to them in userdata without finalisers. Once set-up has
// finished, the functions that make or add elements raise a Lua error: the render thread walks
// those lists from then on.
//
// Every entry into the state is one protected call with a time budget, the global lookups and the
// reads of what the scripts return included (a script may give _G or a result a metatable whose
// metamethods raise errors), so that no script error or endless loop can end or hang the host;
// the errors are kept (Errors) and printed. While the editor opens, all its entries share one
// budget (OpenWithinBudget); later ones, a Lua button's function, have one each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/core/skin_file.h"
#include "gui/widgets/button.h"

struct lua_State;
class QvrlMirelockBase;

namespace QV {

class Manager;
class UIElement;
class Font;
class Texture;

// Registers the metatable `name` of one kind of our userdata and leaves the table of its methods
// on the stack for the caller to fill. "__index" leads to that table alone and getmetatable and
// setmetatable are refused, so no script reaches a metatable: a "__gc" set there would run, with
// the hooks off, past any time budget.
void PushNewMethodTable(lua_State* L, const char* name);

// Bytes of one script: from a skin file (owned) or an embedded resource (borrowed).
class ScriptData {
 public:
  // The file `name` of a skin's folder, read whole when it is a regular file there (see
  // FindFileInFolder) and no larger than a state may hold. Empty when there is no such file or
  // `stop` ended the read; empty too, with the reason in *error, when it is refused or cannot be
  // read.
  static ScriptData FromSkin(const std::string& folder, const std::string& name,
                             const StopCheck& stop, std::string* error);
  // Empty when the resource of type 256 with this id is not embedded.
  static ScriptData FromResource(int32_t id);

  // Always a view of what this object holds now, so a moved or copied one reads its own bytes.
  std::string_view Bytes() const {
    return std::visit([](const auto& bytes) { return std::string_view(bytes); }, bytes_);
  }

 private:
  std::variant<std::string_view, std::string> bytes_;
};

class LuaGui {
 public:
  static constexpr const char* kViewRefconKey = "QVgui::kViewRefcon";
  static constexpr const char* kParamLookupKey = "QVgui::kParamLookup";
  static constexpr std::string_view kSkinResourceFolder = "Contents/Resources/";

  // An action a button made with "button" triggers; the command id is its hover text.
  struct Action {
    std::function<void(LuaGui&)> callback;
    int32_t command_id = 0;
  };
  using ActionMap = std::map<std::string, Action, std::less<>>;
  // What runs inside one protected entry into the state; it starts on an empty stack.
  using LuaBody = std::function<void(lua_State*)>;

  // Reads the preference "Skin" and finds its folder (none when the skin does not exist).
  explicit LuaGui(QvrlMirelockBase* plugin);
  virtual ~LuaGui();
  LuaGui(const LuaGui&) = delete;
  LuaGui& operator=(const LuaGui&) = delete;

  // The whole set-up for this manager: state, scripts, fonts, createUI.
  virtual void Setup(Manager& manager) = 0;

  // ---- widget factories (Lua arguments still on the stack for those that read more) ----
  virtual UIElement* CreateKnob(lua_State* L, int32_t index, float x, float y, float size) = 0;
  virtual UIElement* CreateSlider(lua_State* L, int32_t index, float x, float y, float w, float h,
                                  bool horizontal) = 0;
  virtual UIElement* CreateButton(std::string label, Button::Callback callback, float x, float y,
                                  float w, float h, int32_t hover_id) = 0;
  virtual UIElement* CreateStatefulButton(std::string label, Button::Callback callback, float x,
                                          float y, float w, float h, int32_t hover_id,
                                          bool toggle) = 0;
  virtual UIElement* CreateTriggerButton(std::string label, Button::Callback callback, float x,
                                         float y, float w, float h, int32_t hover_id) = 0;
  virtual UIElement* CreatePropertyButton(uint32_t property_id, std::string label, float x, float y,
                                          float w, float h, int32_t hover_id, uint32_t style) = 0;
  virtual UIElement* CreateDropDown(int32_t index, float x, float y, float w, float h) = 0;
  // Metatable names of the subclass's own element kinds.
  virtual void GetDisplayTypeNames(std::vector<std::string>& names) {}

  // ---- set-up steps ----
  // Makes the state once (functions, metatables, registry, globals) and runs the scripts; later
  // calls answer the same state. Null when it could not be made.
  lua_State* CreateLuaState();
  // getWindowSize's two results; 0 for anything that is not a number.
  void GetWindowSize(int32_t* width, int32_t* height);
  // The window size (clamped to what the background layer holds), then createUI with the actions
  // reachable by "button" while it runs. False when the scripts gave no size.
  bool CreateUI(const ActionMap& actions);
  // getFont, getLabelFont and getTextFieldFont become the manager's fonts.
  void LoadFonts();
  // No element is made or added after this.
  void FinishSetup() { setup_finished_ = true; }
  bool SetupFinished() const { return setup_finished_; }

  // Runs one script: from the skin folder, or from the embedded resources.
  void RunScript(std::string_view name, bool from_skin);
  // A chunk of Lua text run in this state as set-up does (tests, tools).
  bool RunChunk(std::string_view chunk, std::string_view name);

  // Module parameter index of a full parameter name; a Lua error for an unknown name.
  static int32_t LookupParameter(lua_State* L, const char* name);
  // The layer behind a state of this kind.
  static LuaGui& GetView(lua_State* L);
  // The element at `arg`, of any element metatable; an argument error otherwise.
  UIElement* CheckElement(lua_State* L, int arg);

  // The press of a luaButton and of a propertyTriggerButton.
  void LuaButtonCallback(int reference);
  void PropertyTriggerCallback(uint32_t property_id);

  // Every error of set-up and of later calls into Lua, in order.
  const std::vector<std::string>& Errors() const { return errors_; }
  const std::string& SkinFolder() const { return skin_folder_; }
  // The folder the skin's files are read from; empty without a skin.
  std::string SkinResourceFolder() const;
  const std::string& ModuleScriptName() const { return module_script_; }
  // True once a script with bytes ran (from the skin or the resources) for the module itself.
  bool ModuleScriptFound() const { return module_script_found_; }
  Manager* GetManager() const { return manager_; }
  QvrlMirelockBase* Plugin() const { return plugin_; }
  lua_State* State() const { return state_failed_ ? nullptr : L_; }

  // Lines printed on standard output with "@@@ " in front.
  static void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

 protected:
  // Runs `steps`, the opening of the editor, with one time budget for every entry into the state
  // they make; the state is made first. True when they ran out of it.
  bool OpenWithinBudget(const std::function<void()>& steps);
  // Closes the state, which a later CreateLuaState makes anew without the skin: a skin that used
  // up the budget of an open may have left it so that nothing runs in it any more.
  void DropSkin();
  // A texture was refused because this state's textures held all the pixels an editor may.
  bool TextureCapReached() const { return texture_cap_reached_; }

  // Runs `body` as one protected entry with the time budget (inside another entry, it keeps that
  // one's deadline). A Lua error in it, or one of our exceptions, ends it: the error text is kept
  // and printed with `what` in front, and the answer is false.
  bool Protected(std::string_view what, const LuaBody& body);
  void AddError(std::string text);
  // Guards every constructor and add.
  static void RequireBuilding(lua_State* L, const char* function);
  // A userdata for a native object with this metatable.
  static void PushObject(lua_State* L, void* object, const char* metatable);
  // The object of a userdata with this metatable; an argument error with `expected` otherwise.
  static void* CheckObject(lua_State* L, int arg, const char* metatable, const char* expected);
  // Makes one font from the list that the function `push_function` pushes returns; errors are
  // reported with `what` in front. None when there is no function, it fails or gives no table.
  std::unique_ptr<Font> MakeFont(std::string_view what, const LuaBody& push_function);

  std::map<std::string, int32_t, std::less<>> resource_map_;
  Manager* manager_ = nullptr;

 private:
  friend struct LuaGuiFunctions;
  void CloseLuaState();
  bool MakeState();
  bool OpenOverran() const;
  // Asked by reads and decodes of the skin's files: true once the open's deadline has passed.
  StopCheck OpenStopCheck() const;
  // Decodes a texture that "texture" makes within the open's budget and the editor's pixel cap;
  // a Lua error when either runs out.
  void DecodeTexture(lua_State* L, Texture& texture, const char* name);
  void RegisterFunctions();
  void CreateStateSteps(lua_State* L);

  QvrlMirelockBase* plugin_;
  std::string skin_name_;
  std::string skin_folder_;
  std::string module_script_;
  bool module_script_found_ = false;
  lua_State* L_ = nullptr;
  bool state_set_up_ = false;
  // Set-up of the state failed; it stays open until the open's deadline, which refers to it, ends.
  bool state_failed_ = false;
  // While the editor opens.
  std::optional<std::chrono::steady_clock::time_point> open_deadline_;
  std::chrono::milliseconds open_budget_{0};
  bool open_overrun_reported_ = false;
  // Pixels of the textures this state has made, and whether one was refused for want of room.
  uint64_t texture_pixels_ = 0;
  bool texture_cap_reached_ = false;
  std::vector<std::string> element_types_;
  std::vector<int> lua_button_references_;
  const ActionMap* actions_ = nullptr;  // the actions of "button", while createUI runs
  std::vector<std::string> errors_;
  bool setup_finished_ = false;
};

}  // namespace QV
