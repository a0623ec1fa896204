// mirelock-host edit as a user runs it, under Xvfb: a skin script in a temporary Skins folder
// lays out the LFO's editor, the screenshot shows it, the X server's test input edits the
// instance through the window, and closing the window ends the host cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/png_codec.h"
#include "support/host_cli.h"
#include "support/osc_dump.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/x_user.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 300;
constexpr int kHeight = 200;

// The layout: design coordinates, y up from the bottom edge.
constexpr const char* kSkinScript = R"(
function getWindowSize() return 300, 200 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  setBackgroundColour(0.2, 0.2, 0.3)
  theKnobRenderer = arcKnobRenderer(texture("atlas.png"), 0, 0, 64, 64, 0)
  add(knob("Offset L", 20, 100, 64))
  local title = label("Skin LFO", 150, 170, "left", 100, 20)
  title:setBackgroundColour(1, 0.5, 0, 1)
  add(title)
  add(dropDown("Sync L", 150, 100, 80, 20))
  -- A late constructor: refused once the editor is open.
  add(luaButton(function() add(knob("Offset L", 0, 0, 9)) end, "late", "Late knob", "push",
                230, 20, 40, 20))
end
)";

using hostcli::ReadFile;

// The user's folders and a skin "Test" in them, for the host started by the test.
class EditCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostcli::UseUserFolders(folder_.Path());
    skin_ = hostcli::UseSkin(folder_.Path(), "Test");
    // The arc knob's lit cell red, its track cell blue.
    std::vector<uint8_t> atlas(128 * 64 * 4);
    for (size_t i = 0; i < atlas.size(); i += 4) {
      const bool left = (i / 4) % 128 < 64;
      atlas[i] = left ? 255 : 0;
      atlas[i + 2] = left ? 0 : 255;
      atlas[i + 3] = 255;
    }
    ASSERT_TRUE(guitest::WritePngFile((skin_ / "atlas.png").string(), 128, 64, atlas));
  }
  void TearDown() override { hostcli::LeaveUserFolders(); }

  void WriteScript(const std::string& text) { std::ofstream(skin_ / "gui_lfo.lua") << text; }

  testsupport::ProcessResult Screenshot(const std::string& path) {
    return testsupport::RunProcess({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit",
                                    "lfo", "--screenshot", path});
  }

  testsupport::TempFolder folder_;
  fs::path skin_;
};

struct Pixel {
  int r, g, b;
};

Pixel At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

TEST_F(EditCliTest, TheScreenshotShowsTheSkinLayout) {
  WriteScript(kSkinScript);
  const std::string png = folder_.File("out.png");
  const auto result = Screenshot(png);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  // Background, the label's box (top-down rows) and the knob's red and blue cells.
  const Pixel background = At(rgba, width, 280, 190);
  EXPECT_NEAR(background.r, 51, 3);
  EXPECT_NEAR(background.b, 76, 3);
  const Pixel title = At(rgba, width, 152, 200 - 172);
  EXPECT_GT(title.r, 230);
  EXPECT_NEAR(title.g, 128, 20);
  EXPECT_LT(title.b, 30);
  int red = 0;
  int blue = 0;
  for (int y = 200 - 164; y < 200 - 100; ++y) {
    for (int x = 20; x < 84; ++x) {
      const Pixel p = At(rgba, width, x, y);
      red += p.r > 150 && p.g < 60 && p.b < 60 ? 1 : 0;
      blue += p.b > 150 && p.r < 60 && p.g < 60 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 20);
  EXPECT_GT(blue, 20);
}

TEST_F(EditCliTest, BrokenScriptsAreReportedAndTheEditorStillOpens) {
  struct Case {
    const char* name;
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"syntax", "function createUI( end", "[string \"gui_lfo.lua\"]:1:"},
      {"runtime in createUI", "function createUI() error('no layout today') end",
       "no layout today"},
      {"knob without a renderer", "function createUI() knob('Offset L', 0, 0, 9) end",
       "couldn't get theKnobRenderer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    const std::string png = folder_.File("broken.png");
    fs::remove(png);
    const auto result = Screenshot(png);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(png));
  }
}

