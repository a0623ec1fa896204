// A private JACK server for a test (the dummy driver, under a server name of the test's own, set
// in JACK_DEFAULT_SERVER for the test process and the programs it starts) and jack_midi_dump
// reading what arrives at its input port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/osc/background_process.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace jacktest {

inline constexpr std::chrono::seconds kPatience{30};
inline constexpr std::chrono::seconds kServerPatience{300};
inline constexpr int kServerNames = 16;

inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The port names the server lists now.
inline std::vector<std::string> JackPorts() {
  const testsupport::ProcessResult r = testsupport::RunProcess({"jack_lsp"});
  std::vector<std::string> ports;
  if (r.exitCode != 0) return ports;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) ports.push_back(line);
  return ports;
}

class JackServer {
 public:
  JackServer() {
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // A user may run only a few servers at once, and a server that ended without its goodbye
    // (killed with its test) keeps its place until a server of the same name starts. So the
    // names come from a small set, each ours while we hold its lock file (the system lets go of
    // it when this process ends, however it ends): a name that is locked, or whose server still
    // answers, is passed over, and a name whose server is gone takes its place back. While
    // every place is taken (tests beside this one), the names are tried again until one ends.
    const auto deadline = std::chrono::steady_clock::now() + kServerPatience;
    for (int attempt = 0;; ++attempt) {
      const int slot = (::getpid() + attempt) % kServerNames;
      name_ = "mirelock-jackd-" + std::to_string(slot);
      ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      failure_.clear();
      bool taken = !Claim(slot) || !JackPorts().empty();
      if (!taken) {
        Start();
        taken = failure_.find("Too many servers") != std::string::npos ||
                failure_.find("already active") != std::string::npos;
      }
      if (!server_) Release();
      if (server_ || !taken || std::chrono::steady_clock::now() > deadline) break;
      if (attempt % kServerNames == kServerNames - 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!server_ && failure_.empty()) failure_ = "every JACK test server name is taken";
  }
  // A server killed outright would keep its place among the few servers a user may run.
  ~JackServer() {
    Stop();
    Release();
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& Failure() const { return failure_; }
  // What the server printed (late and dropped clients, among others), for failure messages.
  std::string Log() const {
    if (!server_) return "";
    const std::string log = server_->Out() + server_->Err();
    return "jackd, last lines:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }
  // Ends the server as Ctrl-C would, so that it clears its shared memory and registration.
  void Stop() {
    Resume();
    if (server_) server_->Stop(SIGINT);
  }
  // Holds the server where it is, as a machine too busy to run it would: its clients wait for
  // every answer until Resume.
  void Pause() {
    if (server_ && server_->Pid() > 0) ::kill(server_->Pid(), SIGSTOP);
  }
  void Resume() {
    if (server_ && server_->Pid() > 0) ::kill(server_->Pid(), SIGCONT);
  }
  // After Stop: the server again under the same name; false (with Failure()) when it does not
  // start.
  bool StartAgain() {
    server_.reset();
    failure_.clear();
    Start();
    return failure_.empty();
  }

 private:
  void Start() {
    ClearStaleSemaphores();
    try {
      // The default client timeout: with a long one, a server asked to stop waits that long for
      // every client it still counts, minutes in all. Real-time priority where the system grants
      // it (else JACK goes on without) and cycles of 21 ms: on a busy machine a client that
      // misses its cycle loses the MIDI of that cycle, or reads the last one twice.
      server_ = std::make_unique<osctest::BackgroundProcess>(
          std::vector<std::string>{"jackd", "--realtime", "-d", "dummy", "-r", "48000", "-p",
                                   "1024"},
          folder_.File("jackd.out"), folder_.File("jackd.err"));
    } catch (const std::exception& e) {
      failure_ = e.what();
      return;
    }
    if (!PollUntil([this] { return !JackPorts().empty() || !server_->Running(); }, kPatience) ||
        !server_->Running()) {
      failure_ = "jackd did not start: " + server_->Err();
      server_.reset();
    }
  }

  // jackd leaves the semaphore files of the clients still registered when it stops (the port
  // lister of a process that outlives it, a client killed with its test). A server started again
  // under the name takes such a file over for a client of the same name, whose process thread then
  // waits where the server never wakes it, or whose open never returns. The name is ours and no
  // server of it runs, so its files go first.
  void ClearStaleSemaphores() const {
    const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        std::filesystem::remove(entry.path(), error);
    }
  }

  bool Claim(int slot) {
    const std::string path = "/tmp/mirelock-jackd-" + std::to_string(slot) + ".lock";
    lock_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0) return true;
    Release();
    return false;
  }
  void Release() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  testsupport::TempFolder folder_;
  std::string name_;
  std::string failure_;
  int lock_ = -1;  // the lock file of the name, while it is ours
  std::unique_ptr<osctest::BackgroundProcess> server_;
};

// jack_midi_dump under a client name of its own; its input port is the device name to open.
class MidiDump {
 public:
  static bool RealTimeGranted() {
    static const bool granted = testsupport::RunProcess({"chrt", "-f", "5", "true"}).exitCode == 0;
    return granted;
  }

  // A client that cannot open on a loaded server ends; it is started again until its port is
  // there or the patience runs out.
  explicit MidiDump(const std::string& client) : client_(client) {
    ready_ = PollUntil(
        [&] {
          if (!dump_ || !dump_->Running()) {
            std::vector<std::string> command = {"stdbuf", "-oL", "jack_midi_dump", client_};
            // Its reading thread keeps 127 messages for the thread that prints them; on a busy
            // machine that one must not wait behind everything else, so both run at real-time
            // priority (below the server's) where the system grants it.
            if (RealTimeGranted()) command.insert(command.begin(), {"chrt", "-f", "5"});
            dump_ = std::make_unique<osctest::BackgroundProcess>(command, folder_.File("dump.out"),
                                                                 folder_.File("dump.err"));
          }
          for (const std::string& p : JackPorts())
            if (p == Port()) return true;
          return false;
        },
        kPatience);
  }
  ~MidiDump() {
    if (dump_) dump_->Stop();
  }

  bool Ready() const { return ready_; }
  std::string Port() const { return client_ + ":input"; }

  // The messages received so far, each as its bytes ("90 30 40"), in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(dump_->Out());
    for (std::string line; std::getline(lines, line);) {
      // "    12: 0x90 0x30 0x40" (the frame, then the bytes).
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream bytes(line.substr(colon + 1));
      std::string message;
      for (std::string byte; bytes >> byte;) {
        if (byte.size() != 2 || !std::isxdigit(byte[0]) || !std::isxdigit(byte[1])) break;
        if (!message.empty()) message += ' ';
        message += byte;
      }
      if (!message.empty()) messages.push_back(message);
    }
    return messages;
  }
  // Waits until at least `count` messages have arrived.
  std::vector<std::string> WaitFor(size_t count,
                                   std::chrono::milliseconds patience = kPatience) const {
    std::vector<std::string> messages;
    PollUntil(
        [&] {
          messages = Messages();
          return messages.size() >= count;
        },
        patience);
    return messages;
  }
  std::string Err() const { return dump_->Err(); }

 private:
  testsupport::TempFolder folder_;
  std::string client_;
  std::unique_ptr<osctest::BackgroundProcess> dump_;
  bool ready_ = false;
};

}  // namespace jacktest
