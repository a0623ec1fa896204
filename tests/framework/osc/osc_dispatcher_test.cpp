// The dispatcher of an instance's OSC server, fed datagrams directly: the command set with its
// replies and error lines, update listeners, note injection, "/qvrl/" routing across instances,
// registered parameter paths and malformed packets. Replies are kept by a recording transport.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "framework/instance_registry.h"
#include "framework/probe_module.h"
#include "osc_test_support.h"
#include "support/temp_folder.h"

namespace {

using osctest::Argument;
using osctest::Packet;
using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

// The reply address most commands carry; replies go to its port, 9000.
constexpr const char* kUrl = "osc.udp://127.0.0.1:9000";
constexpr int kLevel = 3;  // the probe's "Level", -10..10

// Turns a brace list into a vector so it can be compared with decoded reply arguments.
std::vector<Argument> Args(std::initializer_list<Argument> list) {
  return list;
}

// Each test gets a temporary config folder and one host instance. Its server sends through a
// recording transport instead of sockets, and its error lines go to log_.
class OSCDispatcherTest : public ::testing::Test {
 protected:
  // The variable is set before Create so the new module reads its preferences from the temporary
  // folder. The transport is swapped in before any packet arrives.
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1);
    host_ = effect_.Create();
    Server().SetTransport(&transport_);
    log_.Attach(Server());
  }
  // The instance is destroyed while the config variable still points at the folder, and only then
  // is the variable dropped.
  void TearDown() override {
    host_.reset();
    ::unsetenv("MIRELOCK_CONFIG_DIR");
  }

  ProbeModule& Module() { return ProbeEffect::Module(*host_); }
  QV::OSCHelper& Server() { return Module().OSC(); }
  void Send(const std::string& datagram) {
    Server().HandlePacket(datagram.data(), datagram.size(), IpEndpointName(127, 0, 0, 1, 5555));
  }
  float Level() { return Module().GetParameterValue(kLevel); }

  // Declared before effect_ and host_, so it is destroyed after them.
  testsupport::TempFolder config_;
  ProbeEffect effect_{ProbeConfig{}};
  osctest::RecordingTransport transport_;
  osctest::ReportLog log_;
  std::unique_ptr<host::HostInstance> host_;
};

// /ping answers at the port and path it is given, with the server's own URL and the module name
// with its version.
TEST_F(OSCDispatcherTest, PingNamesTheServerAndTheModule) {
  Send((Packet("/ping") << kUrl << "/pong").Bytes());
  const auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 9000);
  EXPECT_EQ(sent[0].second.address, "/pong");
  // Not listening: the server's port is 0.
  EXPECT_EQ(sent[0].second.arguments,
            Args({{'s', "osc.udp://127.0.0.1:0"}, {'s', "Mirelock Probe 2.6.1"}}));
  // History keeps each received message in text form, strings quoted.
  EXPECT_EQ(Server().History()[0],
            "[/ping OSC-string:`osc.udp://127.0.0.1:9000', OSC-string:`/pong']");
}

TEST_F(OSCDispatcherTest, SetAndGetReadTheirArgumentsStrictly) {
  struct Case {
    std::string packet;
    std::string line;  // empty: none
    float level;       // afterwards
  };
  // /set needs an int32 id and then a float. A float id, extra or missing arguments, and ids
  // outside 0..4 each give one line and leave Level unchanged; a value of 100 is clamped to
  // Level's top of 10.
  const Case cases[] = {
      {(Packet("/set") << kLevel << 2.5f).Bytes(), "", 2.5f},
      {(Packet("/set") << kLevel << 100.0f).Bytes(), "", 10.0f},  // the parameter clamps
      {(Packet("/set") << 3.0f << 1.0f).Bytes(), "/set: wrong argument type", 10.0f},
      {(Packet("/set") << kLevel << 1.0f << 7).Bytes(), "/set: too many arguments", 10.0f},
      {(Packet("/set") << kLevel).Bytes(), "/set: missing argument", 10.0f},
      {(Packet("/set") << 5 << 1.0f).Bytes(), "/set: parameter id out of range in set", 10.0f},
      {(Packet("/set") << -1 << 1.0f).Bytes(), "/set: parameter id out of range in set", 10.0f},
      {(Packet("/set") << kLevel << -4.0f).Bytes(), "", -4.0f},
      {(Packet("/get") << 5 << kUrl << "/v").Bytes(), "/get: parameter id out of range in get",
       -4.0f},
      {(Packet("/get") << kLevel << kUrl).Bytes(), "/get: missing argument", -4.0f},
  };
  for (const Case& c : cases) {
    Send(c.packet);
    const std::vector<std::string> lines = log_.Take();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"error while parsing message: " + c.line + "\n"});
    }
    EXPECT_EQ(Level(), c.level) << c.line;
  }
  // None of these packets sent a reply, and the failing /get sent none either.
  EXPECT_TRUE(transport_.Take().empty());

  // A well-formed /get replies with the id and the current value, -4 from the last accepted /set.
  Send((Packet("/get") << kLevel << kUrl << "/v").Bytes());
  const auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.address, "/v");
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "3"}, {'f', "-4"}}));
}