// A skin's gui.lua that fails leaves the built-in layout working, and its error on a panel at the
// top of the window, drawn over the controls: inside the panel every pixel is the panel's or the
// text's (or a blend of the two), so no control draws over the message.
TEST_F(EditCliTest, ASkinErrorIsShownReadableOverTheBuiltInLayout) {
  struct Case {
    const char* name;
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"run-time error",
       "error('this skin fails as it runs, and says so in a message long enough to be wrapped "
       "over more than one line of the window')",
       "this skin fails as it runs"},
      {"time limit", "while true do end", "time budget"},
      {"memory cap", "local t = {} for i = 1, 1000 do t[i] = string.rep('x', 1000000) .. i end",
       "not enough memory"},
  };
  constexpr Pixel kPanel{26, 26, 26};
  constexpr Pixel kText{255, 204, 77};
  // How far a pixel lies from the blends of panel and text, and how much text is in it.
  const auto off_blend = [&](const Pixel& p, double* text_share) {
    const double d[3] = {double(kText.r - kPanel.r), double(kText.g - kPanel.g),
                         double(kText.b - kPanel.b)};
    const double q[3] = {double(p.r - kPanel.r), double(p.g - kPanel.g), double(p.b - kPanel.b)};
    const double t = std::clamp(
        (q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.0,
        1.0);
    *text_share = t;
    return std::sqrt(std::pow(q[0] - t * d[0], 2) + std::pow(q[1] - t * d[1], 2) +
                     std::pow(q[2] - t * d[2], 2));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(skin_ / "gui.lua") << c.script << "\n";
    const std::string png = folder_.File("error.png");
    fs::remove(png);
    const auto result = testsupport::RunProcess(
        {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit", "lfo", "--screenshot", png});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
    // The built-in LFO layout, 733 x 360, under the panel.
    ASSERT_EQ(width, 733);
    // The panel: 5 pixels in from the left, right and top edges, as deep as its lines.
    const auto is_panel = [&](const Pixel& p) {
      return std::abs(p.r - kPanel.r) <= 2 && std::abs(p.g - kPanel.g) <= 2 &&
             std::abs(p.b - kPanel.b) <= 2;
    };
    int bottom = 5;
    while (bottom < height && is_panel(At(rgba, width, 5, bottom))) ++bottom;
    ASSERT_GE(bottom - 5, 15) << "no panel at the top of the window";
    int ink = 0;
    int strangers = 0;
    for (int y = 5; y < bottom; ++y) {
      for (int x = 5; x < width - 5; ++x) {
        double text_share = 0;
        if (off_blend(At(rgba, width, x, y), &text_share) > 12) ++strangers;
        ink += text_share > 0.6 ? 1 : 0;
      }
    }
    EXPECT_EQ(strangers, 0) << "pixels of something else inside the message's panel";
    EXPECT_GT(ink, 150) << "no text on the panel";
    // The layout goes on below it: the knobs' light arcs.
    int arcs = 0;
    for (int y = bottom; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Pixel p = At(rgba, width, x, y);
        arcs += p.b > 200 && p.g > 150 && p.r < 180 ? 1 : 0;
      }
    }
    EXPECT_GT(arcs, 1000) << "the built-in layout is not drawn";
  }
}

// A skin whose gui.lua makes reading any undefined global an error: the scripts after it and the
// editor's own lookups fail, each with the usual line, and the host goes on.
TEST_F(EditCliTest, ASkinWithStrictGlobalsIsReportedAndTheEditorStillOpens) {
  std::ofstream(skin_ / "gui.lua")
      << "setmetatable(_G, {__index = function(_, k) error('undefined ' .. k) end})\n";
  const std::string png = folder_.File("strict.png");
  const auto result = Screenshot(png);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("PANIC"), std::string::npos) << result.err;
  for (const char* line :
       {"Mirelock editor: [string \"gui.lua\"]:1: undefined fontFileNames\n",
        "Mirelock editor: getWindowSize: [string \"gui.lua\"]:1: undefined "
        "getWindowSize\n",
        "Mirelock editor: createUI: [string \"gui.lua\"]:1: undefined createUI\n"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << result.err;
  }
  // The first error is on screen: the message's amber text in the message window.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
  int amber = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel p = At(rgba, width, x, y);
      amber += p.r > 200 && p.g > 140 && p.g < 230 && p.b < 120 ? 1 : 0;
    }
  }
  EXPECT_GT(amber, 100);
}

