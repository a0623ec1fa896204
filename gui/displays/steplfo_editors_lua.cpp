// The Lua constructors of the Step LFO's editors: stepEditor, dacEditor and randomRegister, each
// (side, x, y, width, height) with side 0 (L) or 1 (R).
#include "gui/core/manager.h"
#include "gui/displays/dac_editor.h"
#include "gui/displays/display_lua.h"
#include "gui/displays/random_register.h"
#include "gui/displays/step_editor.h"

namespace QV {
namespace {

using namespace display_lua;

// Side 0 or 1, nothing else (no fractions either); `message` as the Lua error otherwise.
int32_t CheckSide(lua_State* L, const char* message) {
  // luaL_checknumber raises a Lua error for a non-number, and luaL_error does not return, so only
  // exactly 0 or 1 get past this test: 0.5, 2 and NaN all fail both comparisons.
  const lua_Number side = luaL_checknumber(L, 1);
  if (side != 0 && side != 1) luaL_error(L, "%s", message);
  return side == 1 ? 1 : 0;
}

// Shared by the three constructors. Side and geometry are checked before RequireBuilding, so a bad
// argument is reported first. The new editor goes back to Lua as one value under `metatable`.
template <class Editor>
int Make(lua_State* L, const char* function, const char* message, const char* metatable) {
  const int32_t side = CheckSide(L, message);
  const float x = Number(L, 2);
  const float y = Number(L, 3);
  const float width = Number(L, 4);
  const float height = Number(L, 5);
  RequireBuilding(L, function);
  Editor& editor = ManagerOf(L).Create<Editor>(side, x, y, width, height);
  PushDisplay(L, editor, metatable);
  return 1;
}

// Each wrapper only fixes the Lua function name, the side error message and the metatable for one
// editor type.
int StepEditorFunction(lua_State* L) {
  return Make<StepEditor>(L, "stepEditor", "stepEditor id out of range", "QVgui.StepEditor");
}
int DACEditorFunction(lua_State* L) {
  return Make<DACEditor>(L, "dacEditor", "dacEditor id out of range", "QVgui.DACEditor");
}
int RandomRegisterFunction(lua_State* L) {
  return Make<RandomRegister>(L, "randomRegister", "randomRegister id out of range",
                              "QVgui.RandomRegister");
}

}  // namespace

// The metatable names here must match the ones each constructor passes to Make. All three types
// expose the same three colour roles: background, fill and line.
void RegisterStepLfoEditorsLua(lua_State* L) {
  RegisterFunction<&StepEditorFunction>(L, "stepEditor");
  RegisterFunction<&RandomRegisterFunction>(L, "randomRegister");
  RegisterFunction<&DACEditorFunction>(L, "dacEditor");
  RegisterMetatable(L, "QVgui.StepEditor", "stepeditor expected",
                    {DisplayColour::kBackground, DisplayColour::kFill, DisplayColour::kLine});
  RegisterMetatable(L, "QVgui.RandomRegister", "randomregister expected",
                    {DisplayColour::kBackground, DisplayColour::kFill, DisplayColour::kLine});
  RegisterMetatable(L, "QVgui.DACEditor", "daceditor expected",
                    {DisplayColour::kBackground, DisplayColour::kFill, DisplayColour::kLine});
}

}  // namespace QV
