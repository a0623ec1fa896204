#include "framework/lua/lua_pattern.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"

namespace QV {
namespace {

// Work between two looks at the clock, in matcher steps (one item tried): well under a millisecond.
constexpr uint32_t kStepsPerCheck = 4096;
// Bytes scanned by a tight loop (a run, a plain find, a set being read) counted as one step.
constexpr size_t kBytesPerStep = 16;
// Bytes a tight loop scans before it counts them.
constexpr size_t kChunk = size_t{1} << 16;
// Captures in one pattern, as in Lua.
constexpr int kMaxCaptures = 32;

constexpr size_t kNoMatch = SIZE_MAX;
// Bytes that make a pattern more than a plain string for string.find.
constexpr const char* kSpecials = "^$*+?.([%-";

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}

// Counts work and looks at the running entry's deadline once enough has been done.
class Meter {
 public:
  explicit Meter(lua_State* L) : L_(L) {}
  void Add(size_t steps) {
    steps_ += steps;
    if (steps_ >= kStepsPerCheck) {
      steps_ = 0;
      CheckLuaDeadline(L_);
    }
  }
  void AddBytes(size_t bytes) { Add(bytes / kBytesPerStep + 1); }

 private:
  lua_State* L_;
  size_t steps_ = 0;
};

// One bit per byte value: testing a byte costs the same however the set was written.
struct ByteSet {
  uint64_t words[4] = {};

  bool Has(unsigned char c) const { return ((words[c >> 6] >> (c & 63)) & 1) != 0; }
  void Add(unsigned char c) { words[c >> 6] |= uint64_t{1} << (c & 63); }
  void AddRange(unsigned char low, unsigned char high) {
    for (unsigned w = 0; w < 4 && low <= high; ++w) {
      const unsigned first = w * 64;
      const unsigned last = first + 63;
      if (high < first || low > last) continue;
      const unsigned from = std::max<unsigned>(low, first) - first;
      const unsigned to = std::min<unsigned>(high, last) - first;
      const uint64_t upTo = to == 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1;
      words[w] |= upTo & ~((uint64_t{1} << from) - 1);
    }
  }
  void AddAll(const ByteSet& other) {
    for (int w = 0; w < 4; ++w) words[w] |= other.words[w];
  }
  ByteSet Inverted() const {
    ByteSet out;
    for (int w = 0; w < 4; ++w) out.words[w] = ~words[w];
    return out;
  }
};

// The sets a pattern names without brackets: every single byte, '.', and the '%' classes with
// their upper-case complements. Built once; the classes are those of the C library's tests.
class NamedSets {
 public:
  static const NamedSets& Get() {
    static const NamedSets sets;
    return sets;
  }
  const ByteSet& Literal(unsigned char c) const { return literal_[c]; }
  const ByteSet& Any() const { return any_; }
  // What "%c" stands for: a class, its complement, or the byte itself.
  const ByteSet& Escaped(unsigned char c) const {
    const int named = ClassIndex(c);
    return named < 0 ? literal_[c] : classes_[named];
  }

 private:
  // The class letters and what they hold, as the C library tells it when the sets are built.
  struct NamedClass {
    char letter;
    bool (*holds)(int c);
  };
  static constexpr int kClassCount = 10;
  static constexpr NamedClass kClasses[kClassCount] = {
      {'a', [](int c) { return std::isalpha(c) != 0; }},
      {'c', [](int c) { return std::iscntrl(c) != 0; }},
      {'d', [](int c) { return std::isdigit(c) != 0; }},
      {'l', [](int c) { return std::islower(c) != 0; }},
      {'p', [](int c) { return std::ispunct(c) != 0; }},
      {'s', [](int c) { return std::isspace(c) != 0; }},
      {'u', [](int c) { return std::isupper(c) != 0; }},
      {'w', [](int c) { return std::isalnum(c) != 0; }},
      {'x', [](int c) { return std::isxdigit(c) != 0; }},
      {'z', [](int c) { return c == 0; }},
  };

  // Index into classes_: the lower-case letter's class, or after them its complement; -1 when
  // the byte names no class.
  static int ClassIndex(unsigned char c) {
    const auto lower = static_cast<unsigned char>(c | 0x20);
    if (c < 'A' || (c > 'Z' && c < 'a') || c > 'z') return -1;
    for (int k = 0; k < kClassCount; ++k) {
      if (kClasses[k].letter == lower) return c == lower ? k : k + kClassCount;
    }
    return -1;
  }

