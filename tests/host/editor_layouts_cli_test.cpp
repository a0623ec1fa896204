// mirelock-host edit --screenshot with the built-in editor scripts, under Xvfb: every module of the
// layout table opens its editor at the table's size with no script error and draws a real frame;
// a skin that replaces one definition of gui.lua (the window colours, or the graph background of
// the displays) changes those pixels and leaves the layout on them as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui/png_codec.h"
#include "support/editor_layouts.h"
#include "support/host_cli.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  size_t DistinctColours() const {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
      colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    }
    return colours.size();
  }
};

class EditorLayoutsCliTest : public ::testing::Test {
 protected:
  void SetUp() override { hostcli::UseUserFolders(folder_.Path()); }
  void TearDown() override { hostcli::LeaveUserFolders(); }

  // The editor's frame; the host's output must carry no script error.
  Frame Screenshot(const std::string& module) {
    const std::string png = folder_.File(module + ".png");
    fs::remove(png);
    const auto result =
        testsupport::RunProcess({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit",
                                 module, "--screenshot", png});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("Mirelock editor:"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("@@@"), std::string::npos) << result.out;
    Frame frame;
    EXPECT_TRUE(guitest::ReadPngFile(png, &frame.width, &frame.height, &frame.rgba));
    return frame;
  }

  void UseSkin(const std::string& gui_lua) {
    std::ofstream(hostcli::UseSkin(folder_.Path(), "Green") / "gui.lua") << gui_lua;
  }

  testsupport::TempFolder folder_;
};

TEST_F(EditorLayoutsCliTest, EveryBuiltInEditorOpensAtItsSizeAndDraws) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    SCOPED_TRACE(layout.module);
    const Frame frame = Screenshot(layout.module);
    EXPECT_EQ(frame.width, layout.width);
    EXPECT_EQ(frame.height, layout.height);
    // Background, banner, group frames, knob rings and text: far more than a blank or
    // message-only window shows.
    EXPECT_GT(frame.DistinctColours(), 150u);
  }
}

TEST_F(EditorLayoutsCliTest, ASkinReplacingTheWindowColoursKeepsTheLayout) {
  const Frame plain = Screenshot("dc");
  ASSERT_EQ(plain.width, 510);
  UseSkin(R"(
function setUIColours()
  setBackgroundColour(0.1, 0.5, 0.2)
  setBannerColour(0.1, 0.1, 0.15, 0.3)
  setBannerTextColour(0.9, 0.9, 0.9, 1.0)
  setGroupActiveColour(0.7, 0.7, 0.7, 1.0)
  setGroupInactiveColour(0.6, 0.6, 0.6, 1.0)
end
)");
  const Frame skinned = Screenshot("dc");
  ASSERT_EQ(skinned.width, plain.width);
  ASSERT_EQ(skinned.height, plain.height);

  // The bottom-left corner is window background in both.
  const uint8_t* before = plain.At(2, plain.height - 3);
  const uint8_t* after = skinned.At(2, skinned.height - 3);
  EXPECT_NEAR(before[0], 102, 3);
  EXPECT_NEAR(before[1], 102, 3);
  EXPECT_NEAR(after[0], 26, 3);
  EXPECT_NEAR(after[1], 128, 3);
  EXPECT_NEAR(after[2], 51, 3);

  // Whatever is not background sits at the same places: the built-in layout is unchanged.
  const auto isBackground = [](const uint8_t* p, const uint8_t* background) {
    return std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
               std::abs(p[2] - background[2]) <
           12;
  };
  int drawn = 0;
  int same = 0;
  for (int y = 0; y < plain.height; ++y) {
    for (int x = 0; x < plain.width; ++x) {
      const bool a = !isBackground(plain.At(x, y), before);
      const bool b = !isBackground(skinned.At(x, y), after);
      drawn += a ? 1 : 0;
      same += a && b ? 1 : 0;
    }
  }
  EXPECT_GT(drawn, 5000);
  EXPECT_GT(same, drawn * 9 / 10);
}

TEST_F(EditorLayoutsCliTest, ASkinReplacingTheGraphColourRecoloursTheDisplays) {
  // Pixel boxes (top-down) inside the displays: the Step LFO's two step editors, the Function's
  // two curves and the LFO's right waveform, each under its group's controls.
  struct Area {
    const char* module;
    int x0, y0, x1, y1;
  };
  const Area areas[] = {
      {"steplfo", 10, 150, 430, 190},  {"steplfo", 450, 150, 870, 190},
      {"Function", 40, 180, 170, 255}, {"Function", 235, 180, 365, 255},
      {"lfo", 390, 252, 710, 262},
  };
  // The share of an area's pixels near one colour.
  const auto share = [](const Frame& frame, const Area& a, int r, int g, int b) {
    int near = 0;
    int all = 0;
    for (int y = a.y0; y < a.y1; ++y) {
      for (int x = a.x0; x < a.x1; ++x) {
        const uint8_t* p = frame.At(x, y);
        near += std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 12 ? 1 : 0;
        ++all;
      }
    }
    return static_cast<double>(near) / all;
  };
  std::vector<Frame> plain;
  for (const Area& a : areas) plain.push_back(Screenshot(a.module));
  UseSkin("function getGraphBackgroundColour() return 0.0, 0.5, 0.0, 1 end\n");
  for (size_t i = 0; i < std::size(areas); ++i) {
    const Area& a = areas[i];
    SCOPED_TRACE(::testing::Message() << a.module << " at " << a.x0 << ", " << a.y0);
    const Frame skinned = Screenshot(a.module);
    ASSERT_EQ(skinned.width, plain[i].width);
    EXPECT_GT(share(plain[i], a, 26, 26, 26), 0.8);
    EXPECT_GT(share(skinned, a, 0, 128, 0), 0.8);
  }
}

}  // namespace
