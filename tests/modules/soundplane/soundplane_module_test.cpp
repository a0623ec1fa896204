// The Soundplane module as the host sees it: its table, the six weighted outputs of the touch it
// follows through its calibration, the calibration properties and saved state, and touch frames
// sent over UDP by a peer to a running instance.
#include "modules/soundplane/soundplane_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/instance_registry.h"
#include "framework/osc/osc_test_support.h"
#include "framework/osc/touch_table.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockSoundplane;

constexpr float kPellowStep = 64.0f / 4095;

void SetTouch(int number, int gate, float x, float y, float z, float note) {
  QV::Touch& t = QV::SoundplaneTouchTable()[static_cast<size_t>(number - 1)];
  t.gate = static_cast<uint8_t>(gate);
  t.x = x;
  t.y = y;
  t.z = z;
  t.note = note;
}

class SoundplaneHost : public testsupport::ModuleHostTest {
 protected:
  SoundplaneHost() : ModuleHostTest("soundplane", 48000) {}

  QvrlMirelock& Soundplane() { return dynamic_cast<QvrlMirelock&>(Module()); }

  // One block; the last sample of each of the six outputs.
  std::vector<float> Outputs(int64_t frames = 16) {
    const auto out = host_->Render({}, frames, 16);
    std::vector<float> last;
    for (const auto& channel : out) last.push_back(channel.back());
    return last;
  }

  void Action(uint32_t id) {
    uint8_t one = 1;
    ASSERT_EQ(Module().SetProperty(id, 0, 0, &one, 1), 0);
  }
};

TEST_F(SoundplaneHost, TableNamesAndDefaults) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kSoundplaneParameterCount + 1);  // and "Master Bypass"
  const ParameterDescription* table = Module().ParameterTable();
  EXPECT_STREQ(table[0].name, "Voice ID");
  EXPECT_EQ(table[0].default_value, 1.0f);
  EXPECT_STREQ(table[1].name, "Output 1 Offset");
  EXPECT_STREQ(table[36].name, "Output 6 Z");
  EXPECT_STREQ(table[37].name, "Output 1 Smoothing");
  EXPECT_STREQ(table[43].name, "Gate Z");
  EXPECT_STREQ(table[44].name, "OSC Port Offset");
  // The diagonal: output k carries weight k (note, gate, x, y, z); output 6 nothing.
  for (uint32_t k = 0; k < 6; ++k) {
    for (uint32_t w = 0; w < 6; ++w) {
      const float expected = (w >= 1 && w == k + 1) ? 1.0f : 0.0f;
      EXPECT_EQ(table[1 + 6 * k + w].default_value, expected) << table[1 + 6 * k + w].name;
    }
  }
  EXPECT_EQ(Module().Layout().oscPortParameter, 44);
  EXPECT_EQ(Module().Layout().inputs, 0);
  EXPECT_EQ(Module().Layout().outputs, 6);
  EXPECT_EQ(Text("Voice ID", 0), "Off");
  EXPECT_NE(Text("Voice ID", 1), "Off");
  EXPECT_EQ(Text("Output 4 Smoothing", 0.5), "Off");
  EXPECT_NE(Text("Output 4 Smoothing", 0.51), "Off");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock Soundplane");
}

TEST_F(SoundplaneHost, OutputsAreTheWeightedTouch) {
  SetTouch(3, 1, 0.5f, 0.25f, 0.1f, 72.0f);
  host_->SetParameter("Voice ID", 3);
  // No calibration: the note output is 0 whatever the touch.
  EXPECT_EQ(Outputs(), (std::vector<float>{0.0f, 1.0f, 0.5f, 0.25f, 0.1f, 0.0f}));

  Action(kPropertyCreatePellowCalibration);
  Outputs();  // the table is built at the start of the next block
  struct Case {
    float note;
    float pitch;
  };
  const Case cases[] = {
      {72.0f, 12 * kPellowStep},
      {60.5f, 0.5f * kPellowStep},
      {123.0f, 63 * kPellowStep},
      {127.0f, -61 * kPellowStep},
      {200.0f, -61 * kPellowStep},  // above 127: point 127 (not valid,
                                    // wrapped)
      {-5.0f, -60 * kPellowStep},   // negative: point 0
  };
  for (const Case& c : cases) {
    SetTouch(3, 1, 0.5f, 0.25f, 0.1f, c.note);
    EXPECT_NEAR(Outputs()[0], c.pitch, 1e-6) << "note " << c.note;
    EXPECT_EQ(Module().GetDisplayBlock()->LoadF32(kDisplayNote), std::clamp(c.note, 0.f, 127.f));
  }

  // A mix on output 6, then gate off with "Gate Z": z no longer counts.
  host_->SetParameter("Output 6 Offset", 0.1);
  host_->SetParameter("Output 6 Note", -1);
  host_->SetParameter("Output 6 Gate", 0.5);
  host_->SetParameter("Output 6 Z", 1);
  SetTouch(3, 1, 0.5f, 0.25f, 0.2f, 61.0f);
  EXPECT_NEAR(Outputs()[5], 0.1f - kPellowStep + 0.5f + 0.2f, 1e-6);
  host_->SetParameter("Gate Z", 1);
  EXPECT_NEAR(Outputs()[5], 0.1f - kPellowStep + 0.5f + 0.2f, 1e-6);
  SetTouch(3, 0, 0.5f, 0.25f, 0.2f, 61.0f);
  EXPECT_NEAR(Outputs()[5], 0.1f - kPellowStep, 1e-6);
  EXPECT_EQ(Outputs()[4], 0.0f);

  host_->SetParameter("Voice ID", 0);
  EXPECT_EQ(Outputs(), std::vector<float>(6, 0.0f));
}

