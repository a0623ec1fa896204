// Where a host program (a DAW, a plug-in host) that crashed or hung was: the backtraces of its
// threads, read with gdb from its core file or, where cores do not land in the tool's working
// folder (core_pattern a pipe to systemd-coredump or apport, or a folder of its own; or no core
// size allowed), from a gdb that runs the tool. A crash whose thread passes through a Mirelock
// binary, or a hang with a thread that the tool started inside one, is Mirelock's; only what lies
// wholly in the tool may be tried again.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace crashtrace {

namespace fs = std::filesystem;

enum class Capture {
  kCore,      // the tool dumps a core into its working folder; gdb reads it
  kDebugger,  // the tool runs under gdb, which writes the threads when it stops on a signal
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cores land in the tool's working folder when the pattern is a plain relative name ("core",
// "core.%p") and the hard limit lets the tool allow them. MIRELOCK_TEST_BACKTRACE=debugger
// chooses the debugger anyway, so that its path can be tried on a machine with cores.
inline Capture ChooseCapture() {
  const char* forced = std::getenv("MIRELOCK_TEST_BACKTRACE");
  if (forced != nullptr && std::string(forced) == "debugger") return Capture::kDebugger;
  const std::string pattern = ReadText("/proc/sys/kernel/core_pattern");
  rlimit limit{};
  const bool allowed = ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max != 0;
  const bool here = !pattern.empty() && pattern[0] != '|' && pattern[0] != '/';
  return here && allowed ? Capture::kCore : Capture::kDebugger;
}

inline const char* Describe(Capture capture) {
  return capture == Capture::kCore ? "core files in the tool's folder" : "the tool run under gdb";
}

// Prints every thread's frames to the file named by $MIRELOCK_FRAMES, one line each:
// "THREAD SIGNALLED MAIN LIBRARY FUNCTION", innermost first; SIGNALLED marks the thread gdb
// selected on stopping (the one the signal hit), MAIN the process's first thread.
constexpr const char* kFramesPython = R"(
import gdb, os
def mirelock_frames():
    out = open(os.environ['MIRELOCK_FRAMES'], 'a')
    chosen = gdb.selected_thread()
    process = gdb.selected_inferior()
    for thread in process.threads():
        thread.switch()
        try:
            frame = gdb.newest_frame()
        except gdb.error:
            continue
        count = 0
        while frame is not None and count < 256:
            pc = frame.pc()
            library = gdb.solib_name(pc) or gdb.current_progspace().filename or '-'
            out.write('%d %d %d %s %s\n' % (thread.num, 1 if thread == chosen else 0,
                      1 if thread.ptid[1] == process.pid else 0, library, frame.name() or '??'))
            try:
                frame = frame.older()
            except gdb.error:
                break
            count += 1
    out.close()
)";

// The gdb script that runs the tool: ends as the tool did, a signal's end as 128 + its number
// (after the threads are written, unless it is a signal the tool is asked to end by).
inline std::string RunScript() {
  return std::string(
             "set pagination off\nset confirm off\nset print thread-events off\n"
             "set print inferior-events off\n"
             "handle SIGPIPE SIGUSR1 SIGUSR2 SIGCHLD SIGALRM SIGWINCH SIGPROF SIGTERM nostop "
             "noprint pass\n"
             "python\n") +
         kFramesPython +
         "end\n"
         "run\n"
         "python\n"
         "code = gdb.parse_and_eval('$_exitcode')\n"
         "ended = gdb.parse_and_eval('$_exitsignal')\n"
         "if code.type.code != gdb.TYPE_CODE_VOID:\n"
         "    gdb.execute('quit %d' % int(code))\n"
         "elif ended.type.code != gdb.TYPE_CODE_VOID:\n"
         "    gdb.execute('quit %d' % (128 + int(ended)))\n"
         "else:\n"
         "    signal = int(gdb.parse_and_eval('$_siginfo.si_signo'))\n"
         "    mirelock_frames()\n"
         "    gdb.execute('kill')\n"
         "    gdb.execute('quit %d' % (128 + signal))\n"
         "end\n";
}

struct Frame {
  int thread = 0;
  bool signalled = false;
  bool main = false;
  std::string library;
  std::string function;
};