// /set 2 2.0 first puts Mode at 2, so /getAll reports {0, 1, 2, 0, 0} for the five parameters.
TEST_F(OSCDispatcherTest, DescribesTheParameters) {
  Send((Packet("/set") << 2 << 2.0f).Bytes());
  Send((Packet("/getAll") << kUrl << "/all").Bytes());
  const auto all = transport_.Take();
  ASSERT_EQ(all.size(), 1u);  // one socket for all of them
  // One socket carries one datagram per parameter, in index order.
  ASSERT_EQ(all[0].datagrams.size(), 5u);
  const float values[] = {0, 1, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    const osctest::Message m = osctest::DecodeReply(all[0].datagrams[static_cast<size_t>(i)]);
    EXPECT_EQ(m.address, "/all");
    EXPECT_EQ(m.arguments, Args({{'i', std::to_string(i)}, {'f', osctest::FloatText(values[i])}}));
  }

  Send((Packet("/getNumParameters") << kUrl << "/n").Bytes());
  Send((Packet("/getInfo") << kLevel << kUrl << "/info").Bytes());
  Send((Packet("/isParameterUsed") << 4 << kUrl << "/used").Bytes());
  const auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "5"}}));
  EXPECT_EQ(sent[1].second.address, "/info");
  // /getInfo replies with the id, minimum, maximum, default, name and a trailing 0.
  EXPECT_EQ(sent[1].second.arguments,
            Args({{'i', "3"}, {'f', "-10"}, {'f', "10"}, {'f', "0"}, {'s', "Level"}, {'i', "0"}}));
  EXPECT_EQ(sent[2].second.arguments, Args({{'i', "4"}, {'T', "true"}}));

  // An out-of-range id or a surplus argument gives one line per packet and no reply.
  Send((Packet("/getInfo") << 5 << kUrl << "/info").Bytes());
  Send((Packet("/isParameterUsed") << 9 << kUrl << "/used").Bytes());
  Send((Packet("/getNumParameters") << kUrl << "/n" << 1).Bytes());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{
                "error while parsing message: /getInfo: parameter id out of range in getInfo\n",
                "error while parsing message: /isParameterUsed: parameter id out of range in "
                "isParameterUsed\n",
                "error while parsing message: /getNumParameters: too many arguments\n"}));
  EXPECT_TRUE(transport_.Take().empty());
}

