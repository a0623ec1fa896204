// A top-level window standing in for the host's view: editors opened in tests put their window
// inside it, and it takes the size the editor asks for (which is recorded too).
#pragma once

#include <cstdint>
#include <string>

#include "platform/hostapi/interfaces.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

namespace guitest {

class WindowContainer final : public hostapi::IViewContainer {
 public:
  WindowContainer(platform::ui::DisplayConnection& display, platform::ui::TopLevelWindow& window)
      : display_(display), window_(window) {}
  hostapi::ViewContainerType GetType() const override {
    return hostapi::ViewContainerType::kX11Window;
  }
  uint64_t GetNativeWindow() const override { return window_.Id(); }
  std::string GetDisplayName() const override { return display_.Name(); }
  hostapi::Result SetViewSize(int32_t width, int32_t height) override {
    window_.Resize(width, height);
    width_ = width;
    height_ = height;
    return hostapi::kResultSuccess;
  }
  int32_t width_ = 0;
  int32_t height_ = 0;

 private:
  platform::ui::DisplayConnection& display_;
  platform::ui::TopLevelWindow& window_;
};

}  // namespace guitest
