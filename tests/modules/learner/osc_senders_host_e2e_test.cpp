// CV To OSC and the Learner run live by `mirelock-host run`, sending to liblo's oscdump: targets,
// addresses and mappings come from saved states, levels from an input file, and parameter
// changes from --set, from OSC "/set" (oscsend) and from MIDI learn.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/au_base.h"
#include "framework/instance_registry.h"
#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/module_host.h"
#include "support/osc_dump.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

using osctest::BackgroundProcess;

class OSCSendersRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!osctest::HaveOSCDump()) MIRELOCK_SKIP() << "liblo-tools (oscdump) are not installed";
    dump_ = std::make_unique<osctest::OSCDump>();
  }

  static int32_t SetText(testsupport::ModuleInstance& instance, uint32_t id,
                         const std::string& text) {
    return instance.Module().SetProperty(id, 0, 0, text.c_str(),
                                         static_cast<uint32_t>(text.size() + 1));
  }
  std::string Save(testsupport::ModuleInstance& instance, const std::string& name) {
    return instance.SaveStateTo(folder_.File(name));
  }
  // Two channels of constants.
  std::string Input(float left, float right) {
    const std::string path = folder_.File("in.wav");
    std::vector<float> frames;
    for (int i = 0; i < 4800; ++i) frames.insert(frames.end(), {left, right});
    host::WavWriter writer(path, 2, 48000);
    writer.Write(frames.data(), 4800);
    writer.Close();
    return path;
  }
  std::unique_ptr<BackgroundProcess> Run(std::vector<std::string> args) {
    args.insert(args.begin(), {MIRELOCK_HOST_PATH, "run"});
    args.insert(args.end(), {"--plugin", MIRELOCK_PLUGIN_PATH});
    return std::make_unique<BackgroundProcess>(args, folder_.File("host.out"),
                                               folder_.File("host.err"));
  }

  testsupport::TempFolder folder_;
  std::unique_ptr<osctest::OSCDump> dump_;
};

TEST_F(OSCSendersRunTest, CVToOSCSendsEachChannelsLevelUnderItsAddress) {
  std::string state;
  {
    testsupport::ModuleInstance cvtoosc("cvtoosc");
    ASSERT_EQ(SetText(cvtoosc, kPropertyOSCTarget, "osc.udp://" + dump_->Target()), 0);
    ASSERT_EQ(SetText(cvtoosc, kPropertyOSCPath2, "/my/level"), 0);
    cvtoosc.Host().SetParameter("Enable L", 1);
    cvtoosc.Host().SetParameter("Enable R", 1);
    state = Save(cvtoosc, "cvtoosc.state");
  }
  auto host = Run({"cvtoosc", "--load-state", state, "--in", Input(0.502f, -0.25f)});
  EXPECT_EQ(dump_->Next("/1/foo"), "/1/foo f 0.502000") << host->Err();
  EXPECT_EQ(dump_->Next("/my/level"), "/my/level f -0.250000") << host->Err();
  EXPECT_EQ(host->Stop(), 0) << host->Err();
}

// The level goes out once, to a port where nothing listens yet; the input then stays put, so
// the module reports nothing new. The refused level is kept and reaches oscdump once it listens.
TEST_F(OSCSendersRunTest, CVToOSCSendsALevelAgainThatItsTargetRefused) {
  const int port = osctest::FreeUdpPort();
  std::string state;
  {
    testsupport::ModuleInstance cvtoosc("cvtoosc");
    ASSERT_EQ(SetText(cvtoosc, kPropertyOSCTarget, "127.0.0.1:" + std::to_string(port)), 0);
    cvtoosc.Host().SetParameter("Enable L", 1);
    state = Save(cvtoosc, "cvtoosc.state");
  }
  auto host = Run({"cvtoosc", "--load-state", state, "--in", Input(0.502f, 0.0f)});
  ASSERT_TRUE(osctest::WaitFor([&] {
    return host->Out().find("refuses messages") != std::string::npos || !host->Running();
  })) << host->Out();
  ASSERT_TRUE(host->Running()) << host->Err();
  osctest::OSCDump late(port);
  EXPECT_EQ(late.Next("/1/foo"), "/1/foo f 0.502000") << host->Out() << host->Err();
  EXPECT_EQ(host->Stop(), 0) << host->Err();
}

