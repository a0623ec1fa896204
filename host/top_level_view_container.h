// A top-level window as the host's view: the editor opens its window inside, and the size the
// editor asks for becomes the window's (and is kept, for whoever wants to know what was asked).
// Used by mirelock-host edit and by the editor tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hostapi/interfaces.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

namespace host {

class TopLevelViewContainer final : public hostapi::IViewContainer {
 public:
  TopLevelViewContainer(platform::ui::DisplayConnection& display,
                        platform::ui::TopLevelWindow& window)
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

  // The last size the editor asked for; 0 before it asked.
  int32_t RequestedWidth() const { return width_; }
  int32_t RequestedHeight() const { return height_; }

 private:
  platform::ui::DisplayConnection& display_;
  platform::ui::TopLevelWindow& window_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace host
