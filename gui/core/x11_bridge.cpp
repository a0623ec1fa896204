/*
 * Implements the manager's platform bridge over an X11 child window. The constructor copies the
 * display name, window id and framebuffer configuration id, so later GL calls never touch the
 * window. CreateContext must run first: it builds the GL surface, and every GL method checks for
 * that surface, returning false or doing nothing without it. CreateOffscreenContext adds an
 * off-screen target and a pixel buffer, which ReadOffscreenPixels fills. Failures are shown in a
 * message box titled "Error". Focus, size and height requests go straight to the window.
 */
#include "gui/core/x11_bridge.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "gui/core/gl.h"
#include "platform/ui/glx_surface.h"
#include "platform/ui/message_box.h"
#include "platform/ui/x11_window.h"

namespace QV {
namespace {

constexpr std::string_view kErrorTitle = "Error";

}  // namespace

bool ForceNoFramebufferObjectsFromEnvironment() {
  // Only the exact text "1" turns it on; "true", "yes" or "01" leave it off.
  const char* value = std::getenv("MIRELOCK_GL_NO_FBO");
  return value != nullptr && std::string_view(value) == "1";
}

ManagerX11Bridge::ManagerX11Bridge(platform::ui::ChildWindow& window, Options options)
    : window_(window),
      display_name_(window.DisplayName()),
      window_id_(window.Id()),
      fb_config_id_(window.FramebufferConfigId()),
      options_(options) {}

ManagerX11Bridge::~ManagerX11Bridge() = default;

bool ManagerX11Bridge::CreateContext() {
  std::string error;
  surface_ =
      platform::ui::GlSurface::CreateForWindow(display_name_, window_id_, fb_config_id_, &error);
  if (!surface_) platform::ui::ShowMessage(error, kErrorTitle);
  return surface_ != nullptr;
}

bool ManagerX11Bridge::InitExtensions() {
  return surface_ != nullptr && platform::ui::InitGlExtensions(nullptr);
}

bool ManagerX11Bridge::CreateOffscreenContext(int32_t width, int32_t height) {
  if (!surface_) return false;
  std::string error;
  if (!surface_->CreateOffscreen(&error)) {
    platform::ui::ShowMessage(error, kErrorTitle);
    return false;
  }
  // The buffer holds three bytes, one per RGB channel, for each pixel of a kLayerWidth by
  // kLayerHeight layer. This is exactly what glReadPixels writes in ReadOffscreenPixels.
  offscreen_pixels_.assign(static_cast<size_t>(kLayerWidth) * kLayerHeight * 3, 0);
  return surface_->MakeCurrent();
}

bool ManagerX11Bridge::MakeCurrent() {
  return surface_ != nullptr && surface_->MakeCurrent();
}

bool ManagerX11Bridge::MakeOffscreenCurrent() {
  if (surface_ && surface_->MakeOffscreenCurrent()) return true;
  platform::ui::ShowMessage("cannot make the off-screen GL context current", kErrorTitle);
  // On failure the window's own context is made current again, so drawing to the window can go on.
  if (surface_) surface_->MakeCurrent();
  return false;
}

const uint8_t* ManagerX11Bridge::ReadOffscreenPixels() {
  if (!surface_ || !surface_->HasOffscreen()) return nullptr;
  // Waits until all queued drawing has finished before the pixels are read.
  glFinish();
  // Rows are packed with no padding. With 3 bytes per pixel, the default 4-byte alignment would
  // pad each row whenever the width times 3 is not a multiple of 4, and the read would overrun the
  // buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kLayerWidth, kLayerHeight, GL_RGB, GL_UNSIGNED_BYTE, offscreen_pixels_.data());
  return offscreen_pixels_.data();
}

void ManagerX11Bridge::DestroyContext() {
  // With the surface gone, every GL method of the bridge returns false or does nothing.
  surface_.reset();
}

void ManagerX11Bridge::SwapBuffers() {
  if (surface_) surface_->SwapBuffers();
}

void ManagerX11Bridge::SetFocus() {
  window_.SetFocus();
}

void ManagerX11Bridge::SetWindowSize(int32_t width, int32_t height) {
  window_.Resize(width, height);
}

int32_t ManagerX11Bridge::GetWindowHeight() {
  return window_.GetHeight();
}

}  // namespace QV
