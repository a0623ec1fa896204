// The render thread of the GUI manager: GL start-up, the cached background layer, the frame and
// GL release.
#include "gui/core/gl.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "gui/core/manager.h"

namespace QV {

namespace {

// The text, or as much of it as fits in `width` followed by "...": the banner's texts never run
// past its bar onto the controls beside it.
std::string FitToWidth(Font& font, std::string text, float width) {
  if (font.TextAdvance(text) <= width) return text;
  constexpr std::string_view kCut = "...";
  while (!text.empty()) {
    // One character at a time, never half of one.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
      text.pop_back();
    }
    if (!text.empty()) text.pop_back();
    if (font.TextAdvance(text) + font.TextAdvance(kCut) <= width) break;
  }
  return text.append(kCut);
}

}  // namespace
namespace {

constexpr const char* kProductPrefix = "quorvel : ";
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 6;
constexpr int kVersionPatch = 1;
constexpr size_t kTooltipTextSize = 260;
constexpr int kMaxPendingErrors = 64;

void ClearGLErrors() {
  for (int i = 0; i < kMaxPendingErrors && glGetError() != GL_NO_ERROR; ++i) {
  }
}

void SetLight(GLenum light, GLenum name, float a, float b, float c, float d) {
  const GLfloat values[4] = {a, b, c, d};
  glLightfv(light, name, values);
}

void SetMaterialSpecular(float a, float b, float c, float d) {
  const GLfloat values[4] = {a, b, c, d};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, values);
}

void SetAmbientLightModel() {
  const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
}

}  // namespace

// ---- the task ---------------------------------------------------------------------------------

void Manager::CreateRenderTask() {
  if (render_task_running_) {
    std::printf("double call to CreateRenderTask()\n");
    return;
  }
  shutdowner_ = CreateRenderingShutdowner();
  for (platform::AutoResetEvent& event : events_) event.Reset();
  try {
    render_thread_.Start([this] { RenderThreadMain(); });
    render_task_running_ = true;
  } catch (const std::system_error& error) {
    std::printf("failed to create render thread: %d\n", error.code().value());
  }
}

void Manager::StopRenderTask() {
  if (!render_task_running_) return;
  // The thread wakes on its quit event within one frame and releases GL before it returns.
  render_thread_.Stop();
  render_task_running_ = false;
}

void Manager::Dispose(std::unique_ptr<Manager> manager, std::chrono::milliseconds bound) {
  if (!manager || !manager->render_task_running_) return;
  // Whoever frees the manager, its destructor has no thread left to stop.
  manager->render_task_running_ = false;
  platform::Thread& thread = manager->render_thread_;
  if (thread.StopWithin(bound)) return;
  // Held: the instance may go before the thread does, so neither the thread nor the instance's
  // listeners reach the other from now on. The bound is spent: nothing more is waited for.
  manager->LeaveInstance();
  thread.LetGo(std::shared_ptr<Manager>(std::move(manager)));
}

void Manager::LeaveInstance() {
  // What the thread reads while it draws lives in the share, which the manager keeps; what the
  // elements keep of the instance itself belongs to this thread and goes now, whatever the
  // render thread is doing.
  instance_left_.store(true);
  plugin_.store(nullptr, std::memory_order_release);
  for (auto& element : elements_) element->LeaveInstance();
  for (GuiParameterRecord& record : records_) record.plugin = nullptr;
  if (!instance_gate_.try_lock()) {
    // The thread is inside the gate now (a driver that stopped while an element drew, say); the
    // gate keeps it from reaching the instance once it goes on.
    std::fprintf(stderr,
                 "Mirelock: the editor's drawing thread is held; the editor closes without it\n");
    return;
  }
  instance_gate_.unlock();
}

void Manager::RedrawLabels() {
  events_[4].Set();
}

void Manager::RequestFrame() {
  events_[1].Set();
}

