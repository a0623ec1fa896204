/*
 * Runs the editor's Lua skin scripts in a memory-capped Lua state and lets them build widgets
 * through the Manager. CreateLuaState makes the state and registers the global functions, the type
 * metatables and the registry entries. It then runs the shared and module scripts, first from the
 * skin folder and then from built-in resources, before CreateUI, LoadFonts and button clicks call
 * into Lua. Every call into Lua goes through Protected, which runs a body under lua_cpcall with a
 * deadline and collects errors in errors_. While OpenWithinBudget runs, one overall deadline
 * bounds those entries and the file, texture and font loading. Script objects are userdata holding
 * a bare pointer to an object the manager owns, and their metatable tells which type that pointer
 * is.
 */
#include "gui/lua/lua_gui.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_sandbox.h"
#include "framework/lua/lua_support.h"
#include "framework/module_base.h"
#include "gui/core/font.h"
#include "gui/core/group.h"
#include "gui/core/manager.h"
#include "gui/core/texture.h"
#include "gui/widgets/control.h"
#include "gui/widgets/label.h"
#include "gui/widgets/property_text_field.h"
#include "gui/widgets/text_field.h"
#include "platform/files/folder_file.h"
#include "platform/prefs/prefs.h"
#include "platform/prefs/user_folders.h"
#include "platform/resources/resources.h"

namespace QV {
namespace {

// CheckObject and CheckElement compare metatables by identity, so each name must differ from every
// other registered name.
constexpr const char* kGroupType = "QVgui.Group";
constexpr const char* kElementType = "QVgui.Element";
constexpr const char* kTextureType = "QVgui.Texture";
constexpr const char* kFontType = "QVgui.Font";
constexpr const char* kLabelType = "QVgui.Label";
constexpr const char* kTextFieldType = "QVgui.TextField";
constexpr const char* kPropertyTextFieldType = "QVgui.PropertyTextFied";
constexpr const char* kGuiScriptName = "gui.lua";

// The body of a protected entry, behind the exception firewall: the body is the light userdata
// argument, and it starts on an empty stack.
int RunBody(lua_State* L) {
  const auto* body = static_cast<const LuaGui::LuaBody*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  (*body)(L);
  return 0;
}

// luaL_checknumber raises a Lua error for a value that is not a number, so the caller never sees a
// bad value.
float Number(lua_State* L, int arg) {
  return static_cast<float>(luaL_checknumber(L, arg));
}

int32_t Integer(lua_State* L, int arg) {
  return LuaNumberToInt32(luaL_checknumber(L, arg));
}

// The last `count` arguments as numbers.
std::array<float, 4> LastNumbers(lua_State* L, int count) {
  // Reads the trailing arguments and ignores any before them: setBackgroundColour("bg", 0.1, 0.2,
  // 0.3) has top 4 and count 3, so it reads arguments 2 to 4. Count must not exceed 4, the size of
  // the array.
  const int top = lua_gettop(L);
  if (top < count) luaL_error(L, "%d numbers expected", count);
  std::array<float, 4> out{};
  for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)] = Number(L, top - count + 1 + i);
  return out;
}

// Lua truthiness: only nil and false are false, so 0, an empty string and a missing argument (nil)
// give true, true, false.
bool Flag(lua_State* L, int arg) {
  return lua_toboolean(L, arg) != 0;
}

// An empty string gives '\0', which matches none of the mode letters tested by the callers.
char FirstChar(const char* text) {
  return text != nullptr ? text[0] : '\0';
}

// A property id given as a number or numeric text; anything else is 0.
uint32_t PropertyArgument(lua_State* L, int arg) {
  // A negative number wraps through the unsigned cast: -1 becomes 4294967295.
  return lua_isnumber(L, arg) ? static_cast<uint32_t>(LuaNumberToInt32(lua_tonumber(L, arg))) : 0;
}

}  // namespace

// Stack trace: the metatable, then a fresh table, then that table set as the metatable's __index,
// then the metatable removed, leaving only the method table on top for the caller to fill and pop.
void PushNewMethodTable(lua_State* L, const char* name) {
  luaL_newmetatable(L, name);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "__index");
  lua_remove(L, -2);
  LockMetatable(L, name);
}

// ---- script data ------------------------------------------------------------------------------

ScriptData ScriptData::FromSkin(const std::string& folder, const std::string& name,
                                const StopCheck& stop, std::string* error) {
  ScriptData data;
  std::string path;
  std::string owned;
  // Data stays empty unless the file was both found and read within the Lua memory cap; any
  // failure text goes to *error.
  if (FindFileInFolder(folder, name, &path, error) == FolderFile::kFound &&
      ReadSkinFile(path, kLuaMemoryCap, stop, &owned, error) == SkinFileRead::kRead) {
    data.bytes_ = std::move(owned);
  }
  return data;
}

ScriptData ScriptData::FromResource(int32_t id) {
  ScriptData data;
  // An unknown resource id leaves the data empty.
  if (const platform::Resource* resource =
          platform::FindResource(platform::kResourceTypeLua, static_cast<uint32_t>(id))) {
    data.bytes_ = std::string_view(resource->text());
  }
  return data;
}

// ---- the layer --------------------------------------------------------------------------------

LuaGui::LuaGui(QvrlMirelockBase* plugin) : plugin_(plugin) {
  platform::ReadSkinName(skin_name_);
  // An empty skin_folder_ means "no skin", and every skin lookup below checks it before touching
  // the file system.
  if (!skin_name_.empty() && plugin_ != nullptr) {
    const std::filesystem::path folder =
        platform::ResolveSkinPath(skin_name_, plugin_->GetProductName());
    if (!folder.empty()) skin_folder_ = folder.string();
  }
}

std::string LuaGui::SkinResourceFolder() const {
  // Example: a skin folder "/s" gives "/s/" followed by kSkinResourceFolder; with no skin the
  // result is empty.
  return skin_folder_.empty() ? std::string()
                              : skin_folder_ + "/" + std::string(kSkinResourceFolder);
}

LuaGui::~LuaGui() {
  CloseLuaState();
}

