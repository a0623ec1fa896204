// Linked into every test binary that needs a display: one Xvfb for the whole binary, started
// before the first test and stopped after the last.
#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <memory>

#include "platform/ui/xvfb_server.h"

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<testsupport::XvfbServer>();
    ASSERT_TRUE(server_->Running()) << server_->Error();
    // One connection with GL set up stays open until the process ends: the server lives as long
    // as this process (even one that crashes), and Mesa keeps its driver loaded, so that the leak
    // checker can still name the driver's own allocations at exit.
    static Display* const keeper = XOpenDisplay(nullptr);
    ASSERT_NE(keeper, nullptr);
    int count = 0;
    XFree(glXGetFBConfigs(keeper, DefaultScreen(keeper), &count));
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<testsupport::XvfbServer> server_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

// Mesa, LLVM and Xlib keep allocations for the life of the process; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\n"
         "leak:swrast_dri\n"
         "leak:libLLVM\n"
         "leak:libX11\n"
         "leak:libglapi\n"
         "leak:libGLdispatch\n"
         "leak:libxcb\n"
         "leak:libGLEW\n";
}
