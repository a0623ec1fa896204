// The editor as an LV2 X11 UI under Xvfb: declared for every plug-in, it opens as a child of the
// host's window on the instance itself, asks the host for its size, and a knob dragged with the
// X server's test input reaches the host as a touch, port writes and a release, in that order;
// values that change outside the host's controls (a restored state) reach them too.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "gui/png_codec.h"
#include "gui/test_skin.h"
#include "support/lilv_host.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/x_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a loaded two-core machine; a passing test never waits for it.
constexpr std::chrono::seconds kPatience{30};

constexpr const char* kSkinScript = R"(
function getWindowSize() return 300, 200 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  setBackgroundColour(0.2, 0.2, 0.3)
  theKnobRenderer = arcKnobRenderer(texture("atlas.png"), 0, 0, 64, 64, 0)
  add(knob("Offset L", 20, 100, 64))
end
)";

// What the UI told the host, in order.
struct HostSide {
  struct Event {
    char kind;  // 'w' write, 't' touch, 'r' release
    uint32_t port;
    float value;
  };
  std::vector<Event> events;
  int width = 0;
  int height = 0;
};

class Lv2UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", (folder_.Path() / "config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", (folder_.Path() / "data").c_str(), 1);
    const fs::path skin = guitest::UseTestSkin();
    std::vector<uint8_t> atlas(128 * 64 * 4, 255);
    ASSERT_TRUE(guitest::WritePngFile((skin / "atlas.png").string(), 128, 64, atlas));
    std::ofstream(skin / "gui_lfo.lua") << kSkinScript;
  }
  void TearDown() override {
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    ::unsetenv("MIRELOCK_DATA_DIR");
  }

  testsupport::TempFolder folder_;
};

// The LFO's instance, run once, for a UI to open on.
struct RunningLfo {
  RunningLfo() {
    lfo.ConnectAudio(512);
    lfo.Run(512);
  }
  lilvhost::World world{MIRELOCK_LV2_BUNDLE};
  lilvhost::Instance lfo{world, lilvhost::PluginURI("lfo"), 48000, 512};
};

// A window of the host's, shown, for a UI to open in.
Window NewHostWindow(Display* x) {
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  return window;
}

TEST_F(Lv2UiTest, EveryPluginDeclaresTheX11Editor) {
  lilvhost::World world(MIRELOCK_LV2_BUNDLE);
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world.Get());
  LilvNode* x11 = lilv_new_uri(world.Get(), LV2_UI__X11UI);
  int count = 0;
  LILV_FOREACH(plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), "urn:com.quorvel.mirelock:ui");
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    EXPECT_NE(std::string(lilv_node_as_uri(lilv_ui_get_binary_uri(ui))).find("mirelock_lv2.so"),
              std::string::npos);
    lilv_uis_free(uis);
    ++count;
  }
  lilv_node_free(x11);
  EXPECT_EQ(count, 20);
}