  NamedSets() {
    for (int c = 0; c < 256; ++c) literal_[c].Add(static_cast<unsigned char>(c));
    any_.AddRange(0, 255);
    for (int k = 0; k < kClassCount; ++k) {
      for (int c = 0; c < 256; ++c) {
        if (kClasses[k].holds(c)) classes_[k].Add(static_cast<unsigned char>(c));
      }
      classes_[k + kClassCount] = classes_[k].Inverted();
    }
  }

  ByteSet literal_[256];
  ByteSet any_;
  ByteSet classes_[2 * kClassCount];
};

// A growing array whose memory, past a few elements held inline, is a userdata in one stack
// slot: the state's memory cap bounds it and the garbage collector frees it, also when an error
// unwinds. Growing pushes and pops one value, so a luaL_Buffer above the slot stays valid.
template <typename T, size_t kInline>
class SlotArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SlotArray(lua_State* L, int slot) : L_(L), slot_(slot) {}
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  T& Back() { return data_[size_ - 1]; }
  void PopBack() { --size_; }
  void Clear() { size_ = 0; }
  T& Push(const T& value) {
    if (size_ == capacity_) Grow();
    data_[size_] = value;
    return data_[size_++];
  }

 private:
  void Grow() {
    if (capacity_ > SIZE_MAX / (4 * sizeof(T))) luaL_error(L_, "not enough memory");
    const size_t bigger = capacity_ * 2;
    void* block = lua_newuserdata(L_, bigger * sizeof(T));
    std::memcpy(block, data_, size_ * sizeof(T));
    lua_replace(L_, slot_);
    data_ = static_cast<T*>(block);
    capacity_ = bigger;
  }

  lua_State* L_;
  int slot_;
  T inline_[kInline];
  T* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

// Pushes a nil to hold a SlotArray's memory and gives its index.
int PushSlot(lua_State* L) {
  lua_pushnil(L);
  return lua_gettop(L);
}

// What a compiled pattern is made of. A pattern reads as a list of these, tried one after the
// other; only the single-byte items can repeat, and only they leave choices to come back to.
enum class Op : uint8_t {
  kOne,        // one byte of the set
  kOptional,   // '?': one byte of the set, or none
  kStar,       // '*': as many bytes of the set as there are, giving back one at a time
  kPlus,       // '+': the same, at least one
  kLazy,       // '-': as few bytes of the set as will do, taking one more at a time
  kOpen,       // '(': capture `arg` starts here
  kPosition,   // "()": capture `arg` is this position
  kClose,      // ')': capture `arg` ends here
  kEnd,        // '$' as the pattern's last byte: the subject's end
  kBalance,    // "%bxy": a run from x to its matching y
  kFrontier,   // "%f[set]": the byte before is out of the set and the byte here in it
  kBackRef,    // "%1".."%9": the text of capture `arg` again
  kMalformed,  // a fault in the pattern: raising it is the match's next step
  kAccept,     // the end of the pattern: a match
};

// The faults of a pattern, in the order of their texts (Lua's own) in FaultText.
enum class Fault : uint8_t {
  kEndsWithPercent,
  kMissingBracket,
  kFrontierWithoutSet,
  kUnbalanced,
  kBadCaptureIndex,
  kBadClose,
  kTooManyCaptures,
};

const char* FaultText(Fault fault) {
  static constexpr const char* kTexts[] = {
      "malformed pattern (ends with '%')",
      "malformed pattern (missing ']')",
      "missing '[' after '%f' in pattern",
      "unbalanced pattern",
      "invalid capture index",
      "invalid pattern capture",
      "too many captures",
  };
  return kTexts[static_cast<size_t>(fault)];
}

struct Item {
  const ByteSet* set;  // kOne..kLazy, kFrontier; bound once the pattern's sets stop moving
  uint32_t arg;        // a capture; for a set of the pattern's own, its index until bound
  Op op;
  uint8_t first;   // kBalance: the opening byte; kMalformed: the Fault
  uint8_t second;  // kBalance: the closing byte
  bool ownSet;     // `arg` names a bracketed set of the pattern's own
};

// What the matcher needs besides the items: the captures the pattern ends with.
struct PatternShape {
  size_t items = 0;
  size_t sets = 0;
  uint32_t positions = 0;   // captures that are positions
  uint32_t unfinished = 0;  // captures still open at the pattern's end
  int captures = 0;
  bool anchored = false;
};

// Points each single-byte item at its set, once the sets no longer move.
void BindSets(Item* items, size_t count, const ByteSet* sets) {
  for (size_t i = 0; i < count; ++i) {
    if (items[i].ownSet) items[i].set = &sets[items[i].arg];
  }
}

// Reads a pattern once, left to right, into items. A fault ends the list with a kMalformed item
// at its place: a match that never gets that far raises nothing, as in Lua.
class Compiler {
 public:
  Compiler(Meter& meter, SlotArray<Item, 32>& items, SlotArray<ByteSet, 4>& sets)
      : meter_(meter), items_(items), sets_(sets), named_(NamedSets::Get()) {}