// Notifications come from the notify thread, one datagram per listener in registration order,
// and only for parameters that have listeners.
TEST_F(OSCDispatcherTest, UpdateListenersHearOfChanges) {
  // Registering the same URL and path twice counts once, so two listeners remain.
  const std::string urlA = "osc.udp://127.0.0.1:9001";
  const std::string urlB = "osc.udp://127.0.0.1:9002";
  Send((Packet("/registerUpdate") << kLevel << urlA.c_str() << "/a").Bytes());
  Send((Packet("/registerUpdate") << kLevel << urlA.c_str() << "/a").Bytes());
  Send((Packet("/registerUpdate") << kLevel << urlB.c_str() << "/b").Bytes());
  EXPECT_EQ(Server().UpdateListenerCount(), 2u);

  // Mode has no listener, so only the Level change is queued. The notify thread sends
  // asynchronously, so the two datagrams are awaited.
  Module().SetParameterValue(2, 1.0f);  // no listener: queues nothing
  Module().SetParameterValue(kLevel, 0.5f);
  ASSERT_TRUE(transport_.WaitForSends(2));
  auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 9001);
  EXPECT_EQ(sent[0].second.address, "/a");
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "3"}, {'f', "0.5"}}));
  EXPECT_EQ(sent[1].first, 9002);
  EXPECT_EQ(sent[1].second.address, "/b");

  Send((Packet("/unregisterUpdate") << kLevel << urlA.c_str() << "/a").Bytes());
  // The arguments are not used. The current value goes to each remaining listener, here only B.
  Send((Packet("/getAllRegistered") << "ignored" << 1).Bytes());
  sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 9002);
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "3"}, {'f', "0.5"}}));

  Send((Packet("/unregisterUpdate") << kLevel << urlB.c_str() << "/b").Bytes());
  EXPECT_EQ(Server().UpdateListenerCount(), 0u);
  // Ids 5 and -1 are outside 0..4, so each command gives one line.
  Send((Packet("/registerUpdate") << 5 << urlA.c_str() << "/a").Bytes());
  Send((Packet("/unregisterUpdate") << -1 << urlA.c_str() << "/a").Bytes());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{
                "error while parsing message: /registerUpdate: parameter id out of range in "
                "registerUpdate\n",
                "error while parsing message: /unregisterUpdate: parameter id out of range in "
                "unregisterUpdate\n"}));
}

// A later reset keeps the threads and the listeners but clears their flags: changes are not
// queued until a listener registers again.
TEST_F(OSCDispatcherTest, AnotherResetWarnsAndSilencesListenersUntilTheyRegisterAgain) {
  const auto registerUpdate = (Packet("/registerUpdate") << kLevel << kUrl << "/a").Bytes();
  Send(registerUpdate);
  Module().Reset();
  // A second Reset only warns; the server's threads are not created again.
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"Warning: Attempt to recreate OSC task\n"});
  Module().SetParameterValue(kLevel, 1.0f);
  // Re-registering the same listener sets its flag again without adding an entry, so the count
  // stays 1.
  Send(registerUpdate);
  EXPECT_EQ(Server().UpdateListenerCount(), 1u);
  Module().SetParameterValue(kLevel, 2.0f);
  ASSERT_TRUE(transport_.WaitForSends(1));
  const auto sent = transport_.Messages();
  ASSERT_FALSE(sent.empty());
  // The first datagram carries 2, so the change to 1.0 made while the flag was clear was never
  // sent.
  EXPECT_EQ(sent[0].second.arguments, Args({{'i', "3"}, {'f', "2"}}));
}

TEST_F(OSCDispatcherTest, UpdateListenersAreCapped) {
  // Ids cycle through port % 5, so all 64 listeners are distinct and in range, and none is
  // refused.
  for (int port = 1; port <= 64; ++port) {
    const std::string url = "127.0.0.1:" + std::to_string(port);
    Send((Packet("/registerUpdate") << port % 5 << url.c_str() << "/p").Bytes());
  }
  EXPECT_TRUE(log_.Take().empty());
  // The 65th is refused with a line naming the cap, and the count stays at 64.
  Send((Packet("/registerUpdate") << 1 << "127.0.0.1:65"
                                  << "/p")
           .Bytes());
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"error while parsing message: /registerUpdate: "
                                                  "too many update listeners (64) in "
                                                  "registerUpdate\n"});
  EXPECT_EQ(Server().UpdateListenerCount(), 64u);
}