bool Manager::CaptureFrame(FrameCapture& out, std::chrono::milliseconds timeout) {
  uint64_t wanted = 0;
  {
    std::lock_guard lock(capture_mutex_);
    wanted = ++capture_requested_;
    capture_wanted_.store(true);
  }
  events_[0].Set();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(capture_mutex_);
      if (capture_done_ >= wanted) {
        out = capture_;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    capture_ready_.Wait(left);
  }
}

void Manager::RenderThreadMain() {
  InitGL();
  platform::AutoResetEvent* const events[kRenderEventCount] = {&render_thread_.QuitEvent(),
                                                               &events_[0],
                                                               &events_[1],
                                                               &events_[2],
                                                               &events_[3],
                                                               &events_[4],
                                                               &events_[5]};
  while (!render_thread_.QuitRequested()) {
    {
      const std::lock_guard gate(instance_gate_);
      if (!instance_left_.load()) Update();
    }
    DrawFrame();
    const std::optional<size_t> signalled = platform::WaitAny(events, FrameWait());
    if (!signalled) continue;
    if (*signalled == 0) break;
    // The wait answers the first event set; a stream of frame requests must not keep the later
    // ones waiting behind it, so each of them that is set by now is served too.
    constexpr auto kNow = std::chrono::milliseconds::zero();
    if ((*signalled == 4 || events[4]->Wait(kNow)) && bridge_) bridge_->UpdateContext();
    if (*signalled == 5 || events[5]->Wait(kNow)) RenderBackgroundLayer();
  }
  ReleaseGL();
}

void Manager::Update() {
  root_->Update();
  for (auto& effect : effects_) effect->Update();
}

// ---- GL start and release ---------------------------------------------------------------------

void Manager::InitGL() {
  const bool context = bridge_ != nullptr && bridge_->CreateContext();
  const int32_t window_width = WindowWidth();
  const int32_t window_height = WindowHeight();
  design_width_.store(window_width);
  design_height_.store(window_height);
  int32_t render_width = window_width;
  int32_t render_height = window_height;
  if (bridge_) bridge_->ConvertToBackingSize(&render_width, &render_height);
  render_width_.store(render_width);
  render_height_.store(render_height);
  design_render_width_.store(render_width);
  design_render_height_.store(render_height);
  const int32_t scale = window_width > 0 ? std::max(render_width / window_width, 1) : 1;
  double_resolution_ = scale > 1;

  const bool extensions = context && bridge_->InitExtensions();
  if (extensions) {
    bridge_->UpdateContext();
    glDisable(GL_MULTISAMPLE);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    for (auto& texture : textures_) {
      if (!texture->Lazy()) texture->Load();
    }
    for (Font* font : {main_font_.get(), label_font_.get(), text_field_font_.get()}) {
      if (font != nullptr) font->SetScale(scale);
    }
    for (auto& font : fonts_) font->SetScale(scale);
    {
      // Making the context may have held the thread past a close.
      const std::lock_guard gate(instance_gate_);
      if (!instance_left_.load()) {
        for (auto& element : elements_) element->Layout();
        for (auto& element : elements_) element->PostLayout();
      }
    }
    for (auto& effect : effects_) effect->InitGL();
    CreateGLResources();

    banner_text_colour_ = BannerTextColour();
    const BannerSettings banner = banner_.Get();
    if (main_font_ && banner.content != BannerContent::kNone) {
      char name[64];
      std::snprintf(name, sizeof name, "%smirelock %d.%d.%d",
                    banner.content == BannerContent::kFull ? kProductPrefix : "", kVersionMajor,
                    kVersionMinor, kVersionPatch);
      // The descenders end on the banner's lower edge.
      static_text_->AddString(name, banner.name_x, banner.box.minY - main_font_->Descender(),
                              banner_text_colour_.data());
    }
    bridge_->FinishContextSetup();
  }

  ClearGLErrors();
  GLuint layer = 0;
  glGenTextures(1, &layer);
  layer_texture_ = layer;
  layer_width_ = double_resolution_ ? 2 * ManagerPlatformBridge::kLayerWidth
                                    : ManagerPlatformBridge::kLayerWidth;
  layer_height_ = double_resolution_ ? 2 * ManagerPlatformBridge::kLayerHeight
                                     : ManagerPlatformBridge::kLayerHeight;
  if (extensions && GLEW_EXT_framebuffer_object && !bridge_->ForceNoFramebufferObjects()) {
    GLuint framebuffer = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glBindTexture(GL_TEXTURE_2D, layer);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, layer_width_, layer_height_, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, layer,
                              0);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A driver that offers framebuffer objects but cannot draw into this one takes the other way.
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
      framebuffer_.store(framebuffer);
    } else {
      glDeleteFramebuffersEXT(1, &framebuffer);
    }
  }
  if (framebuffer_.load() == 0 && context) {
    // The off-screen picture is read back at the off-screen surface's own size.
    layer_width_ = ManagerPlatformBridge::kLayerWidth;
    layer_height_ = ManagerPlatformBridge::kLayerHeight;
    offscreen_ = bridge_->CreateOffscreenContext(render_width, render_height);
  }
  RenderBackgroundLayer();
}