TEST_F(Lv2UiTest, KnobDragReachesTheHostAsTouchWritesAndRelease) {
  lilvhost::World world(MIRELOCK_LV2_BUNDLE);
  lilvhost::Instance lfo(world, lilvhost::PluginURI("lfo"), 48000, 512);
  lfo.ConnectAudio(512);
  lfo.Run(512);
  const uint32_t offsetPort = lfo.PortBySymbol("offset_l").index;
  // A value the instance took while no editor was open (a state restored without the host's port
  // values), which the host's control does not show.
  {
    lilvhost::Instance other(world, lilvhost::PluginURI("lfo"), 48000, 512);
    other.Set("sine_r", 0.3f);
    other.ConnectAudio(16);
    other.Run(16);
    lfo.RestoreState(other.SaveState(), false);
  }
  lfo.Run(512);

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window parent = NewHostWindow(x);

  void* library = dlopen((std::string(MIRELOCK_LV2_BUNDLE) + "/mirelock_lv2.so").c_str(),
                         RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "lilv loaded the adapter";
  const auto uiEntry =
      reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
  ASSERT_NE(uiEntry, nullptr);
  const LV2UI_Descriptor* descriptor = uiEntry(0);
  ASSERT_NE(descriptor, nullptr);

  HostSide host;
  LV2UI_Resize resize{&host, [](LV2UI_Feature_Handle h, int width, int height) {
                        static_cast<HostSide*>(h)->width = width;
                        static_cast<HostSide*>(h)->height = height;
                        return 0;
                      }};
  LV2UI_Touch touch{&host, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                      static_cast<HostSide*>(h)->events.push_back({grabbed ? 't' : 'r', port, 0});
                    }};
  const LV2_Feature parentFeature{LV2_UI__parent,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
  const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(lfo.Get())};
  const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  const LV2_Feature touchFeature{LV2_UI__touch, &touch};
  const LV2_Feature* features[] = {&parentFeature, &instanceFeature, &resizeFeature, &touchFeature,
                                   nullptr};
  const LV2UI_Write_Function write = [](LV2UI_Controller c, uint32_t port, uint32_t size,
                                        uint32_t format, const void* buffer) {
    if (format == 0 && size == sizeof(float)) {
      static_cast<HostSide*>(const_cast<void*>(c))
          ->events.push_back({'w', port, *static_cast<const float*>(buffer)});
    }
  };
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = descriptor->instantiate(descriptor, lilvhost::PluginURI("lfo").c_str(),
                                            MIRELOCK_LV2_BUNDLE, write, &host, &widget, features);
  ASSERT_NE(ui, nullptr);
  const auto* idle =
      static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
  ASSERT_NE(idle, nullptr);
  // The UI answers on the host's idle calls: a check of what it did not do follows a few of them,
  // a wait for what it does polls them against a deadline.
  const auto idleTimes = [&](int times) {
    for (int i = 0; i < times; ++i) EXPECT_EQ(idle->idle(ui), 0);
  };
  const auto idleUntil = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      EXPECT_EQ(idle->idle(ui), 0);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  };
  const auto seen = [&](char kind) {
    return std::count_if(host.events.begin(), host.events.end(),
                         [kind](const HostSide::Event& e) { return e.kind == kind; });
  };

  // The host tells the editor its controls' values as it opens; the one it holds from before is
  // put right.
  const uint32_t sineRight = lfo.PortBySymbol("sine_r").index;
  descriptor->port_event(ui, sineRight, sizeof(float), 0, &lfo.PortBySymbol("sine_r").value);
  ASSERT_TRUE(idleUntil([&] { return !host.events.empty(); }));
  idleTimes(10);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].kind, 'w');
  EXPECT_EQ(host.events[0].port, sineRight);
  EXPECT_FLOAT_EQ(host.events[0].value, 0.3f);
  host.events.clear();

  // The editor's window is the widget, a child of the host's window, at the layout's size.
  const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
  Window root = 0;
  Window windowParent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  ASSERT_NE(XQueryTree(x, window, &root, &windowParent, &children, &count), 0);
  if (children != nullptr) XFree(children);
  EXPECT_EQ(windowParent, parent);
  EXPECT_EQ(host.width, 300);
  EXPECT_EQ(host.height, 200);
  // Once the editor shows its knob (the atlas is white) it has opened and drawn, and still has
  // nothing to tell.
  testsupport::XUser user;
  const auto knobShown = [&] {
    const std::vector<uint8_t> rgba = user.Picture(window, 300, 200);
    int white = 0;
    for (int py = 36; py < 100 && !rgba.empty(); ++py) {
      for (int px = 20; px < 84; ++px) {
        const uint8_t* p = &rgba[(static_cast<size_t>(py) * 300 + px) * 4];
        white += p[0] > 240 && p[1] > 240 && p[2] > 240;
      }
    }
    return white > 0;
  };
  ASSERT_TRUE(idleUntil(knobShown)) << "the knob was never drawn";
  idleTimes(10);
  EXPECT_TRUE(host.events.empty()) << "nothing changed yet";

  int originX = 0;
  int originY = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &originX, &originY, &child);
  const auto move = [&](int px, int py) {
    XTestFakeMotionEvent(x, DefaultScreen(x), originX + px, originY + py, CurrentTime);
    XSync(x, False);
  };
  const auto button = [&](bool press) {
    XTestFakeButtonEvent(x, 1, press ? True : False, CurrentTime);
    XSync(x, False);
  };
  // The knob's middle is 68 pixels from the top; 40 units up turns Offset L (-1..1) to 0.4. Each
  // step waits until the editor has taken it: the touch, a write for each move, the release.
  move(40, 68);
  button(true);
  ASSERT_TRUE(idleUntil([&] { return seen('t') == 1; })) << "no touch";
  move(40, 48);
  ASSERT_TRUE(idleUntil([&] { return seen('w') >= 1; })) << "no write after the first move";
  move(40, 28);
  ASSERT_TRUE(idleUntil([&] { return seen('w') >= 2; })) << "no write after the second move";
  button(false);
  ASSERT_TRUE(idleUntil([&] { return seen('r') == 1; })) << "no release";
  idleTimes(10);

  ASSERT_GE(host.events.size(), 3u);
  EXPECT_EQ(host.events.front().kind, 't');
  EXPECT_EQ(host.events.front().port, offsetPort);
  EXPECT_EQ(host.events.back().kind, 'r');
  EXPECT_EQ(host.events.back().port, offsetPort);
  const HostSide::Event& last = host.events[host.events.size() - 2];
  EXPECT_EQ(last.kind, 'w');
  EXPECT_EQ(last.port, offsetPort);
  EXPECT_NEAR(last.value, 0.4, 0.02);
  for (const HostSide::Event& e : host.events) EXPECT_EQ(e.port, offsetPort);

  // A value the host already has is not written again (the UI compares on every idle call).
  host.events.clear();
  descriptor->port_event(ui, offsetPort, sizeof(float), 0, &last.value);
  idleTimes(10);
  EXPECT_TRUE(host.events.empty());

  // A value set on the host's own controls that no run has brought to the instance yet is the
  // host's: the editor does not write the instance's older value back over it.
  lfo.PortBySymbol("offset_l").value = -0.5f;
  descriptor->port_event(ui, offsetPort, sizeof(float), 0, &lfo.PortBySymbol("offset_l").value);
  idleTimes(10);
  lfo.Run(512);
  idleTimes(10);
  for (const HostSide::Event& e : host.events) EXPECT_NE(e.kind, 'w') << "port " << e.port;

  // A state the host restores while the editor is open: the editor tells the host's controls.
  std::string state;
  {
    lilvhost::Instance other(world, lilvhost::PluginURI("lfo"), 48000, 512);
    other.Set("offset_r", 0.7f);
    other.ConnectAudio(16);
    other.Run(16);
    state = other.SaveState();
  }
  lfo.RestoreState(state, false);
  const uint32_t offsetRight = lfo.PortBySymbol("offset_r").index;
  const auto told = [&] {
    for (const HostSide::Event& e : host.events) {
      if (e.kind == 'w' && e.port == offsetRight && e.value == 0.7f) return true;
    }
    return false;
  };
  EXPECT_TRUE(idleUntil(told));

  descriptor->cleanup(ui);
  ASSERT_NE(XQueryTree(x, parent, &root, &windowParent, &children, &count), 0);
  if (children != nullptr) XFree(children);
  EXPECT_EQ(count, 0u) << "the editor's window went with the UI";
  dlclose(library);
  XDestroyWindow(x, parent);
  XCloseDisplay(x);
}