  // `text` ends at its first zero byte, as Lua's patterns do.
  PatternShape Compile(const char* text, size_t length, bool anchorAllowed) {
    text_ = text;
    length_ = length;
    PatternShape shape;
    size_t at = 0;
    if (anchorAllowed && length_ > 0 && text_[0] == '^') {
      shape.anchored = true;
      at = 1;
    }
    while (at < length_) {
      at = Next(at);
      if (at == kNoMatch) break;  // a fault: nothing after it is reachable
      meter_.Add(1);
    }
    if (at != kNoMatch) Emit(Op::kAccept);
    shape.items = items_.Size();
    shape.sets = sets_.Size();
    shape.captures = level_;
    shape.positions = positions_;
    for (int i = 0; i < openCount_; ++i) shape.unfinished |= uint32_t{1} << open_[i];
    BindSets(items_.Data(), items_.Size(), sets_.Data());
    return shape;
  }

 private:
  Item& Emit(Op op, uint32_t arg = 0) { return items_.Push({nullptr, arg, op, 0, 0, false}); }
  size_t Fail(Fault fault) {
    Emit(Op::kMalformed).first = static_cast<uint8_t>(fault);
    return kNoMatch;
  }

  // Compiles the item at `at` and gives where the next one starts, or kNoMatch after a fault.
  size_t Next(size_t at) {
    const char c = text_[at];
    const bool hasNext = at + 1 < length_;
    const char next = hasNext ? text_[at + 1] : '\0';
    if (c == '(') return hasNext && next == ')' ? Capture(at + 2, true) : Capture(at + 1, false);
    if (c == ')') return CloseCapture(at + 1);
    if (c == '$' && !hasNext) {
      Emit(Op::kEnd);
      return at + 1;
    }
    if (c == '%' && next == 'b') return Balance(at + 2);
    if (c == '%' && next == 'f') return Frontier(at + 2);
    if (c == '%' && std::isdigit(Byte(next)) != 0) return BackReference(next, at + 2);
    return Single(at);
  }

  size_t Capture(size_t after, bool position) {
    if (level_ >= kMaxCaptures) return Fail(Fault::kTooManyCaptures);
    const int index = level_++;
    if (position) {
      positions_ |= uint32_t{1} << index;
      Emit(Op::kPosition, static_cast<uint32_t>(index));
    } else {
      open_[openCount_++] = index;
      Emit(Op::kOpen, static_cast<uint32_t>(index));
    }
    return after;
  }
  // A ')' ends the capture opened last of those still open.
  size_t CloseCapture(size_t after) {
    if (openCount_ == 0) return Fail(Fault::kBadClose);
    Emit(Op::kClose, static_cast<uint32_t>(open_[--openCount_]));
    return after;
  }
  // A reference must name a capture that has ended (a position counts) before it.
  size_t BackReference(char digit, size_t after) {
    const int index = digit - '1';
    if (index < 0 || index >= level_ || IsOpen(index)) return Fail(Fault::kBadCaptureIndex);
    Emit(Op::kBackRef, static_cast<uint32_t>(index));
    return after;
  }
  bool IsOpen(int index) const {
    return std::find(open_, open_ + openCount_, index) != open_ + openCount_;
  }

  size_t Balance(size_t at) {
    if (at + 1 >= length_) return Fail(Fault::kUnbalanced);
    Item& item = Emit(Op::kBalance);
    item.first = Byte(text_[at]);
    item.second = Byte(text_[at + 1]);
    return at + 2;
  }
  size_t Frontier(size_t at) {
    if (at >= length_ || text_[at] != '[') return Fail(Fault::kFrontierWithoutSet);
    ByteSet set;
    const size_t end = BracketSet(at, set);
    if (end == kNoMatch) return Fail(Fault::kMissingBracket);
    OwnSet(Emit(Op::kFrontier), set);
    return end;
  }

