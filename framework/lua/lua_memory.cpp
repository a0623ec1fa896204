#include "framework/lua/lua_memory.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"

namespace QV {
namespace {

// One per state; only the thread running the state (under its owner's lock) touches it.
struct LuaMemory {
  size_t used = 0;
  size_t cap = 0;
  size_t large = 0;
  lua_State* running = nullptr;
  LuaWatchSlot* watch = nullptr;  // the state's slot of the budget's watchdog
};

void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize) {
  auto* memory = static_cast<LuaMemory*>(userData);
  if (newSize == 0) {
    std::free(block);
    memory->used -= oldSize;
    if (oldSize >= kLuaLargeBlock) memory->large -= oldSize;
    return nullptr;
  }
  // A null answer to a request that grows the block is Lua's memory error; shrinking always
  // goes through, as Lua expects.
  if (newSize > oldSize && memory->used - oldSize + newSize > memory->cap) return nullptr;
  // Making or touching a large block takes long enough to matter once the budget is spent.
  if (newSize > oldSize && newSize >= kLuaLargeBlock && memory->running != nullptr &&
      LuaLargeBlockRefused(memory->running)) {
    return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  memory->used = memory->used - oldSize + newSize;
  if (oldSize >= kLuaLargeBlock) memory->large -= oldSize;
  if (newSize >= kLuaLargeBlock) {
    memory->large += newSize;
    // The running code may walk the new block in its very next instructions.
    if (newSize > oldSize && memory->running != nullptr) LuaLargeBlockMade(memory->running);
  }
  return moved;
}

// The record of a state made here; null for any other state.
LuaMemory* MemoryOf(lua_State* L) {
  void* memory = nullptr;
  return lua_getallocf(L, &memory) == &Allocate ? static_cast<LuaMemory*>(memory) : nullptr;
}

int Panic(lua_State* L) {
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?");
  return 0;
}

}  // namespace

lua_State* NewCappedLuaState(size_t cap) {
  auto memory = std::make_unique<LuaMemory>(LuaMemory{0, cap});
  lua_State* L = lua_newstate(&Allocate, memory.get());
  if (L == nullptr) return nullptr;
  // The state owns its record from here; CloseCappedLuaState frees it.
  memory->watch = StartLuaWatchdog();
  memory.release();
  lua_atpanic(L, &Panic);
  return L;
}

void CloseCappedLuaState(lua_State* L) {
  if (L == nullptr) return;
  void* memory = nullptr;
  lua_getallocf(L, &memory);
  const std::unique_ptr<LuaMemory> owned(static_cast<LuaMemory*>(memory));
  lua_close(L);
  StopLuaWatchdog(owned->watch);
}

size_t LuaMemoryInUse(lua_State* L) {
  const LuaMemory* memory = MemoryOf(L);
  return memory != nullptr ? memory->used : 0;
}

size_t LuaMemoryRoom(lua_State* L) {
  const LuaMemory* memory = MemoryOf(L);
  if (memory == nullptr) return ~size_t{0};
  return memory->used < memory->cap ? memory->cap - memory->used : 0;
}

size_t LuaLargeBytes(lua_State* L) {
  const LuaMemory* memory = MemoryOf(L);
  return memory != nullptr ? memory->large : 0;
}

LuaWatchSlot* LuaWatchSlotOf(lua_State* L) {
  const LuaMemory* memory = MemoryOf(L);
  return memory != nullptr ? memory->watch : nullptr;
}

lua_State* ExchangeRunningLuaThread(lua_State* L, lua_State* running) {
  LuaMemory* memory = MemoryOf(L);
  if (memory == nullptr) return nullptr;
  lua_State* previous = memory->running;
  memory->running = running;
  return previous;
}

}  // namespace QV
