// liblo's oscdump on a free UDP port beside a test, known to listen there: the lines it
// printed, without their time tags, taken in order as they arrive.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/osc/background_process.h"
#include "framework/osc/osc_test_support.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace osctest {

inline bool HaveOSCDump() {
  return testsupport::RunProcess({"oscdump", "-h"}).exitCode >= 0;
}

class OSCDump {
 public:
  // On a port that was free a moment ago; when another program takes it first, oscdump cannot
  // listen and ends, and another port is tried.
  OSCDump() {
    for (int attempt = 0; attempt < 5 && !dump_; ++attempt) {
      port_ = FreeUdpPort();
      dump_ = std::make_unique<BackgroundProcess>(
          std::vector<std::string>{"oscdump", "-L", std::to_string(port_)},
          folder_.File("dump.out"), folder_.File("dump.err"));
      if (!WaitUntilListening(*dump_, port_)) dump_.reset();
    }
    if (!dump_) throw std::runtime_error("oscdump could not listen on a free port");
  }

  // On `port`, which the caller knows to be free; throws when oscdump cannot listen there.
  explicit OSCDump(int port) : port_(port) {
    dump_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"oscdump", "-L", std::to_string(port_)}, folder_.File("dump.out"),
        folder_.File("dump.err"));
    if (!WaitUntilListening(*dump_, port_))
      throw std::runtime_error("oscdump could not listen on port " + std::to_string(port_));
  }

  int Port() const { return port_; }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next line (after those taken) that starts with `prefix`, waiting for it.
  std::optional<std::string> Next(const std::string& prefix,
                                  std::chrono::milliseconds patience = kPatience) {
    std::optional<std::string> found;
    WaitFor(
        [&] {
          const std::vector<std::string> lines = Lines();
          for (size_t i = taken_; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) {
              found = lines[i];
              taken_ = i + 1;
              return true;
            }
          }
          return false;
        },
        patience);
    return found;
  }

  std::vector<std::string> Lines() const {
    const std::string out = dump_->Out();
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.front() != '/') line.erase(0, line.find(' ') + 1);
      lines.push_back(line);
    }
    // A line still being written is not taken.
    if (!out.empty() && out.back() != '\n' && !lines.empty()) lines.pop_back();
    return lines;
  }

 private:
  testsupport::TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> dump_;
  size_t taken_ = 0;
};

}  // namespace osctest
