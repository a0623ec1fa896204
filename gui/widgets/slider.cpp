/*
 * Draws every slider thumb of one look from a single interleaved vertex array and turns pointer
 * gestures into slider values. Each TexturedSlider adds a record to its renderer when it is built,
 * before InitGL. InitGL computes each record's texture coordinates and normals and writes its
 * corners. Draw binds the texture, plus the shader and normal map when available, and draws the
 * visible records in runs. Layout and Update turn the parameter's normalized value into a thumb
 * position through SetThumbPosition, and SetVisible keeps the record's visibility in step with the
 * control.
 */
#include "gui/widgets/slider.h"

#include "gui/core/gl.h"

namespace QV {
namespace {

// In a Shift drag, the normalized change per unit of pointer travel: 200 units moves the value by
// 0.1.
constexpr float kFineSensitivity = 0.0005f;
constexpr float kTrackColour[4] = {0, 0, 0.1f, 0.4f};

// Builds a 2D rotation from each vertex normal's x and y, which turns normal-map samples into
// window space. It takes the light direction and distance from light source 1, and forms a half
// vector with the +z view direction.
constexpr const char* kLitVertexShader =
    "varying vec2 uv;\nvarying vec4 lightDir;\nvarying vec3 hv;\nvarying mat3 normMat;\n"
    "void main()\n{\ngl_Position = ftransform();\nuv = gl_MultiTexCoord0.st;\n"
    "normMat = mat3(vec3(gl_Normal.x, gl_Normal.y, 0.0), vec3(-gl_Normal.y, gl_Normal.x, 0.0),"
    " vec3(0.0, 0.0, 1.0));\n"
    "vec3 lightVec = gl_LightSource[1].position.xyz - gl_Vertex.xyz;\n"
    "lightDir = vec4(normalize(lightVec), length(lightVec));\n"
    "hv = normalize(lightDir.xyz + vec3(0.0, 0.0, 1.0));\n}\n";
// Scales the diffuse texel by the light falloff with distance plus a constant term, and adds a
// tinted specular highlight; the texel's alpha is kept.
constexpr const char* kLitFragmentShader =
    "uniform sampler2D tex;\nuniform sampler2D normalMap;\nvarying vec2 uv;\n"
    "varying vec4 lightDir;\nvarying vec3 hv;\nvarying mat3 normMat;\n"
    "void main()\n{\nvec4 diffuse = texture2D(tex, uv);\n"
    "vec3 n = normMat * (2.0 * texture2D(normalMap, uv).rgb - 1.0);\n"
    "float ndl = max(0.0, dot(n, lightDir.xyz));\n"
    "float d = 300.0 * ndl / (300.0 + lightDir.w) + 0.4;\n"
    "float s = 0.5 * pow(max(0.0, dot(n, hv)), 10.0);\n"
    "gl_FragColor = vec4(diffuse.rgb * d + vec3(0.6, 0.6, 0.8) * s, diffuse.a);\n}\n";

}  // namespace

// ---- renderer ---------------------------------------------------------------------------------

int32_t TexturedSliderRenderer::AddRecord(float texture_x, float texture_y, float half_width,
                                          float half_height) {
  // records_ is a deque, so adding a record does not move the earlier ones or their atomics. The
  // returned index also selects the record's four vertices.
  SliderRecord& record = records_.emplace_back();
  record.texture_x = texture_x;
  record.texture_y = texture_y;
  record.half_width = half_width;
  record.half_height = half_height;
  return static_cast<int32_t>(records_.size() - 1);
}

void TexturedSliderRenderer::SetRecordVisible(int32_t index, bool visible) {
  records_[static_cast<size_t>(index)].visible.store(visible, std::memory_order_relaxed);
}

void TexturedSliderRenderer::SetThumbPosition(int32_t index, float x, float y) {
  // Before InitGL or after ShutdownGL the call changes nothing, not even the stored position.
  if (vertices_.empty()) return;
  SliderRecord& record = records_[static_cast<size_t>(index)];
  // An unchanged position leaves the vertices as they are.
  if (x == record.x && y == record.y) return;
  record.x = x;
  record.y = y;
  LitVertex* v = vertices_.data() + static_cast<size_t>(index) * 4;
  const float w = record.half_width;
  const float h = record.half_height;
  // Corners follow the order of kSigns in InitGL. For example, x 100, y 50, w 10, h 5 gives
  // (110,55), (110,45), (90,45), (90,55).
  const float corners[4][2] = {{x + w, y + h}, {x + w, y - h}, {x - w, y - h}, {x - w, y + h}};
  for (int i = 0; i < 4; ++i) {
    v[i].x = corners[i][0];
    v[i].y = corners[i][1];
    v[i].z = 0;
  }
}

void TexturedSliderRenderer::InitGL() {
  // If the build fails the uniform locations stay -1, and Draw uses no shader.
  if (shader_.Build(kLitVertexShader, kLitFragmentShader, true)) {
    texture_location_ = shader_.UniformLocation("tex");
    normal_map_location_ = shader_.UniformLocation("normalMap");
  }
  // With no records no vertices are made, and Draw returns at once.
  if (records_.empty()) return;
  if (!texture_.Loaded()) texture_.Load();
  // Clamped to 1 so an unloaded texture does not cause a division by zero.
  const float width = static_cast<float>(std::max(texture_.Width(), 1));
  const float height = static_cast<float>(std::max(texture_.Height(), 1));
  vertices_.assign(records_.size() * 4, LitVertex{});
  static constexpr float kSigns[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  // Per-corner normal x and y, from which the vertex shader builds its rotation.
  static constexpr float kNormals[4][2] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
  for (size_t i = 0; i < records_.size(); ++i) {
    SliderRecord& record = records_[i];
    for (int c = 0; c < 4; ++c) {
      LitVertex& v = vertices_[i * 4 + c];
      // Cell centre plus or minus the half extent, divided by the texture size. For example,
      // texture_x 32, half_width 16 and width 128 give u values of 0.375 and 0.125.
      v.u = (record.texture_x + kSigns[c][0] * record.half_width) / width;
      v.v = (record.texture_y + kSigns[c][1] * record.half_height) / height;
      v.nx = kNormals[c][0];
      v.ny = kNormals[c][1];
      v.nz = 0;
    }
    const float x = record.x;
    const float y = record.y;
    // The sentinel makes the equality check fail, so the corners are written at the stored
    // position, which was copied first.
    record.x = record.y = 1e30f;  // so that the stored position is written
    SetThumbPosition(static_cast<int32_t>(i), x, y);
  }
}

void TexturedSliderRenderer::Draw() {
  if (vertices_.empty()) return;
  BeginBlendedBatch();
  if (!texture_.Loaded()) texture_.Load();
  // The shader is used only if it was built and eye candy is enabled. The normal map additionally
  // needs the shader.
  const bool shader = shader_ && EyeCandyEnabled().load();
  const bool normal_map = shader && normal_map_ != nullptr;
  if (shader) {
    shader_.Use();
    if (normal_map) glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glBindTexture(GL_TEXTURE_2D, texture_.Name());
  glEnable(GL_TEXTURE_2D);
  // Sampler "tex" reads unit 0 and "normalMap" reads unit 1. Unit 0 is made active again so later
  // binds go there.
  if (shader) glUniform1iARB(texture_location_, 0);
  if (normal_map) {
    if (!normal_map_->Loaded()) normal_map_->Load();
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, normal_map_->Name());
    glUniform1iARB(normal_map_location_, 1);
    glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  // Each LitVertex is read as 2 texture, 3 normal and 3 position floats.
  glInterleavedArrays(GL_T2F_N3F_V3F, 0, vertices_.data());
  ForEachVisibleRun(records_, [](size_t first, size_t count) {
    // Each run draws `count` consecutive records from record `first`, 4 vertices each.
    glDrawArrays(GL_QUADS, static_cast<GLint>(first * 4), static_cast<GLsizei>(count * 4));
  });
  if (normal_map) {
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  EndBlendedBatch(shader);
}

void TexturedSliderRenderer::ShutdownGL() {
  // Records and their stored positions are kept, so a later InitGL rebuilds the same thumbs.
  shader_.Destroy();
  vertices_.clear();
  vertices_.shrink_to_fit();
}

// ---- Slider -----------------------------------------------------------------------------------

void Slider::MouseDown(Point point, uint32_t modifiers, int32_t) {
  // The gesture begins first, so that the reset reaches the host inside it.
  manager_.SetTouchedParameter(record_.index);
  // Alt resets to the default. MouseDragged then ignores the drag, so the value holds for the
  // whole press.
  if ((modifiers & kModifierAlt) != 0) {
    SetParameterValue(record_, record_.default_value);
    RefreshNormalized();
  }
  press_ = point;
  // The press point and starting value are the reference for Shift drags.
  start_position_ = Normalized();
  // The thumb jumps to the pointer.
  MouseDragged(point, modifiers);
}

void Slider::MouseDragged(Point point, uint32_t modifiers) {
  if ((modifiers & kModifierAlt) != 0) return;
  float n = 0;
  if ((modifiers & kModifierShift) != 0) {
    // For example, start 0.5 and a drag of 100 units gives 0.55.
    n = start_position_ +
        (horizontal_ ? point.x - press_.x : point.y - press_.y) * kFineSensitivity;
  } else {
    Box box;
    GetWindowBounds(box);
    const float length = horizontal_ ? box.maxX - box.minX : box.maxY - box.minY;
    // Bounds with zero length leave the value unchanged.
    if (length <= 0) return;
    // For example, minX 10, width 200 and point.x 60 give 0.25.
    n = ((horizontal_ ? point.x - box.minX : point.y - box.minY)) / length;
  }
  if (n > 1) n = 1;
  if (n < 0) n = 0;
  // Snapping happens after clamping, on the value actually stored.
  if ((modifiers & kModifierControl) != 0) SnapToWholeValue(record_, n);
  StoreNormalized(n);
  SetNormalized(n);
}

TexturedSlider::TexturedSlider(Manager& manager, TexturedSliderRenderer& renderer, float thumb_x,
                               float thumb_y, float thumb_half_width, float thumb_half_height,
                               int32_t parameter_index, float x, float y, float width, float height,
                               bool horizontal)
    : Slider(manager, parameter_index, horizontal),
      renderer_(renderer),
      record_index_(renderer.AddRecord(thumb_x, thumb_y, thumb_half_width, thumb_half_height)),
      thumb_offset_((horizontal ? thumb_half_width : thumb_half_height) * 0.5f) {
  // thumb_offset_ is half the half extent along the travel, a quarter of the thumb's length.
  SetBounds(x, y, width, height);
}

void TexturedSlider::Layout() {
  Box box;
  GetWindowBounds(box);
  track_x_ = box.minX;
  track_y_ = box.minY;
  // The travel is the bounds' length along the slider's direction.
  travel_ = Horizontal() ? box.maxX - box.minX : box.maxY - box.minY;
  PlaceThumb();
}

void TexturedSlider::Update() {
  RefreshNormalized();
  PlaceThumb();
}

void TexturedSlider::PlaceThumb() {
  const float n = Normalized();
  if (Horizontal()) {
    // For example, track_x_ 10, travel 200, n 0.5 and half width 8 (offset 4) give x 106. The
    // other coordinate stays at the track's minimum edge.
    renderer_.SetThumbPosition(record_index_, n * travel_ + track_x_ - thumb_offset_, track_y_);
  } else {
    renderer_.SetThumbPosition(record_index_, track_x_, n * travel_ + track_y_ - thumb_offset_);
  }
}

void TexturedSlider::DrawStatic(Font*) {
  Box box;
  GetWindowBounds(box);
  if (Horizontal()) {
    // The bar is narrowed by 2 units on each side across the slider's direction.
    box.minY += 2;
    box.maxY -= 2;
  } else {
    box.minX += 2;
    box.maxX -= 2;
  }
  DrawFilledQuad(box, kTrackColour, true);
}

void TexturedSlider::SetVisible(bool visible) {
  Slider::SetVisible(visible);
  // Hidden sliders' thumbs drop out of the renderer's runs.
  renderer_.SetRecordVisible(record_index_, visible);
}

}  // namespace QV
