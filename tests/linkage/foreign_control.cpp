// A program linked against the shared Lua and GLEW as any user of them is: the foreign names
// library, loaded first, captures its calls. Shows that the library would catch a plug-in that
// imports those names. Argument: "lua" or "glew".
#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <lua.hpp>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "lua") == 0) {
    lua_State* state = luaL_newstate();
    if (state != nullptr) lua_close(state);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "glew") == 0) {
    std::puts(reinterpret_cast<const char*>(glewGetErrorString(GLEW_OK)));
    return 0;
  }
  return 2;
}