inline std::vector<Frame> ParseFrames(const std::string& text) {
  std::vector<Frame> frames;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Frame f;
    int signalled = 0;
    int main = 0;
    if (!(words >> f.thread >> signalled >> main >> f.library)) continue;
    std::getline(words >> std::ws, f.function);
    f.signalled = signalled != 0;
    f.main = main != 0;
    frames.push_back(std::move(f));
  }
  return frames;
}

// Links every file of `bundle` into `into`, the plug-in file replaced by the one that
// MIRELOCK_TEST_PLUGIN_FILE names (a test build) when set; returns the bundle's binaries as the
// tool sees them.
inline std::vector<fs::path> LinkBundle(const fs::path& bundle, const fs::path& into) {
  fs::create_directories(into);
  const char* plugin = std::getenv("MIRELOCK_TEST_PLUGIN_FILE");
  std::vector<fs::path> binaries;
  for (const auto& entry : fs::directory_iterator(bundle)) {
    const fs::path name = entry.path().filename();
    const bool replaced = plugin != nullptr && name == "mirelock.so";
    fs::create_symlink(replaced ? fs::path(plugin) : entry.path(), into / name);
    if (name.extension() == ".so") binaries.push_back(into / name);
  }
  return binaries;
}

enum class Verdict {
  kTool,      // wholly in the tool: may be tried again
  kMirelock,  // a Mirelock binary is in it
  kUnknown,   // no backtrace to tell by
};

class Examiner {
 public:
  // `tool`: the program's name in the log; `mirelock`: every binary of ours the tool loads (the
  // bundle's shared objects).
  Examiner(Capture capture, std::string tool, std::vector<fs::path> mirelock)
      : capture_(capture), tool_(std::move(tool)), mirelock_(std::move(mirelock)) {}

  Capture Mode() const { return capture_; }

  // The command that runs `argv` in `folder` with cores allowed, or under gdb. Each step execs
  // the next, so the process it starts is the tool itself, or gdb (ToolPid finds the tool); it
  // ends as Command's does, without the timeout.
  std::vector<std::string> Launch(const fs::path& folder,
                                  const std::vector<std::string>& argv) const {
    fs::create_directories(folder);
    std::vector<std::string> command;
    if (capture_ == Capture::kCore) {
      command = {"sh", "-c", "ulimit -c \"$(ulimit -H -c)\" && cd \"$0\" && exec \"$@\"",
                 folder.string()};
    } else {
      std::ofstream(folder / "run.gdb") << RunScript();
      command = {"env",
                 "MIRELOCK_FRAMES=" + (folder / "frames").string(),
                 "sh",
                 "-c",
                 "cd \"$0\" && exec gdb -q -batch -nx -x run.gdb --args \"$@\"",
                 folder.string()};
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }

  // The command that runs `argv` in `folder` with cores allowed (or under gdb), stopped after
  // `seconds` by a signal that leaves the threads of a hang too (SIGABRT dumps a core; SIGINT
  // makes gdb stop the tool); the command ends with 124 on a timeout, 128 + N for a signal N,
  // else with the tool's own code.
  std::vector<std::string> Command(const fs::path& folder, long seconds,
                                   const std::vector<std::string>& argv) const {
    // timeout ends as its tool did, a signal's end by the signal: a shell around it reports
    // that as 128 + N.
    std::vector<std::string> command = {"sh",
                                        "-c",
                                        "\"$@\"; exit $?",
                                        "sh",
                                        "timeout",
                                        "-s",
                                        capture_ == Capture::kCore ? "ABRT" : "INT",
                                        "-k",
                                        "30",
                                        std::to_string(seconds)};
    for (std::string& word : Launch(folder, argv)) command.push_back(std::move(word));
    return command;
  }

  // The tool's process for a Launch that started as `started`: under gdb, gdb's child; -1 when
  // there is none.
  pid_t ToolPid(pid_t started) const {
    if (capture_ == Capture::kCore) return started;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t child = -1;
    while (const dirent* entry = ::readdir(proc)) {
      const std::string stat = ReadText(fs::path("/proc") / entry->d_name / "stat");
      // "PID (NAME) STATE PPID ...": the name may hold anything but ends at the last ')'.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      if (fields >> state >> parent && parent == started) {
        child = static_cast<pid_t>(std::atoi(entry->d_name));
        break;
      }
    }
    ::closedir(proc);
    return child;
  }

