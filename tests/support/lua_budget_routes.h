// Ways a script can try to run long past its time budget, one row each, shared by the tests that
// run them in each kind of entry: a MIDI handler and a timer of a MIDI script, and a skin's
// editor open. A row names the entries it applies to, Lua that prepares (run under a long budget
// in a script; in a skin, inside the open's own budget) and the body that must stop at the
// deadline. "@FILES@/" stands for the folder of the fixture files (RouteFixtures); in a skin the
// files sit in the skin's own folder and the names are plain.
#pragma once

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace budgetroutes {

enum Entry : unsigned { kHandler = 1, kTimer = 2, kSkin = 4, kScripts = kHandler | kTimer };
inline constexpr unsigned kEverywhere = kHandler | kTimer | kSkin;

struct Route {
  const char* name;
  unsigned entries;
  const char* setup;
  const char* body;
};

inline constexpr Route kRoutes[] = {
    {"a long set in find", kEverywhere, "P = '[' .. ('a'):rep(1e6) .. ']' S = ('b'):rep(4000)",
     "while true do string.find(S, P) end"},
    {"a long frontier set", kEverywhere, "P = '%f[' .. ('a'):rep(1e6) .. ']' S = ('b'):rep(4000)",
     "while true do string.find(S, P) end"},
    {"a long set in gmatch", kEverywhere, "P = '[' .. ('a'):rep(1e6) .. 'b]' S = ('b'):rep(4000)",
     "while true do for m in S:gmatch(P) do end end"},
    {"a long set in gsub", kEverywhere, "P = '[' .. ('a'):rep(1e6) .. 'b]' S = ('b'):rep(4000)",
     "while true do S:gsub(P, 'c') end"},
    {"a set of four million bytes", kEverywhere,
     "P = '[' .. ('a'):rep(4e6) .. ']' S = ('b'):rep(4000)", "while true do string.find(S, P) end"},
    {"collector settings and an allocation loop", kEverywhere,
     "keep = {} for i = 1, 3e5 do keep[i] = {} end",
     "collectgarbage('setpause', 0) collectgarbage('setstepmul', 0) "
     "while true do local t = {} end"},
    {"whole collections in a loop", kEverywhere, "keep = {} for i = 1, 3e5 do keep[i] = {} end",
     "while true do collectgarbage() end"},
    {"comparisons of long strings", kEverywhere,
     "A = ('x'):rep(65000) .. 'a' B = ('x'):rep(65000) .. 'b'",
     "while true do local _ = A < B end"},
    // Strings that differ only in bytes the string table's hash leaves out share one bucket; making
    // the oldest of them again walks all the others, each up to the difference near its end.
    {"a crowded bucket of the string table", kEverywhere,
     "P = ('x'):rep(59996) keep = {} for i = 1, 800 do keep[i] = P .. ('%03d'):format(i) .. 'x' "
     "end",
     "while true do local _ = P .. '001x' end"},
    // A /proc file that claims no size and reads on past any cap.
    {"a dofile of /proc/self/pagemap", kScripts, "", "dofile('/proc/self/pagemap')"},
    {"dofiles of /proc/self/pagemap in a pcall loop", kScripts, "",
     "while true do pcall(dofile, '/proc/self/pagemap') end"},
    {"a loadfile of /proc/self/pagemap", kScripts, "", "assert(loadfile('/proc/self/pagemap'))"},
    {"loadfiles of /proc/self/pagemap in a pcall loop", kScripts, "",
     "while true do pcall(loadfile, '/proc/self/pagemap') end"},
    {"a whole-file load of 60 MB", kEverywhere, "", "dofile('@FILES@/big.lua')"},
    // The editor reads a skin's fonts between its scripts and createUI, here made to loop.
    {"a long font list of a 60 MB file", kSkin,
     "function getFont() local t = {} for i = 1, 40 do t[i] = {name = '@FILES@/big.lua', "
     "size = 12} end return t end",
     "setmetatable(_G, {__newindex = function(t, k, v) if k == 'createUI' then local built = v "
     "v = function() built() while true do end end end rawset(t, k, v) end})"},
    // "huge.png" (4096 x 4096 pixels) is written by the skin's test, which can make images.
    {"many huge textures", kSkin, "", "for i = 1, 16 do texture('@FILES@/huge.png') end"},
    {"a skin file shorter than a string's own buffer", kSkin, "", "x = 1"},
    // Lua's code generator walks the chain made so far once for each link added to it, so a long
    // chain costs seconds within one piece of the source.
    {"a loadstring of a long chain of or", kEverywhere, "S = 'return x' .. (' or x'):rep(150000)",
     "loadstring(S)"},
    {"a load of a long chain of and, read in one piece", kEverywhere,
     "S = 'return x' .. (' and x'):rep(150000)",
     "local s = S load(function() local piece = s s = nil return piece end)"},
    {"a dofile of 300,000 elseif", kEverywhere, "", "dofile('@FILES@/elseif.lua')"},
};

// Writes the files the rows read into `folder`: "big.lua", a 60 MB chunk of one comment, and
// "elseif.lua", an "if" of 300,000 "elseif" branches.
inline void RouteFixtures(const std::filesystem::path& folder) {
  std::ofstream big(folder / "big.lua", std::ios::binary);
  big << "-- ";
  const std::string line(1 << 20, 'x');
  for (int i = 0; i < 60; ++i) big << line;
  std::ofstream branches(folder / "elseif.lua", std::ios::binary);
  branches << "if x then\n";
  for (int i = 0; i < 300000; ++i) branches << "elseif x then\n";
  branches << "end\n";
}

// `text` with "@FILES@" made `folder` (or, for an empty one, with "@FILES@/" taken out).
inline std::string WithFiles(std::string text, const std::string& folder) {
  const std::string mark = folder.empty() ? "@FILES@/" : "@FILES@";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), folder);
    at += folder.size();
  }
  return text;
}

// How long one entry ran past its budget, by the wall clock and by the process's CPU time. It is
// within a bound when either is: on a machine busy enough to keep the process off the cores the
// wall clock runs on while nothing runs, but the CPU time of a script that goes on past its
// deadline grows with it.
struct Past {
  std::chrono::milliseconds wall;
  std::chrono::milliseconds cpu;
  bool Within(std::chrono::milliseconds bound) const { return wall <= bound || cpu <= bound; }
};

class EntryClock {
 public:
  EntryClock() : wall_(std::chrono::steady_clock::now()), cpu_(ProcessCpu()) {}

  Past Since(std::chrono::milliseconds budget) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return {duration_cast<milliseconds>(std::chrono::steady_clock::now() - wall_) - budget,
            duration_cast<milliseconds>(ProcessCpu() - cpu_) - budget};
  }

 private:
  static std::chrono::nanoseconds ProcessCpu() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  std::chrono::steady_clock::time_point wall_;
  std::chrono::nanoseconds cpu_;
};

}  // namespace budgetroutes