  // A single-byte class and the quantifier after it, if any.
  size_t Single(size_t at) {
    const ByteSet* named = nullptr;
    ByteSet bracketed;
    size_t end = at + 1;
    switch (text_[at]) {
      case '.':
        named = &named_.Any();
        break;
      case '%':
        if (at + 1 >= length_) return Fail(Fault::kEndsWithPercent);
        named = &named_.Escaped(Byte(text_[at + 1]));
        end = at + 2;
        break;
      case '[':
        end = BracketSet(at, bracketed);
        if (end == kNoMatch) return Fail(Fault::kMissingBracket);
        break;
      default:
        named = &named_.Literal(Byte(text_[at]));
        break;
    }
    static constexpr const char* kQuantifiers = "?*+-";
    static constexpr Op kQuantified[] = {Op::kOptional, Op::kStar, Op::kPlus, Op::kLazy};
    // The text holds no zero byte, so strchr finds a quantifier or nothing.
    const char* quantifier = end < length_ ? std::strchr(kQuantifiers, text_[end]) : nullptr;
    const Op op = quantifier == nullptr ? Op::kOne : kQuantified[quantifier - kQuantifiers];
    Item& item = Emit(op);
    if (named != nullptr) {
      item.set = named;
    } else {
      OwnSet(item, bracketed);
    }
    return op == Op::kOne ? end : end + 1;
  }

  void OwnSet(Item& item, const ByteSet& set) {
    item.ownSet = true;
    item.arg = static_cast<uint32_t>(sets_.Size());
    sets_.Push(set);
  }

  // The set written from the '[' at `open`, and where it ends; kNoMatch when no ']' closes it.
  // Its first byte (after a '^') is a member even when it is ']', and a '%' takes the byte after
  // it, so "[]]" and "[%]]" hold ']'.
  size_t BracketSet(size_t open, ByteSet& set) {
    const size_t body = open + 1 < length_ && text_[open + 1] == '^' ? open + 2 : open + 1;
    size_t close = body;
    size_t counted = open;
    do {
      if (close >= length_) return kNoMatch;
      close += text_[close] == '%' ? 2 : 1;
      CountRead(counted, close);
    } while (close >= length_ || text_[close] != ']');
    ReadMembers(body, close, set);
    if (body != open + 1) set = set.Inverted();
    return close + 1;
  }

  // The members between `from` and the closing ']' at `close`: "%x" a class (or the byte x), "a-z"
  // a range when its end lies before the ']', any other byte itself. A range is read before an
  // escape, so in "[a-%]]" the '%' ends a range and the next ']' is a member.
  void ReadMembers(size_t from, size_t close, ByteSet& set) {
    size_t i = from;
    size_t counted = from;
    while (i < close) {
      CountRead(counted, i);
      const unsigned char c = Byte(text_[i]);
      if (c == '%') {
        set.AddAll(named_.Escaped(Byte(text_[i + 1])));
        i += 2;
      } else if (i + 2 < close && text_[i + 1] == '-') {
        set.AddRange(c, Byte(text_[i + 2]));
        i += 3;
      } else {
        set.Add(c);
        i += 1;
      }
    }
  }

  // Counts the pattern's bytes read since `counted` once they make a chunk: a set may be written
  // with tens of megabytes.
  void CountRead(size_t& counted, size_t at) {
    if (at - counted >= kChunk) {
      meter_.AddBytes(at - counted);
      counted = at;
    }
  }

