// What the tests of skin scripts read back from an opened Lua layer and its manager.
#pragma once

#include <string>
#include <vector>

#include "gui/core/manager.h"
#include "gui/lua/lua_gui.h"

namespace guitest {

// Every error the scripts raised, one per line.
inline std::string JoinedErrors(const QV::LuaGui& gui) {
  std::string all;
  for (const std::string& e : gui.Errors()) all += e + "\n";
  return all;
}

// The elements of one type the scripts made, in creation order.
template <class T>
std::vector<T*> MadeElements(const QV::Manager& manager) {
  std::vector<T*> out;
  for (const auto& element : manager.Elements()) {
    if (auto* made = dynamic_cast<T*>(element.get())) out.push_back(made);
  }
  return out;
}

}  // namespace guitest