void LuaGui::CloseLuaState() {
  // Resets every per-state flag so the next MakeState and CreateLuaState start over. The registry
  // references die with the state, so their list is only cleared.
  if (L_ != nullptr) QV::CloseCappedLuaState(L_);
  L_ = nullptr;
  state_set_up_ = false;
  state_failed_ = false;
  module_script_found_ = false;
  texture_pixels_ = 0;
  texture_cap_reached_ = false;
  lua_button_references_.clear();
}

bool LuaGui::MakeState() {
  // state_failed_ stops a retry after a failed allocation, so the memory error is recorded once
  // per state lifetime.
  if (L_ == nullptr && !state_failed_) {
    L_ = QV::NewCappedLuaState();
    if (L_ == nullptr) {
      state_failed_ = true;
      AddError("not enough memory for the editor's Lua state");
    }
  }
  return State() != nullptr;
}

bool LuaGui::OpenWithinBudget(const std::function<void()>& steps) {
  // Without a state the steps still run, with no budget, and the call reports no overrun.
  if (!MakeState()) {
    steps();
    return false;
  }
  const std::chrono::milliseconds budget = LuaBudget(LuaEntry::kEditor);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // Protected and OpenStopCheck read these. Clearing the reported flag allows one overrun error
  // per open.
  open_deadline_ = deadline;
  open_budget_ = budget;
  open_overrun_reported_ = false;
  {
    // Every entry of the open keeps this deadline: nested deadlines keep the earlier one.
    const LuaDeadline open(L_, budget);
    steps();
  }
  // Cleared so that later entries, such as button clicks, are not cut short by the open's
  // deadline.
  open_deadline_.reset();
  // True when the budget was used up by the time the steps returned. For example, with a 200 ms
  // budget, steps taking 250 ms return true.
  return std::chrono::steady_clock::now() >= deadline;
}

void LuaGui::DropSkin() {
  CloseLuaState();
  skin_folder_.clear();
}

void LuaGui::DebugPrint(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates a longer line to 1023 characters plus the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::printf("@@@ %s", line);
  std::fflush(stdout);
}

void LuaGui::AddError(std::string text) {
  // Each error is both printed and kept; callers read errors_.back() to echo the latest one.
  std::fprintf(stderr, "Mirelock editor: %s\n", text.c_str());
  errors_.push_back(std::move(text));
}

// Returns true only when the body ran to the end without a Lua error. A failure adds one error
// prefixed by `what`, which callers end with ": " or leave empty.
bool LuaGui::Protected(std::string_view what, const LuaBody& body) {
  if (State() == nullptr) return false;
  // Past the open's deadline the entries left would each only raise the overrun again; one error
  // says so when none did (the time went outside Lua, finding the fonts, say).
  if (OpenOverran()) {
    if (!open_overrun_reported_) {
      open_overrun_reported_ = true;
      AddError(std::string(what) + "the editor's opening ran over its time budget of " +
               std::to_string(open_budget_.count()) + " ms");
    }
    return false;
  }
  int status = 0;
  {
    // Inside another entry (font() calling its function while createUI runs) the outer deadline
    // holds: a nested call can neither extend nor end the budget of the entry around it.
    const LuaDeadline deadline(L_, LuaEntry::kEditor);
    // lua_cpcall takes a void pointer, so constness is cast away; RunBody only calls the body.
    status = lua_cpcall(L_, &Guarded<&RunBody>, const_cast<LuaBody*>(&body));
  }
  if (status == 0) return true;
  std::string text = LuaErrorText(L_, -1);
  // Pops the error message so the stack stays balanced for the next entry.
  lua_pop(L_, 1);
  AddError(std::string(what) + text);
  // A failure after the deadline is taken as the overrun report, so later entries add no second
  // overrun message.
  if (OpenOverran()) open_overrun_reported_ = true;
  return false;
}

bool LuaGui::OpenOverran() const {
  // Outside an open the optional is empty, so this is false and nothing is stopped.
  return open_deadline_ && std::chrono::steady_clock::now() >= *open_deadline_;
}

StopCheck LuaGui::OpenStopCheck() const {
  // Captures this, so the check must not be used after the LuaGui is gone.
  return [this] { return OpenOverran(); };
}

void LuaGui::DecodeTexture(lua_State* L, Texture& texture, const char* name) {
  DecodeLimits limits;
  // Pixels left across all editor textures: with a cap of 4,000,000 and 3,000,000 already decoded,
  // this texture may hold 1,000,000.
  limits.max_pixels = kMaxEditorTexturePixels - texture_pixels_;
  limits.stop = OpenStopCheck();
  switch (texture.Decode(limits)) {
    case ImageStatus::kStopped:
      // The deadline check runs first; if it does not raise, the texture-specific error below
      // does. luaL_error does not return, so the breaks are not reached.
      CheckLuaDeadline(L);
      luaL_error(L, "texture %s: the editor's opening ran over its time budget", name);
      break;
    case ImageStatus::kTooManyPixels:
      texture_cap_reached_ = true;
      luaL_error(L, "texture %s: the editor's textures would hold more than %d pixels", name,
                 static_cast<int>(kMaxEditorTexturePixels));
      break;
    default:
      // Every other status counts its decoded pixels against the shared cap.
      texture_pixels_ += texture.DecodedPixels();
      break;
  }
}

LuaGui& LuaGui::GetView(lua_State* L) {
  // The registry pointer is stored by CreateStateSteps; before that, or in another state, lookups
  // raise "no editor in this state".
  lua_getfield(L, LUA_REGISTRYINDEX, kViewRefconKey);
  auto* view = static_cast<LuaGui*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (view == nullptr) luaL_error(L, "no editor in this state");
  return *view;
}

void LuaGui::RequireBuilding(lua_State* L, const char* function) {
  // setup_finished_ is set elsewhere; once it is on, every widget-making function raises instead
  // of creating.
  if (GetView(L).setup_finished_) {
    luaL_error(L, "%s: the editor is already set up; widgets are made only while it opens",
               function);
  }
}

void LuaGui::PushObject(lua_State* L, void* object, const char* metatable) {
  // The userdata holds only a pointer, which may be null (an unloaded font), and does not own the
  // object. An unregistered metatable name pushes nil, leaving the userdata without a metatable,
  // so every check refuses it.
  auto** slot = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *slot = object;
  luaL_getmetatable(L, metatable);
  lua_setmetatable(L, -2);
}