// A reply that can't be delivered costs its packet and one line; the server goes on.
TEST_F(OSCDispatcherTest, AnUnreachableReplyIsOneLine) {
  // A host that does not resolve and a URL without a port each give the same connect error line,
  // and neither reply is sent.
  Send((Packet("/get") << kLevel << "osc.udp://no.such.host.invalid:9000"
                       << "/v")
           .Bytes());
  Send((Packet("/get") << kLevel << "127.0.0.1"
                       << "/v")
           .Bytes());  // no port
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{
                             "std::runtime_error in TaskMain(): unable to connect udp socket\n",
                             "std::runtime_error in TaskMain(): unable to connect udp socket\n"}));
  // A listener whose host does not resolve is kept, and its notifications are dropped.
  Send((Packet("/registerUpdate") << kLevel << "no.such.host.invalid:9000"
                                  << "/v")
           .Bytes());
  // Only the resolvable listener's datagram arrives; the other notification is dropped without a
  // line.
  Send((Packet("/registerUpdate") << kLevel << kUrl << "/w").Bytes());
  EXPECT_EQ(Server().UpdateListenerCount(), 2u);
  Module().SetParameterValue(kLevel, 1.0f);
  ASSERT_TRUE(transport_.WaitForSends(1));
  // The server still answers after the failed replies.
  Send((Packet("/ping") << kUrl << "/pong").Bytes());
  const auto sent = transport_.Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second.address, "/w");
  EXPECT_EQ(sent[1].second.address, "/pong");
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(OSCDispatcherTest, MalformedPacketsAreOneLineEach) {
  // The ping is wrapped in 40 bundles, beyond the nesting the reader accepts.
  std::string deep = (Packet("/ping") << kUrl << "/deep").Bytes();
  for (int i = 0; i < 40; ++i) deep = osctest::Bundle({deep});
  std::string shortBundle = osctest::Bundle({(Packet("/x") << 1).Bytes()});
  // Dropping 4 bytes makes the element's stated size exceed what remains.
  shortBundle.resize(shortBundle.size() - 4);  // the element claims more than there is
  const std::string packets[] = {
      std::string("abc"),
      std::string(),
      std::string("/a\0\0,i\0\0", 8),  // an int32 without its bytes
      std::string("#bundle\0", 8),
      shortBundle,
      deep,
      std::string(64, '\xff'),
      // Found by the fuzzer: read by oscpack, a blob whose length runs far past the message.
      std::string("/qvr|/5/\0vrl/\1\0\0,b\0\0e5\0\0g05\0", 28),
      // A blob longer than its message, inside a bundle and inside a frame.
      osctest::Bundle({std::string("/x\0\0,ib\0\0\0\0\1\0\0\0\x09"
                                   "abcd",
                                   20)}),
      osctest::Bundle(
          {(Packet("/t3d/frm") << 1).Bytes(), std::string("/t3d/tch1\0\0\0,b\0\0\0\0\1\0", 20)}),
      // An element of size -4, which would keep oscpack's bundle walk where it is.
      std::string("#bundle\0\0\0\0\0\0\0\0\1\xff\xff\xff\xfcxxxxxxxx", 28),
      osctest::Bundle({std::string("#bundle\0\0\0\0\0\0\0\0\1\xff\xff\xff\xfc", 20)}),
  };
  // Each packet yields exactly one line, so the count matches the number of packets.
  for (const std::string& p : packets) Send(p);
  std::vector<std::string> lines = log_.Take();
  ASSERT_EQ(lines.size(), std::size(packets));
  // A frame's fault is reported as the frame's.
  EXPECT_EQ(lines[9], "error while parsing message: arguments exceed message size\n");
  // With the frame's line removed, index 9 and above refer to the packets after the frame.
  lines.erase(lines.begin() + 9);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("osc::Exception in TaskMain(): ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
  }
  EXPECT_EQ(lines[5], "osc::Exception in TaskMain(): bundles nested too deeply\n");
  EXPECT_EQ(lines[7], "osc::Exception in TaskMain(): string padding is not zero\n");
  EXPECT_EQ(lines[8], "osc::Exception in TaskMain(): arguments exceed message size\n");
  EXPECT_EQ(lines[9], "osc::Exception in TaskMain(): invalid bundle element size\n");
  EXPECT_EQ(lines[10], "osc::Exception in TaskMain(): invalid bundle element size\n");
  // After all of these faults, a ping is still answered.
  Send((Packet("/ping") << kUrl << "/pong").Bytes());
  EXPECT_EQ(transport_.Messages().size(), 1u);
}

