// "sendOSC" for a Lua state that belongs to no OSC server (the editor's): the Lua call
// sendOSC(url, address [, types], values) sends one message in a bundle to the URL over UDP.
// Misuse raises a Lua error; a failing send is not reported. Wrap it in the caller's exception
// firewall like any native function.
#pragma once

struct lua_State;

namespace QV {

int SendOSCFromLua(lua_State* L);

}  // namespace QV
