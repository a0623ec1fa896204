// The CV To OSC module as the host sees it: its table, its target and address properties and
// their saved state, and levels arriving at a UDP socket of the test's own.
#include "modules/cvtoosc/cvtoosc_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/osc/osc_test_support.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockCVToOSC;
using testsupport::ParameterRow;

// Fixture for one CV To OSC instance. The static overloads also work on a second instance, for
// example one restored from saved state.
class CVToOSCHost : public testsupport::ModuleHostTest {
 protected:
  CVToOSCHost() : ModuleHostTest("cvtoosc") {}

  // The size passed counts the terminating null.
  static int32_t Set(QvrlMirelockBase& module, uint32_t id, const std::string& text) {
    return module.SetProperty(id, 0, 0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  int32_t Set(uint32_t id, const std::string& text) { return Set(Module(), id, text); }
  // Reads the property's size first, then that many bytes, and returns the text up to its first
  // null. It also checks that the property reports itself writable.
  static std::string Get(QvrlMirelockBase& module, uint32_t id) {
    uint32_t size = 0;
    uint8_t writable = 0;
    EXPECT_EQ(module.GetPropertyInfo(id, 0, 0, &size, &writable), 0);
    EXPECT_EQ(writable, 1);
    std::vector<char> text(size);
    EXPECT_EQ(module.GetProperty(id, 0, 0, text.data(), size), 0);
    return std::string(text.data());
  }
  std::string Get(uint32_t id) { return Get(Module(), id); }

  // Turns one received datagram into its address followed by each argument's type and text, or
  // "(nothing)" when none arrives.
  static std::string Message(const osctest::UdpClient& peer) {
    const std::optional<std::string> datagram = peer.Receive();
    if (!datagram) return "(nothing)";
    const osctest::Message m = osctest::DecodeMessage(
        osc::ReceivedMessage(osc::ReceivedPacket(datagram->data(), datagram->size())));
    std::string text = m.address;
    for (const osctest::Argument& a : m.arguments) text += std::string(" ") + a.type + " " + a.text;
    return text;
  }
};

TEST_F(CVToOSCHost, ParametersAreTheModulesTable) {
  const std::vector<ParameterRow> expected = {
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {"Enable L", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Threshold L", kParameterUnitPercent, 0, 1, 0.1f, {}},
      {"Max Rate L", kParameterUnitHertz, 10, 1000, 1000, {}},
      {"Enable R", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Threshold R", kParameterUnitPercent, 0, 1, 0.1f, {}},
      {"Max Rate R", kParameterUnitHertz, 10, 1000, 1000, {}},
  };
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(Module(), kCVToOSCParameterTable,
                                                            host_->Parameters(), expected, {0}));
  CFArray* names = nullptr;
  // For parameter 1, a boolean, the call fails with kErrorInvalidParameter when given somewhere to
  // put names, but returns 0 when given none.
  EXPECT_EQ(Module().GetParameterValueStrings(0, 1, &names), kErrorInvalidParameter);
  EXPECT_EQ(Module().GetParameterValueStrings(0, 1, nullptr), 0);
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock CV To OSC");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_cvtoosc.lua");
}

TEST_F(CVToOSCHost, LevelsGoToTheTargetUnderTheChannelsAddresses) {
  osctest::UdpClient peer;
  ASSERT_EQ(Set(kPropertyOSCTarget, "osc.udp://127.0.0.1:" + std::to_string(peer.Port())), 0);
  // Only the right channel's address is changed; the left one stays at its default "/1/foo".
  ASSERT_EQ(Set(kPropertyOSCPath2, "/synth/cutoff"), 0);
  host_->SetParameter("Enable L", 1);
  host_->SetParameter("Enable R", 1);
  const auto out =
      host_->Render({std::vector<float>(64, 0.502f), std::vector<float>(64, -0.25f)}, 64, 64);
  EXPECT_EQ(out[0], std::vector<float>(64, 0.502f));
  // The two channels' datagrams can arrive in either order, so they are sorted before the
  // comparison.
  std::vector<std::string> received = {Message(peer), Message(peer)};
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"/1/foo f 0.502", "/synth/cutoff f -0.25"}));
}

TEST_F(CVToOSCHost, TargetsAndAddressesAreBoundedAndBadTargetsSaySo) {
  EXPECT_EQ(Get(kPropertyOSCTarget), "127.0.0.1:7000");
  EXPECT_EQ(Get(kPropertyOSCPath1), "/1/foo");
  EXPECT_EQ(Get(kPropertyOSCPath2), "/2/foo");

  // A 300-character address is kept as its first 255 characters.
  EXPECT_EQ(Set(kPropertyOSCPath1, "/" + std::string(299, 'a')), 0);
  EXPECT_EQ(Get(kPropertyOSCPath1), "/" + std::string(254, 'a'));

  ::testing::internal::CaptureStdout();
  // A target longer than 255 characters is rejected, and the earlier one is kept.
  EXPECT_EQ(Set(kPropertyOSCTarget, std::string(300, 'h') + ":9000"),
            modules::kErrorInvalidPropertyValue);
  EXPECT_EQ(Get(kPropertyOSCTarget), "127.0.0.1:7000");
  // A port outside 1 to 65535 is still stored with code 0. The sender's target is left off, and
  // the printed line says nothing is sent.
  EXPECT_EQ(Set(kPropertyOSCTarget, "127.0.0.1:70000"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Mirelock CV To OSC: an OSC target is at most 255 characters\n"
            "Mirelock CV To OSC: OSC target \"127.0.0.1:70000\": the port must be a number from 1 "
            "to 65535; nothing is sent\n");
  EXPECT_EQ(Get(kPropertyOSCTarget), "127.0.0.1:70000");
  EXPECT_FALSE(static_cast<QvrlMirelock&>(Module()).Sender().Target().On());
}

TEST_F(CVToOSCHost, TargetAndAddressesAreSavedAndRestored) {
  osctest::UdpClient peer;
  const std::string target = "127.0.0.1:" + std::to_string(peer.Port());
  ASSERT_EQ(Set(kPropertyOSCTarget, target), 0);
  ASSERT_EQ(Set(kPropertyOSCPath1, "/a"), 0);
  ASSERT_EQ(Set(kPropertyOSCPath2, "/b"), 0);
  std::unique_ptr<host::HostInstance> other = NewHost();
  // Both the target and the two addresses travel in the saved state.
  ASSERT_TRUE(other->LoadState(host_->SaveState()).empty());
  auto& module = dynamic_cast<QvrlMirelockBase&>(other->Instance());
  EXPECT_EQ(Get(module, kPropertyOSCTarget), target);
  EXPECT_EQ(Get(module, kPropertyOSCPath1), "/a");
  EXPECT_EQ(Get(module, kPropertyOSCPath2), "/b");
  other->SetParameter("Enable R", 1);
  // An 8-frame render of level 1.0 on the right input alone sends a single message under the
  // restored "/b" address.
  other->Render({{}, std::vector<float>(8, 1.0f)}, 8, 8);
  EXPECT_EQ(Message(peer), "/b f 1");
}

}  // namespace
