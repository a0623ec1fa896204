// What the display families' Lua functions use of the editor's Lua layer. Each family registers
// its functions and metatables from a function of its own, called by the product's Lua layer
// once the scripts have run and before createUI.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "framework/lua/lua_support.h"
#include "gui/displays/display.h"

class ModuleDisplayBlock;
class QvrlMirelockBase;

namespace QV::display_lua {

// The manager and instance of the editor whose state this is.
Manager& ManagerOf(lua_State* L);
QvrlMirelockBase* PluginOf(lua_State* L);
// Raises the Lua error of element constructors called after set-up.
void RequireBuilding(lua_State* L, const char* function);
// An integer argument in 0 .. count - 1; the Lua error `message` otherwise (a "%d" in it takes
// the value).
int32_t CheckIndex(lua_State* L, int arg, int32_t count, const char* message);
float Number(lua_State* L, int arg);
// The rectangle of a display's constructor: x, y, width and height from argument `first` on.
struct Rect {
  float x;
  float y;
  float width;
  float height;
};
Rect CheckRect(lua_State* L, int first);
// Pushes a userdata for the display with this metatable.
void PushDisplay(lua_State* L, Display& display, const char* metatable);
// The display of a userdata with this metatable; an argument error with `expected` otherwise.
Display& CheckDisplay(lua_State* L, int arg, const char* metatable, const char* expected);
// A metatable whose methods (setBackgroundColour, setFillColour, setLineColour,
// setPeakLineColour) set the listed colours of its displays from r, g, b, a, in a method table of
// its own (PushNewMethodTable); a call on anything else raises an argument error with `expected`.
void RegisterMetatable(lua_State* L, const char* metatable, const char* expected,
                       std::initializer_list<DisplayColour> colours);

// The instance's display block when its module (identifier, property 64004) is one of
// `identifiers`, the modules that write what the display reads; null otherwise, and then the
// display draws nothing.
ModuleDisplayBlock* DisplayBlockServedBy(lua_State* L,
                                         std::initializer_list<std::string_view> identifiers);

// A global function behind the exception firewall.
template <int (*Function)(lua_State*)>
void RegisterFunction(lua_State* L, const char* name) {
  lua_pushcfunction(L, &Guarded<Function>);
  lua_setglobal(L, name);
}

}  // namespace QV::display_lua
