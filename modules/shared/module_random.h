// The modules' random generator: a 32-bit linear congruence whose low 20 bits give a value in
// -1..1. Cheap enough to step every sample; every user keeps its own state so that one module's
// noise never shifts another's.
#pragma once

#include <cstdint>

namespace modules {

class ModuleRandom {
 public:
  static constexpr uint32_t kMultiplier = 49979693u;
  static constexpr uint32_t kIncrement = 15485867u;

  // Steps the state (modulo 2^32) and returns the new value.
  float Next() { return ValueOf(Step()); }
  // Steps the state and returns it, for a caller that turns states into values later.
  uint32_t Step() {
    state_ = state_ * kMultiplier + kIncrement;
    return state_;
  }

  // -1 at 0x00000 in the low 20 bits, just under +1 at 0xFFFFF.
  static float ValueOf(uint32_t state) {
    return static_cast<float>(static_cast<int32_t>(state & 0xFFFFFu) - 0x80000) * 1.9073486e-6f;
  }

  uint32_t State() const { return state_; }
  void SetState(uint32_t state) { state_ = state; }
  void Reset() { state_ = 0; }

 private:
  uint32_t state_ = 0;
};

}  // namespace modules
