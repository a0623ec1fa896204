// A value that crosses between C++ and a Lua state: nil, a boolean, a number or a string. Lua
// values of any other type arrive as kOther with their type name.
#pragma once

#include <string>
#include <utility>

namespace QV {

struct LuaValue {
  enum class Type { kNil, kBoolean, kNumber, kString, kOther };

  Type type = Type::kNil;
  bool boolean = false;
  // kNumber; for a kString that Lua converts to a number (`numeric`), that number.
  double number = 0;
  bool numeric = false;
  // kString: the bytes; kOther: the Lua type name ("table", "function", ...).
  std::string text;

  static LuaValue Nil() { return {}; }
  static LuaValue Boolean(bool b) {
    LuaValue v;
    v.type = Type::kBoolean;
    v.boolean = b;
    return v;
  }
  static LuaValue Number(double n) {
    LuaValue v;
    v.type = Type::kNumber;
    v.number = n;
    v.numeric = true;
    return v;
  }
  static LuaValue String(std::string s) {
    LuaValue v;
    v.type = Type::kString;
    v.text = std::move(s);
    return v;
  }
};

}  // namespace QV
