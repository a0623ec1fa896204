// OSC "/startNote" and "/stopNote" play the Trigger and the Voice Controller run live by
// `mirelock-host run`: each one's gate output is routed into CV To OSC, which reports its level
// to liblo's oscdump.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/au_base.h"
#include "framework/osc/background_process.h"
#include "framework/osc/osc_test_support.h"
#include "support/module_host.h"
#include "support/osc_dump.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

using osctest::BackgroundProcess;

class OSCNotesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!osctest::HaveOSCDump())
      MIRELOCK_SKIP() << "liblo-tools (oscsend, oscdump) are not installed";
    dump_ = std::make_unique<osctest::OSCDump>();
    port_ = osctest::FreeUdpPort();
    std::ofstream(folder_.File("preferences")) << "dword \"OSC Base Port\" " << port_ - 1 << "\n";
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.Path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("MIRELOCK_CONFIG_DIR"); }

  // The played module listens on port_; its output `gate` goes into CV To OSC's left input.
  std::unique_ptr<BackgroundProcess> Run(const std::string& module, int gate) {
    std::string playedState;
    std::string senderState;
    {
      testsupport::ModuleInstance played(module);
      playedState = played.SaveStateTo(folder_.File("played.state"));
      testsupport::ModuleInstance sender("cvtoosc");
      const std::string target = "osc.udp://" + dump_->Target();
      EXPECT_EQ(sender.Module().SetProperty(kPropertyOSCTarget, 0, 0, target.c_str(),
                                            static_cast<uint32_t>(target.size() + 1)),
                0);
      sender.Host().SetParameter("Enable L", 1);
      senderState = sender.SaveStateTo(folder_.File("sender.state"));
    }
    std::vector<std::string> args = {MIRELOCK_HOST_PATH,
                                     "run",
                                     module,
                                     "cvtoosc",
                                     "--load-state",
                                     playedState,
                                     "--load-state",
                                     senderState,
                                     "--osc-offset",
                                     "1",
                                     "--route",
                                     "1:" + std::to_string(gate) + ">2:1",
                                     "--plugin",
                                     MIRELOCK_PLUGIN_PATH};
    return std::make_unique<BackgroundProcess>(args, folder_.File("host.out"),
                                               folder_.File("host.err"));
  }

  // Sends `message` until the gate's level `line` arrives (the server may not listen yet).
  std::optional<std::string> SendUntil(std::vector<std::string> message, const std::string& line) {
    message.insert(message.begin(), {"oscsend", "127.0.0.1", std::to_string(port_)});
    const auto deadline = std::chrono::steady_clock::now() + osctest::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const testsupport::ProcessResult r = testsupport::RunProcess(message);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (auto found = dump_->Next(line, std::chrono::milliseconds(300))) return found;
    }
    return std::nullopt;
  }

  testsupport::TempFolder folder_;
  std::unique_ptr<osctest::OSCDump> dump_;
  int port_ = 0;
};

TEST_F(OSCNotesRunTest, StartNoteOpensAndStopNoteClosesTheGate) {
  const struct {
    std::string module;
    int gateOutput;
  } cases[] = {{"trigger", 1}, {"voicecontroller", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    auto host = Run(c.module, c.gateOutput);
    // The Trigger listens to its "Trigger Note" (60) only; the Voice Controller to any.
    EXPECT_EQ(SendUntil({"/startNote", "if", "60", "1.0"}, "/1/foo f 1.000000"),
              "/1/foo f 1.000000")
        << host->Err();
    EXPECT_EQ(SendUntil({"/stopNote", "if", "60", "0.0"}, "/1/foo f 0.000000"), "/1/foo f 0.000000")
        << host->Err();
    EXPECT_EQ(host->Stop(), 0) << host->Err();
  }
}

}  // namespace
