// mirelock-host run with an input file and saved states: what a user who gets them wrong is told.
// (What the instances make of them is tested with the modules that send MIDI and OSC.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;
using hostcli::OneLine;

TEST(HostRunCliTest, InputFilesAndStatesThatDoNotFitAreOneLineErrors) {
  testsupport::TempFolder folder;
  hostcli::WriteWav(folder.File("44k.wav"), 2, 44100, 100);
  hostcli::WriteWav(folder.File("3ch.wav"), 3, 48000, 100);
  hostcli::WriteWav(folder.File("empty.wav"), 2, 48000, 0);
  hostcli::WriteFile(folder.File("junk.state"), "not a state");
  const testsupport::ProcessResult saved =
      Host({"render", "lfo", "--seconds", "0.01", "--out", folder.File("lfo.wav"), "--save-state",
            folder.File("lfo.state")});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"lfo", "--in", folder.File("44k.wav")}, "sample rate of 44100 Hz, not 48000"},
      {{"lfo", "--in", folder.File("3ch.wav")}, "has 3 channels, but module lfo has 2 inputs"},
      {{"lfo", "--in", folder.File("empty.wav")}, "holds no samples"},
      {{"lfo", "--in", folder.File("missing.wav")}, "missing.wav"},
      {{"lfo", "--load-state", folder.File("junk.state")}, "junk.state: "},
      {{"trigger", "--load-state", folder.File("lfo.state")}, "lfo.state: "},
      {{"lfo", "--load-state", folder.File("lfo.state"), "--load-state", folder.File("lfo.state")},
       "more --load-state files than modules"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--seconds", "0.05"});
    const testsupport::ProcessResult r = Host(args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
  }
  // A state of the module's own and a fitting file run.
  hostcli::WriteWav(folder.File("in.wav"), 1, 48000, 10);
  const testsupport::ProcessResult r = Host({"run", "lfo", "--load-state", folder.File("lfo.state"),
                                             "--in", folder.File("in.wav"), "--seconds", "0.05"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