  Meter& meter_;
  SlotArray<Item, 32>& items_;
  SlotArray<ByteSet, 4>& sets_;
  const NamedSets& named_;
  const char* text_ = nullptr;
  size_t length_ = 0;
  int level_ = 0;
  int open_[kMaxCaptures] = {};  // captures open so far, innermost last
  int openCount_ = 0;
  uint32_t positions_ = 0;
};

// A place to come back to when what follows fails.
enum class Choice : uint8_t {
  kSkip,      // a '?' that took its byte: go on without it
  kGiveBack,  // '*' or '+': go on with one byte fewer, down to `low`
  kTakeMore,  // '-': take one more byte if the set allows, and go on
};

struct Frame {
  size_t at;   // subject offset to go on from
  size_t low;  // kGiveBack: the fewest bytes' end
  uint32_t item;
  Choice choice;
};

// Where a match was found in the subject.
struct Span {
  size_t start;
  size_t end;
};

// Runs a compiled pattern over one subject. A failing item takes the latest choice left: the
// items are never looped over, so the captures' offsets need no undoing, as each path through
// the items writes them again before it reads them.
class Matcher {
 public:
  Matcher(lua_State* L, Meter& meter, const Item* items, const PatternShape& shape,
          const char* subject, size_t length, int frameSlot)
      : L_(L),
        meter_(meter),
        items_(items),
        shape_(shape),
        subject_(subject),
        length_(length),
        frames_(L, frameSlot) {
    const Item& first = items_[0];
    if (!shape_.anchored && (first.op == Op::kOne || first.op == Op::kPlus)) lead_ = first.set;
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The first match that starts at `from` or after (only at `from` for an anchored pattern).
  bool Search(size_t from, Span& found) {
    for (size_t at = from;; ++at) {
      if (lead_ != nullptr) {
        at = SkipToLead(at);
        if (at >= length_) return false;
      }
      const size_t end = MatchAt(at);
      if (end != kNoMatch) {
        found = {at, end};
        return true;
      }
      if (shape_.anchored || at >= length_) return false;
    }
  }

  // Capture `index` of `match`; with no captures, capture 0 is the match itself.
  void PushCapture(int index, const Span& match) {
    if (index >= shape_.captures) {
      if (index != 0) luaL_error(L_, "invalid capture index");
      lua_pushlstring(L_, subject_ + match.start, match.end - match.start);
      return;
    }
    const uint32_t bit = uint32_t{1} << index;
    const Span& capture = captures_[index];
    if ((shape_.unfinished & bit) != 0) luaL_error(L_, "unfinished capture");
    if ((shape_.positions & bit) != 0) {
      lua_pushinteger(L_, static_cast<lua_Integer>(capture.start + 1));
    } else {
      lua_pushlstring(L_, subject_ + capture.start, capture.end - capture.start);
    }
  }
  // Every capture, or the match itself when there are none and `wholeIfNone`; gives the count.
  int PushCaptures(const Span& match, bool wholeIfNone) {
    const int count = shape_.captures == 0 && wholeIfNone ? 1 : shape_.captures;
    luaL_checkstack(L_, count, "too many captures");
    for (int i = 0; i < count; ++i) PushCapture(i, match);
    return count;
  }

 private:
  bool InSet(const ByteSet& set, size_t at) const {
    return at < length_ && set.Has(Byte(subject_[at]));
  }
  // The first offset from `at` whose byte can start a match.
  size_t SkipToLead(size_t at) {
    while (at < length_) {
      const size_t stop = std::min(length_, at + kChunk);
      const size_t from = at;
      while (at < stop && !lead_->Has(Byte(subject_[at]))) ++at;
      meter_.AddBytes(at - from);
      if (at < stop) return at;
    }
    return at;
  }
  // How many bytes from `at` on are in the set.
  size_t Run(const ByteSet& set, size_t at) {
    size_t end = at;
    while (end < length_) {
      const size_t stop = std::min(length_, end + kChunk);
      const size_t from = end;
      while (end < stop && set.Has(Byte(subject_[end]))) ++end;
      meter_.AddBytes(end - from);
      if (end < stop) break;
    }
    return end - at;
  }
  // The end of a run from `open` at `at` to the `close` that balances it, or kNoMatch.
  size_t Balanced(size_t at, unsigned char open, unsigned char close) {
    if (!(at < length_ && Byte(subject_[at]) == open)) return kNoMatch;
    size_t depth = 1;
    for (size_t i = at + 1; i < length_; ++i) {
      const unsigned char c = Byte(subject_[i]);
      // The closing byte is looked for first, so "%b''" takes a quoted run.
      if (c == close) {
        if (--depth == 0) {
          meter_.AddBytes((i - at) % kChunk);
          return i + 1;
        }
      } else if (c == open) {
        ++depth;
      }
      // Whole chunks are counted as they end, the rest when the scan does.
      if ((i - at) % kChunk == 0) meter_.AddBytes(kChunk);
    }
    meter_.AddBytes((length_ - at) % kChunk);
    return kNoMatch;
  }
  bool AtFrontier(const ByteSet& set, size_t at) const {
    const unsigned char before = at == 0 ? 0 : Byte(subject_[at - 1]);
    const unsigned char here = at < length_ ? Byte(subject_[at]) : 0;
    return !set.Has(before) && set.Has(here);
  }
  // The end of capture `index`'s text repeated at `at`, or kNoMatch; a position never repeats.
  size_t Repeated(uint32_t index, size_t at) {
    if ((shape_.positions & (uint32_t{1} << index)) != 0) return kNoMatch;
    const Span& capture = captures_[index];
    const size_t size = capture.end - capture.start;
    meter_.AddBytes(size);
    if (length_ - at < size) return kNoMatch;
    if (std::memcmp(subject_ + capture.start, subject_ + at, size) != 0) return kNoMatch;
    return at + size;
  }

  // The end of a match of the whole pattern that starts at `start`, or kNoMatch.
  size_t MatchAt(size_t start) {
    frames_.Clear();
    uint32_t i = 0;
    size_t at = start;
    for (;;) {
      meter_.Add(1);
      const Item& item = items_[i];
      bool ok = true;
      switch (item.op) {
        case Op::kOne:
          ok = InSet(*item.set, at);
          at += ok ? 1 : 0;
          break;
        case Op::kOptional:
          if (InSet(*item.set, at)) {
            frames_.Push({at, 0, i + 1, Choice::kSkip});
            ++at;
          }
          break;
        case Op::kStar:
        case Op::kPlus: {
          const size_t fewest = item.op == Op::kPlus ? 1 : 0;
          const size_t run = Run(*item.set, at);
          ok = run >= fewest;
          if (run > fewest) frames_.Push({at + run, at + fewest, i + 1, Choice::kGiveBack});
          at += run;
          break;
        }
        case Op::kLazy:
          frames_.Push({at, 0, i, Choice::kTakeMore});
          break;
        case Op::kOpen:
          captures_[item.arg].start = at;
          break;
        case Op::kPosition:
          captures_[item.arg].start = at;
          break;
        case Op::kClose:
          captures_[item.arg].end = at;
          break;
        case Op::kEnd:
          ok = at == length_;
          break;
        case Op::kBalance: {
          const size_t end = Balanced(at, item.first, item.second);
          ok = end != kNoMatch;
          if (ok) at = end;
          break;
        }
        case Op::kFrontier:
          ok = AtFrontier(*item.set, at);
          break;
        case Op::kBackRef: {
          const size_t end = Repeated(item.arg, at);
          ok = end != kNoMatch;
          if (ok) at = end;
          break;
        }
        case Op::kMalformed:
          luaL_error(L_, "%s", FaultText(static_cast<Fault>(item.first)));
          break;
        case Op::kAccept:
          return at;
      }
      if (ok) {
        ++i;
      } else if (!Resume(i, at)) {
        return kNoMatch;
      }
    }
  }

  // Takes the latest choice left: sets the item and offset to go on from; false when none is.
  bool Resume(uint32_t& i, size_t& at) {
    while (!frames_.Empty()) {
      Frame& frame = frames_.Back();
      switch (frame.choice) {
        case Choice::kSkip:
          i = frame.item;
          at = frame.at;
          frames_.PopBack();
          return true;
        case Choice::kGiveBack:
          i = frame.item;
          at = --frame.at;
          if (frame.at == frame.low) frames_.PopBack();
          return true;
        case Choice::kTakeMore:
          meter_.Add(1);
          if (InSet(*items_[frame.item].set, frame.at)) {
            i = frame.item + 1;
            at = ++frame.at;
            return true;
          }
          frames_.PopBack();
          break;
      }
    }
    return false;
  }

  lua_State* L_;
  Meter& meter_;
  const Item* items_;
  const PatternShape& shape_;
  const char* subject_;
  size_t length_;
  const ByteSet* lead_ = nullptr;  // the set every match's first byte is in, when known
  Span captures_[kMaxCaptures] = {};
  SlotArray<Frame, 16> frames_;
};

// A pattern compiled into stack slots of its own, for one call.
class CompiledPattern {
 public:
  CompiledPattern(lua_State* L, Meter& meter, const char* pattern, bool anchorAllowed)
      : items_(L, PushSlot(L)), sets_(L, PushSlot(L)) {
    shape_ = Compiler(meter, items_, sets_).Compile(pattern, std::strlen(pattern), anchorAllowed);
  }
  const Item* Items() const { return items_.Data(); }
  const PatternShape& Shape() const { return shape_; }

