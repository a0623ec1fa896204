// The OSC server and the instance's MIDI scripts: "/exec", "/call" and registered function paths
// call into the scripts; the scripts register paths and send OSC through the globals bound here.
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cstring>
#include <lua.hpp>
#include <stdexcept>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_support.h"
#include "framework/lua/script_output.h"
#include "framework/lua_midi_helper.h"
#include "framework/osc/osc_lua.h"
#include "framework/osc/osc_transport.h"
#include "framework/osc_helper.h"

namespace QV {

namespace {

// A Lua call from OSC takes at most this many arguments; a datagram can carry tens of thousands
// of argument tags without a byte of data.
constexpr size_t kMaxLuaArguments = LUAI_MAXCSTACK - 8;
constexpr int kCallResults = 16;

// The message's arguments from `first` on, as the scripts see them.
std::vector<LuaValue> LuaArguments(osc::ReceivedMessageArgumentIterator first,
                                   osc::ReceivedMessageArgumentIterator end) {
  std::vector<LuaValue> values;
  for (auto a = first; a != end; ++a) {
    if (values.size() >= kMaxLuaArguments) {
      throw osc::Exception("too many arguments for the Lua stack");
    }
    switch (a->TypeTag()) {
      case osc::TRUE_TYPE_TAG:
        values.push_back(LuaValue::Boolean(true));
        break;
      case osc::FALSE_TYPE_TAG:
        values.push_back(LuaValue::Boolean(false));
        break;
      case osc::FLOAT_TYPE_TAG:
        values.push_back(LuaValue::Number(a->AsFloatUnchecked()));
        break;
      case osc::DOUBLE_TYPE_TAG:
        values.push_back(LuaValue::Number(a->AsDoubleUnchecked()));
        break;
      case osc::INT32_TYPE_TAG:
        values.push_back(LuaValue::Number(a->AsInt32Unchecked()));
        break;
      case osc::INT64_TYPE_TAG:
        values.push_back(LuaValue::Number(static_cast<double>(a->AsInt64Unchecked())));
        break;
      case osc::STRING_TYPE_TAG:
        values.push_back(LuaValue::String(a->AsStringUnchecked()));
        break;
      case osc::NIL_TYPE_TAG:
        values.push_back(LuaValue::Nil());
        break;
      default:
        throw osc::Exception("unhandled argument type to exec");
    }
  }
  return values;
}

// The function name of "/exec" and "/call".
const char* FunctionName(const osc::ReceivedMessage& message) {
  if (message.ArgumentsBegin() == message.ArgumentsEnd()) throw osc::MissingArgumentException();
  return message.ArgumentsBegin()->AsString();
}

// Builds "sendOSC"'s datagram from the Lua arguments: (url, address [, types], values).
std::string BuildLuaMessage(lua_State* L, const char** url) {
  *url = luaL_checkstring(L, 1);
  const char* address = luaL_checkstring(L, 2);
  const char* types = nullptr;
  int table = 0;
  switch (lua_gettop(L)) {
    case 3:
      luaL_checktype(L, 3, LUA_TTABLE);
      table = 3;
      break;
    case 4:
      types = luaL_checkstring(L, 3);
      luaL_checktype(L, 4, LUA_TTABLE);
      table = 4;
      break;
    default:
      break;
  }
  const size_t count = table != 0 ? lua_objlen(L, table) : 0;
  if (types != nullptr && std::strlen(types) != count) {
    luaL_error(L, "format string length mismatch in sendOSC");
  }
  char buffer[kOSCReplyBufferSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate << osc::BeginMessage(address);
  for (size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i));
    if (lua_isnil(L, -1)) {
      packet << osc::OscNil;
    } else if (lua_isnumber(L, -1)) {
      const lua_Number n = lua_tonumber(L, -1);
      if (types != nullptr && types[i - 1] == 'i') {
        packet << static_cast<osc::int32>(LuaNumberToInt32(n));
      } else {
        packet << static_cast<float>(n);
      }
    } else if (lua_type(L, -1) == LUA_TSTRING) {
      packet << lua_tostring(L, -1);
    } else {
      luaL_error(L, "unhandled argument type return from call");
    }
    lua_pop(L, 1);
  }
  packet << osc::EndMessage << osc::EndBundle;
  return std::string(packet.Data(), packet.Size());
}

int SendLuaMessage(lua_State* L, OSCTransport& transport) {
  const char* url = nullptr;
  const std::string datagram = BuildLuaMessage(L, &url);
  try {
    transport.Send(transport.EndpointOf(url), {datagram});
  } catch (const std::runtime_error&) {
    // A send that fails (no such host, no port) is not reported.
  }
  return 0;
}

}  // namespace

int SendOSCFromLua(lua_State* L) {
  return SendLuaMessage(L, UdpTransport());
}

// ---- the globals the scripts call (Lua lock held) ----

int OSCHelper::SendOSCFromLua(lua_State* L) {
  return SendLuaMessage(L, *transport_.load());
}

