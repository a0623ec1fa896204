/*
 * Draws the editor's background from a skin texture when one is set, and otherwise leaves the
 * background layer to the base manager. SetSkinBackground stores the texture and its mode, and
 * DrawBackgroundImage draws that texture in window units, either once at its own size or repeated
 * over the render area. DrawBackgroundLayer draws the layer texture over the -1..1 square, through
 * the shader program CreateGLResources built, when that program exists and eye candy is on. The
 * shutdowner from CreateRenderingShutdowner deletes that program and its two shaders and zeroes
 * their handles, so a second Shutdown returns at once.
 */
#include "gui/pv_manager.h"

#include "gui/gl.h"

namespace {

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
  void Shutdown() override {
    // A program of 0 means CreateGLResources found the extensions missing, or never ran, or
    // Shutdown already ran; there is nothing to detach or delete.
    if (manager_.program_ == 0) return;
    glDetachObjectARB(manager_.program_, manager_.vertex_shader_);
    glDetachObjectARB(manager_.program_, manager_.fragment_shader_);
    glDeleteObjectARB(manager_.vertex_shader_);
    glDeleteObjectARB(manager_.fragment_shader_);
    glDeleteObjectARB(manager_.program_);
    manager_.program_ = 0;
    manager_.vertex_shader_ = 0;
    manager_.fragment_shader_ = 0;
  }

 private:
  PVmanager& manager_;
};

PVmanager::~PVmanager() {
  // The render task is stopped before the members it draws with are destroyed.
  StopRenderTask();
}

void PVmanager::SetSkinBackground(QV::Texture* texture, int32_t mode) {
  skin_background_ = texture;
  background_mode_ = mode;
  // The texture is marked lazy; DrawBackgroundImage calls Load on it each frame and draws nothing
  // while Name is still 0.
  if (texture != nullptr) texture->SetLazy(true);
}

std::unique_ptr<QV::Manager::RenderingShutdowner> PVmanager::CreateRenderingShutdowner() {
  return std::make_unique<PVRenderingShutdowner>(*this);
}

void PVmanager::CreateGLResources() {
  // Without all three extensions no program is made and program_ stays 0, so DrawBackgroundLayer
  // draws without a shader.
  if (!GLEW_ARB_shader_objects || !GLEW_ARB_vertex_shader || !GLEW_ARB_fragment_shader) return;
  vertex_shader_ = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  fragment_shader_ = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  const GLcharARB* vertex_source = kVertexShader;
  const GLcharARB* fragment_source = kFragmentShader;
  glShaderSourceARB(vertex_shader_, 1, &vertex_source, nullptr);
  glShaderSourceARB(fragment_shader_, 1, &fragment_source, nullptr);
  glCompileShaderARB(vertex_shader_);
  glCompileShaderARB(fragment_shader_);
  program_ = glCreateProgramObjectARB();
  glAttachObjectARB(program_, vertex_shader_);
  glAttachObjectARB(program_, fragment_shader_);
  glLinkProgramARB(program_);
  // DrawBackgroundLayer sets this uniform to texture unit 0.
  texture_location_ = glGetUniformLocationARB(program_, "tex");
  // Program 0 leaves fixed-function drawing in place until DrawBackgroundLayer chooses the
  // program.
  glUseProgramObjectARB(0);
}

void PVmanager::DrawBackgroundImage() {
  if (skin_background_ == nullptr) return;
  skin_background_->Load();
  if (skin_background_->Name() == 0) return;
  glBindTexture(GL_TEXTURE_2D, skin_background_->Name());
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
  // Once draws the image at its own size with u = v = 1; any other mode covers the render area and
  // repeats the texture (GL_REPEAT), e.g. 800 x 600 over a 200 x 150 image gives u = 4 and v = 4,
  // so 4 copies across and 4 down.
  if (background_mode_ == kBackgroundOnce) {
    w = image_width;
    h = image_height;
  } else {
    w = static_cast<float>(RenderWidth());
    h = static_cast<float>(RenderHeight());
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
  if (skin_background_ == nullptr) {
    QV::Manager::DrawBackgroundLayer();
    return;
  }
  // The shader is used only when a program was built and eye candy is on; otherwise fixed-function
  // texturing draws the same quad.
  const bool shader = program_ != 0 && QV::EyeCandyEnabled().load();
  if (shader) {
    glUseProgramObjectARB(program_);
    glUniform1iARB(texture_location_, 0);
  }
  glDisable(GL_LIGHTING);
  glBindTexture(GL_TEXTURE_2D, LayerTexture());
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  const float u = LayerU();
  const float v = LayerV();
  glBegin(GL_QUADS);
  // The layer texture is sampled from 0..u and 0..v, with t = 0 at y = 1, the top.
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
  if (shader) glUseProgramObjectARB(0);
}
