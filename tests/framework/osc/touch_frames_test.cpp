// Touch frames: bundles built here, written into a table of the test's own, and through an
// instance's packet handler into the process-wide table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "framework/osc/touch_table.h"
#include "framework/probe_module.h"
#include "osc_test_support.h"
#include "support/temp_folder.h"

namespace {

using osctest::Bundle;
using osctest::Packet;

std::string Touch(const char* address, std::vector<float> values) {
  Packet p(address);
  for (float v : values) p << v;
  return p.Bytes();
}

std::string Frame() {
  return (Packet("/t3d/frm") << 12 << 0).Bytes();
}

struct Fields {
  int gate;
  float x, y, z, note;
  bool operator==(const Fields&) const = default;
};

Fields Read(const QV::TouchTable& table, int number) {
  const QV::Touch& t = table[static_cast<size_t>(number - 1)];
  return {t.gate.load(), t.x.load(), t.y.load(), t.z.load(), t.note.load()};
}

// Feeds the datagram's bundle to the frame writer, as the server would, and returns the error
// text if the frame failed.
std::string Write(const std::string& datagram, QV::TouchTable& table,
                  std::vector<std::string>* recorded = nullptr) {
  const osc::ReceivedPacket packet(datagram.data(), datagram.size());
  const osc::ReceivedBundle bundle(packet);
  if (!QV::IsT3DFrame(bundle)) return "not a frame";
  try {
    QV::WriteT3DFrame(bundle, table, [&](const osc::ReceivedMessage& m, std::string_view) {
      if (recorded != nullptr) recorded->push_back(m.AddressPattern());
    });
  } catch (const osc::Exception& e) {
    return e.what();
  }
  return "";
}

TEST(TouchFramesTest, FramesWriteTheirTouches) {
  QV::TouchTable table{};
  const Fields zero{0, 0, 0, 0, 0};
  for (int n = 1; n <= QV::kTouchCount; ++n) EXPECT_EQ(Read(table, n), zero);

  std::vector<std::string> recorded;
  EXPECT_EQ(Write(Bundle({Frame(), Touch("/t3d/tch3", {0.5f, 0.25f, 0.1f, 60})}), table, &recorded),
            "");
  EXPECT_EQ(Read(table, 3), (Fields{1, 0.5f, 0.25f, 0.1f, 60}));
  EXPECT_EQ(recorded, std::vector<std::string>{"/t3d/tch3"});

  // z 0 lifts the touch and keeps the new position.
  EXPECT_EQ(Write(Bundle({Frame(), Touch("/t3d/tch3", {0.7f, 0.3f, 0, 62})}), table), "");
  EXPECT_EQ(Read(table, 3), (Fields{0, 0.7f, 0.3f, 0, 62}));

  // Numbers outside 1..16, a missing number, nested bundles and other messages are passed over;
  // arguments past the fourth are ignored.
  EXPECT_EQ(
      Write(Bundle({Frame(), Touch("/t3d/tch0", {1, 1, 1, 1}), Touch("/t3d/tch17", {1, 1, 1, 1}),
                    Touch("/t3d/tch", {1, 1, 1, 1}), Bundle({Touch("/t3d/tch5", {1, 1, 1, 1})}),
                    Touch("/other", {1}), Touch("/t3d/tch16", {0.1f, 0.2f, 0.3f, 40, 99})}),
            table),
      "");
  EXPECT_EQ(Read(table, 16), (Fields{1, 0.1f, 0.2f, 0.3f, 40}));
  EXPECT_EQ(Read(table, 5), zero);
  EXPECT_EQ(Read(table, 1), zero);
}

TEST(TouchFramesTest, AShortTouchEndsTheFrameKeepingWhatItWrote) {
  QV::TouchTable table{};
  EXPECT_EQ(Write(Bundle({Frame(), Touch("/t3d/tch1", {0.5f, 0.5f, 0.5f, 50})}), table), "");
  EXPECT_EQ(Write(Bundle({Frame(), Touch("/t3d/tch2", {0.2f, 0.2f, 0.2f, 20}),
                          Touch("/t3d/tch1", {0.9f, 0.8f, 0}), Touch("/t3d/tch4", {1, 1, 1, 1})}),
                  table),
            "missing argument");
  EXPECT_EQ(Read(table, 2), (Fields{1, 0.2f, 0.2f, 0.2f, 20}));
  // x, y and z of the short touch are stored; its gate and note are not.
  EXPECT_EQ(Read(table, 1), (Fields{1, 0.9f, 0.8f, 0, 50}));
  EXPECT_EQ(Read(table, 4), (Fields{0, 0, 0, 0, 0}));

  const std::string intTouch = (Packet("/t3d/tch6") << 1 << 2 << 3 << 4).Bytes();
  EXPECT_EQ(Write(Bundle({Frame(), intTouch}), table), "wrong argument type");
}

// Values that are not finite numbers are stored as 0, so no reader's smoothing keeps them.
TEST(TouchFramesTest, NonFiniteValuesAreStoredAsZero) {
  QV::TouchTable table{};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    Fields stored;
  };
  const Case cases[] = {
      {{nan, 0.5f, 0.25f, 60}, {1, 0, 0.5f, 0.25f, 60}},
      {{0.5f, -inf, 0.25f, inf}, {1, 0.5f, 0, 0.25f, 0}},
      {{0.5f, 0.5f, nan, 60}, {0, 0.5f, 0.5f, 0, 60}},  // no pressure: the gate is off
      {{0.5f, 0.5f, inf, nan}, {0, 0.5f, 0.5f, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(Bundle({Frame(), Touch("/t3d/tch2", c.values)}), table), "");
    EXPECT_EQ(Read(table, 2), c.stored);
  }
}

TEST(TouchFramesTest, OnlyABundleThatStartsWithAFrameMessageIsAFrame) {
  QV::TouchTable table{};
  EXPECT_EQ(Write(Bundle({Touch("/t3d/tch1", {1, 1, 1, 1}), Frame()}), table), "not a frame");
  EXPECT_EQ(Write(Bundle({Bundle({Frame()}), Touch("/t3d/tch1", {1, 1, 1, 1})}), table),
            "not a frame");
  EXPECT_EQ(Write(Bundle({}), table), "not a frame");
  EXPECT_EQ(
      Write(Bundle({(Packet("/t3d/frmX") << 1).Bytes(), Touch("/t3d/tch2", {1, 2, 3, 4})}), table),
      "");
  EXPECT_EQ(Read(table, 2), (Fields{1, 1, 2, 3, 4}));
}

// Through an instance: frames fill the process-wide table, also from inside an outer bundle;
// the touches of a bundle that is not a frame go to the dispatcher instead.
TEST(TouchFramesTest, AnInstanceWritesFramesIntoTheProcessTable) {
  testsupport::TempFolder config;
  ::setenv("MIRELOCK_CONFIG_DIR", config.Path().c_str(), 1);
  testsupport::ProbeEffect effect{testsupport::ProbeConfig{}};
  auto host = effect.Create();
  QV::OSCHelper& server = testsupport::ProbeEffect::Module(*host).OSC();
  osctest::ReportLog log;
  log.Attach(server);
  QV::TouchTable& table = QV::SoundplaneTouchTable();
  const IpEndpointName sender(127, 0, 0, 1, 9);

  const std::string frame = Bundle({Frame(), Touch("/t3d/tch7", {0.5f, 0.25f, 0.1f, 60})});
  server.HandlePacket(frame.data(), frame.size(), sender);
  EXPECT_EQ(Read(table, 7), (Fields{1, 0.5f, 0.25f, 0.1f, 60}));
  EXPECT_EQ(server.History()[0], "[/t3d/tch7 float32:0.5, float32:0.25, float32:0.1, float32:60]");

  const std::string nested = Bundle({Bundle({Frame(), Touch("/t3d/tch8", {0.3f, 0.3f, 0.3f, 30})}),
                                     (Packet("/set") << 3 << 2.5f).Bytes()});
  server.HandlePacket(nested.data(), nested.size(), sender);
  EXPECT_EQ(Read(table, 8), (Fields{1, 0.3f, 0.3f, 0.3f, 30}));
  EXPECT_FLOAT_EQ(testsupport::ProbeEffect::Module(*host).GetParameterValue(3), 2.5f);

  const std::string notAFrame = Bundle({Touch("/t3d/tch9", {1, 1, 1, 1})});
  server.HandlePacket(notAFrame.data(), notAFrame.size(), sender);
  EXPECT_EQ(Read(table, 9), (Fields{0, 0, 0, 0, 0}));
  EXPECT_EQ(server.History()[0], "[/t3d/tch9 float32:1, float32:1, float32:1, float32:1]");

  const std::string shortTouch = Bundle({Frame(), Touch("/t3d/tch10", {1, 1})});
  server.HandlePacket(shortTouch.data(), shortTouch.size(), sender);
  EXPECT_EQ(log.Take(),
            std::vector<std::string>{"error while parsing message: missing argument\n"});
  ::unsetenv("MIRELOCK_CONFIG_DIR");
}

}  // namespace
