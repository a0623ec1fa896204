// Arbitrary datagrams into an instance's OSC packet handler, as the task thread hands them over:
// commands, "/qvrl/" addresses, script paths, "/exec" and "/call", touch frames, nested bundles.
// Nothing leaves the process: replies and notifications go to a transport that drops them, and
// the instance has no port parameter, so no datagram can make it listen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>

#include "framework/lua/script_output.h"
#include "framework/osc/osc_transport.h"
#include "framework/probe_module.h"

namespace {

class DroppingTransport final : public QV::OSCTransport {
 public:
  // Dotted addresses only: a name must not reach the resolver.
  uint32_t Resolve(const std::string& host) override {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
  }
  IpEndpointName LocalEndpointFor(const IpEndpointName& to) override {
    if (!QV::IsReachable(to)) throw std::runtime_error("unreachable");
    return IpEndpointName(127, 0, 0, 1, 7000);
  }
  void Send(const IpEndpointName& to, const std::vector<std::string>&) override {
    if (!QV::IsReachable(to)) throw std::runtime_error("unreachable");
  }
};

const char* const kScript = R"(
function echo(...) return ... end
function boom() error("boom") end
registerOSCPathForFunction("/fn", function(...) return ... end)
registerOSCPathForParameter("/p", {"Level", "Mode"})
registerOSCPathForParameterNormalized("/p", {3, 2})
)";

struct Target {
  Target() {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mirelock-fuzz-" + std::to_string(::getpid()));
    const std::filesystem::path scripts = root / "data" / "Quorvel" / "Mirelock Probe" / "Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / "fuzz.lua") << kScript;
    ::setenv("MIRELOCK_CONFIG_DIR", root.c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", (root / "data").c_str(), 1);
    QV::SetScriptOutputSink([](const char*) {});
    testsupport::ProbeConfig config;
    config.layout.oscPortParameter = 99;  // none
    effect = std::make_unique<testsupport::ProbeEffect>(config);
    host = effect->Create();
    module = &testsupport::ProbeEffect::Module(*host);
    module->OSC().SetTransport(&transport);
    module->OSC().SetReportSink([](const std::string&) {});
    std::filesystem::remove_all(root);
  }
  ~Target() { host.reset(); }

  DroppingTransport transport;
  std::unique_ptr<testsupport::ProbeEffect> effect;
  std::unique_ptr<host::HostInstance> host;
  testsupport::ProbeModule* module = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  target.module->OSC().HandlePacket(reinterpret_cast<const char*>(data), size,
                                    IpEndpointName(127, 0, 0, 1, 9));
  // The history keeps the messages as they came and turns them into text here.
  static_cast<void>(target.module->OSC().History());
  // The audio thread's part: injected notes would otherwise fill the queue.
  while (target.module->Messages().Read() != nullptr) {
  }
  return 0;
}
