// A user script of the LFO's Scripts folder, run by mirelock-host: it starts with the instance,
// its handlers see the MIDI given to the render, and a broken script before it is reported with
// its line without stopping it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_scripts.h"
#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

TEST(LuaRenderTest, AUserScriptSetsAParameterFromTheRendersNotes) {
  testsupport::TempFolder folder;
  const std::filesystem::path scripts = folder.Path() / "Quorvel" / "Mirelock LFO" / "Scripts";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "note.lua")
      << "requestNoteOn(60, function(channel, note, velocity)\n"
         "  setParameter('Offset L', velocity / 127)\n"
         "end)\n"
         "requestNoteOff(60, function() setParameter('Offset L', -0.5) end)\n";
  std::ofstream(scripts / "0-broken.lua") << "local x = 1\nbroken here\n";
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);

  const testsupport::ProcessResult r =
      hostcli::Host({"render", "lfo", "--seconds", "1", "--out", folder.File("out.wav"), "--note",
                     "0.5:60:100:0.25", "--note", "0.1:61:100:0.1", "--block", "480"});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "@@@ failed to run file: " + (scripts / "0-broken.lua").string() +
                       ":2: '=' expected near 'here'\n");

  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_EQ(x.size(), 48000u);
  // Silent until the note on at 0.5 s (note 61 has no handler); the LFO reads its parameters
  // once per block, so the offset the script set shows from the block after the note's. The
  // note off at 0.75 s sets its own.
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[24479], 0.0f);
  EXPECT_NEAR(x[24480], 100.0f / 127, 1e-6);
  EXPECT_NEAR(x[36479], 100.0f / 127, 1e-6);
  EXPECT_NEAR(x[36480], -0.5f, 1e-6);
  EXPECT_NEAR(x[47999], -0.5f, 1e-6);
}

// A start-up script runs once the instance's parameters exist: what it sets holds from the
// first sample on.
TEST(LuaRenderTest, AStartupScriptSetsAParameterBeforeTheFirstBlock) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO", {"set_offset_at_load.lua"});
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  const testsupport::ProcessResult r = hostcli::Host(
      {"render", "lfo", "--seconds", "0.01", "--out", folder.File("out.wav"), "--block", "64"});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_EQ(x.size(), 480u);
  for (float v : x) ASSERT_EQ(v, 0.25f);
}

}  // namespace