void Manager::ReleaseTextures() {
  for (auto& texture : textures_) texture->Release();
}

void Manager::ReleaseGL() {
  if (bridge_) bridge_->MakeCurrent();
  ReleaseTextures();
  for (Font* font : {main_font_.get(), label_font_.get(), text_field_font_.get()}) {
    if (font != nullptr) font->ReleaseGL();
  }
  for (auto& font : fonts_) font->ReleaseGL();
  for (auto& effect : effects_) effect->ShutdownGL();
  if (shutdowner_) shutdowner_->Shutdown();
  for (const auto& [first, count] : display_lists_) glDeleteLists(first, count);
  display_lists_.clear();
  for (TextCache* cache : text_caches_) cache->Clear();
  text_batch_.Clear();
  if (layer_texture_ != 0) {
    GLuint layer = layer_texture_;
    glDeleteTextures(1, &layer);
    layer_texture_ = 0;
  }
  if (GLuint framebuffer = framebuffer_.exchange(0); framebuffer != 0) {
    glDeleteFramebuffersEXT(1, &framebuffer);
  }
  offscreen_ = false;
  if (bridge_) bridge_->DestroyContext();
}

// ---- the background layer ---------------------------------------------------------------------

float Manager::LayerU() const {
  return static_cast<float>(DesignRenderWidth()) / static_cast<float>(layer_width_);
}

float Manager::LayerV() const {
  return static_cast<float>(DesignRenderHeight()) / static_cast<float>(layer_height_);
}

