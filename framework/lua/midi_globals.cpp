// The global functions of the MIDI scripting state, its set-up and its start-up scripts.
//
// A parameter argument is either an index (a number, or a string that converts to one,
// truncated) or a parameter name exactly as the table writes it, blanks included. Misuse raises
// a one-line Lua error; wrong types where a value is required raise Lua's standard
// argument errors.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "framework/instance_registry.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_sandbox.h"
#include "framework/lua/lua_support.h"
#include "framework/lua/script_output.h"
#include "framework/lua_midi_helper.h"
#include "framework/module_base.h"
#include "platform/prefs/user_folders.h"
#include "platform/resources/resources.h"

namespace QV {
namespace {

// Where "time" counts from: when the plug-in file was loaded.
const std::chrono::steady_clock::time_point g_loadTime = std::chrono::steady_clock::now();

// Looked up as a plug-in resource of the Lua type; the number is the resource's id and nothing
// else here depends on it.
constexpr uint32_t kBuiltInScriptID = 136;
// Serves both as the chunk name in error messages and as the file-name prefix that lets a user
// script take the built-in's place.
constexpr const char* kBuiltInScriptName = "midi.lua";

struct HandlerRequest {
  const char* allName;     // catch-all form: (function)
  const char* numberName;  // per-number form: (number, function)
  MIDIHandlerKind kind;
};

constexpr HandlerRequest kHandlerRequests[] = {
    {"requestAllNoteOn", "requestNoteOn", MIDIHandlerKind::kNoteOn},
    {"requestAllNoteOff", "requestNoteOff", MIDIHandlerKind::kNoteOff},
    {"requestAllCC", "requestCC", MIDIHandlerKind::kController},
    {"requestAllNRPN", "requestNRPN", MIDIHandlerKind::kNRPN},
    {"requestAllProgramChange", "requestProgramChange", MIDIHandlerKind::kProgramChange},
    {"requestAllPolyPressure", "requestPolyPressure", MIDIHandlerKind::kPolyPressure},
};

}  // namespace

// Every member that Build installs runs behind Guarded, so a std::exception becomes a Lua error
// and a Lua error unwinds through these frames.
struct MIDIScriptGlobals {
  static LuaMIDIHelper& Service(lua_State* L) {
    LuaMIDIHelper* service = LuaMIDIHelper::FromLua(L);
    // luaL_error throws in this build and never returns, so the reference below is reached only
    // with a non-null service.
    if (service == nullptr) luaL_error(L, "no MIDI scripting service in this state");
    return *service;
  }

  // A parameter of this instance: an index in range, or a name in the table.
  static int32_t ParameterArgument(lua_State* L, int arg) {
    // lua_isnumber is also true for numeric strings, so "12" is index 12; truncation makes 2.9
    // index 2 and -0.5 index 0.
    if (lua_isnumber(L, arg)) {
      const int32_t index = LuaNumberToInt32(lua_tonumber(L, arg));
      // The cast is reached only after the negative case is rejected, so the unsigned compare sees
      // the real value.
      if (index < 0 || static_cast<uint32_t>(index) >= Service(L).parameterCount_) {
        luaL_error(L, "parameter out of range: %d", static_cast<int>(index));
      }
      return index;
    }
    return LuaMIDIHelper::LookupParameter(L, luaL_checkstring(L, arg));
  }

  // A parameter of other instances: any index (the registry skips those beyond a target's
  // table), or a name looked up in this instance's table.
  static int32_t OthersParameterArgument(lua_State* L, int arg) {
    if (lua_isnumber(L, arg)) return LuaNumberToInt32(lua_tonumber(L, arg));
    return LuaMIDIHelper::LookupParameter(L, luaL_checkstring(L, arg));
  }

  // The "OSC Port Offset" that names other instances; anything but a number counts as 0.
  static int32_t PortArgument(lua_State* L, int arg) {
    return lua_isnumber(L, arg) ? LuaNumberToInt32(lua_tonumber(L, arg)) : 0;
  }

  static int32_t IndicatorArgument(lua_State* L, int arg) {
    const int32_t id = LuaNumberToInt32(luaL_checknumber(L, arg));
    // Eight indicators, ids 0 to 7; for example 8, or 8.5 truncated to 8, raises the error.
    if (id < 0 || id > 7) luaL_error(L, "indicator id out of range: %d", static_cast<int>(id));
    return id;
  }