// Injected notes reach the module's hooks on the audio thread at the start of the next block,
// on channel value 1, each then the module's message handler.
TEST_F(OSCDispatcherTest, NotesArePlayedAtTheNextBlock) {
  // Velocity 1.0 maps to 127, and 0.5 gives 63 because 63.5 is cut. NaN becomes 0 and 7.0 is held
  // at 127. Note 200 is refused, and a /stopNote without its velocity is refused too.
  Send((Packet("/startNote") << 60 << 1.0f).Bytes());
  Send((Packet("/stopNote") << 60 << 0.5f).Bytes());
  Send((Packet("/startNote") << 61 << std::numeric_limits<float>::quiet_NaN()).Bytes());
  Send((Packet("/startNote") << 62 << 7.0f).Bytes());
  Send((Packet("/startNote") << 200 << 1.0f).Bytes());
  Send((Packet("/stopNote") << 60).Bytes());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{
                "error while parsing message: /startNote: note out of range in startNote\n",
                "error while parsing message: /stopNote: missing argument\n"}));
  // Notes are queued, not played, when their packet arrives, so the hooks have seen nothing yet.
  EXPECT_TRUE(Module().log.empty());

  std::vector<float> l(64), r(64);
  float* outs[] = {l.data(), r.data()};
  float* ins[] = {l.data(), r.data()};
  // Rendering one 64-frame block delivers the queued notes. The input and output buffers are the
  // same vectors.
  host_->RenderBlock(ins, outs, 64, {});
  // Only the first eight entries come from the notes. Each pairs a note hook with a MIDI message,
  // status 144 for note on and 128 for note off.
  const std::vector<std::string> hooks(Module().log.begin(), Module().log.begin() + 8);
  EXPECT_EQ(hooks,
            (std::vector<std::string>{"on 1 60 127", "midi 144 60", "off 1 60 63", "midi 128 60",
                                      "on 1 61 0", "midi 144 61", "on 1 62 127", "midi 144 62"}));
}

// "/qvrl/" reaches every instance in the process, whichever server receives it.
TEST(OSCAddressRoutingTest, ReachesInstancesByNumberIdentifierAndName) {
  testsupport::TempFolder config;
  ::setenv("MIRELOCK_CONFIG_DIR", config.Path().c_str(), 1);
  ProbeEffect probes{ProbeConfig{}};
  ProbeConfig otherConfig;
  otherConfig.name = "Mirelock Other";
  ProbeEffect others{otherConfig, "com.quorvel.mirelock.other"};
  auto first = probes.Create();
  auto second = probes.Create();
  auto other = others.Create();
  ProbeModule& a = ProbeEffect::Module(*first);
  ProbeModule& b = ProbeEffect::Module(*second);
  ProbeModule& c = ProbeEffect::Module(*other);
  osctest::ReportLog log;
  log.Attach(a.OSC());
  // Reads the registry's overall instance number for a module, or "?" when it is absent.
  const auto number = [](ProbeModule& m) {
    for (const InstanceEntry& e : InstanceRegistry::Entries()) {
      if (e.instance == &m) return std::to_string(e.instanceNumber);
    }
    return std::string("?");
  };
  const std::string na = number(a);
  const std::string nb = number(b);
  const std::string nc = number(c);

  struct Case {
    std::string address;
    std::vector<float> values;
    float a, b, c;     // Level afterwards
    std::string line;  // empty: none
  };
  // Two values go to a first target, but the trailing "7" has no parameter part. The first target
  // is still set, and the whole address is reported.
  const std::string bad = "/qvrl/" + na + "/3/7";
  // Every packet goes to a's server only, yet b and c change too. Multi-target addresses consume
  // the values in order, so "nc/Level/na/3" sets c to 1 and a to 2.
  const Case cases[] = {
      {"/qvrl/" + nb + "/3", {1.5f}, 0, 1.5f, 0, ""},
      {"/qvrl/MRProbe/1/Level", {-2}, -2, 1.5f, 0, ""},
      {"/qvrl/MRProbe/2/3", {2}, -2, 2, 0, ""},
      {"/qvrl/MRProbe/*/3", {4}, 4, 4, 0, ""},
      {"/qvrl/MRProbe/-1/Level", {5}, 5, 5, 0, ""},
      {"/qvrl/MROther/1/Level", {6, 99}, 5, 5, 6, ""},  // surplus values are ignored
      {"/qvrl/" + nc + "/Level/" + na + "/3", {1, 2}, 2, 5, 1, ""},
      {"/qvrl/+multi1/" + nb + "/1/3", {7}, 2, 7, 1, ""},  // index 1 + (3 - 1)
      {"/qvrl/" + na + "/Le vel", {3}, 2, 7, 1, ""},       // names match exactly
      {"/qvrl/" + na + "/9", {3}, 2, 7, 1, ""},            // out of range: nothing
      {"/qvrl/0/3", {3}, 2, 7, 1, ""},                     // numbers start at 1
      {"/qvrl/MRNone/1/3", {3}, 2, 7, 1, ""},
      {bad, {3, 9}, 3, 7, 1, bad + ": " + bad},
      {"/qvrl/" + nb + "/3", {}, 3, 7, 1, "/qvrl/" + nb + "/3: missing argument"},
  };
  for (const Case& t : cases) {
    Packet p(t.address.c_str());
    for (float v : t.values) p << v;
    const std::string bytes = p.Bytes();
    a.OSC().HandlePacket(bytes.data(), bytes.size(), IpEndpointName(127, 0, 0, 1, 1));
    EXPECT_EQ(a.GetParameterValue(kLevel), t.a) << t.address;
    EXPECT_EQ(b.GetParameterValue(kLevel), t.b) << t.address;
    EXPECT_EQ(c.GetParameterValue(kLevel), t.c) << t.address;
    const std::vector<std::string> lines = log.Take();
    if (t.line.empty()) {
      EXPECT_TRUE(lines.empty()) << t.address << ": " << lines.front();
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"error while parsing message: " + t.line + "\n"});
    }
  }
  // A parameter name works as well as an index: EnableL on b moves from its value of 1 to 0.
  EXPECT_EQ(b.GetParameterValue(1), 1.0f);
  const std::string byName = (Packet(("/qvrl/" + nb + "/EnableL").c_str()) << 0.0f).Bytes();
  a.OSC().HandlePacket(byName.data(), byName.size(), IpEndpointName(127, 0, 0, 1, 1));
  EXPECT_EQ(b.GetParameterValue(1), 0.0f);
  ::unsetenv("MIRELOCK_CONFIG_DIR");
}