// The adapter's UI entry opened into a window of the test's, with the two features it needs.
class OpenedUi {
 public:
  OpenedUi(lilvhost::Instance& instance, Window parent) {
    library_ = dlopen((std::string(MIRELOCK_LV2_BUNDLE) + "/mirelock_lv2.so").c_str(),
                      RTLD_NOW | RTLD_NOLOAD);
    if (library_ == nullptr) return;
    const auto entry =
        reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
    descriptor_ = entry != nullptr ? entry(0) : nullptr;
    if (descriptor_ == nullptr) return;
    idle_ = static_cast<const LV2UI_Idle_Interface*>(
        descriptor_->extension_data(LV2_UI__idleInterface));
    const LV2_Feature parentFeature{LV2_UI__parent,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
    const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI,
                                      lilv_instance_get_handle(instance.Get())};
    const LV2_Feature* features[] = {&parentFeature, &instanceFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    ui_ = descriptor_->instantiate(
        descriptor_, lilvhost::PluginURI("lfo").c_str(), MIRELOCK_LV2_BUNDLE,
        [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr, &widget,
        features);
    window_ = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
  }
  ~OpenedUi() {
    Cleanup();
    if (library_ != nullptr) dlclose(library_);
  }
  OpenedUi(const OpenedUi&) = delete;
  OpenedUi& operator=(const OpenedUi&) = delete;

  bool Opened() const { return ui_ != nullptr && idle_ != nullptr; }
  Window EditorWindow() const { return window_; }
  int Idle() { return idle_->idle(ui_); }
  void Cleanup() {
    if (ui_ != nullptr) descriptor_->cleanup(ui_);
    ui_ = nullptr;
  }

 private:
  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  const LV2UI_Idle_Interface* idle_ = nullptr;
  LV2UI_Handle ui_ = nullptr;
  Window window_ = 0;
};

// A host that destroys its window before it calls the UI's cleanup, with idle calls in between or
// none: the editor stops drawing into the window that went with it, no X error is reported for
// it, and the process (under the address sanitizer, its heap too) lives on.
TEST_F(Lv2UiTest, AHostThatDestroysItsWindowBeforeTheCleanupEndsNothing) {
  RunningLfo running;
  lilvhost::Instance& lfo = running.lfo;
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  for (const int idleCalls : {0, 20}) {
    SCOPED_TRACE(idleCalls);
    const Window parent = NewHostWindow(x);
    OpenedUi ui(lfo, parent);
    ASSERT_TRUE(ui.Opened());
    // The editor draws once its window is shown.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    XWindowAttributes attributes{};
    while (XGetWindowAttributes(x, ui.EditorWindow(), &attributes) != 0 &&
           attributes.map_state != IsViewable && std::chrono::steady_clock::now() < deadline) {
      ui.Idle();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(attributes.map_state, IsViewable);
    // Drawing: the layout's background is in the window.
    testsupport::XUser user;
    const auto drawn = [&] {
      const std::vector<uint8_t> rgba = user.Picture(ui.EditorWindow(), 300, 200);
      if (rgba.empty()) return false;
      const uint8_t* p = &rgba[(static_cast<size_t>(190) * 300 + 150) * 4];
      return p[0] == 51 && p[1] == 51 && p[2] == 76;
    };
    while (!drawn() && std::chrono::steady_clock::now() < deadline) {
      ui.Idle();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(drawn()) << "the editor never drew";

    testing::internal::CaptureStderr();
    XDestroyWindow(x, parent);
    XSync(x, False);
    // The host's idle calls go on at its pace until it cleans up.
    for (int i = 0; i < idleCalls; ++i) {
      EXPECT_EQ(ui.Idle(), 0);
      std::this_thread::sleep_for(5ms);
    }
    ui.Cleanup();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("X error"), std::string::npos) << err;
  }
  XCloseDisplay(x);
}

// Another client destroys every window made in the host's window as soon as it is made, so the
// editor's window is gone before the host gets it: hosts do not all survive a failed
// instantiation, so the UI is made all the same, the host's idle calls and its cleanup go on as
// usual, and no X error is reported.
TEST_F(Lv2UiTest, AnEditorWhoseWindowGoesAsItOpensStillGivesTheHostAUi) {
  RunningLfo running;
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // The window goes before the host gets it about one time in two; the runs make it all but sure.
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Window parent = NewHostWindow(x);
    XSelectInput(other, parent, SubstructureNotifyMask);
    XSync(other, False);
    std::atomic<bool> destroyed{false};
    std::atomic<bool> stop{false};
    std::thread destroyer([&] {
      while (!stop.load() && !destroyed.load()) {
        while (XPending(other) > 0 && !destroyed.load()) {
          XEvent event{};
          XNextEvent(other, &event);
          if (event.type != CreateNotify) continue;
          XDestroyWindow(other, event.xcreatewindow.window);
          XSync(other, False);
          destroyed = true;
        }
        std::this_thread::sleep_for(1ms);
      }
    });

    testing::internal::CaptureStderr();
    {
      OpenedUi ui(running.lfo, parent);
      // The news of the window may reach the other client only after the instantiation returned.
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (!destroyed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
      stop = true;
      destroyer.join();
      EXPECT_TRUE(destroyed.load()) << "the editor made no window";
      EXPECT_TRUE(ui.Opened()) << "the instantiation failed";
      if (ui.Opened()) {
        EXPECT_NE(ui.EditorWindow(), 0u);
        for (int i = 0; i < 10; ++i) {
          EXPECT_EQ(ui.Idle(), 0);
          std::this_thread::sleep_for(5ms);
        }
      }
      ui.Cleanup();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("X error"), std::string::npos) << err;
    XDestroyWindow(x, parent);
    XSync(x, False);
    // Events of this run's windows are not the next run's.
    XSync(other, True);
    if (HasFailure()) break;
  }
  XCloseDisplay(other);
  XCloseDisplay(x);
}

}  // namespace
