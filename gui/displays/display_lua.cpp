/*
 * Wrappers that give the display families the parts of the Lua GUI layer they need. These cover
 * the current manager and instance, argument checks, pushing and checking display userdata, and
 * colour-setting metatables. Each setter closure carries the metatable name, its error text and
 * the colour index as upvalues. One C function, SetColour, therefore serves every family and
 * colour.
 */
#include "gui/displays/display_lua.h"

#include <string>

#include "framework/module_base.h"
#include "gui/core/manager.h"
#include "gui/lua/lua_gui.h"

namespace QV::display_lua {
namespace {

// Opens the layer's protected helpers to the display families.
struct Access : LuaGui {
  using LuaGui::CheckObject;
  using LuaGui::PushObject;
  using LuaGui::RequireBuilding;
};

// Indexed by DisplayColour value, so the order must stay that of the enum: kBackground, kFill,
// kLine, kPeakLine.
constexpr const char* kMethodNames[] = {"setBackgroundColour", "setFillColour", "setLineColour",
                                        "setPeakLineColour"};

// Upvalues: the metatable's name, its argument-error text and the colour the method sets.
int SetColour(lua_State* L) {
  const char* metatable = lua_tostring(L, lua_upvalueindex(1));
  const char* expected = lua_tostring(L, lua_upvalueindex(2));
  // The integer RegisterMetatable pushed as the third upvalue.
  const auto which = static_cast<DisplayColour>(lua_tointeger(L, lua_upvalueindex(3)));
  Display& display = CheckDisplay(L, 1, metatable, expected);
  display.SetColour(which, {Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5)});
  return 0;
}

}  // namespace

Manager& ManagerOf(lua_State* L) {
  return *LuaGui::GetView(L).GetManager();
}

QvrlMirelockBase* PluginOf(lua_State* L) {
  return LuaGui::GetView(L).Plugin();
}

void RequireBuilding(lua_State* L, const char* function) {
  Access::RequireBuilding(L, function);
}

int32_t CheckIndex(lua_State* L, int arg, int32_t count, const char* message) {
  const int32_t index = LuaNumberToInt32(luaL_checknumber(L, arg));
  // luaL_error does not return, so only an index in 0 .. count - 1 reaches the return.
  if (index < 0 || index >= count) luaL_error(L, message, index);
  return index;
}

float Number(lua_State* L, int arg) {
  return static_cast<float>(luaL_checknumber(L, arg));
}

Rect CheckRect(lua_State* L, int first) {
  return {Number(L, first), Number(L, first + 1), Number(L, first + 2), Number(L, first + 3)};
}

void PushDisplay(lua_State* L, Display& display, const char* metatable) {
  Access::PushObject(L, static_cast<UIElement*>(&display), metatable);
}

Display& CheckDisplay(lua_State* L, int arg, const char* metatable, const char* expected) {
  auto* element = static_cast<UIElement*>(Access::CheckObject(L, arg, metatable, expected));
  // The cast back to Display holds because CheckObject accepts only userdata with this metatable,
  // which PushDisplay gives only to displays.
  return *static_cast<Display*>(element);
}

ModuleDisplayBlock* DisplayBlockServedBy(lua_State* L,
                                         std::initializer_list<std::string_view> identifiers) {
  QvrlMirelockBase* plugin = PluginOf(L);
  if (plugin == nullptr) return nullptr;
  const char* identifier = nullptr;
  // A failed query or a null identifier means the instance names no module, and no block is handed
  // out.
  if (plugin->GetProperty(kPropertyModuleIdentifier, 0, 0, &identifier, sizeof identifier) != 0 ||
      identifier == nullptr) {
    return nullptr;
  }
  for (std::string_view served : identifiers) {
    // string_view compares contents, so the identifier matches by text, not by pointer.
    if (served == identifier) return ManagerOf(L).DisplayBlock();
  }
  return nullptr;
}

void RegisterMetatable(lua_State* L, const char* metatable, const char* expected,
                       std::initializer_list<DisplayColour> colours) {
  PushNewMethodTable(L, metatable);
  for (DisplayColour which : colours) {
    lua_pushstring(L, metatable);
    lua_pushstring(L, expected);
    lua_pushinteger(L, static_cast<lua_Integer>(which));
    lua_pushcclosure(L, &Guarded<&SetColour>, 3);
    lua_setfield(L, -2, kMethodNames[static_cast<size_t>(which)]);
  }
  // lua_setfield has already popped each closure; this pops the method table PushNewMethodTable
  // left.
  lua_pop(L, 1);
}

}  // namespace QV::display_lua