TEST_F(OSCDispatcherTest, RegisteredParameterPathsSetTheirParameters) {
  using B = QV::OSCHelper::ParameterBinding;
  // A binding gives a parameter index, a base and a span, and the value set is base + argument ×
  // span. Re-adding "/pair" with a different number of bindings is refused.
  ASSERT_TRUE(Server().AddParameterPath("/pair", {B{2, 0, 1}, B{kLevel, 0, 1}}));
  ASSERT_FALSE(Server().AddParameterPath("/pair", {B{2, 0, 1}}));  // another size
  ASSERT_TRUE(Server().AddParameterPath("/norm", {B{kLevel, -10, 20}, B{9, 0, 1}}));
  ASSERT_TRUE(Server().AddParameterPath("/set", {B{2, 0, 1}}));

  Send((Packet("/pair") << 1.0f << 0.5f).Bytes());
  EXPECT_EQ(Module().GetParameterValue(2), 1.0f);
  EXPECT_EQ(Level(), 0.5f);
  // 0.25 on base -10 with span 20 gives -5. The second binding's index 9 lies outside the table,
  // so its value is skipped.
  Send((Packet("/norm") << 0.25f << 3.0f).Bytes());  // index 9 lies outside: skipped
  EXPECT_EQ(Level(), -5.0f);
  // The argument count must equal the binding count. Both packets give a line and change nothing.
  Send((Packet("/pair") << 2.0f).Bytes());
  Send((Packet("/pair") << 2.0f << 1.0f << 1.0f).Bytes());
  EXPECT_EQ(Module().GetParameterValue(2), 1.0f);
  EXPECT_EQ(Level(), -5.0f);
  // A script's "/set" takes the address away from the command.
  Send((Packet("/set") << 2.0f).Bytes());
  // The registered path wins over the built-in /set: 2.0 lands on Mode through base 0 and span 1.
  EXPECT_EQ(Module().GetParameterValue(2), 2.0f);
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{"error while parsing message: /pair: missing argument\n",
                                      "error while parsing message: /pair: too many arguments\n"}));
}

}  // namespace