int OSCHelper::RegisterOSCPathForParameter(lua_State* L, bool normalized) {
  const std::string path = luaL_checkstring(L, 1);
  // The parameter table comes from the scripting service, which has it before any script runs.
  const LuaMIDIHelper* service = LuaMIDIHelper::FromLua(L);
  const uint32_t count = service != nullptr ? service->ParameterCount() : 0;
  const ParameterDescription* table = service != nullptr ? service->ParameterTable() : nullptr;

  std::vector<ParameterBinding> bindings;
  const auto add = [&](int index) {
    int32_t parameter = 0;
    if (lua_isnumber(L, index)) {
      parameter = LuaNumberToInt32(lua_tonumber(L, index));
    } else if (lua_type(L, index) == LUA_TSTRING) {
      parameter = LuaMIDIHelper::LookupParameter(L, lua_tostring(L, index));
    } else {
      luaL_argerror(L, 2, "parameter index or name expected");
    }
    ParameterBinding binding{parameter, 0, 1};
    if (normalized && table != nullptr && parameter >= 0 &&
        static_cast<uint32_t>(parameter) < count) {
      binding.offset = table[parameter].min;
      binding.scale = table[parameter].max - table[parameter].min;
    }
    bindings.push_back(binding);
  };
  if (lua_istable(L, 2)) {
    const size_t length = lua_objlen(L, 2);
    for (size_t i = 1; i <= length; ++i) {
      lua_rawgeti(L, 2, static_cast<int>(i));
      add(-1);
      lua_pop(L, 1);
    }
  } else {
    luaL_checkany(L, 2);
    add(2);
  }
  if (!AddParameterPath(path, std::move(bindings))) {
    ScriptPrintf("inconsistent sizes in RegisterOSCPathForParameter\n");
  }
  return 0;
}

int OSCHelper::RegisterOSCPathForFunction(lua_State* L) {
  const std::string path = luaL_checkstring(L, 1);
  if (!lua_isfunction(L, 2)) {
    luaL_error(L, "second argument to registerOSCPathForFunction is not a function");
  }
  lua_pushvalue(L, 2);
  AddFunctionPath(path, luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

// ---- calls from OSC into the scripts ----

bool OSCHelper::CallFunctionPaths(const osc::ReceivedMessage& message) {
  std::vector<int> references;
  {
    std::lock_guard lock(pathMutex_);
    const auto [first, last] = functionPaths_.equal_range(message.AddressPattern());
    for (auto it = first; it != last; ++it) references.push_back(it->second);
  }
  if (references.empty()) return false;
  if (lua_ == nullptr) throw osc::Exception("no Lua support from OSC");
  const std::vector<LuaValue> arguments =
      LuaArguments(message.ArgumentsBegin(), message.ArgumentsEnd());
  for (int reference : references) {
    std::string error;
    if (!lua_->CallReference(reference, arguments, &error)) {
      ReportScriptError(message.AddressPattern(), error);
      throw osc::Exception("failed to pcall function");
    }
  }
  return true;
}

bool OSCHelper::CallScriptFunction(const char* address, const char* name,
                                   const std::vector<LuaValue>& arguments, int resultCount,
                                   std::vector<LuaValue>* results) {
  lua_->YieldToWaitingMIDI();
  std::lock_guard lock(lua_->LuaLock());
  lua_State* L = lua_->GetLuaState();
  if (L == nullptr) return false;
  LuaStackGuard guard(L);
  if (!lua_checkstack(L, static_cast<int>(arguments.size()) + resultCount + 2)) {
    throw osc::Exception("too many arguments for the Lua stack");
  }
  // Raw, so that no metamethod on the globals runs outside a protected call.
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  // Only functions the scripts defined: a name that was a global before the scripts ran (the
  // standard libraries, the built-in API) answers as a missing function does, even if a script
  // replaced it.
  if (lua_type(L, -1) != LUA_TFUNCTION || lua_iscfunction(L, -1) || lua_->IsStartupGlobal(name)) {
    return false;
  }
  for (const LuaValue& value : arguments) PushLuaValue(L, value);
  const LuaDeadline deadline(L, LuaEntry::kCall);
  std::string error;
  if (!ProtectedCall(L, static_cast<int>(arguments.size()), resultCount, results, &error)) {
    ReportScriptError(address, error);
    return false;
  }
  return true;
}

// The script's own error, as the start-up scripts' are reported; the message's failure line
// follows.
void OSCHelper::ReportScriptError(const char* address, const std::string& error) {
  if (!error.empty()) ScriptReport(std::string("error in OSC ") + address + ": ", error);
}

void OSCHelper::Exec(const osc::ReceivedMessage& message) {
  if (lua_ == nullptr) throw osc::Exception("no Lua support from OSC");
  const char* name = FunctionName(message);
  const std::vector<LuaValue> arguments =
      LuaArguments(++message.ArgumentsBegin(), message.ArgumentsEnd());
  if (!CallScriptFunction("/exec", name, arguments, 0, nullptr)) {
    throw osc::Exception("failed to exec function");
  }
}

void OSCHelper::Call(const osc::ReceivedMessage& message) {
  if (lua_ == nullptr) throw osc::Exception("no Lua support from OSC");
  osc::ReceivedMessageArgumentStream stream = message.ArgumentStream();
  const char* name = nullptr;
  const char* url = nullptr;
  const char* path = nullptr;
  stream >> name >> url >> path;
  auto rest = message.ArgumentsBegin();
  for (int i = 0; i < 3; ++i) ++rest;
  const std::vector<LuaValue> arguments = LuaArguments(rest, message.ArgumentsEnd());
  std::vector<LuaValue> results;
  if (!CallScriptFunction("/call", name, arguments, kCallResults, &results)) {
    throw osc::Exception("failed to exec function");
  }
  // The results up to the first nil: numbers, and strings that read as numbers, as float32;
  // other strings as strings.
  for (const LuaValue& r : results) {
    if (r.type == LuaValue::Type::kNil) break;
    if (r.type != LuaValue::Type::kNumber && r.type != LuaValue::Type::kString) {
      throw osc::Exception("unhandled argument type return from call");
    }
  }
  Reply(url, path, [&](osc::OutboundPacketStream& p) {
    for (const LuaValue& r : results) {
      if (r.type == LuaValue::Type::kNil) break;
      if (r.numeric) {
        p << static_cast<float>(r.number);
      } else {
        p << r.text.c_str();
      }
    }
  });
}

}  // namespace QV