void* LuaGui::CheckObject(lua_State* L, int arg, const char* metatable, const char* expected) {
  void* data = lua_touserdata(L, arg);
  // Light userdata and other types fail the identity test and fall through to luaL_argerror, which
  // raises, so the final return is never reached.
  if (data != nullptr && lua_getmetatable(L, arg)) {
    luaL_getmetatable(L, metatable);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (same) return *static_cast<void**>(data);
  }
  luaL_argerror(L, arg, expected);
  return nullptr;
}

UIElement* LuaGui::CheckElement(lua_State* L, int arg) {
  void* data = lua_touserdata(L, arg);
  if (data == nullptr) luaL_argerror(L, arg, "element expected");
  // The object's metatable stays on the stack while each accepted type's metatable is pushed and
  // popped. On a match both go, so the stack is as it was on entry.
  if (lua_getmetatable(L, arg)) {
    // The list starts with the element, label, text field and property text field types only, so
    // groups, textures and fonts pass here only if GetDisplayTypeNames adds them.
    for (const std::string& type : element_types_) {
      luaL_getmetatable(L, type.c_str());
      const bool same = lua_rawequal(L, -1, -2) != 0;
      lua_pop(L, 1);
      if (same) {
        lua_pop(L, 1);
        return *static_cast<UIElement**>(data);
      }
    }
    lua_pop(L, 1);
  }
  luaL_typerror(L, arg, "element");
  return nullptr;
}

int32_t LuaGui::LookupParameter(lua_State* L, const char* name) {
  // The name-to-index table built in CreateStateSteps; an unknown name or a non-number value
  // raises.
  lua_getfield(L, LUA_REGISTRYINDEX, kParamLookupKey);
  lua_getfield(L, -1, name);
  if (!lua_isnumber(L, -1)) luaL_error(L, "parameter not found: '%s'", name);
  const int32_t index = LuaNumberToInt32(lua_tonumber(L, -1));
  lua_pop(L, 2);
  return index;
}

// ---- the functions of "QVgui" -----------------------------------------------------------------

struct LuaGuiFunctions {
  static LuaGui& View(lua_State* L) { return LuaGui::GetView(L); }
  // Functions called before manager_ is set raise "no manager" instead of dereferencing null.
  static Manager& Mgr(lua_State* L) {
    Manager* manager = View(L).manager_;
    if (manager == nullptr) luaL_error(L, "no manager");
    return *manager;
  }
  static QvrlMirelockBase& Plugin(lua_State* L) {
    QvrlMirelockBase* plugin = View(L).plugin_;
    if (plugin == nullptr) luaL_error(L, "no instance");
    return *plugin;
  }
  static int32_t Param(lua_State* L, int arg) {
    return LuaGui::LookupParameter(L, luaL_checkstring(L, arg));
  }
  // setParameter and getParameter also take the index itself.
  static int32_t ParamOrIndex(lua_State* L, int arg) {
    // A numeric string counts as an index too. With 10 parameters, 9 passes and 10 or -1 raises.
    if (!lua_isnumber(L, arg)) return Param(L, arg);
    const int32_t index = LuaNumberToInt32(lua_tonumber(L, arg));
    if (index < 0 || static_cast<uint32_t>(index) >= Plugin(L).ParameterCount()) {
      luaL_error(L, "parameter out of range: %d", static_cast<int>(index));
    }
    return index;
  }
  static int Made(lua_State* L, UIElement* element, const char* type) {
    // A null result from a Create function becomes a Lua error, so scripts never receive an empty
    // element.
    if (element == nullptr) luaL_error(L, "element not made");
    LuaGui::PushObject(L, element, type);
    return 1;
  }
  static void AddTo(Group& group, UIElement& element) {
    group.Add(element);
    // The new child takes the group's current visibility: an element added to a hidden group
    // starts hidden.
    element.SetVisible(group.Visible());
  }