  // The copy pushed first is what luaL_ref pops and keeps, so the function argument itself stays
  // on the stack; the registry reference keeps the function alive until released.
  static void Keep(lua_State* L, int arg, LuaMIDIHelper& service, auto&& add) {
    lua_pushvalue(L, arg);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    add(service.handlers_, reference);
    // Set after the list changes, with release ordering, so a thread that reads true with an
    // acquire load also sees the new handler.
    service.hasHandlers_.store(true, std::memory_order_release);
  }

  // ---- parameters of this instance ----

  static int SetParameter(lua_State* L) {
    const int32_t index = ParameterArgument(L, 1);
    // Both arguments are checked before the service is touched, so a bad value raises its argument
    // error even without an owner.
    const auto value = static_cast<float>(luaL_checknumber(L, 2));
    LuaMIDIHelper& service = Service(L);
    // Without an owner the call does nothing and, in GetParameter, reads as 0.
    if (service.owner_ != nullptr) service.owner_->SetParameterValue(index, value);
    return 0;
  }

  static int GetParameter(lua_State* L) {
    const int32_t index = ParameterArgument(L, 1);
    LuaMIDIHelper& service = Service(L);
    lua_pushnumber(L, service.owner_ != nullptr ? service.owner_->GetParameterValue(index) : 0.0f);
    return 1;
  }

  static int GetParameterID(lua_State* L) {
    lua_pushnumber(L, LuaMIDIHelper::LookupParameter(L, luaL_checkstring(L, 1)));
    return 1;
  }

  static int GetParameterMinMax(lua_State* L) {
    // ParameterArgument has already kept the index within parameterCount_ or raised an error, so
    // the subscript stays inside the table.
    const ParameterDescription& d = Service(L).parameterTable_[ParameterArgument(L, 1)];
    lua_pushnumber(L, d.min);
    lua_pushnumber(L, d.max);
    return 2;
  }

  static int GetParameterUnit(lua_State* L) {
    const ParameterDescription& d = Service(L).parameterTable_[ParameterArgument(L, 1)];
    lua_pushnumber(L, d.unit);
    return 1;
  }

  static int GetParameterName(lua_State* L) {
    const ParameterDescription& d = Service(L).parameterTable_[ParameterArgument(L, 1)];
    // A table entry may have no name; the script then gets nil rather than an error.
    if (d.name != nullptr) {
      lua_pushstring(L, d.name);
    } else {
      lua_pushnil(L);
    }
    return 1;
  }

  static int IsParameterUsed(lua_State* L) {
    const int32_t index = ParameterArgument(L, 1);
    lua_pushboolean(L, Service(L).IsParameterUsed(index) ? 1 : 0);
    return 1;
  }

  static int GetNumParameters(lua_State* L) {
    lua_pushnumber(L, Service(L).parameterCount_);
    return 1;
  }

  // ---- other instances, by "OSC Port Offset" ----

  static int SetOthersParameter(lua_State* L) {
    const int32_t port = PortArgument(L, 1);
    const int32_t index = OthersParameterArgument(L, 2);
    const auto value = static_cast<float>(luaL_checknumber(L, 3));
    InstanceRegistry::SetParameterByPort(port, index, value);
    return 0;
  }

  static int GetOthersParameter(lua_State* L) {
    const int32_t port = PortArgument(L, 1);
    const int32_t index = OthersParameterArgument(L, 2);
    lua_pushnumber(L, InstanceRegistry::GetParameterByPort(port, index));
    return 1;
  }

  static int SetOthersGUIBoolValue(lua_State* L) {
    const int32_t port = PortArgument(L, 1);
    const int32_t id = IndicatorArgument(L, 2);
    // Lua truth: only nil and false are false, so 0 or an absent third argument behave differently
    // (0 sets the indicator, absent clears it).
    InstanceRegistry::SetIndicator(port, id, lua_toboolean(L, 3) != 0);
    return 0;
  }

  static int GetOthersGUIBoolValue(lua_State* L) {
    const int32_t port = PortArgument(L, 1);
    const int32_t id = IndicatorArgument(L, 2);
    lua_pushboolean(L, InstanceRegistry::GetIndicator(port, id) != 0 ? 1 : 0);
    return 1;
  }

  // ---- indicators of this instance ----

  static int SetGUIBoolValue(lua_State* L) {
    const int32_t id = IndicatorArgument(L, 1);
    Service(L).SetGUIBoolValue(id, lua_toboolean(L, 2) != 0);
    return 0;
  }

  static int GetGUIBoolValue(lua_State* L) {
    const int32_t id = IndicatorArgument(L, 1);
    lua_pushboolean(L, Service(L).GetGUIBoolValue(id) ? 1 : 0);
    return 1;
  }

  // ---- MIDI handlers ----