  // What a run in `folder` that ended with `code` (as Command's) tells: `why` is for the log.
  Verdict Examine(const fs::path& folder, int code, std::string* why) const {
    const bool hung = code == 124;
    std::vector<Frame> frames = Frames(folder);
    if (frames.empty()) {
      *why = std::string(hung ? "hung" : "crashed") + " (" + EndText(code) +
             "), and left no backtrace to tell whose fault it is";
      return Verdict::kUnknown;
    }
    // The threads a Mirelock binary started, by their outermost frames past libc and libstdc++.
    std::map<int, bool> ours;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (ours.count(it->thread) != 0 || IsRuntime(it->library)) continue;
      ours[it->thread] = IsMirelock(it->library);
    }
    for (const Frame& f : frames) {
      const bool counts = hung ? !ours[f.thread] : f.signalled;
      if (counts && IsMirelock(f.library)) {
        *why = std::string(hung ? "hung" : "crashed") + " (" + EndText(code) + ") in " +
               f.function + " of " + f.library + ", thread " + std::to_string(f.thread) + "\n" +
               Backtrace(frames, f.thread);
        return Verdict::kMirelock;
      }
    }
    const int shown = hung ? MainThread(frames) : SignalledThread(frames);
    *why = std::string(hung ? "hung" : "crashed") + " (" + EndText(code) + ") wholly in " + tool_ +
           "\n" + Backtrace(frames, shown);
    return Verdict::kTool;
  }

 private:
  static std::string EndText(int code) {
    if (code == 124) return "no end within its deadline";
    if (code > 128) return "signal " + std::to_string(code - 128);
    return "exit code " + std::to_string(code);
  }

  static bool IsRuntime(const std::string& library) {
    const std::string name = fs::path(library).filename().string();
    for (const char* prefix : {"libc.so", "libstdc++.so", "ld-linux", "libpthread.so"}) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  bool IsMirelock(const std::string& library) const {
    std::error_code error;
    return std::any_of(mirelock_.begin(), mirelock_.end(),
                       [&](const fs::path& ours) { return fs::equivalent(library, ours, error); });
  }

  static int SignalledThread(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
      if (f.signalled) return f.thread;
    }
    return frames.front().thread;
  }
  static int MainThread(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
      if (f.main) return f.thread;
    }
    return frames.front().thread;
  }

  static std::string Backtrace(const std::vector<Frame>& frames, int thread) {
    std::string text;
    int depth = 0;
    for (const Frame& f : frames) {
      if (f.thread != thread) continue;
      text += "  #" + std::to_string(depth++) + " " + f.function + " (" + f.library + ")\n";
    }
    return text;
  }

  // The threads, from the core in the folder (read by gdb) or as the debugger wrote them.
  std::vector<Frame> Frames(const fs::path& folder) const {
    if (capture_ == Capture::kDebugger) return ParseFrames(ReadText(folder / "frames"));
    fs::path core;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find("core") != std::string::npos) core = entry.path();
    }
    if (core.empty()) return {};
    // The program the core is of, as the kernel noted it: "Core was generated by `PROGRAM ...'".
    const testsupport::ProcessResult named =
        testsupport::RunProcess({"gdb", "-q", "-batch", "-nx", "-c", core.string()});
    const std::string marker = "Core was generated by `";
    const size_t at = named.out.find(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    const std::string program =
        named.out.substr(start, named.out.find_first_of(" '", start) - start);
    const fs::path script = folder / "frames.py";
    std::ofstream(script) << kFramesPython << "mirelock_frames()\n";
    const fs::path out = folder / "frames";
    ::setenv("MIRELOCK_FRAMES", out.c_str(), 1);
    testsupport::RunProcess(
        {"gdb", "-q", "-batch", "-nx", "-x", script.string(), program, core.string()});
    ::unsetenv("MIRELOCK_FRAMES");
    return ParseFrames(ReadText(out));
  }

  Capture capture_;
  std::string tool_;
  std::vector<fs::path> mirelock_;
};

}  // namespace crashtrace