void Manager::RenderBackgroundLayer() {
  const GLuint framebuffer = framebuffer_.load();
  if (framebuffer != 0) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
  } else if (!offscreen_ || !bridge_->MakeOffscreenCurrent()) {
    FillLayerWithBackground();
    return;
  }
  // The layer holds the design-sized picture on both ways, so the frame maps it alike.
  glViewport(0, 0, DesignRenderWidth(), DesignRenderHeight());
  const std::array<float, 3> background = background_colour_.Get();
  glClearColor(background[0], background[1], background[2], 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(1, -1, 1);
  glTranslatef(-1, -1, 0);
  glScalef(view_.two_over_width, view_.two_over_height, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  DrawBackgroundImage();
  if (Font* label_font = LabelFont()) {
    const std::lock_guard gate(instance_gate_);
    for (auto& element : elements_) {
      if (instance_left_.load()) break;
      if (element->Visible()) element->DrawStatic(label_font);
    }
  }

  if (framebuffer != 0) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDrawBuffer(GL_BACK);
    return;
  }
  glFlush();
  const uint8_t* pixels = bridge_->ReadOffscreenPixels();
  bridge_->MakeCurrent();
  if (pixels == nullptr) return;
  glBindTexture(GL_TEXTURE_2D, layer_texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, layer_width_, layer_height_, 0, GL_RGB, GL_UNSIGNED_BYTE,
               pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  ClearGLErrors();
}

void Manager::FillLayerWithBackground() {
  // Neither way can draw the layer: show the background colour rather than an empty texture.
  const std::array<float, 3> background = background_colour_.Get();
  const uint8_t rgb[3] = {static_cast<uint8_t>(std::clamp(background[0], 0.f, 1.f) * 255),
                          static_cast<uint8_t>(std::clamp(background[1], 0.f, 1.f) * 255),
                          static_cast<uint8_t>(std::clamp(background[2], 0.f, 1.f) * 255)};
  glBindTexture(GL_TEXTURE_2D, layer_texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Manager::DrawBackgroundLayer() {
  glDisable(GL_LIGHTING);
  glBindTexture(GL_TEXTURE_2D, layer_texture_);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  const float u = LayerU();
  const float v = LayerV();
  glBegin(GL_QUADS);
  glTexCoord2f(0, v);
  glVertex2f(-1, -1);
  glTexCoord2f(u, v);
  glVertex2f(1, -1);
  glTexCoord2f(u, 0);
  glVertex2f(1, 1);
  glTexCoord2f(0, 0);
  glVertex2f(-1, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- the frame --------------------------------------------------------------------------------

void Manager::DrawFrame() {
  if (!bridge_ || !bridge_->MakeCurrent()) return;
  glViewport(0, 0, RenderWidth(), RenderHeight());
  glDepthMask(GL_TRUE);
  // The background layer covers every pixel, so only depth is cleared.
  glClear(GL_DEPTH_BUFFER_BIT);
  // The clear takes the window's size from the server, which may hold us; a close that came
  // meanwhile may have left this thread alone, with the instance no longer ours to read.
  if (render_thread_.QuitRequested()) return;
  {
    // From here to the swap nothing waits for the server: the instance is read under the gate.
    const std::lock_guard gate(instance_gate_);
    if (instance_left_.load()) return;
    DrawScene();
  }
  if (capture_wanted_.load()) ReadBackFrame();
  bridge_->SwapBuffers();
  frames_drawn_.fetch_add(1);
}

void Manager::DrawScene() {
  glDepthRange(0.1, 1);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(view_.field_of_view, view_.aspect, view_.eye_distance, view_.eye_distance * 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(-view_.half_width, -view_.half_height, -view_.eye_distance);
  SetupLitPass();

  glDepthRange(0, 0.1);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  DrawBackgroundLayer();

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(-1, -1, 0);
  glScalef(view_.two_over_width, view_.two_over_height, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  DrawForeground();
}

void Manager::ReadBackFrame() {
  if (!capture_wanted_.exchange(false)) return;
  uint64_t sequence = 0;
  {
    std::lock_guard lock(capture_mutex_);
    sequence = capture_requested_;
  }
  FrameCapture frame;
  frame.width = RenderWidth();
  frame.height = RenderHeight();
  frame.rgba.resize(static_cast<size_t>(std::max(frame.width, 0)) * std::max(frame.height, 0) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
  {
    std::lock_guard lock(capture_mutex_);
    capture_ = std::move(frame);
    capture_done_ = sequence;
  }
  capture_ready_.Set();
}

void Manager::SetupLitPass() {
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  SetAmbientLightModel();
  glEnable(GL_LIGHT0);
  SetLight(GL_LIGHT0, GL_DIFFUSE, 0.6f, 0.6f, 0.6f, 1);
  SetLight(GL_LIGHT0, GL_SPECULAR, 0.3f, 0.3f, 0.3f, 1);
  SetLight(GL_LIGHT0, GL_POSITION, 1, 1, 1, 1);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40);
  SetMaterialSpecular(0.7f, 0.5f, 0.5f, 1);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  for (auto& effect : effects_) effect->DrawLit();
}

void Manager::DrawForeground() {
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  SetAmbientLightModel();
  glEnable(GL_LIGHT0);
  SetLight(GL_LIGHT0, GL_DIFFUSE, 0.8f, 0.8f, 0.8f, 1);
  SetLight(GL_LIGHT0, GL_SPECULAR, 0.2f, 0.2f, 0.2f, 1);
  SetLight(GL_LIGHT0, GL_POSITION, 0.6f, 0.6f, 0.5f, 0);

  // The moving light follows the element last entered by the pointer.
  if (UIElement* light = LightElement()) {
    Box box;
    light->GetWindowBounds(box);
    if (!box.IsEmpty()) {
      light_target_x_ = box.CentreX();
      light_target_y_ = box.CentreY();
    }
  }
  light1_[0] = light_target_x_ * 0.1f + light1_[0] * 0.9f;
  light1_[1] = light_target_y_ * 0.1f + light1_[1] * 0.9f;
  glEnable(GL_LIGHT1);
  SetLight(GL_LIGHT1, GL_DIFFUSE, 0.9f, 0.9f, 0.9f, 1);
  SetLight(GL_LIGHT1, GL_SPECULAR, 0.5f, 0.5f, 0.7f, 1);
  glLightfv(GL_LIGHT1, GL_POSITION, light1_.data());
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40);
  SetMaterialSpecular(0.5f, 0.5f, 0.5f, 1);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);

  Font* font = MainFont();
  std::string& info = tooltip_info_;
  info.clear();
  float line_height = 0;
  float descender = 0;
  // Texts are drawn in one batch per stretch: the banner's under the elements, the elements'
  // after all of them, the overlays' after every overlay.
  text_batch_.Begin();
  if (font != nullptr) {
    line_height = font->LineHeight();
    descender = font->Descender();
    const BannerSettings banner = banner_.Get();
    DrawBanner(banner.box, banner.colour);
    float info_x = banner.info_x;
    if (info_x < 0) {
      info_x = banner.content == BannerContent::kNone
                   ? 25
                   : static_cast<float>(DesignWidth()) * 0.5f + 15;
    }
    const float baseline = banner.box.minY - descender;
    banner_text_colour_ = BannerTextColour();
    glColor4fv(banner_text_colour_.data());
    const int32_t gesture = TouchedParameter();
    const int32_t index = gesture >= 0 ? gesture : HoveredId();
    if (index >= 0) {
      DrawParameterInfo(*font, index, info_x, baseline,
                        FloatingTooltipEnabled().load() ? &info : nullptr);
    } else if (index <= kFirstMenuCommand) {
      if (index != cached_command_id_) {
        cached_command_id_ = index;
        cached_command_text_ = FitToWidth(*font, MenuCommandText(index), banner.box.maxX - info_x);
      }
      command_cache_.Update(font, cached_command_text_, info_x, baseline);
      command_cache_.Draw(font, banner_text_colour_.data());
    }
    if (LearnerDisplayShown()) {
      // The numbers are copied under the registry lock; drawing happens after it is released, so
      // that audio threads waiting for the lock are not held up by the frame.
      uint32_t module_number = 0;
      uint32_t instance_number = 0;
      bool found = false;
      {
        // A close clears the pointer; one found in the registry is an instance still alive.
        QvrlMirelockBase* const own = Plugin();
        InstanceRegistry::Lock lock =
            own == nullptr ? InstanceRegistry::Lock{} : InstanceRegistry::LockAndFind(own);
        if (lock.owns_lock()) {
          InstanceRegistry::GetInstanceNumbers(own, &module_number, &instance_number);
          found = true;
        }
      }
      if (found) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%u (%u)", module_number, instance_number);
        const float x = banner.box.maxX - font->TextAdvance("00 (00) ");
        instance_cache_.Update(font, numbers, x, baseline);
        instance_cache_.Draw(font, banner_text_colour_.data());
      }
    }
  }

  text_batch_.Flush();
  root_->Draw();
  text_batch_.End();
  glDepthMask(GL_FALSE);
  for (auto& effect : effects_) effect->Draw();
  if (overlay_.load(std::memory_order_relaxed)) {
    text_batch_.Begin();
    root_->DrawOverlay();
    text_batch_.End();
  }

  if (font != nullptr && FloatingTooltipEnabled().load()) {
    DrawFloatingTooltip(*font, info, line_height, descender);
  }
}

void Manager::DrawBanner(const Box& box, const std::array<float, 4>& colour) {
  if (box.IsEmpty()) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(colour.data());
  glBegin(GL_QUADS);
  glVertex2f(box.minX, box.minY);
  glVertex2f(box.maxX, box.minY);
  glVertex2f(box.maxX, box.maxY);
  glVertex2f(box.minX, box.maxY);
  glEnd();
  glDisable(GL_BLEND);
}

void Manager::DrawParameterInfo(Font& font, int32_t index, float x, float y, std::string* out) {
  const GuiParameterRecord* record = Record(index);
  if (record == nullptr || share_ == nullptr) return;
  const std::string_view name = record->name;
  // The name ends 10 units before the value.
  name_cache_.Update(&font, name, x + 150 - font.TextAdvance(name) - 10, y);
  name_cache_.Draw(&font, banner_text_colour_.data());
  // Made again only when another parameter is shown or its value moved: making the text may
  // build the parameter's option list, allocating on this thread.
  const float shown = share_->Value(index);
  if (index != value_text_index_ || std::bit_cast<uint32_t>(shown) != value_text_bits_) {
    value_text_index_ = index;
    value_text_bits_ = std::bit_cast<uint32_t>(shown);
    value_text_.fill('\0');
    share_->ValueText(index, shown, value_text_.data());
  }
  const char* value = value_text_.data();
  value_cache_.Update(&font, value, x + 150, y);
  value_cache_.Draw(&font, banner_text_colour_.data());
  x += 190;
  const char* unit = ParameterUnitText(record->unit);
  const bool has_unit = unit != nullptr && unit[0] != '\0';
  if (has_unit) {
    x = unit_cache_.Update(&font, unit, x, y) + 10;
    unit_cache_.Draw(&font, banner_text_colour_.data());
  }
  if (out != nullptr) {
    // Appended to the caller's string, whose room is kept from frame to frame.
    out->assign(name).append(" ").append(value);
    if (has_unit) out->append(" ").append(unit);
  }
  DrawExtraParameterInfo(font, index, x, y, out);
}

void Manager::DrawFloatingTooltip(Font& font, const std::string& info, float line_height,
                                  float descender) {
  UIElement* hovered = HoveredElement();
  if (hovered != nullptr && !info.empty()) {
    tooltip_alpha_ = tooltip_alpha_ * 0.84f + 0.16f;
    tooltip_text_.assign(info, 0, kTooltipTextSize - 1);
    Box box;
    hovered->GetWindowBounds(box);
    tooltip_width_ = font.TextAdvance(tooltip_text_);
    const float right_limit = static_cast<float>(DesignWidth()) - 5 - tooltip_width_;
    tooltip_x_ = std::min(std::max(box.CentreX() - tooltip_width_ / 2, 5.0f), right_limit);
    tooltip_y_ = box.CentreY();
    tooltip_height_ = line_height;
  } else {
    tooltip_alpha_ *= 0.89f;
    if (tooltip_alpha_ < 1.0f / 255) tooltip_alpha_ = 0;
  }
  if (tooltip_alpha_ <= 0) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.7f, 0.7f, 0.7f, tooltip_alpha_ * 0.5f);
  glBegin(GL_QUADS);
  glVertex2f(tooltip_x_ - 5, tooltip_y_);
  glVertex2f(tooltip_x_ + tooltip_width_ + 5, tooltip_y_);
  glVertex2f(tooltip_x_ + tooltip_width_ + 5, tooltip_y_ + tooltip_height_);
  glVertex2f(tooltip_x_ - 5, tooltip_y_ + tooltip_height_);
  glEnd();
  glDisable(GL_BLEND);
  const float colour[4] = {0.8f, 0.8f, 0.8f, tooltip_alpha_ * 0.9f};
  tooltip_cache_.Update(&font, tooltip_text_, tooltip_x_, tooltip_y_ - descender);
  tooltip_cache_.Draw(&font, colour);
}

}  // namespace QV