  template <size_t I>
  static int RequestAll(lua_State* L) {
    if (!lua_isfunction(L, 1)) {
      return luaL_error(L, "first argument to %s() is not a function", kHandlerRequests[I].allName);
    }
    Keep(L, 1, Service(L), [](MIDIHandlerLists& lists, int reference) {
      lists.AddCatchAll(kHandlerRequests[I].kind, reference);
    });
    return 0;
  }

  template <size_t I>
  static int RequestNumber(lua_State* L) {
    // The number is truncated and checked before the function argument; it is not range-checked
    // here.
    const int32_t number = LuaNumberToInt32(luaL_checknumber(L, 1));
    if (!lua_isfunction(L, 2)) {
      return luaL_error(L, "second argument to %s() is not a function",
                        kHandlerRequests[I].numberName);
    }
    Keep(L, 2, Service(L), [number](MIDIHandlerLists& lists, int reference) {
      lists.AddForNumber(kHandlerRequests[I].kind, number, reference);
    });
    return 0;
  }

  static int RequestPitchWheel(lua_State* L) {
    if (!lua_isfunction(L, 1)) {
      return luaL_error(L, "first argument to requestPitchWheel() is not a function");
    }
    Keep(L, 1, Service(L),
         [](MIDIHandlerLists& lists, int reference) { lists.AddPitchWheel(reference); });
    return 0;
  }

  static int RequestChannelPressure(lua_State* L) {
    if (!lua_isfunction(L, 1)) {
      return luaL_error(L, "first argument to requestChannelPressure() is not a function");
    }
    Keep(L, 1, Service(L),
         [](MIDIHandlerLists& lists, int reference) { lists.AddChannelPressure(reference); });
    return 0;
  }

  // ---- time and timers ----

  // Seconds since load on a monotonic clock: elapsed time, whatever the process does.
  static int Time(lua_State* L) {
    // Counted from the file's load, so the first call after loading returns a small value, never a
    // wall-clock time.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - g_loadTime;
    lua_pushnumber(L, elapsed.count());
    return 1;
  }

  // Start reads seconds from argument 1 and the function from argument 2, and returns the handle
  // as one result.
  static int RequestTimedCallback(lua_State* L) { return Service(L).timers_.Start(L, false); }
  static int RequestPeriodicCallback(lua_State* L) { return Service(L).timers_.Start(L, true); }
  static int CancelTimer(lua_State* L) { return Service(L).timers_.Cancel(L); }

  // ---- OSC, through the instance's server ----

  static int RegisterOSCPathForParameter(lua_State* L) {
    LuaOSCBindings* osc = Service(L).osc_;
    // With no OSC bindings the call returns no results, so a script reading a result gets nil.
    return osc != nullptr ? osc->RegisterOSCPathForParameter(L, false) : 0;
  }
  static int RegisterOSCPathForParameterNormalized(lua_State* L) {
    LuaOSCBindings* osc = Service(L).osc_;
    return osc != nullptr ? osc->RegisterOSCPathForParameter(L, true) : 0;
  }
  static int RegisterOSCPathForFunction(lua_State* L) {
    LuaOSCBindings* osc = Service(L).osc_;
    return osc != nullptr ? osc->RegisterOSCPathForFunction(L) : 0;
  }
  static int SendOSC(lua_State* L) {
    LuaOSCBindings* osc = Service(L).osc_;
    return osc != nullptr ? osc->SendOSCFromLua(L) : 0;
  }

  // ---- scales ----

  // "addScale"(name, notes): note n (1 the root, 2 a semitone above, ...) sets bit n - 1 of a
  // 16-bit mask.
  static int AddScale(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    // Entries 1 to the table's length are read with lua_rawgeti, so metamethods on the table play
    // no part.
    const size_t length = lua_objlen(L, 2);
    uint32_t mask = 0;
    for (size_t i = 1; i <= length; ++i) {
      lua_rawgeti(L, 2, static_cast<int>(i));
      // A non-number entry counts as note 0.
      const int32_t note = lua_isnumber(L, -1) ? LuaNumberToInt32(lua_tonumber(L, -1)) : 0;
      lua_pop(L, 1);
      // The subtraction wraps and % 32 keeps the shift defined: note 3 sets bit 2, note 0 sets bit
      // 31, note 33 sets bit 0.
      mask |= uint32_t{1} << ((static_cast<uint32_t>(note) - 1u) % 32u);
    }
    LuaMIDIHelper& service = Service(L);
    // Only bits 0 to 15 are kept, so notes 17 to 32 and note 0 have no effect.
    if (service.owner_ != nullptr) service.owner_->AddScale(name, mask & 0xFFFF);
    return 0;
  }