  // Copies the pattern into one new userdata, pushed, that outlives the call.
  void PushKept(lua_State* L) const {
    const size_t bytes =
        sizeof(PatternShape) + shape_.items * sizeof(Item) + shape_.sets * sizeof(ByteSet);
    auto* block = static_cast<unsigned char*>(lua_newuserdata(L, bytes));
    std::memcpy(block, &shape_, sizeof(PatternShape));
    auto* items = reinterpret_cast<Item*>(block + sizeof(PatternShape));
    std::memcpy(items, items_.Data(), shape_.items * sizeof(Item));
    auto* sets = reinterpret_cast<ByteSet*>(items + shape_.items);
    std::memcpy(sets, sets_.Data(), shape_.sets * sizeof(ByteSet));
    BindSets(items, shape_.items, sets);
  }

 private:
  SlotArray<Item, 32> items_;
  SlotArray<ByteSet, 4> sets_;
  PatternShape shape_;
};

// A pattern that PushKept made, at `index`.
const PatternShape& KeptShape(lua_State* L, int index) {
  return *static_cast<const PatternShape*>(lua_touserdata(L, index));
}
const Item* KeptItems(lua_State* L, int index) {
  return reinterpret_cast<const Item*>(static_cast<const unsigned char*>(lua_touserdata(L, index)) +
                                       sizeof(PatternShape));
}

// The start offset that a 1-based, possibly negative `init` names in a subject of `length`
// bytes: before the start counts as the start, past the end as the end.
size_t StartOffset(lua_Integer init, size_t length) {
  const auto signedLength = static_cast<lua_Integer>(length);
  if (init < 0) init = std::max<lua_Integer>(init + signedLength + 1, 0);
  const lua_Integer start = init - 1;
  if (start < 0) return 0;
  return start > signedLength ? length : static_cast<size_t>(start);
}

// The first offset of `needle` in `haystack`, or kNoMatch. Memory comparisons are fast, but a
// long needle that nearly matches everywhere makes the work quadratic, so it is counted.
size_t PlainFind(Meter& meter, const char* haystack, size_t length, const char* needle,
                 size_t needleLength) {
  if (needleLength == 0) return 0;
  if (needleLength > length) return kNoMatch;
  const size_t last = length - needleLength;
  size_t at = 0;
  while (at <= last) {
    const size_t window = std::min(last - at + 1, kChunk);
    const void* hit = std::memchr(haystack + at, needle[0], window);
    if (hit == nullptr) {
      meter.AddBytes(window);
      at += window;
      continue;
    }
    const auto found = static_cast<size_t>(static_cast<const char*>(hit) - haystack);
    meter.AddBytes(found - at + needleLength);
    if (std::memcmp(haystack + found + 1, needle + 1, needleLength - 1) == 0) return found;
    at = found + 1;
  }
  return kNoMatch;
}

// The arguments string.find and string.match share.
struct SearchArguments {
  const char* subject;
  size_t length;
  const char* pattern;
  size_t patternLength;
  size_t init;
};

SearchArguments ReadSearchArguments(lua_State* L) {
  SearchArguments in{};
  in.subject = luaL_checklstring(L, 1, &in.length);
  in.pattern = luaL_checklstring(L, 2, &in.patternLength);
  in.init = StartOffset(luaL_optinteger(L, 3, 1), in.length);
  return in;
}

// Compiles the pattern, searches once from the start offset and gives what `push` pushes for the
// match, or a nil when there is none.
template <typename Push>
int SearchOnce(lua_State* L, Meter& meter, const SearchArguments& in, Push push) {
  const CompiledPattern pattern(L, meter, in.pattern, true);
  Matcher matcher(L, meter, pattern.Items(), pattern.Shape(), in.subject, in.length, PushSlot(L));
  Span match{};
  if (!matcher.Search(in.init, match)) {
    lua_pushnil(L);
    return 1;
  }
  return push(matcher, match);
}

// The replacement of string.gsub at stack index 3, added for each match.
class Replacement {
 public:
  Replacement(lua_State* L, Matcher& matcher, const char* subject)
      : L_(L), kind_(lua_type(L, 3)), matcher_(matcher), subject_(subject) {
    if (kind_ == LUA_TSTRING || kind_ == LUA_TNUMBER) text_ = lua_tolstring(L, 3, &textLength_);
  }