// A downloaded skin that tries to run a command, write a file and end the host: the editor
// opens with the built-in layout and the host ends as it should.
TEST_F(EditCliTest, AHostileSkinNeitherRunsCommandsNorEndsTheHost) {
  const fs::path marker = folder_.Path() / "marker";
  std::ofstream(skin_ / "gui.lua")
      << "pcall(os.execute, 'touch " << marker.string() << "')\n"
      << "pcall(function() io.open('" << marker.string() << "', 'w'):write('x') end)\n"
      << "os.exit(3)\n";
  const std::string png = folder_.File("hostile.png");
  const auto result = Screenshot(png);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("Mirelock editor: [string \"gui.lua\"]:3: attempt to call field "
                            "'exit' (a nil value)"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(png));
  EXPECT_FALSE(fs::exists(marker));
}

// The host running in the background, its output in files.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const fs::path& folder)
      : out_(folder / "host.out"), err_(folder / "host.err") {
    std::vector<std::string> all = {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code once the host has ended by itself; none when it did not in time.
  std::optional<int> Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The editor's window id once the host reports it; 0 when it does not in time.
  unsigned long WindowId(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string marker = "in window 0x";
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string err = ReadFile(err_);
      if (const size_t at = err.find(marker); at != std::string::npos) {
        return std::stoul(err.substr(at + marker.size()), nullptr, 16);
      }
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = 0;
};

// The value text the host printed for a parameter at its end.
std::string PrintedValue(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

TEST_F(EditCliTest, DraggingTheKnobEditsTheInstanceAndClosingEndsTheHost) {
  WriteScript(kSkinScript);
  HostProcess host({"edit", "lfo"}, folder_.Path());
  const unsigned long window = host.WindowId(60s);
  ASSERT_NE(window, 0u) << host.Err();

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  int origin_x = 0;
  int origin_y = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &origin_x, &origin_y, &child);
  const auto move = [&](int px, int py) {
    XTestFakeMotionEvent(x, DefaultScreen(x), origin_x + px, origin_y + py, CurrentTime);
    XSync(x, False);
  };
  const auto button = [&](bool press) {
    XTestFakeButtonEvent(x, 1, press ? True : False, CurrentTime);
    XSync(x, False);
  };
  // The knob's middle is at (52, 132) in design units: 68 pixels from the top. 40 units up.
  move(40, 68);
  button(true);
  move(40, 48);
  move(40, 28);
  button(false);
  // The late-constructor button: 20 units up from the bottom edge, 20 high.
  move(250, 170);
  button(true);
  button(false);

  XCloseDisplay(x);
  testsupport::XUser().RequestClose(window);

  const std::optional<int> code = host.Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the host did not end when its window was closed";
  EXPECT_EQ(*code, 0) << host.Err();
  // Offset L spans -1..1: 40 units up from the middle of the knob's travel is 0.4.
  const std::string offset = PrintedValue(host.Out(), "Offset L");
  ASSERT_FALSE(offset.empty()) << host.Out();
  EXPECT_NEAR(std::stod(offset), 0.4, 0.02) << offset;
  EXPECT_NE(host.Err().find("knob: the editor is already set up"), std::string::npos) << host.Err();
}

// A CV To OSC target typed into the editor's field goes into the state `edit --save-state`
// writes once the window is closed, and `run --load-state` sends the instance's levels there.
// The field asks through zenity: a stand-in answers with the target and counts its answers.
TEST_F(EditCliTest, ATargetTypedInTheEditorIsSavedAndRunSendsThere) {
  if (!osctest::HaveOSCDump()) MIRELOCK_SKIP() << "liblo-tools (oscdump) are not installed";
  osctest::OSCDump dump;
  std::ofstream(skin_ / "gui_cvtoosc.lua") << R"(
function getWindowSize() return 300, 200 end
function createUI() add(propertyTextField(64110, "Target", 0, 0, 300, 200)) end
)";
  const fs::path bin = folder_.Path() / "bin";
  const fs::path answers = folder_.Path() / "answers";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho x >> '" << answers.string() << "'\necho '"
                                << dump.Target() << "'\n";
  ::chmod((bin / "zenity").c_str(), 0755);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  ::setenv("MIRELOCK_TEST_MODE", "0", 1);
  const std::string state = folder_.File("cvtoosc.state");
  HostProcess host({"edit", "cvtoosc", "--save-state", state}, folder_.Path());
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("MIRELOCK_TEST_MODE", "1", 1);
  const unsigned long window = host.WindowId(60s);
  ASSERT_NE(window, 0u) << host.Err();

  // The editor asks again only once the first answer is set (a click while it asks is dropped):
  // after the second answer the first is in the instance.
  const auto answered = [&] {
    const std::string text = ReadFile(answers.string());
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (answered() < 2 && std::chrono::steady_clock::now() < deadline) {
    testsupport::XUser().Click(window, 150, 100);
    osctest::WaitFor([&] { return answered() >= 2; }, 500ms);
  }
  ASSERT_GE(answered(), 2) << host.Err();
  testsupport::XUser().RequestClose(window);
  const std::optional<int> code = host.Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the host did not end when its window was closed";
  ASSERT_EQ(*code, 0) << host.Err();
  ASSERT_TRUE(fs::exists(state)) << host.Err();

  // A constant level on the left input, sent under the left side's default address.
  const std::string input = folder_.File("in.wav");
  hostcli::WriteWav(input, 2, 48000, 4800, 0.25f);
  osctest::BackgroundProcess run(
      {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "run", "cvtoosc", "--load-state",
       state, "--set", "Enable L=1", "--in", input},
      folder_.File("run.out"), folder_.File("run.err"));
  EXPECT_EQ(dump.Next("/1/foo"), "/1/foo f 0.250000") << run.Out() << run.Err();
  EXPECT_EQ(run.Stop(), 0) << run.Err();
}

// Another client destroying the host's window ends the host as closing the window does.
TEST_F(EditCliTest, AWindowDestroyedByAnotherClientEndsTheHost) {
  WriteScript(kSkinScript);
  HostProcess host({"edit", "lfo"}, folder_.Path());
  const unsigned long window = host.WindowId(60s);
  ASSERT_NE(window, 0u) << host.Err();
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XDestroyWindow(x, window);
  XSync(x, False);
  XCloseDisplay(x);

  const std::optional<int> code = host.Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the host did not end when its window was destroyed";
  EXPECT_EQ(*code, 0) << host.Err();
  EXPECT_EQ(host.Err().find("X error"), std::string::npos) << host.Err();
  EXPECT_NE(host.Out().find("\nOffset L="), std::string::npos) << host.Out();
}

// The Follower's displays as a skin places them, over a Follower that the host feeds a sine.
constexpr const char* kFollowerSkin = R"(
function getWindowSize() return 400, 400 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
function createUI()
  setBackgroundColour(0.2, 0.2, 0.3)
  add(followerInfoDisplay(20, 330, 300, 40))
  add(followerEnvDisplay(20, 20, 150, 100))
  local pitch = followerPitchDisplay(200, 20, 180, 100)
  pitch:setFillColour(0, 1, 0, 1)
  pitch:setLineColour(0, 1, 0, 1)
  add(pitch)
  -- Displays of other modules: nothing to show here, or (the Learner's) shown anywhere.
  add(infoDisplay(330, 240, 60, 20, 6))
  add(quantizerInfoDisplay(330, 190, 60, 40, 0))
  -- The Learner's headings stand eleven lines above its bottom, clear of the readout.
  add(learnerInfoDisplay(20, 130, 300, 95))
end
)";

struct FollowerFrame {
  int readout_pixels = 0;  // light grey text pixels in the readout's place
  int red_pixels = 0;      // the colour of a readout without a pitch
  int pitch_top = -1;      // design units above the history's bottom of its highest green pixel
  int other_pixels = 0;    // not the window's background where the other modules' displays are
  Pixel learner{};         // inside the Learner's display, off its texts
};

FollowerFrame ReadFollowerFrame(const std::string& png) {
  FollowerFrame frame;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  if (!guitest::ReadPngFile(png, &width, &height, &rgba) || width != 400 || height != 400) {
    ADD_FAILURE() << "no 400 x 400 screenshot in " << png;
    return frame;
  }
  for (int y = 400 - 385; y < 400 - 325; ++y) {
    for (int x = 20; x < 320; ++x) {
      const Pixel p = At(rgba, width, x, y);
      frame.readout_pixels += p.r > 150 && std::abs(p.r - p.g) < 20 && std::abs(p.r - p.b) < 20;
      frame.red_pixels += p.r > 150 && p.g < 80;
    }
  }
  for (int y = 400 - 280; y < 400 - 190; ++y) {
    for (int x = 325; x < 400; ++x) {
      const Pixel p = At(rgba, width, x, y);
      frame.other_pixels += std::abs(p.r - 51) > 3 || std::abs(p.b - 76) > 3;
    }
  }
  frame.learner = At(rgba, width, 315, 400 - 190);
  // A column a few samples before the newest, bottom up.
  for (int up = 0; up < 100; ++up) {
    const Pixel p = At(rgba, width, 370, 400 - 20 - 1 - up);
    if (p.g > 150 && p.r < 100) frame.pitch_top = up;
  }
  return frame;
}

TEST_F(EditCliTest, AFollowerFedA220HzSineShowsItsReadoutAndPitch) {
  std::ofstream(skin_ / "gui_follower.lua") << kFollowerSkin;
  const auto shot = [&](const char* sine, const std::string& png) {
    return testsupport::RunProcess({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit",
                                    "follower", "--input-sine", sine, "--seconds", "1.5",
                                    "--screenshot", png});
  };
  const std::string sine_png = folder_.File("sine.png");
  const auto sine = shot("220", sine_png);
  ASSERT_EQ(sine.exitCode, 0) << sine.err;
  const FollowerFrame measured = ReadFollowerFrame(sine_png);
  // Two lines of text, in the colour of a found pitch.
  EXPECT_GT(measured.readout_pixels, 150);
  EXPECT_EQ(measured.red_pixels, 0);
  // log10(220 / 50) / 2 = 0.3217 of the 100 units.
  EXPECT_NEAR(measured.pitch_top, 32, 2);
  EXPECT_EQ(measured.other_pixels, 0);
  EXPECT_NEAR(measured.learner.r, 128, 3);
  EXPECT_NEAR(measured.learner.b, 128, 3);

  const std::string silent_png = folder_.File("silent.png");
  const auto silent = shot("0", silent_png);
  ASSERT_EQ(silent.exitCode, 0) << silent.err;
  const FollowerFrame quiet = ReadFollowerFrame(silent_png);
  EXPECT_EQ(quiet.readout_pixels, 0);
  EXPECT_LE(quiet.pitch_top, 1);

  const auto bad = shot("24000", folder_.File("bad.png"));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("--input-sine"), std::string::npos) << bad.err;
}

// A Kavlan controller's last frame bytes, as a skin places them (dark text on a light window);
// a Quantizer's display beside them has nothing to show.
TEST_F(EditCliTest, AKavlanControllerShowsItsFrameBytes) {
  std::ofstream(skin_ / "gui_kavlancontroller.lua") << R"(
function getWindowSize() return 300, 100 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
function createUI()
  setBackgroundColour(0.8, 0.8, 0.8)
  add(infoDisplay(20, 40, 200, 20, 5))
  add(quantizerInfoDisplay(20, 10, 140, 20, 0))
end
)";
  const std::string png = folder_.File("kavlan.png");
  const auto result =
      testsupport::RunProcess({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit",
                               "kavlancontroller", "--seconds", "0.5", "--screenshot", png});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
  ASSERT_EQ(height, 100);
  const auto dark = [&](int y0, int y1) {
    int count = 0;
    for (int y = 100 - y1; y < 100 - y0; ++y) {
      for (int x = 0; x < width; ++x) count += At(rgba, width, x, y).r < 100 ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(dark(38, 60), 40);  // five columns of digits
  EXPECT_EQ(dark(0, 36), 0);
}

TEST_F(EditCliTest, ThePrefsButtonOpensTheDialogAndItsChoiceIsStored) {
  WriteScript(R"(
function getWindowSize() return 300, 200 end
function createUI()
  add(button("Prefs", "Prefs", 20, 20, 80, 30))
end
)");
  HostProcess host({"edit", "lfo"}, folder_.Path());
  const unsigned long window = host.WindowId(60s);
  ASSERT_NE(window, 0u) << host.Err();
  testsupport::XUser user;
  ASSERT_TRUE(user.Available());
  // "Prefs" spans 20..100 by 20..50 units up from the bottom edge of the 200-pixel window.
  ASSERT_TRUE(user.Click(window, 60, 200 - 35));
  const Window dialog = user.WaitFor("About");
  ASSERT_NE(dialog, 0u) << host.Err();
  // In the dialog's pixels: the skin list's box, then its first row ("Default") just below it,
  // then OK.
  ASSERT_TRUE(user.Click(dialog, 165, 216));
  ASSERT_TRUE(user.Click(dialog, 165, 234));
  ASSERT_TRUE(user.Click(dialog, 147, 351));
  EXPECT_TRUE(user.WaitUntilGone("About")) << host.Err();

  user.RequestClose(window);
  const std::optional<int> code = host.Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the host did not end when its window was closed";
  EXPECT_EQ(*code, 0) << host.Err();
  // "Default" is stored as the empty skin name.
  EXPECT_NE(ReadFile(folder_.Path() / "config/preferences").find("string \"Skin\" \"\""),
            std::string::npos)
      << ReadFile(folder_.Path() / "config/preferences");
}

}  // namespace

namespace {

// A skin script for a 300 x 200 window on black whose createUI runs `body`.
std::string SkinScript(const std::string& body) {
  return "function getWindowSize() return 300, 200 end\n"
         "function getFont() return {{name = 'DejaVuSans.ttf', size = 12}} end\n"
         "getLabelFont = getFont\n"
         "getTextFieldFont = getFont\n"
         "function createUI()\n"
         "  setBackgroundColour(0, 0, 0)\n" +
         body + "\nend\n";
}

// The Trigger's envelope display over a running envelope (it runs in the Envelope output mode),
// started by the silent input crossing a threshold of -1, its A1 lasting five seconds.
constexpr const char* kTriggerDisplays = R"(
  local envelope = envelopeDisplay(0, 10, 10, 280, 180)
  envelope:setBackgroundColour(0, 0, 0, 1)
  envelope:setFillColour(0, 0, 0.6, 1)
  envelope:setLineColour(0, 1, 0, 1)
  add(envelope)
)";

// The mean column of the green pixels of `a` that `b` does not have: where `a` draws its marker.
double MarkerColumn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                    int height) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel p = At(a, width, x, y);
      const Pixel q = At(b, width, x, y);
      const bool green = p.g > 150 && p.r < 100;
      if (green && (std::abs(p.g - q.g) > 60 || std::abs(p.b - q.b) > 60)) {
        sum += x;
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : -1;
}