  // ---- the state ----

  static void SetFunction(lua_State* L, const char* name, lua_CFunction function) {
    // LUA_GLOBALSINDEX is the Lua 5.1 pseudo-index of the globals table.
    lua_pushcfunction(L, function);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
  }

  // A fold over the index pack: one SetFunction per row, using either the per-number or the
  // catch-all name.
  template <size_t... I>
  static void RegisterHandlerRequests(lua_State* L, bool perNumber, std::index_sequence<I...>) {
    if (perNumber) {
      (SetFunction(L, kHandlerRequests[I].numberName, &Guarded<&RequestNumber<I>>), ...);
    } else {
      (SetFunction(L, kHandlerRequests[I].allName, &Guarded<&RequestAll<I>>), ...);
    }
  }

  // Runs inside lua_cpcall, so that a failure while setting up is a Lua error, not a panic.
  static int Build(lua_State* L) {
    // lua_cpcall passes the service as light userdata in slot 1; clearing the stack leaves the
    // set-up with an empty stack.
    auto* service = static_cast<LuaMIDIHelper*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // Libraries and print come first, so a library global with the same name as one of the
    // functions below is replaced by it.
    OpenScriptLibraries(L);
    InstallLuaPrint(L);

    SetFunction(L, "setParameter", &Guarded<&SetParameter>);
    SetFunction(L, "getParameter", &Guarded<&GetParameter>);
    SetFunction(L, "getParameterID", &Guarded<&GetParameterID>);
    SetFunction(L, "getParameterMinMax", &Guarded<&GetParameterMinMax>);
    SetFunction(L, "getParameterUnit", &Guarded<&GetParameterUnit>);
    SetFunction(L, "getParameterName", &Guarded<&GetParameterName>);
    SetFunction(L, "isParameterUsed", &Guarded<&IsParameterUsed>);
    SetFunction(L, "getNumParameters", &Guarded<&GetNumParameters>);
    SetFunction(L, "sendOSC", &Guarded<&SendOSC>);
    SetFunction(L, "setOthersParameter", &Guarded<&SetOthersParameter>);
    SetFunction(L, "getOthersParameter", &Guarded<&GetOthersParameter>);
    // One index per kHandlerRequests row, shared by both registration passes.
    constexpr auto kRequests = std::make_index_sequence<std::size(kHandlerRequests)>();
    RegisterHandlerRequests(L, false, kRequests);
    RegisterHandlerRequests(L, true, kRequests);
    SetFunction(L, "requestPitchWheel", &Guarded<&RequestPitchWheel>);
    SetFunction(L, "requestChannelPressure", &Guarded<&RequestChannelPressure>);
    SetFunction(L, "time", &Guarded<&Time>);
    SetFunction(L, "requestTimedCallback", &Guarded<&RequestTimedCallback>);
    SetFunction(L, "requestPeriodicCallback", &Guarded<&RequestPeriodicCallback>);
    SetFunction(L, "cancelTimer", &Guarded<&CancelTimer>);
    SetFunction(L, "setGUIBoolValue", &Guarded<&SetGUIBoolValue>);
    SetFunction(L, "getGUIBoolValue", &Guarded<&GetGUIBoolValue>);
    SetFunction(L, "setOthersGUIBoolValue", &Guarded<&SetOthersGUIBoolValue>);
    SetFunction(L, "getOthersGUIBoolValue", &Guarded<&GetOthersGUIBoolValue>);
    SetFunction(L, "registerOSCPathForParameter", &Guarded<&RegisterOSCPathForParameter>);
    SetFunction(L, "registerOSCPathForParameterNormalized",
                &Guarded<&RegisterOSCPathForParameterNormalized>);
    SetFunction(L, "registerOSCPathForFunction", &Guarded<&RegisterOSCPathForFunction>);

    // Creates the registry metatable that Start attaches to each timer handle and Cancel checks
    // with luaL_checkudata; luaL_newmetatable leaves it on the stack, hence the pop.
    luaL_newmetatable(L, kLuaTimerMetatable);
    lua_pop(L, 1);
    LockMetatable(L, kLuaTimerMetatable);

    service->RegisterFunctions(L);

    lua_pushlightuserdata(L, service);
    lua_setfield(L, LUA_REGISTRYINDEX, LuaMIDIHelper::kRefconKey);
    // Rebuilt on each Build; when two parameters share a name the higher index wins, for example
    // "Gain" at 3 and 7 maps to 7.
    service->parameterLookup_.clear();
    for (uint32_t i = 0; i < service->parameterCount_; ++i) {
      const char* name = service->parameterTable_[i].name;
      if (name != nullptr) service->parameterLookup_[name] = static_cast<int32_t>(i);
    }
    // The registry holds a pointer to the service's own map, so the map must stay in place for as
    // long as the state can look names up.
    lua_pushlightuserdata(L, &service->parameterLookup_);
    lua_setfield(L, LUA_REGISTRYINDEX, LuaMIDIHelper::kParamLookupKey);

    // Fixed values set at build time, not detected at run time.
    const struct {
      const char* name;
      bool value;
    } flags[] = {{"isMac", false}, {"isWin", true}, {"isVST", false}, {"isAU", false}};
    for (const auto& flag : flags) {
      lua_pushboolean(L, flag.value ? 1 : 0);
      lua_setfield(L, LUA_GLOBALSINDEX, flag.name);
    }
    const struct {
      const char* name;
      int value;
    } numbers[] = {{"majorVersion", 2}, {"minorVersion", 6}, {"dotVersion", 1}, {"version", 20601}};
    for (const auto& number : numbers) {
      lua_pushnumber(L, number.value);
      lua_setfield(L, LUA_GLOBALSINDEX, number.name);
    }
    return 0;
  }
};

void LuaMIDIHelper::RegisterFunctions(lua_State* L) {
  MIDIScriptGlobals::SetFunction(L, "addScale", &Guarded<&MIDIScriptGlobals::AddScale>);
}

void LuaMIDIHelper::BuildState(lua_State* L) {
  // On failure the error value is on top: it is reported and popped so the stack is left as found;
  // whatever the set-up installed before failing stays in the state.
  if (lua_cpcall(L, &Guarded<&MIDIScriptGlobals::Build>, this) != 0) {
    ReportLuaError(L, -1, "failed to set up the MIDI scripting state: ");
    lua_pop(L, 1);
  }
}

// The built-in "midi.lua" first, unless the user has a file of that name, which then runs at
// its own place; then every user script of the module's Scripts folder, in name order. A
// failing script is reported and the next one runs.
void LuaMIDIHelper::RunStartupScripts(lua_State* L) {
  // With no owner, or a query that leaves it null, no user scripts are listed and only the
  // built-in runs.
  const char* moduleName = nullptr;
  if (owner_ != nullptr) {
    owner_->QueryProperty(kPropertyModuleName, 0, &moduleName, sizeof moduleName);
  }
  const std::vector<std::filesystem::path> scripts = moduleName != nullptr
                                                         ? platform::ListUserScripts(moduleName)
                                                         : std::vector<std::filesystem::path>();
  bool userBuiltIn = false;
  for (const std::filesystem::path& path : scripts) {
    // A prefix test, so "midi.lua.bak" also counts as the user's own copy and stops the built-in
    // from running.
    if (path.filename().string().starts_with(kBuiltInScriptName)) userBuiltIn = true;
  }

  if (!userBuiltIn) {
    const platform::Resource* resource =
        platform::FindResource(platform::kResourceTypeLua, kBuiltInScriptID);
    // A missing resource is only reported; the user scripts still run.
    if (resource == nullptr) {
      std::fprintf(stderr, "Error: the built-in script %s is missing from the plug-in\n",
                   kBuiltInScriptName);
    } else {
      const std::string_view text = resource->text();
      // One deadline covers both loading and running the built-in.
      const LuaDeadline deadline(L, LuaEntry::kLoad);
      // Short-circuit: the chunk runs only if it loaded; in either failure the error value is on
      // top for the report.
      if (luaL_loadbuffer(L, text.data(), text.size(), kBuiltInScriptName) != 0 ||
          lua_pcall(L, 0, 0, 0) != 0) {
        ReportLuaError(L, -1, "failed to run buffer: ");
        lua_pop(L, 1);
      }
    }
  }

  for (const std::filesystem::path& path : scripts) {
    // A fresh deadline for each file, so a slow script does not use up the time of those after it.
    const LuaDeadline deadline(L, LuaEntry::kLoad);
    int status = LoadSourceFile(L, path.c_str());
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    // Checked before the general case so that an out-of-memory error, from loading or running,
    // gets the file name prefixed.
    if (status == LUA_ERRMEM) {
      // Past the state's memory cap; the error carries no position, so name the file.
      ReportLuaError(L, -1, "failed to run file: " + path.string() + ": ");
      lua_pop(L, 1);
    } else if (status != 0) {
      ReportLuaError(L, -1, "failed to run file: ");
      lua_pop(L, 1);
    }
  }
}

}  // namespace QV