TEST_F(OSCSendersRunTest, TheLearnerReportsChangesFromSetFromOSCAndFromMIDILearn) {
  const int lfoPort = osctest::FreeUdpPort();
  std::ofstream(folder_.File("preferences")) << "dword \"OSC Base Port\" " << lfoPort - 1 << "\n";
  const struct {
    double style;
    std::string setAddress;    // the LFO's "OSC Port Offset" (0) set by --set
    std::string speedAddress;  // its "Speed L" (1) set by OSC and by MIDI learn
  } styles[] = {
      {3, "/qvrl/3/0", "/qvrl/3/1"},
      {2, "/qvrl/MRLFO/1/0", "/qvrl/MRLFO/1/1"},
      {1, "/qvrl/MRLFO/1/OSCPortOffset", "/qvrl/MRLFO/1/SpeedL"},
  };
  for (const auto& s : styles) {
    SCOPED_TRACE(s.setAddress);
    std::string learnerState;
    std::string cvtomidiState;
    {
      // Made in the order of the run below, so that the instance numbers match: Learner 1,
      // CV To MIDI 2 (controller 1 on channel 1, learned for the LFO's "Speed L"), LFO 3.
      testsupport::ModuleInstance learner("learner");
      testsupport::ModuleInstance cvtomidi("cvtomidi");
      testsupport::ModuleInstance lfo("lfo");
      ASSERT_EQ(SetText(learner, kPropertyOSCTarget, dump_->Target()), 0);
      learner.Host().SetParameter("Send OSC", s.style);
      cvtomidi.Host().SetParameter("Enable CC L", 1);
      cvtomidi.Host().SetParameter("Send To Learner", 1);
      {
        std::lock_guard lock(InstanceRegistry::Mutex());
        InstanceRegistry::AddMapping({&cvtomidi.Module(), 0, kMidiMappingCC, 1}, {&lfo.Module(), 1},
                                     0.05f, 20.0f, kParameterUnitHertz);
      }
      learnerState = Save(learner, "learner.state");
      cvtomidiState = Save(cvtomidi, "cvtomidi.state");
      std::lock_guard lock(InstanceRegistry::Mutex());
      InstanceRegistry::ClearMappings();
    }
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.Path().c_str(), 1);
    // CV To MIDI's input stays at -1 (controller value 0) until it goes to 1 (127) after 0.5 s.
    std::vector<float> frames(2 * 48000, 0.0f);
    for (size_t i = 0; i < frames.size(); i += 2) frames[i] = i < 48000 ? -1.0f : 1.0f;
    const std::string in = folder_.File("cc.wav");
    {
      host::WavWriter writer(in, 2, 48000);
      writer.Write(frames.data(), 48000);
      writer.Close();
    }
    auto host = Run({"learner", "cvtomidi", "lfo", "--load-state", learnerState, "--load-state",
                     cvtomidiState, "--in", in, "--set", "OSC Port Offset=0", "--osc-offset", "0",
                     "--osc-offset", "0", "--osc-offset", "1"});
    // --set, then the LFO's offset of 1.
    EXPECT_EQ(dump_->Next(s.setAddress + " f 0.000000"), s.setAddress + " f 0.000000")
        << host->Out() << host->Err();
    EXPECT_EQ(dump_->Next(s.setAddress + " f 1.000000"), s.setAddress + " f 1.000000");
    // MIDI learn: controller value 0 gives the lowest speed, later 127 the highest.
    EXPECT_EQ(dump_->Next(s.speedAddress + " f 0.050000"), s.speedAddress + " f 0.050000");
    EXPECT_EQ(dump_->Next(s.speedAddress + " f 20.000000"), s.speedAddress + " f 20.000000");
    // OSC "/set" to the LFO, once the controller has settled.
    const testsupport::ProcessResult r = testsupport::RunProcess(
        {"oscsend", "127.0.0.1", std::to_string(lfoPort), "/set", "if", "1", "1.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dump_->Next(s.speedAddress + " f 1.500000"), s.speedAddress + " f 1.500000");
    EXPECT_EQ(host->Stop(), 0) << host->Err();
    ::unsetenv("MIRELOCK_CONFIG_DIR");
  }
}

}  // namespace