// The samples the instance had rendered when the host took the frame written to `png`.
std::optional<int64_t> SamplesBefore(const std::string& err, const std::string& png) {
  const std::string marker = "mirelock-host: " + png + " after ";
  const size_t at = err.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(err.substr(at + marker.size()));
}

TEST_F(EditCliTest, TheEnvelopeMarkerOfARunningTriggerMovesBetweenTwoFrames) {
  std::ofstream(skin_ / "gui_trigger.lua") << SkinScript(kTriggerDisplays);
  const std::string first = folder_.File("first.png");
  const std::string second = folder_.File("second.png");
  const auto result = testsupport::RunProcess({MIRELOCK_HOST_PATH,
                                               "--plugin",
                                               MIRELOCK_PLUGIN_PATH,
                                               "edit",
                                               "trigger",
                                               "--set",
                                               "Output Mode=Envelope",
                                               "--set",
                                               "CV Trigger Enable=1",
                                               "--set",
                                               "CV Trigger Threshold=-1",
                                               "--set",
                                               "Env 1 Time A1=5",
                                               "--set",
                                               "Env 1 Level A1=1",
                                               "--screenshot",
                                               first,
                                               "--screenshot",
                                               second,
                                               "--screenshot-interval",
                                               "1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  ASSERT_TRUE(guitest::ReadPngFile(first, &width, &height, &a));
  ASSERT_TRUE(guitest::ReadPngFile(second, &width, &height, &b));
  ASSERT_EQ(width, kWidth);
  // The envelope's fill is there in both.
  EXPECT_GT(At(a, width, 150, 195 - 20).b, 100);
  const double before = MarkerColumn(a, b, width, height);
  const double after = MarkerColumn(b, a, width, height);
  ASSERT_GE(before, 0) << "no marker of its own in the first frame";
  ASSERT_GE(after, 0) << "no marker of its own in the second frame";
  // The motion follows the signal rendered between the frames, not the time the machine took: a
  // second of it (the interval) moves the marker of a 6.3-unit drawing 280 pixels wide by 44.
  const std::optional<int64_t> first_at = SamplesBefore(result.err, first);
  const std::optional<int64_t> second_at = SamplesBefore(result.err, second);
  ASSERT_TRUE(first_at && second_at) << result.err;
  EXPECT_GE(*second_at - *first_at, 48000) << result.err;
  const double expected = static_cast<double>(*second_at - *first_at) / 48000 / 6.3 * 280;
  EXPECT_NEAR(after - before, expected, 6) << before << " -> " << after << "\n" << result.err;
}

TEST_F(EditCliTest, DisplaysOnAModuleWithoutTheirDataDrawNothing) {
  // The LFO has no envelopes, no calibration table and none of the Function's parameters; its
  // waveform display beside them shows that displays do draw here.
  WriteScript(SkinScript(R"(
  for i, d in ipairs({envelopeDisplay(0, 10, 110, 130, 80), calibrationDisplay(160, 110, 130, 80),
                      functionDisplay(0, 10, 10, 130, 80), waveformDisplay(0, 160, 10, 130, 80)}) do
    d:setBackgroundColour(1, 1, 1, 1)
    d:setLineColour(1, 0, 0, 1)
    add(d)
  end
)"));
  const std::string png = folder_.File("unserved.png");
  const auto result = Screenshot(png);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
  // Rows from the top: the upper displays at y 10..90, the lower ones at 110..190.
  int lit = 0;
  for (int y = 10; y < 90; ++y) {
    for (int x = 10; x < 290; ++x) {
      const Pixel p = At(rgba, width, x, y);
      lit += p.r + p.g + p.b > 60 ? 1 : 0;
    }
  }
  EXPECT_EQ(lit, 0);
  for (int x = 10; x < 140; ++x) EXPECT_LT(At(rgba, width, x, 150).g, 20) << x;
  // The waveform display's white background.
  const Pixel waveform = At(rgba, width, 200, 120);
  EXPECT_GT(waveform.g, 200);
}

TEST_F(EditCliTest, ACurveDisplayInAMovedGroupDrawsWhereTheGroupPutsIt) {
  // The group moves its children by (100, 50): the display lands at x 110..190, y 60..120.
  WriteScript(SkinScript(R"(
  local g = group("Moved")
  local d = waveformDisplay(0, 10, 10, 80, 60)
  d:setBackgroundColour(1, 1, 1, 1)
  d:setLineColour(1, 0, 0, 1)
  g:add(d)
  g:setPosition(100, 50)
)"));
  const std::string png = folder_.File("moved.png");
  const auto result = Screenshot(png);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(guitest::ReadPngFile(png, &width, &height, &rgba));
  // Rows from the top: its white background at rows 80..140, and nothing white where the move
  // would land a second time (x 210..290, rows 30..90).
  EXPECT_GT(At(rgba, width, 120, 130).g, 200);
  EXPECT_GT(At(rgba, width, 180, 90).g, 200);
  int white = 0;
  for (int y = 30; y < 90; ++y) {
    for (int x = 210; x < 290; ++x) white += At(rgba, width, x, y).g > 200 ? 1 : 0;
  }
  EXPECT_EQ(white, 0);
}

TEST_F(EditCliTest, ABadScreenshotIntervalIsRefused) {
  const auto result = testsupport::RunProcess(
      {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit", "trigger", "--screenshot",
       folder_.File("x.png"), "--screenshot-interval", "-1"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("--screenshot-interval"), std::string::npos) << result.err;
}

}  // namespace