  static int SetGroupActiveColour(lua_State* L) {
    const auto c = LastNumbers(L, 4);
    QV::SetGroupActiveColour(c[0], c[1], c[2], c[3]);
    return 0;
  }
  static int SetGroupInactiveColour(lua_State* L) {
    const auto c = LastNumbers(L, 4);
    QV::SetGroupInactiveColour(c[0], c[1], c[2], c[3]);
    return 0;
  }
  static int MakeGroup(lua_State* L) {
    LuaGui::RequireBuilding(L, "group");
    const char* name = luaL_checkstring(L, 1);
    GroupMargins margins;
    // A number sets all four margins. A table supplies up to four, and the rest stay 0: {4, 8}
    // gives 4, 8, 0, 0. Entries past the fourth are ignored but must still be numbers. Any other
    // value keeps the GroupMargins defaults.
    if (lua_isnumber(L, 2)) {
      const float n = Number(L, 2);
      margins = {n, n, n, n};
    } else if (lua_istable(L, 2)) {
      float m[4] = {0, 0, 0, 0};
      const int count = static_cast<int>(lua_objlen(L, 2));
      for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 2, i);
        if (!lua_isnumber(L, -1)) luaL_error(L, "group margins must be numbers");
        if (i <= 4) m[i - 1] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      margins = {m[0], m[1], m[2], m[3]};
    }
    Manager& manager = Mgr(L);
    NamedGroup& group = manager.Create<NamedGroup>(std::string(name), margins);
    AddTo(manager.Root(), group);
    // Stored as UIElement* so CheckGroup's cast from void* back through UIElement* to Group*
    // recovers the same pointer.
    LuaGui::PushObject(L, static_cast<UIElement*>(&group), kGroupType);
    return 1;
  }
  static int Knob(lua_State* L) {
    LuaGui::RequireBuilding(L, "knob");
    const int32_t index = Param(L, 1);
    // A number at argument 2 starts the three coordinates there; anything else there is skipped.
    // knob("gain", "big", 10, 20, 30) reads 10, 20 and 30.
    const int first = lua_isnumber(L, 2) ? 2 : 3;
    return Made(
        L,
        View(L).CreateKnob(L, index, Number(L, first), Number(L, first + 1), Number(L, first + 2)),
        kElementType);
  }
  static int MakeButton(lua_State* L) {
    const char* action = luaL_checkstring(L, 1);
    const char* label = luaL_checkstring(L, 2);
    // actions_ is set only during CreateUI, so button() elsewhere raises "no button lookup table"
    // before the building check.
    const LuaGui::ActionMap* actions = View(L).actions_;
    if (actions == nullptr) luaL_error(L, "no button lookup table");
    const auto found = actions->find(std::string_view(action));
    if (found == actions->end()) luaL_error(L, "button not found: %s", action);
    LuaGui::RequireBuilding(L, "button");
    LuaGui& view = View(L);
    // The action is copied into the callback, but the view is captured by reference and must
    // outlive the button.
    Button::Callback callback = [&view, action = found->second](Button&) {
      if (action.callback) action.callback(view);
    };
    return Made(L,
                view.CreateButton(label, std::move(callback), Number(L, 3), Number(L, 4),
                                  Number(L, 5), Number(L, 6), found->second.command_id),
                kElementType);
  }
  static int Slider(lua_State* L) {
    LuaGui::RequireBuilding(L, "slider");
    const int32_t index = Param(L, 1);
    const char* orientation = luaL_checkstring(L, 6);
    bool horizontal = false;
    // Only the first letter counts: "h" and "horizontal" are horizontal, "v..." vertical, anything
    // else raises.
    if (orientation[0] == 'h') {
      horizontal = true;
    } else if (orientation[0] != 'v') {
      luaL_error(L, "unknown slider orientation: %s", orientation);
    }
    return Made(L,
                View(L).CreateSlider(L, index, Number(L, 2), Number(L, 3), Number(L, 4),
                                     Number(L, 5), horizontal),
                kElementType);
  }
  static int LuaButton(lua_State* L) {
    LuaGui::RequireBuilding(L, "luaButton");
    if (!lua_isfunction(L, 1)) luaL_error(L, "first argument to luaButton() is not a function");
    const char* label = luaL_checkstring(L, 2);
    const char* description = luaL_checkstring(L, 3);
    const char* mode = luaL_checkstring(L, 4);
    // Reading the numbers before luaL_ref means a bad argument raises before a registry reference
    // is taken.
    const float x = Number(L, 5), y = Number(L, 6), w = Number(L, 7), h = Number(L, 8);
    LuaGui& view = View(L);
    lua_pushvalue(L, 1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // Kept so the reference is tracked and the list is cleared with the state.
    view.lua_button_references_.push_back(reference);
    const int32_t hover = Mgr(L).AddMenuCommand(description);
    Button::Callback callback = [&view, reference](Button&) { view.LuaButtonCallback(reference); };
    return Made(L,
                view.CreateStatefulButton(label, std::move(callback), x, y, w, h, hover,
                                          FirstChar(mode) == 't'),
                kElementType);
  }
  static int PropertyTriggerButton(lua_State* L) {
    LuaGui::RequireBuilding(L, "propertyTriggerButton");
    const auto property = static_cast<uint32_t>(Integer(L, 1));
    const char* label = luaL_checkstring(L, 2);
    const char* description = luaL_checkstring(L, 3);
    LuaGui& view = View(L);
    const int32_t hover = Mgr(L).AddMenuCommand(description);
    Button::Callback callback = [&view, property](Button&) {
      view.PropertyTriggerCallback(property);
    };
    return Made(L,
                view.CreateTriggerButton(label, std::move(callback), Number(L, 4), Number(L, 5),
                                         Number(L, 6), Number(L, 7), hover),
                kElementType);
  }
  static int PropertyButton(lua_State* L) {
    LuaGui::RequireBuilding(L, "propertyButton");
    const auto property = static_cast<uint32_t>(Integer(L, 1));
    const char* label = luaL_checkstring(L, 2);
    const char* description = luaL_checkstring(L, 3);
    const char style_char = FirstChar(luaL_checkstring(L, 4));
    // "t..." gives 1, "i..." gives 2, and any other text, including an empty one, gives 0.
    const uint32_t style = style_char == 't' ? 1 : style_char == 'i' ? 2 : 0;
    const int32_t hover = Mgr(L).AddMenuCommand(description);
    return Made(L,
                View(L).CreatePropertyButton(property, label, Number(L, 5), Number(L, 6),
                                             Number(L, 7), Number(L, 8), hover, style),
                kElementType);
  }
  static int MakeTexture(lua_State* L) {
    LuaGui::RequireBuilding(L, "texture");
    const char* name = luaL_checkstring(L, 1);
    LuaGui& view = View(L);
    std::unique_ptr<Texture> texture;
    // The skin's file comes first, and a missing file falls back to the built-in resource of that
    // name; a refused path raises instead of falling back.
    if (!view.skin_folder_.empty()) {
      // Subfolders of the skin too; a name or link that leads out of it is refused.
      std::string path;
      std::string error;
      switch (FindFileInFolder(view.SkinResourceFolder(), name, &path, &error)) {
        case FolderFile::kFound:
          texture = std::make_unique<Texture>(path);
          break;
        case FolderFile::kRefused:
          luaL_error(L, "texture %s", error.c_str());
          break;
        case FolderFile::kMissing:
          break;
      }
    }
    if (!texture) {
      const auto found = view.resource_map_.find(std::string_view(name));
      if (found == view.resource_map_.end()) {
        luaL_error(L, "failed to find texture in resource id lookup");
      }
      texture = std::make_unique<Texture>(found->second);
    }
    view.DecodeTexture(L, *texture, name);
    // The manager takes ownership; the script gets a bare pointer that stays valid while the
    // manager holds the texture.
    LuaGui::PushObject(L, &Mgr(L).AddTexture(std::move(texture)), kTextureType);
    return 1;
  }
  static int MakeFontObject(lua_State* L) {
    LuaGui::RequireBuilding(L, "font");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // The function goes to the font's own protected entry through the registry.
    lua_settop(L, 1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    std::unique_ptr<Font> font = View(L).MakeFont(
        "font: ", [reference](lua_State* S) { lua_rawgeti(S, LUA_REGISTRYINDEX, reference); });
    // Released whether or not a font loaded; only MakeFont's nested entry used it.
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
    // If no font loaded, the script still gets a font object, holding a null pointer.
    Font* made = font ? &Mgr(L).AddFont(std::move(font)) : nullptr;
    LuaGui::PushObject(L, made, kFontType);
    return 1;
  }
  static int DropDown(lua_State* L) {
    LuaGui::RequireBuilding(L, "dropDown");
    const int32_t index = Param(L, 1);
    return Made(
        L, View(L).CreateDropDown(index, Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5)),
        kElementType);
  }
  static int MakeLabel(lua_State* L) {
    LuaGui::RequireBuilding(L, "label");
    const char* text = luaL_checkstring(L, 1);
    const float x = Number(L, 2), y = Number(L, 3);
    // A missing alignment gives "" and so centre; only a first letter of 'l' or 'r' changes it.
    const char align = FirstChar(luaL_optstring(L, 4, ""));
    const int32_t alignment = align == 'l'   ? Label::kLeft
                              : align == 'r' ? Label::kRight
                                             : Label::kCentre;
    const float w = static_cast<float>(luaL_optnumber(L, 5, 0));
    const float h = static_cast<float>(luaL_optnumber(L, 6, 0));
    Label& label = Mgr(L).Create<Label>(std::string(text), x, y, alignment, w, h);
    LuaGui::PushObject(L, static_cast<UIElement*>(&label), kLabelType);
    return 1;
  }
  static int MakeTextField(lua_State* L) {
    LuaGui::RequireBuilding(L, "textField");
    const int32_t index = Param(L, 1);
    const float x = Number(L, 2), y = Number(L, 3), w = Number(L, 4), h = Number(L, 5);
    std::string format = luaL_optstring(L, 6, "");
    TextField& field = Mgr(L).Create<TextField>(index, x, y, w, h, std::move(format));
    LuaGui::PushObject(L, static_cast<UIElement*>(&field), kTextFieldType);
    return 1;
  }
  static int MakePropertyTextField(lua_State* L) {
    LuaGui::RequireBuilding(L, "propertyTextField");
    const auto property = static_cast<uint32_t>(Integer(L, 1));
    const char* prompt = luaL_checkstring(L, 2);
    PropertyTextField& field = Mgr(L).Create<PropertyTextField>(
        property, std::string(prompt), Number(L, 3), Number(L, 4), Number(L, 5), Number(L, 6));
    LuaGui::PushObject(L, static_cast<UIElement*>(&field), kPropertyTextFieldType);
    return 1;
  }
  static int Add(lua_State* L) {
    LuaGui::RequireBuilding(L, "add");
    UIElement* element = View(L).CheckElement(L, 1);
    AddTo(Mgr(L).Root(), *element);
    return 0;
  }
  static int SetBackgroundColour(lua_State* L) {
    const auto c = LastNumbers(L, 3);
    Mgr(L).SetBackgroundColour(c[0], c[1], c[2]);
    return 0;
  }
  static int SetBannerColour(lua_State* L) {
    Mgr(L).SetBannerColour(Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int SetBannerTextColour(lua_State* L) {
    QV::SetBannerTextColour(Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int SetBannerPosition(lua_State* L) {
    Manager& manager = Mgr(L);
    manager.SetBannerPosition(Number(L, 1));
    // Only an explicit false hides the banner; nil, a missing argument or true keep the full
    // content.
    const bool hide = lua_isboolean(L, 2) && !lua_toboolean(L, 2);
    manager.SetBannerContent(hide ? BannerContent::kNone : BannerContent::kFull);
    return 0;
  }
  static int SetBannerBounds(lua_State* L) {
    Mgr(L).SetBannerBox(Box{Number(L, 1), Number(L, 2), 0, Number(L, 3), Number(L, 4), 0});
    return 0;
  }
  static int SetBannerContent(lua_State* L) {
    const std::string content = luaL_checkstring(L, 1);
    Manager& manager = Mgr(L);
    // "none" gives no content; other text starting with 'n', such as "name", gives the name only;
    // everything else, the empty string included, gives full content.
    if (content == "none") {
      manager.SetBannerContent(BannerContent::kNone);
    } else if (!content.empty() && content[0] == 'n') {
      manager.SetBannerContent(BannerContent::kNameOnly);
    } else {
      manager.SetBannerContent(BannerContent::kFull);
    }
    manager.SetBannerNameX(Number(L, 2));
    manager.SetBannerInfoX(Number(L, 3));
    return 0;
  }
  static int RedrawLabels(lua_State* L) {
    Mgr(L).RedrawLabels();
    return 0;
  }
  static int SetParameter(lua_State* L) {
    const int32_t index = ParamOrIndex(L, 1);
    const float value = Number(L, 2);
    Manager& manager = Mgr(L);
    const GuiParameterRecord* record = manager.Record(index);
    if (record == nullptr) luaL_error(L, "parameter out of range: %d", static_cast<int>(index));
    // Marked touched before the value is set; the gesture is ended only if the touched parameter
    // is still this index afterwards.
    manager.SetTouchedParameter(index);
    SetParameterValue(*record, value);
    if (manager.TouchedParameter() == index) manager.EndGesture();
    return 0;
  }
  static int GetParameter(lua_State* L) {
    lua_pushnumber(L, Plugin(L).GetParameterValue(ParamOrIndex(L, 1)));
    return 1;
  }
  static int GetParameterID(lua_State* L) {
    lua_pushnumber(L, Param(L, 1));
    return 1;
  }
  static int SendOSC(lua_State* L) { return Plugin(L).OSC().SendOSCFromLua(L); }
  static int GetChannelCount(lua_State* L) {
    lua_pushnumber(L, 2);
    return 1;
  }
  static int GetBooleanProperty(lua_State* L) {
    const uint32_t id = PropertyArgument(L, 1);
    QvrlMirelockBase& plugin = Plugin(L);
    bool any = false;
    if (id == kPropertyParameterValueStrings) {
      CFArray* names = nullptr;
      // For the value-strings property the answer is whether the instance returned a names array
      // at all.
      plugin.GetParameterValueStrings(0, 0, &names);
      any = names != nullptr;
      CFRelease(names);
    } else {
      uint8_t buffer[8] = {};
      // Other properties are read into 8 zeroed bytes and count as true when any byte is non-zero;
      // a 4-byte value of 1 gives true.
      plugin.GetProperty(id, 0, 0, buffer, sizeof buffer);
      for (uint8_t byte : buffer) any = any || byte != 0;
    }
    lua_pushboolean(L, any);
    return 1;
  }
  static int SetStringProperty(lua_State* L) {
    const uint32_t id = PropertyArgument(L, 1);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    // The extra byte passes the terminating zero that every Lua string carries after its length.
    Plugin(L).SetPropertyAndNotify(id, text, static_cast<uint32_t>(length + 1));
    return 0;
  }
  static int ElementSetVisible(lua_State* L) {
    View(L).CheckElement(L, 1)->SetVisible(Flag(L, 2));
    return 0;
  }
  static int ElementIsVisible(lua_State* L) {
    lua_pushboolean(L, View(L).CheckElement(L, 1)->Visible());
    return 1;
  }

  // ---- methods ----
  static Group& CheckGroup(lua_State* L) {
    // Matches PushObject's cast through UIElement*; the group is always argument 1.
    return *static_cast<Group*>(
        static_cast<UIElement*>(LuaGui::CheckObject(L, 1, kGroupType, "group expected")));
  }
  static Box GroupBounds(Group& group) {
    Box box;
    group.UnionBounds(box);
    return box;
  }
  static int GroupAdd(lua_State* L) {
    LuaGui::RequireBuilding(L, "add");
    Group& group = CheckGroup(L);
    AddTo(group, *View(L).CheckElement(L, 2));
    return 0;
  }
  static int GroupSetPosition(lua_State* L) {
    Group& group = CheckGroup(L);
    float x = Number(L, 2);
    float y = Number(L, 3);
    // Aligns the bounds' top-left corner with (x, y). The bounds include the group's current
    // offset. With the group at the origin and its children starting at (5, 10), setPosition(100,
    // 100, true) stores (95, 90).
    if (Flag(L, 4)) {
      const Box box = GroupBounds(group);
      x -= box.minX;
      y -= box.minY;
    }
    group.SetPosition(x, y, 0);
    return 0;
  }
  static int GroupWidth(lua_State* L) {
    const Box box = GroupBounds(CheckGroup(L));
    lua_pushnumber(L, box.maxX - box.minX);
    return 1;
  }
  static int GroupHeight(lua_State* L) {
    const Box box = GroupBounds(CheckGroup(L));
    lua_pushnumber(L, box.maxY - box.minY);
    return 1;
  }
  static int GroupBoundsMethod(lua_State* L) {
    const Box box = GroupBounds(CheckGroup(L));
    // The four values come from the same box as width and height, including the group's own
    // offset.
    lua_pushnumber(L, box.minX);
    lua_pushnumber(L, box.minY);
    lua_pushnumber(L, box.maxX);
    lua_pushnumber(L, box.maxY);
    return 4;
  }
  static int GroupSetVisible(lua_State* L) {
    CheckGroup(L).SetVisible(Flag(L, 2));
    return 0;
  }
  static int GroupIsVisible(lua_State* L) {
    lua_pushboolean(L, CheckGroup(L).Visible());
    return 1;
  }
  static int ElementSetState(lua_State* L) {
    // Elements that are not StatefulButtons are ignored here and read as false by getState.
    if (auto* button = dynamic_cast<StatefulButton*>(View(L).CheckElement(L, 1))) {
      button->SetState(Flag(L, 2) ? 1 : 0);
    }
    return 0;
  }
  static int ElementGetState(lua_State* L) {
    auto* button = dynamic_cast<StatefulButton*>(View(L).CheckElement(L, 1));
    lua_pushboolean(L, button != nullptr && button->State() != 0);
    return 1;
  }
  static Label& CheckLabel(lua_State* L) {
    return *static_cast<Label*>(
        static_cast<UIElement*>(LuaGui::CheckObject(L, 1, kLabelType, "label expected")));
  }
  static int LabelBackground(lua_State* L) {
    CheckLabel(L).SetBackgroundColour(Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5));
    return 0;
  }
  static int LabelForeground(lua_State* L) {
    CheckLabel(L).SetForegroundColour(Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5));
    return 0;
  }
  static TextField& CheckTextField(lua_State* L) {
    return *static_cast<TextField*>(
        static_cast<UIElement*>(LuaGui::CheckObject(L, 1, kTextFieldType, "textfield expected")));
  }
  static int FieldBackground(lua_State* L) {
    CheckTextField(L).SetBackgroundColour(Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int FieldActive(lua_State* L) {
    CheckTextField(L).SetActiveColour(Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int FieldChanged(lua_State* L) {
    CheckTextField(L).SetChangedColour(Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int FieldText(lua_State* L) {
    CheckTextField(L).SetTextColour(Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int PropertyFieldEditable(lua_State* L) {
    auto* field = static_cast<PropertyTextField*>(static_cast<UIElement*>(
        LuaGui::CheckObject(L, 1, kPropertyTextFieldType, "propertytextfield expected")));
    field->SetEditable(Flag(L, 2));
    return 0;
  }
};

namespace {

using F = LuaGuiFunctions;

void SetGlobal(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

struct Method {
  const char* name;
  lua_CFunction function;
};

// A metatable with its methods.
void MakeMetatable(lua_State* L, const char* name, std::initializer_list<Method> methods) {
  // Leaves nothing on the stack; an empty list, as for textures and fonts, registers a type tag
  // with no methods.
  PushNewMethodTable(L, name);
  for (const Method& method : methods) {
    lua_pushcfunction(L, method.function);
    lua_setfield(L, -2, method.name);
  }
  lua_pop(L, 1);
}

}  // namespace

void LuaGui::RegisterFunctions() {
  lua_State* L = L_;
  // Every function is wrapped by Guarded, and the element visibility functions are also exported
  // as plain globals.
  SetGlobal(L, "setGroupActiveColour", &Guarded<&F::SetGroupActiveColour>);
  SetGlobal(L, "setGroupInactiveColour", &Guarded<&F::SetGroupInactiveColour>);
  SetGlobal(L, "group", &Guarded<&F::MakeGroup>);
  SetGlobal(L, "knob", &Guarded<&F::Knob>);
  SetGlobal(L, "button", &Guarded<&F::MakeButton>);
  SetGlobal(L, "slider", &Guarded<&F::Slider>);
  SetGlobal(L, "luaButton", &Guarded<&F::LuaButton>);
  SetGlobal(L, "propertyTriggerButton", &Guarded<&F::PropertyTriggerButton>);
  SetGlobal(L, "propertyButton", &Guarded<&F::PropertyButton>);
  SetGlobal(L, "texture", &Guarded<&F::MakeTexture>);
  SetGlobal(L, "font", &Guarded<&F::MakeFontObject>);
  SetGlobal(L, "dropDown", &Guarded<&F::DropDown>);
  SetGlobal(L, "label", &Guarded<&F::MakeLabel>);
  SetGlobal(L, "textField", &Guarded<&F::MakeTextField>);
  SetGlobal(L, "propertyTextField", &Guarded<&F::MakePropertyTextField>);
  SetGlobal(L, "add", &Guarded<&F::Add>);
  SetGlobal(L, "setBackgroundColour", &Guarded<&F::SetBackgroundColour>);
  SetGlobal(L, "setBannerColour", &Guarded<&F::SetBannerColour>);
  SetGlobal(L, "setBannerTextColour", &Guarded<&F::SetBannerTextColour>);
  SetGlobal(L, "setBannerPosition", &Guarded<&F::SetBannerPosition>);
  SetGlobal(L, "setBannerBounds", &Guarded<&F::SetBannerBounds>);
  SetGlobal(L, "setBannerContent", &Guarded<&F::SetBannerContent>);
  SetGlobal(L, "redrawLabels", &Guarded<&F::RedrawLabels>);
  SetGlobal(L, "setParameter", &Guarded<&F::SetParameter>);
  SetGlobal(L, "getParameter", &Guarded<&F::GetParameter>);
  SetGlobal(L, "getParameterID", &Guarded<&F::GetParameterID>);
  SetGlobal(L, "sendOSC", &Guarded<&F::SendOSC>);
  SetGlobal(L, "getChannelCount", &Guarded<&F::GetChannelCount>);
  SetGlobal(L, "getBooleanProperty", &Guarded<&F::GetBooleanProperty>);
  SetGlobal(L, "setStringProperty", &Guarded<&F::SetStringProperty>);

  MakeMetatable(L, kGroupType,
                {{"add", &Guarded<&F::GroupAdd>},
                 {"setPosition", &Guarded<&F::GroupSetPosition>},
                 {"width", &Guarded<&F::GroupWidth>},
                 {"height", &Guarded<&F::GroupHeight>},
                 {"bounds", &Guarded<&F::GroupBoundsMethod>},
                 {"setVisible", &Guarded<&F::GroupSetVisible>},
                 {"isVisible", &Guarded<&F::GroupIsVisible>}});
  MakeMetatable(L, kElementType,
                {{"setVisible", &Guarded<&F::ElementSetVisible>},
                 {"isVisible", &Guarded<&F::ElementIsVisible>},
                 {"setState", &Guarded<&F::ElementSetState>},
                 {"getState", &Guarded<&F::ElementGetState>}});
  SetGlobal(L, "elementSetVisible", &Guarded<&F::ElementSetVisible>);
  SetGlobal(L, "elementIsVisible", &Guarded<&F::ElementIsVisible>);
  MakeMetatable(L, kTextureType, {});
  MakeMetatable(L, kFontType, {});
  MakeMetatable(L, kLabelType,
                {{"setBackgroundColour", &Guarded<&F::LabelBackground>},
                 {"setForegroundColour", &Guarded<&F::LabelForeground>}});
  MakeMetatable(L, kTextFieldType,
                {{"setBackgroundColour", &Guarded<&F::FieldBackground>},
                 {"setActiveColour", &Guarded<&F::FieldActive>},
                 {"setChangedColour", &Guarded<&F::FieldChanged>},
                 {"setTextColour", &Guarded<&F::FieldText>}});
  MakeMetatable(L, kPropertyTextFieldType, {{"setEditable", &Guarded<&F::PropertyFieldEditable>}});
}

// Inside a protected entry: everything of the state that comes before the scripts.
void LuaGui::CreateStateSteps(lua_State* L) {
  LuaGui* view = this;
  // Libraries, print, functions and type names come first, then the registry entries that GetView
  // and LookupParameter read.
  OpenSkinLibraries(L, SkinResourceFolder());
  InstallLuaPrint(L);
  view->RegisterFunctions();
  view->element_types_ = {kElementType, kLabelType, kTextFieldType, kPropertyTextFieldType};
  view->GetDisplayTypeNames(view->element_types_);

  lua_pushlightuserdata(L, view);
  lua_setfield(L, LUA_REGISTRYINDEX, kViewRefconKey);
  lua_newtable(L);
  if (view->plugin_ != nullptr) {
    const ParameterDescription* table = view->plugin_->ParameterTable();
    // Maps each parameter name to its index. With names "gain" and "mix" the table is {gain = 0,
    // mix = 1}, and a repeated name keeps the later index.
    for (uint32_t i = 0; i < view->plugin_->ParameterCount(); ++i) {
      lua_pushnumber(L, i);
      lua_setfield(L, -2, table[i].name);
    }
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kParamLookupKey);

  // Fixed platform flags and version numbers that scripts read as plain globals.
  lua_pushboolean(L, 0);
  lua_setglobal(L, "isMac");
  lua_pushboolean(L, 1);
  lua_setglobal(L, "isWin");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "isVST");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "isAU");
  const std::pair<const char*, int> versions[] = {
      {"majorVersion", 2}, {"minorVersion", 6}, {"dotVersion", 1}, {"version", 20601}};
  for (const auto& [name, value] : versions) {
    lua_pushnumber(L, value);
    lua_setglobal(L, name);
  }
}

lua_State* LuaGui::CreateLuaState() {
  if (state_set_up_) return State();
  // Set before anything else, so every later call, even after a failure, returns the current state
  // without running the scripts again.
  state_set_up_ = true;
  if (!MakeState()) return nullptr;
  if (!Protected("failed to create the editor's Lua state: ",
                 [this](lua_State* L) { CreateStateSteps(L); })) {
    state_failed_ = true;
    return nullptr;
  }

  if (plugin_ != nullptr) {
    const char* name = nullptr;
    // The property writes a const char* into name; sizeof name is the size of that pointer.
    plugin_->GetProperty(kPropertyGUIScriptName, 0, 0, &name, sizeof name);
    if (name != nullptr) module_script_ = name;
  }
  // Skin scripts run first, then the resource scripts, whose global assignments replace any the
  // skin made under the same names.
  RunScript(kGuiScriptName, true);
  if (!module_script_.empty()) RunScript(module_script_, true);
  RunScript(kGuiScriptName, false);
  if (!module_script_.empty()) RunScript(module_script_, false);
  return L_;
}

void LuaGui::RunScript(std::string_view name, bool from_skin) {
  if (State() == nullptr) return;
  ScriptData data;
  if (from_skin) {
    // A script name is one file name inside the skin's folder, never a path out of it.
    if (skin_folder_.empty() || name.find('/') != std::string_view::npos) return;
    std::string error;
    data = ScriptData::FromSkin(SkinResourceFolder(), std::string(name), OpenStopCheck(), &error);
    // A file that was not found but gave no error text leaves empty data, which runs as an empty
    // chunk.
    if (!error.empty()) {
      AddError("skin file " + error);
      DebugPrint("failed to run buffer: %s\n", errors_.back().c_str());
      return;
    }
  } else {
    const auto found = resource_map_.find(name);
    if (found == resource_map_.end()) {
      AddError("failed to find " + std::string(name) + " in resource id lookup");
      return;
    }
    data = ScriptData::FromResource(found->second);
  }
  // Marks the module script as found only when it came with bytes.
  if (!data.Bytes().empty() && name == module_script_) module_script_found_ = true;
  RunChunk(data.Bytes(), name);
}

bool LuaGui::RunChunk(std::string_view chunk, std::string_view name) {
  if (State() == nullptr) return false;
  const std::string chunk_name(name);
  // Counted so that only an error added by this run is echoed.
  const size_t errors = errors_.size();
  const bool ran = Protected("", [&](lua_State* L) {
    // A load failure leaves its message on the stack; lua_error raises it so loading and running
    // fail the same way.
    if (LoadSourceBuffer(L, chunk.data(), chunk.size(), chunk_name.c_str()) != 0) lua_error(L);
    lua_call(L, 0, 0);
  });
  if (errors_.size() > errors) DebugPrint("failed to run buffer: %s\n", errors_.back().c_str());
  return ran;
}

void LuaGui::GetWindowSize(int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  int32_t w = 0;
  int32_t h = 0;
  // A missing getWindowSize or non-number results leave 0; a failed call leaves the outputs at 0
  // as well.
  const bool called = Protected("getWindowSize: ", [&](lua_State* L) {
    lua_getglobal(L, "getWindowSize");
    if (!lua_isfunction(L, -1)) return;
    lua_call(L, 0, 2);
    if (lua_isnumber(L, -2)) w = LuaNumberToInt32(lua_tonumber(L, -2));
    if (lua_isnumber(L, -1)) h = LuaNumberToInt32(lua_tonumber(L, -1));
  });
  if (!called) return;
  *width = w;
  *height = h;
}

bool LuaGui::CreateUI(const ActionMap& actions) {
  if (State() == nullptr || manager_ == nullptr) return false;
  int32_t width = 0;
  int32_t height = 0;
  GetWindowSize(&width, &height);
  // The cached background layer holds no more than this; a larger window would overflow it.
  width = std::clamp(width, 0, ManagerPlatformBridge::kLayerWidth);
  // Negative sizes clamp to 0, and a width of 3000 clamps to kLayerWidth.
  height = std::clamp(height, 0, ManagerPlatformBridge::kLayerHeight);
  // A zero width or height leaves the manager's size unchanged and makes CreateUI return false,
  // though createUI still runs.
  const bool sized = width > 0 && height > 0;
  if (sized) manager_->SetWindowSize(width, height);

  // Points at the caller's map, valid only during this call.
  actions_ = &actions;
  Protected("createUI: ", [](lua_State* L) {
    lua_getglobal(L, "createUI");
    if (lua_isfunction(L, -1)) lua_call(L, 0, 0);
  });
  // The actions go with set-up; "button" finds nothing from now on.
  actions_ = nullptr;
  return sized;
}

std::unique_ptr<Font> LuaGui::MakeFont(std::string_view what, const LuaBody& push_function) {
  std::vector<FontListEntry> entries;
  bool listed = false;
  const bool read = Protected(what, [&](lua_State* L) {
    push_function(L);
    if (!lua_isfunction(L, -1)) return;
    lua_call(L, 0, 1);
    if (!lua_istable(L, -1)) return;
    listed = true;
    // Only the entries that will be tried.
    for (int i = 1; entries.size() < kMaxFontListEntries; ++i) {
      lua_rawgeti(L, -1, i);
      if (!lua_istable(L, -1)) break;
      lua_getfield(L, -1, "name");
      lua_getfield(L, -2, "size");
      FontListEntry entry;
      if (const char* name = lua_tostring(L, -2)) entry.name = name;
      entry.size = lua_isnumber(L, -1) ? LuaNumberToInt32(lua_tonumber(L, -1)) : 0;
      entries.push_back(std::move(entry));
      // Pops the entry table, its name and its size.
      lua_pop(L, 3);
    }
  });
  // Null when the entry failed, no function was there, or it returned no table; fonts are then
  // loaded outside Lua.
  if (!read || !listed) return nullptr;
  return LoadFirstAvailableFont(entries, SkinResourceFolder(), OpenStopCheck());
}

void LuaGui::LoadFonts() {
  if (manager_ == nullptr) return;
  const auto make = [this](const char* name) {
    // Each entry's errors are prefixed with the global's name, such as "getFont: ".
    return MakeFont(std::string(name) + ": ", [name](lua_State* L) { lua_getglobal(L, name); });
  };
  manager_->SetMainFont(make("getFont"));
  manager_->SetLabelFont(make("getLabelFont"));
  manager_->SetTextFieldFont(make("getTextFieldFont"));
}

void LuaGui::LuaButtonCallback(int reference) {
  // Runs after opening, so the click gets only the ordinary per-entry deadline.
  Protected("luaButton: ", [reference](lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    lua_call(L, 0, 0);
  });
}

void LuaGui::PropertyTriggerCallback(uint32_t property_id) {
  if (plugin_ == nullptr) return;
  const uint8_t one = 1;
  // A trigger is sent as a single byte of value 1.
  plugin_->SetPropertyAndNotify(property_id, &one, 1);
}

}  // namespace QV
