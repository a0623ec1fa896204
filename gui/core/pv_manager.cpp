/*
 * Draws a skin's background image under the manager's layers and, when it can be built, a
 * texture-sampling shader that is current while the base class draws the background layer.
 * SetSkinBackground stores the texture and its mode, DiscardBuilt clears them, and
 * DrawBackgroundImage binds the texture and draws it as one quad. CreateGLResources builds the
 * shader and caches its "tex" uniform location; DrawBackgroundLayer enables the shader only when a
 * skin image is set, the shader linked and eye candy is on. The shutdowner frees the shader's GL
 * objects.
 */
#include "gui/core/pv_manager.h"

#include "gui/core/gl.h"

namespace {

// The vertex stage keeps fixed-function transform and passes texture unit 0's coordinates on; the
// fragment stage returns the sampled texel unchanged, alpha included.
constexpr const char* kVertexShader =
    "varying vec2 uv;\nvoid main()\n{\ngl_Position = ftransform();\nuv = "
    "gl_MultiTexCoord0.st;\n}\n";
constexpr const char* kFragmentShader =
    "uniform sampler2D tex;\nvarying vec2 uv;\nvoid main()\n{\nvec4 diffuse = texture2D( tex, uv "
    ");\ngl_FragColor.rgba = diffuse.rgba;\n}\n";

}  // namespace

class PVmanager::PVRenderingShutdowner : public QV::Manager::RenderingShutdowner {
 public:
  explicit PVRenderingShutdowner(PVmanager& manager) : manager_(manager) {}
  // Reaches the shader through a reference to the manager, so a shutdowner must not outlive the
  // manager that made it.
  void Shutdown() override { manager_.shader_.Destroy(); }

 private:
  PVmanager& manager_;
};

PVmanager::~PVmanager() {
  StopRenderTask();
}

void PVmanager::SetSkinBackground(QV::Texture* texture, int32_t mode) {
  skin_background_ = texture;
  background_mode_ = mode;
  // A null texture clears the background image, but the mode is stored either way.
  if (texture != nullptr) texture->SetLazy(true);
}

void PVmanager::DiscardBuilt() {
  skin_background_ = nullptr;
  background_mode_ = 0;
  QV::Manager::DiscardBuilt();
}

std::unique_ptr<QV::Manager::RenderingShutdowner> PVmanager::CreateRenderingShutdowner() {
  return std::make_unique<PVRenderingShutdowner>(*this);
}

void PVmanager::CreateGLResources() {
  if (shader_.Build(kVertexShader, kFragmentShader)) {
    texture_location_ = shader_.UniformLocation("tex");
  }
}

void PVmanager::DrawBackgroundImage() {
  if (skin_background_ == nullptr) return;
  skin_background_->Load();
  // Load does not retry a failed upload, so a texture that failed keeps name 0 and every later
  // frame returns here.
  if (skin_background_->Name() == 0) return;
  glBindTexture(GL_TEXTURE_2D, skin_background_->Name());
  // Load sets clamping; repeat is set here on every draw so coordinates above 1 tile the image.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 0);
  float w = 0;
  float h = 0;
  float u = 1;
  float v = 1;
  const float image_width = static_cast<float>(skin_background_->Width());
  const float image_height = static_cast<float>(skin_background_->Height());
  if (background_mode_ == kBackgroundOnce) {
    w = image_width;
    h = image_height;
  } else {
    w = static_cast<float>(RenderWidth());
    h = static_cast<float>(RenderHeight());
    // For example, an 800x600 window with a 256x256 image gives u = 3.125 and v = 2.34375, so the
    // image repeats that many times across and up.
    u = w / image_width;
    v = h / image_height;
  }
  // The image's top row (t = 0) at the top edge.
  glBegin(GL_QUADS);
  glTexCoord2f(0, v);
  glVertex2f(0, 0);
  glTexCoord2f(u, v);
  glVertex2f(w, 0);
  glTexCoord2f(u, 0);
  glVertex2f(w, h);
  glTexCoord2f(0, 0);
  glVertex2f(0, h);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void PVmanager::DrawBackgroundLayer() {
  // The shader serves a skin's picture only.
  const bool shader = skin_background_ != nullptr && shader_ && QV::EyeCandyEnabled().load();
  if (shader) {
    shader_.Use();
    // The sampler reads texture unit 0.
    glUniform1iARB(texture_location_, 0);
  }
  QV::Manager::DrawBackgroundLayer();
  // Only turned off when turned on above, so later drawing returns to the fixed-function path.
  if (shader) QV::ShaderProgram::UseNone();
}