TEST_F(SoundplaneHost, SmoothingMovesTowardsTheTouch) {
  SetTouch(4, 1, 1.0f, 0.0f, 0.0f, 0.0f);
  host_->SetParameter("Voice ID", 4);
  host_->SetParameter("Output 3 Smoothing", 1);  // 48 samples for a swing of 2
  const auto out = host_->Render({}, 64, 16);
  const float slew = 2.0f / 48;
  EXPECT_FLOAT_EQ(out[2][0], slew);
  EXPECT_FLOAT_EQ(out[2][15], 16 * slew);  // across blocks, towards the constant target
  EXPECT_FLOAT_EQ(out[2][23], 1.0f);
  EXPECT_FLOAT_EQ(out[2][63], 1.0f);
  EXPECT_FLOAT_EQ(out[1][0], 1.0f);  // unsmoothed outputs are at their target at once
}

TEST_F(SoundplaneHost, DefaultCalibrationsAndStateRoundTrip) {
  Action(kPropertyCreateKavlanCalibration);
  std::vector<char> name(64);
  ASSERT_EQ(Module().GetProperty(kPropertyCalibrationName, 0, 0, name.data(), 64), 0);
  EXPECT_STREQ(name.data(), "<Kavlan Calibration>");  // at once
  Outputs();                                          // the table is built on the audio thread
  const modules::CalibrationTable& table = Soundplane().Calibration().Copy();
  EXPECT_EQ(table.valid[48], 1);
  EXPECT_EQ(table.valid[111], 1);
  EXPECT_EQ(table.valid[112], 0);
  EXPECT_FLOAT_EQ(table.points[47].value, 63 * (4.0f / 255));

  const std::vector<std::byte> saved = host_->SaveState();
  std::unique_ptr<host::HostInstance> other = NewHost();
  EXPECT_TRUE(other->LoadState(saved).empty());
  auto& restored = dynamic_cast<QvrlMirelock&>(other->Instance());
  EXPECT_EQ(restored.Calibration().Copy().valid, table.valid);
  for (uint32_t k = 0; k < modules::kCalibrationPoints; ++k) {
    EXPECT_EQ(restored.Calibration().Copy().points[k].value, table.points[k].value) << k;
  }
  EXPECT_EQ(restored.Calibration().Copy().name.Get(), "<Kavlan Calibration>");
}

TEST_F(SoundplaneHost, ServesTheLearnSwitch) {
  uint32_t size = 0;
  uint8_t writable = 0;
  ASSERT_EQ(Module().GetPropertyInfo(kPropertyLearnActive, 0, 0, &size, &writable), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(writable, 1);
  for (uint8_t on : {1, 0}) {
    ASSERT_EQ(Module().SetProperty(kPropertyLearnActive, 0, 0, &on, 1), 0);
    EXPECT_EQ(InstanceRegistry::LearnActive(), on != 0);
    uint8_t read = 7;
    ASSERT_EQ(Module().GetProperty(kPropertyLearnActive, 0, 0, &read, 1), 0);
    EXPECT_EQ(read, on);
  }
}

std::string TouchFrame(int number, float x, float y, float z, float note) {
  const std::string address = "/t3d/tch" + std::to_string(number);
  return osctest::Bundle({(osctest::Packet("/t3d/frm") << 1 << 0).Bytes(),
                          (osctest::Packet(address.c_str()) << x << y << z << note).Bytes()});
}

// A peer sends frames over UDP to the instance's own OSC server; a NaN in a frame neither reaches
// the outputs nor stays in the smoothing.
TEST_F(SoundplaneHost, TouchFramesFromAPeerMoveTheOutputs) {
  // Its server listens on a port the system picks, and the peer asks it which.
  Module().OSC().ListenOnAnyFreePort(true);
  host_->SetParameter("OSC Port Offset", 1);
  ASSERT_TRUE(osctest::WaitFor([&] { return Module().OSC().ListeningPort() != 0; }));
  const int port = static_cast<int>(Module().OSC().ListeningPort());
  host_->SetParameter("Voice ID", 9);
  host_->SetParameter("Output 3 Smoothing", -2);  // a lag: a NaN would stay in it for good

  const osctest::UdpClient peer;
  peer.SendTo(port, TouchFrame(9, 0.75f, 0.5f, 0.25f, 64));
  ASSERT_TRUE(osctest::WaitFor([] { return QV::SoundplaneTouchTable()[8].x.load() == 0.75f; }));
  std::vector<float> out = Outputs(4800);
  EXPECT_FLOAT_EQ(out[1], 1.0f);  // gate
  EXPECT_NEAR(out[2], 0.75f, 1e-4);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  EXPECT_FLOAT_EQ(out[4], 0.25f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  peer.SendTo(port, TouchFrame(9, nan, std::numeric_limits<float>::infinity(), 0.25f, nan));
  ASSERT_TRUE(osctest::WaitFor([] { return QV::SoundplaneTouchTable()[8].x.load() != 0.75f; }));
  EXPECT_EQ(QV::SoundplaneTouchTable()[8].x.load(), 0.0f);
  EXPECT_EQ(QV::SoundplaneTouchTable()[8].y.load(), 0.0f);
  EXPECT_EQ(QV::SoundplaneTouchTable()[8].note.load(), 0.0f);
  out = Outputs(4800);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));

  peer.SendTo(port, TouchFrame(9, -0.5f, 0.5f, 0.25f, 64));
  ASSERT_TRUE(osctest::WaitFor([] { return QV::SoundplaneTouchTable()[8].x.load() == -0.5f; }));
  out = Outputs(4800);
  EXPECT_NEAR(out[2], -0.5f, 1e-4);
  host_->SetParameter("OSC Port Offset", 0);
}

}  // namespace