  void Add(luaL_Buffer* out, const Span& match) {
    if (text_ != nullptr) {
      AddExpanded(out, match);
    } else {
      AddLookedUp(out, match);
    }
  }

 private:
  // The text with "%0" the match, "%1".."%9" a capture and '%' before any other byte that byte.
  // A '%' at the very end takes the string's terminating zero byte, as Lua's does.
  void AddExpanded(luaL_Buffer* out, const Span& match) {
    size_t i = 0;
    while (i < textLength_) {
      const auto* percent = static_cast<const char*>(std::memchr(text_ + i, '%', textLength_ - i));
      const size_t plainEnd =
          percent == nullptr ? textLength_ : static_cast<size_t>(percent - text_);
      luaL_addlstring(out, text_ + i, plainEnd - i);
      if (percent == nullptr) return;
      const char code = text_[plainEnd + 1];  // text_ ends with a zero byte
      i = plainEnd + 2;
      if (code == '0') {
        luaL_addlstring(out, subject_ + match.start, match.end - match.start);
      } else if (std::isdigit(Byte(code)) != 0) {
        matcher_.PushCapture(code - '1', match);
        luaL_addvalue(out);
      } else {
        luaL_addchar(out, code);
      }
    }
  }

  // A table indexed by the first capture, or a function called with every capture: false or nil
  // keeps the match, a string or number replaces it.
  void AddLookedUp(luaL_Buffer* out, const Span& match) {
    if (kind_ == LUA_TFUNCTION) {
      lua_pushvalue(L_, 3);
      const int count = matcher_.PushCaptures(match, true);
      lua_call(L_, count, 1);
    } else {
      matcher_.PushCapture(0, match);
      lua_gettable(L_, 3);
    }
    if (lua_toboolean(L_, -1) == 0) {
      lua_pop(L_, 1);
      luaL_addlstring(out, subject_ + match.start, match.end - match.start);
      return;
    }
    if (lua_isstring(L_, -1) == 0) {
      luaL_error(L_, "invalid replacement value (a %s)", luaL_typename(L_, -1));
    }
    luaL_addvalue(out);
  }

