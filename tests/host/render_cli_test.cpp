// mirelock-host params and render: what a user who gets something wrong is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/editor_layouts.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;
using hostcli::OneLine;

// Each command names a module that does not exist, as a short id or as a fully qualified one. The
// error must quote the id as it was given and list the known ids. The list is checked by fragments
// at its start and in its middle, so a module added anywhere else does not break the test.
TEST(HostRenderCliTest, UnknownModuleIdsAreErrorsListingTheKnownIds) {
  testsupport::TempFolder folder;
  const std::vector<std::vector<std::string>> commands = {
      {"params", "nope"},
      {"render", "nope", "--seconds", "1", "--out", folder.File("out.wav")},
      {"render", "com.quorvel.mirelock.nope", "--seconds", "1", "--out", folder.File("out.wav")},
  };
  for (const auto& command : commands) {
    const testsupport::ProcessResult r = Host(command);
    EXPECT_EQ(r.exitCode, 1) << command[1];
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    // command[1] is the module id for both params and render, because the id always follows the
    // subcommand.
    EXPECT_NE(r.err.find("unknown module '" + command[1] + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("known ids: acencoder, cvinput, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", lfo, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", Function, "), std::string::npos) << r.err;
  }
  // Both render commands name the same out.wav, so its absence shows that a rejected module leaves
  // no output file behind.
  EXPECT_FALSE(std::filesystem::exists(folder.File("out.wav")));
}

// Values out of range are input errors (exit 1), not syntax: a start near 2^63 samples, a note a
// year late or a value a parameter cannot take would otherwise overflow or be clamped silently.
TEST(HostRenderCliTest, BadNotesAndOptionValuesAreOneLineErrors) {
  testsupport::TempFolder folder;
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Each case pairs the options with a fragment of the expected message. Most fragments quote the
  // option and its value as given, so that with several --note options the user sees which one
  // failed. The fifth case shows this with its second note.
  const Case cases[] = {
      {{"--note", "1:128:100:1"}, "--note '1:128:100:1': NOTE"},
      {{"--note", "0:60:100:0"}, "LENGTH"},
      {{"--note", "0:60:0:1"}, "VELOCITY"},
      {{"--note", "1:60:100"}, "TIME:NOTE:VELOCITY:LENGTH"},
      {{"--note", "0:60:100:1", "--note", "x:60:100:1"}, "--note 'x:60:100:1': TIME"},
      {{"--meter", "4/3"}, "--meter '4/3'"},
      {{"--meter", "four"}, "--meter 'four'"},
      {{"--loop", "2:1"}, "--loop '2:1'"},
      {{"--loop", "1"}, "--loop '1'"},
      {{"--loop", "0:1e300"}, "--loop '0:1e300': expected START:END in quarter notes"},
      {{"--loop", "1:10000001"}, "--loop '1:10000001'"},
      {{"--tempo", "0"}, "--tempo must be from 1 to 1000 BPM"},
      {{"--tempo", "0.5"}, "--tempo must be from 1 to 1000 BPM"},
      {{"--tempo", "1001"}, "--tempo must be from 1 to 1000 BPM"},
      {{"--start", "-1"}, "--start must be from 0 to 10000000 quarter notes"},
      {{"--start", "9.3e18"}, "--start must be from 0 to 10000000 quarter notes"},
      {{"--start", "1e300"}, "--start must be from 0 to 10000000 quarter notes"},
      {{"--start", "10000000.5"}, "--start must be from 0 to 10000000 quarter notes"},
      {{"--seconds", "86401"}, "--seconds must be above 0 and at most 86400"},
      {{"--seconds", "1e300"}, "--seconds must be above 0 and at most 86400"},
      {{"--rate", "12"}, "--rate must be from 1000 to 768000"},
      {{"--rate", "768001"}, "--rate must be from 1000 to 768000"},
      {{"--block", "0"}, "--block must be from 1 to 8192"},
      {{"--block", "9000"}, "--block must be from 1 to 8192"},
      {{"--note", "1e300:60:100:1"}, "--note '1e300:60:100:1': TIME must be a number of seconds"},
      {{"--note", "0:60:100:1e300"}, "--note '0:60:100:1e300': LENGTH must be a number of seconds"},
      {{"--set", "Saw L"}, "--set 'Saw L'"},
      {{"--set", "=1"}, "--set '=1'"},
      {{"--set", "Speed L=100"}, "--set 'Speed L=100': 100 is outside 0.05 .. 20"},
      {{"--set", "Beats L=-1"}, "--set 'Beats L=-1': -1 is outside 0 .. 128"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "lfo", "--out", folder.File("out.wav")};
    // --seconds 1 is added unless the case sets --seconds itself, so no case passes it twice.
    // Render without --seconds is a syntax error, as CommandLineSyntaxErrorsExitWithTwo shows.
    if (c.options[0] != "--seconds") args.insert(args.end(), {"--seconds", "1"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::ProcessResult r = Host(args);
    // c.options[1] is the value after the case's first option; it only labels a failure so the
    // case can be found.
    EXPECT_EQ(r.exitCode, 1) << c.options[1] << ": " << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    // rfind from position 0 can only match at the very start, so the message must begin with the
    // program's prefix.
    EXPECT_EQ(r.err.rfind("mirelock-host: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("out.wav")));
}

// Every parameter of the twenty modules takes its minimum and its maximum as `params` prints
// them, though the limits are held in single precision ("Pitch LFO Speed: 0.05 .. 20").
TEST(HostRenderCliTest, EveryLimitThatParamsPrintsIsTaken) {
  testsupport::TempFolder folder;
  // "  12  Pitch LFO Speed: 0.05 .. 20 Hz, default ..."
  const std::regex line(R"(^ *[0-9]+  (.+?): (\S+) \.\. (\S+?)[ ,])");
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    SCOPED_TRACE(layout.module);
    const testsupport::ProcessResult params = Host({"params", layout.module});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    std::vector<std::string> mins;
    std::vector<std::string> maxs;
    std::istringstream lines(params.out);
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      if (!std::regex_search(text, m, line)) continue;
      // "--set=NAME=VALUE" as one argument keeps a name that holds spaces together. The limit is
      // passed exactly as printed, so a limit printed with fewer digits than its stored value must
      // still be accepted.
      mins.push_back("--set=" + m[1].str() + "=" + m[2].str());
      // A port offset above 0 would open an OSC port another test may hold.
      if (m[1] != "OSC Port Offset") maxs.push_back("--set=" + m[1].str() + "=" + m[3].str());
    }
    // Requiring more than two matched parameters makes a change in the params format fail here,
    // instead of passing with empty sets.
    ASSERT_GT(mins.size(), 2u) << params.out;
    // All minimums go into one render and all maximums into another, so the parameters sit at
    // their limits together.
    for (const std::vector<std::string>* sets : {&mins, &maxs}) {
      // A 0.05-second render keeps each of the two renders per module short.
      std::vector<std::string> args = {"render", layout.module, "--seconds",
                                       "0.05",   "--out",       folder.File("out.wav")};
      args.insert(args.end(), sets->begin(), sets->end());
      const testsupport::ProcessResult r = Host(args);
      // The exit code is the only check; each render overwrites the same out.wav.
      EXPECT_EQ(r.exitCode, 0) << (sets == &mins ? "minimums: " : "maximums: ") << r.err;
    }
  }
}

// Syntax errors exit with 2, unlike the input errors above, which exit with 1. The cases are: a
// missing module, a missing --out or --seconds, a value that is not a number, conflicting flags
// and an unknown option. A --rate of 99999999999 also exits with 2, where 768001 exits with 1.
TEST(HostRenderCliTest, CommandLineSyntaxErrorsExitWithTwo) {
  // Only the path is kept; none of these commands is expected to get as far as writing it.
  const std::string out = testsupport::TempFolder().File("out.wav");
  const std::vector<std::vector<std::string>> commands = {
      {"params"},
      {"render", "lfo", "--out", out},
      {"render", "lfo", "--seconds", "1"},
      {"render", "lfo", "--seconds", "abc", "--out", out},
      {"render", "lfo", "--seconds", "1", "--out", out, "--block", "many"},
      {"render", "lfo", "--seconds", "1", "--out", out, "--rate", "99999999999"},
      {"render", "lfo", "--seconds", "1", "--out", out, "--play", "--stopped"},
      {"render", "lfo", "--seconds", "1", "--out", out, "--bogus"},
  };
  for (const auto& command : commands) {
    const testsupport::ProcessResult r = Host(command);
    // command.back() is the last argument, usually the one at fault.
    EXPECT_EQ(r.exitCode, 2) << command.back() << ": " << r.err;
    // Only a nonempty message is required here; its text and its line count are not checked.
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(HostRenderCliTest, UnreadableInputFilesAreReported) {
  testsupport::TempFolder folder;
  // A text file with a .wav name is refused as audio. Given to --midi, it fails the header check
  // instead.
  hostcli::WriteFile(folder.File("text.wav"), "this is not audio\n");
  // A MIDI file whose only track is cut short.
  hostcli::WriteFile(folder.File("cut.mid"),
                     std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x10\0\x90\x3C", 25));
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Besides the reason, each message must name the file, which is checked below.
  const Case cases[] = {
      {{"--in", folder.File("missing.wav")}, "cannot read"},
      {{"--in", folder.File("text.wav")}, "cannot read"},
      {{"--midi", folder.File("missing.mid")}, "cannot read"},
      {{"--midi", folder.File("cut.mid")}, "track 1 runs past the end of the file"},
      {{"--midi", folder.File("text.wav")}, "not a Standard MIDI File"},
      {{"--load-state", folder.File("missing.state")}, "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "lfo", "--out", folder.File("out.wav")};
    // No case here sets --seconds, so --seconds 1 is always added.
    if (c.options[0] != "--seconds") args.insert(args.end(), {"--seconds", "1"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::ProcessResult r = Host(args);
    EXPECT_EQ(r.exitCode, 1) << c.options[1] << ": " << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // options[1] is the path as passed, so the error must quote that path unchanged.
    EXPECT_NE(r.err.find(c.options[1]), std::string::npos) << "names the file: " << r.err;
  }
}

TEST(HostRenderCliTest, InputFilesMustHaveTheRateAndAtMostTheInputsOfTheModule) {
  testsupport::TempFolder folder;
  // A stereo file at 44100 Hz and a three-channel one at 48000 Hz.
  hostcli::WriteWav(folder.File("44k.wav"), 2, 44100, 100);
  hostcli::WriteWav(folder.File("three.wav"), 3, 48000, 100);
  struct Case {
    std::string file;
    std::vector<std::string> extra;
    const char* message;
  };
  // Without --rate the render runs at 48000 Hz, as the first message shows. --rate 96000 changes
  // the rate the input must match.
  const Case cases[] = {
      {folder.File("44k.wav"), {}, "has a sample rate of 44100 Hz, not 48000"},
      {folder.File("44k.wav"), {"--rate", "96000"}, "has a sample rate of 44100 Hz, not 96000"},
      {folder.File("three.wav"), {}, "has 3 channels, but module lfo has 2 inputs"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "render", "lfo", "--seconds", "1", "--out", folder.File("out.wav"), "--in", c.file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const testsupport::ProcessResult r = Host(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// An output that is one of the inputs, by its name or any other (a link, another path to it), is
// refused before anything is written: the input keeps its bytes.
TEST(HostRenderCliTest, AnOutputThatIsAnInputIsRefused) {
  testsupport::TempFolder folder;
  const std::string in = folder.File("in.wav");
  hostcli::WriteWav(in, 2, 48000, 4800);
  // The symlink and the hard link give in.wav two more names. Only comparing the files themselves,
  // not the path strings, can catch them.
  std::filesystem::create_symlink(in, folder.File("symlink.wav"));
  std::filesystem::create_hard_link(in, folder.File("hardlink.wav"));
  // The input's bytes are kept so that every case can prove the input was left untouched.
  const std::string original = hostcli::ReadFile(in);
  // "sub/../in.wav" only reaches in.wav once sub exists, which the next line ensures.
  const std::string dotted = folder.File("sub/../in.wav");
  std::filesystem::create_directory(folder.File("sub"));
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // The cases cover the same name, a symlink, a hard link given as the input, and a dotted path.
  // They also cover a file given through --midi or --load-state, and --save-state over an input or
  // over the output through a link. message is the option the error must blame.
  const Case cases[] = {
      {{"--in", in, "--out", in}, "--out"},
      {{"--in", in, "--out", folder.File("symlink.wav")}, "--out"},
      {{"--in", folder.File("hardlink.wav"), "--out", in}, "--out"},
      {{"--in", in, "--out", dotted}, "--out"},
      {{"--midi", in, "--out", in}, "--out"},
      {{"--load-state", in, "--out", folder.File("hardlink.wav")}, "--out"},
      {{"--in", in, "--out", folder.File("out.wav"), "--save-state", in}, "--save-state"},
      {{"--out", in, "--save-state", folder.File("symlink.wav")}, "--save-state"},
  };
  for (const Case& c : cases) {
    // No --out is preset; each case brings its own, or its own collision.
    std::vector<std::string> args = {"render", "lfo", "--seconds", "0.1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::ProcessResult r = Host(args);
    // options[3] is the value of the case's second option, the colliding path in most cases.
    EXPECT_EQ(r.exitCode, 1) << c.options[1] << " " << c.options[3] << ": " << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    // The blamed option must appear followed by a space.
    EXPECT_NE(r.err.find(std::string(c.message) + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("would be overwritten"), std::string::npos) << r.err;
    // This is checked after every case, so a case that wrote even part of the file fails here.
    EXPECT_EQ(hostcli::ReadFile(in), original) << c.options[3];
  }
  // Saving over the state that was loaded updates it.
  const std::string state = folder.File("lfo.state");
  // This first render only creates a state file to load below.
  ASSERT_EQ(Host({"render", "lfo", "--seconds", "0.1", "--out", folder.File("a.wav"),
                  "--save-state", state})
                .exitCode,
            0);
  // Using one path for both --load-state and --save-state is not refused the way the cases above
  // are, and the render succeeds.
  const testsupport::ProcessResult r =
      Host({"render", "lfo", "--seconds", "0.1", "--out", folder.File("b.wav"), "--load-state",
            state, "--save-state", state});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
