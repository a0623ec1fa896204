#include "framework/lua/lua_sort.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"

namespace QV {
namespace {

// Stack slots of table.sort.
constexpr int kTable = 1;
constexpr int kComparator = 2;
constexpr int kPivot = 3;

// Ranges waiting while a smaller one is sorted: the larger half waits, so at most log2(n).
constexpr int kMaxPending = 64;
// Work between two looks at the clock, in comparisons of two numbers (some tens of nanoseconds
// each). A call of the comparator counts as several; a string as one per so many bytes, since Lua
// compares strings by collation, piece by piece between zero bytes.
constexpr size_t kWorkPerCheck = 256;
constexpr size_t kCallWork = 16;
constexpr size_t kBytesPerWork = 64;

class Sorter {
 public:
  explicit Sorter(lua_State* L) : L_(L), comparator_(!lua_isnil(L, kComparator)) {}

  void Sort(int n) {
    if (n < 2) return;
    int depthLimit = 0;
    for (int rest = n; rest > 1; rest /= 2) depthLimit += 2;
    Range pending[kMaxPending];
    int waiting = 0;
    Range range{1, n, 0};
    for (;;) {
      if (range.hi - range.lo < 3) {
        SortSmall(range.lo, range.hi);
      } else if (range.depth >= depthLimit) {
        HeapSort(range.lo, range.hi);
      } else {
        const int pivot = Partition(range.lo, range.hi);
        Range below{range.lo, pivot - 1, range.depth + 1};
        Range above{pivot + 1, range.hi, range.depth + 1};
        if (below.hi - below.lo > above.hi - above.lo) std::swap(below, above);
        pending[waiting++] = above;
        range = below;
        continue;
      }
      if (waiting == 0) return;
      range = pending[--waiting];
    }
  }

 private:
  struct Range {
    int lo;
    int hi;
    int depth;
  };

  // Counts the work of comparing the two values on top of the stack and looks at the clock once
  // enough has been done: numbers are compared in nanoseconds, long strings byte by byte. Lua
  // compares a string only with a string, so one of the two tells; a comparator's own work is
  // under the budget's hook.
  void Tick() {
    if (comparator_) {
      work_ += kCallWork;
    } else {
      work_ += 1;
      if (lua_type(L_, -1) == LUA_TSTRING) work_ += 2 * lua_objlen(L_, -1) / kBytesPerWork;
    }
    if (work_ >= kWorkPerCheck) {
      work_ = 0;
      CheckLuaDeadline(L_);
    }
  }

  // Compares the two values on top of the stack (first < second) and pops them.
  bool LessOnTop() {
    Tick();
    if (comparator_) {
      lua_pushvalue(L_, kComparator);
      lua_insert(L_, -3);
      lua_call(L_, 2, 1);
      const bool less = lua_toboolean(L_, -1) != 0;
      lua_pop(L_, 1);
      return less;
    }
    const bool less = lua_lessthan(L_, -2, -1) != 0;
    lua_pop(L_, 2);
    return less;
  }
  bool Less(int i, int j) {
    lua_rawgeti(L_, kTable, i);
    lua_rawgeti(L_, kTable, j);
    return LessOnTop();
  }
  bool LessThanPivot(int i) {
    lua_rawgeti(L_, kTable, i);
    lua_pushvalue(L_, kPivot);
    return LessOnTop();
  }
  bool PivotLessThan(int i) {
    lua_pushvalue(L_, kPivot);
    lua_rawgeti(L_, kTable, i);
    return LessOnTop();
  }
  void Swap(int i, int j) {
    lua_rawgeti(L_, kTable, i);
    lua_rawgeti(L_, kTable, j);
    lua_rawseti(L_, kTable, i);
    lua_rawseti(L_, kTable, j);
  }
  [[noreturn]] void InvalidOrder() {
    luaL_error(L_, "invalid order function for sorting");
    __builtin_unreachable();
  }

  // Puts the values at a < b < c in order; the first comparison is of the last with the first.
  void SortThree(int a, int b, int c) {
    if (Less(c, a)) Swap(a, c);
    if (Less(b, a)) {
      Swap(a, b);
    } else if (Less(c, b)) {
      Swap(b, c);
    }
  }
  // One to three values.
  void SortSmall(int lo, int hi) {
    if (hi - lo == 2) {
      SortThree(lo, lo + 1, hi);
    } else if (hi - lo == 1 && Less(hi, lo)) {
      Swap(lo, hi);
    }
  }

  // Splits lo..hi (four values or more) around the median of its first, middle and last values
  // and gives where that pivot ends. The pivot waits at hi - 1 and is never compared with itself,
  // so an order such as <= on distinct values sorts as < does. The first and last of the three
  // stop the scans: a scan that passes one has met a pair of values that the comparator puts
  // each before the other, and that is an error.
  int Partition(int lo, int hi) {
    const int mid = lo + (hi - lo) / 2;
    SortThree(lo, mid, hi);
    lua_rawgeti(L_, kTable, mid);
    lua_replace(L_, kPivot);
    Swap(mid, hi - 1);
    int i = lo;
    int j = hi - 1;
    for (;;) {
      for (;;) {
        if (++i == hi - 1) ++i;
        if (!LessThanPivot(i)) break;
        if (i == hi) InvalidOrder();
      }
      while (PivotLessThan(--j)) {
        if (j == lo) InvalidOrder();
      }
      if (j <= i) break;
      Swap(i, j);
    }
    // Everything before hi - 1 went below the pivot: it stays where it waited.
    if (i == hi) return hi - 1;
    Swap(i, hi - 1);
    return i;
  }

  void HeapSort(int lo, int hi) {
    const int64_t size = int64_t{hi} - lo + 1;
    for (int64_t root = size / 2 - 1; root >= 0; --root) SiftDown(lo, root, size);
    for (int64_t end = size - 1; end > 0; --end) {
      Swap(lo, static_cast<int>(lo + end));
      SiftDown(lo, 0, end);
    }
  }
  // Moves the value at lo + root down the heap of `size` values at lo.
  void SiftDown(int lo, int64_t root, int64_t size) {
    for (;;) {
      int64_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size &&
          Less(static_cast<int>(lo + child), static_cast<int>(lo + child + 1))) {
        ++child;
      }
      if (!Less(static_cast<int>(lo + root), static_cast<int>(lo + child))) return;
      Swap(static_cast<int>(lo + root), static_cast<int>(lo + child));
      root = child;
    }
  }

  lua_State* L_;
  bool comparator_;
  size_t work_ = 0;
};

}  // namespace

int LuaTableSort(lua_State* L) {
  luaL_checktype(L, kTable, LUA_TTABLE);
  const int n = static_cast<int>(lua_objlen(L, kTable));
  if (!lua_isnoneornil(L, kComparator)) luaL_checktype(L, kComparator, LUA_TFUNCTION);
  lua_settop(L, kComparator);
  lua_pushnil(L);  // the pivot's slot
  Sorter(L).Sort(n);
  return 0;
}

}  // namespace QV