  lua_State* L_;
  int kind_;
  Matcher& matcher_;
  const char* subject_;
  const char* text_ = nullptr;
  size_t textLength_ = 0;
};

// gmatch's iterator. Upvalues: the subject, the kept pattern, and the offset to go on from.
int NextGMatch(lua_State* L) {
  size_t length = 0;
  const char* subject = lua_tolstring(L, lua_upvalueindex(1), &length);
  const auto from = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
  if (from > length) return 0;
  Meter meter(L);
  Matcher matcher(L, meter, KeptItems(L, lua_upvalueindex(2)), KeptShape(L, lua_upvalueindex(2)),
                  subject, length, PushSlot(L));
  Span match{};
  if (!matcher.Search(from, match)) return 0;
  // After an empty match the next search starts a byte further on.
  const size_t next = match.end > match.start ? match.end : match.end + 1;
  lua_pushinteger(L, static_cast<lua_Integer>(next));
  lua_replace(L, lua_upvalueindex(3));
  return matcher.PushCaptures(match, true);
}

}  // namespace

int LuaStringFind(lua_State* L) {
  const SearchArguments in = ReadSearchArguments(L);
  Meter meter(L);
  const bool plain = lua_toboolean(L, 4) != 0 || std::strpbrk(in.pattern, kSpecials) == nullptr;
  if (plain) {
    const size_t at =
        PlainFind(meter, in.subject + in.init, in.length - in.init, in.pattern, in.patternLength);
    if (at == kNoMatch) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(in.init + at + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(in.init + at + in.patternLength));
    return 2;
  }
  return SearchOnce(L, meter, in, [L](Matcher& matcher, const Span& match) {
    lua_pushinteger(L, static_cast<lua_Integer>(match.start + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(match.end));
    return 2 + matcher.PushCaptures(match, false);
  });
}

int LuaStringMatch(lua_State* L) {
  const SearchArguments in = ReadSearchArguments(L);
  Meter meter(L);
  return SearchOnce(L, meter, in, [](Matcher& matcher, const Span& match) {
    return matcher.PushCaptures(match, true);
  });
}

// The pattern is compiled once here, its faults kept for the first search that reaches them. A
// '^' is an ordinary byte in gmatch.
int LuaStringGMatch(lua_State* L) {
  luaL_checkstring(L, 1);
  const char* text = luaL_checkstring(L, 2);
  lua_settop(L, 2);
  Meter meter(L);
  {
    const CompiledPattern pattern(L, meter, text, false);
    pattern.PushKept(L);
  }
  lua_replace(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &NextGMatch, 3);
  return 1;
}

int LuaStringGSub(lua_State* L) {
  size_t length = 0;
  const char* subject = luaL_checklstring(L, 1, &length);
  const char* text = luaL_checkstring(L, 2);
  const int kind = lua_type(L, 3);
  const int most = luaL_optint(L, 4, static_cast<int>(length + 1));
  luaL_argcheck(
      L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
      3, "string/function/table expected");
  Meter meter(L);
  const CompiledPattern pattern(L, meter, text, true);
  Matcher matcher(L, meter, pattern.Items(), pattern.Shape(), subject, length, PushSlot(L));
  Replacement replacement(L, matcher, subject);
  luaL_Buffer out;
  luaL_buffinit(L, &out);
  size_t copied = 0;  // the subject before this is in `out`
  int count = 0;
  Span match{};
  while (count < most && matcher.Search(copied, match)) {
    luaL_addlstring(&out, subject + copied, match.start - copied);
    ++count;
    replacement.Add(&out, match);
    copied = match.end;
    // An empty match keeps the byte after it, and the next search starts past that byte.
    if (match.end == match.start) {
      if (match.end == length) break;
      luaL_addchar(&out, subject[copied++]);
    }
    if (pattern.Shape().anchored) break;
  }
  luaL_addlstring(&out, subject + copied, length - copied);
  luaL_pushresult(&out);
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace QV
