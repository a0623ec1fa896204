/*
 * Holds the gestures shared by all knobs and the two renderers that draw knobs in batches. Each
 * Knob appends a record to its renderer when it is built and keeps the record's index. Layout
 * writes the record's centre and radius, and Update pushes an angle and, for arc knobs, a colour.
 * A renderer builds no vertices until InitGL; after that it rebuilds a record's vertices only when
 * its angle or colour changes, and Draw sends every record in one interleaved array, skipping the
 * invisible ones. ShutdownGL drops the vertices, so every setter does nothing until the next
 * InitGL.
 */
#include "gui/widgets/knob.h"

#include <algorithm>
#include <cmath>

#include "framework/parameters.h"
#include "gui/core/gl.h"

namespace QV {
namespace {

constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;
constexpr float kFiveQuarterPi = 3.9269907f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
// tan(pi/4 - 0.15): where the track starts, 0.15 radian counter-clockwise of the start direction.
constexpr float kTrackStartX = -0.7374153f;
// 3 pi / 2 less this is 5 pi / 4 less 0.15: the pointer's direction less the gap.
constexpr float kTrackPhaseOffset = 0.9353982f;
// 1/255: the highlight snaps to its target once this close.
constexpr float kHighlightSnap = 0.003921569f;

constexpr const char* kArcVertexShader =
    "varying vec2 uv;\nvoid main()\n{\ngl_Position = ftransform();\nuv = gl_MultiTexCoord0.st;\n"
    "gl_FrontColor = vec4(gl_Color.rgb * 2.0, gl_Color.a);\n}\n";
constexpr const char* kArcFragmentShader =
    "uniform sampler2D tex;\nvarying vec2 uv;\nvoid main()\n{\n"
    "gl_FragColor = gl_Color * texture2D(tex, uv);\n}\n";

constexpr const char* kSpinVertexShader =
    "varying vec2 uv;\nvoid main()\n{\ngl_Position = ftransform();\nuv = "
    "gl_MultiTexCoord0.st;\n}\n";
constexpr const char* kSpinFragmentShader =
    "uniform sampler2D tex;\nvarying vec2 uv;\nvoid main()\n{\n"
    "gl_FragColor = texture2D(tex, uv);\n}\n";

// The angle of a spin knob record that was never turned.
constexpr float kUnsetAngle = 1e6f;

struct Local {
  float x;
  float y;
};

uint8_t ColourByte(float value) {
  return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

// ---- KnobRenderer -----------------------------------------------------------------------------

int32_t KnobRenderer::AddRecord() {
  // A deque keeps earlier records in place as new ones are appended, so references to them stay
  // valid; the index returned is the new record's position.
  KnobRecord& record = records_.emplace_back();
  InitRecord(record);
  return static_cast<int32_t>(records_.size() - 1);
}

void KnobRenderer::SetRecordVisible(int32_t index, bool visible) {
  records_[static_cast<size_t>(index)].visible.store(visible, std::memory_order_relaxed);
}

void KnobRenderer::PlaceRecord(int32_t index, float centre_x, float centre_y, float radius) {
  KnobRecord& record = records_[static_cast<size_t>(index)];
  record.centre_x = centre_x;
  record.centre_y = centre_y;
  record.radius = radius;
}

void KnobRenderer::BindTexture() {
  if (!texture_.Loaded()) texture_.Load();
  glBindTexture(GL_TEXTURE_2D, texture_.Name());
  glEnable(GL_TEXTURE_2D);
}

// ---- Knob -------------------------------------------------------------------------------------

Knob::Knob(Manager& manager, KnobRenderer& renderer, int32_t parameter_index, float x, float y,
           float size)
    : Control(manager, parameter_index), renderer_(renderer), record_index_(renderer.AddRecord()) {
  SetBounds(x, y, size, size);
  renderer_.SetRecordVisible(record_index_, true);
}

void Knob::MouseDown(Point point, uint32_t modifiers, int32_t click_count) {
  // The gesture begins first, so that a reset or a toggle reaches the host inside it.
  manager_.SetTouchedParameter(record_.index);
  const bool control = (modifiers & kModifierControl) != 0;
  // Control with a double click sets 0. Control alone, or a double click alone, restores the
  // default. A plain single click flips a stepped knob whose range is exactly 0..1.
  if (control && click_count == 2) {
    SetParameterValue(record_, 0);
    RefreshNormalized();
  } else if (control || click_count == 2) {
    SetParameterValue(record_, record_.default_value);
    RefreshNormalized();
  } else if (Stepped() && record_.min == 0 && record_.max == 1) {
    SetParameterValue(record_, 1 - GetParameterValue(record_));
    RefreshNormalized();
  }
  // The press point and start position are taken after any reset or toggle, so a drag that follows
  // starts from the new value.
  press_ = point;
  start_position_ = Normalized();
}

void Knob::MouseDragged(Point point, uint32_t modifiers) {
  const float sensitivity = (modifiers & kModifierShift) != 0 ? kFineSensitivity : kSensitivity;
  // With y growing upward, dragging 100 units up at normal sensitivity adds 0.5; with Shift it
  // adds 0.05. The result is then clamped to 0..1.
  float n = start_position_ + (point.y - press_.y) * sensitivity;
  if (n > 1) n = 1;
  if (n < 0) n = 0;
  if ((modifiers & kModifierControl) != 0) SnapToWholeValue(record_, n);
  StoreNormalized(n);
  SetNormalized(n);
}

void Knob::Layout() {
  Box box;
  GetWindowBounds(box);
  const float centre_x = box.CentreX();
  // The radius is half the window-bounds width, since a knob's bounds are square.
  renderer_.PlaceRecord(record_index_, centre_x, box.CentreY(), box.maxX - centre_x);
}

void Knob::SetVisible(bool visible) {
  Control::SetVisible(visible);
  renderer_.SetRecordVisible(record_index_, visible);
}

// ---- ArcKnob ----------------------------------------------------------------------------------

ArcKnob::ArcKnob(Manager& manager, ArcKnobRenderer& renderer, int32_t parameter_index, float x,
                 float y, float size)
    : Knob(manager, renderer, parameter_index, x, y, size), arc_renderer_(renderer) {}

void ArcKnob::Update() {
  const float n = GetNormalized(record_);
  StoreNormalized(n);
  // The lit arc spans 0 to 3 pi / 2 radians across the normalized range.
  arc_renderer_.SetAngle(record_index_, n * kThreeHalfPi);
  const float target = manager_.TouchedParameter() == record_.index ? 1.0f : 0.0f;
  // The highlight moves 30% of the way to its target on each update. From 0 toward 1 it reads 0.3,
  // 0.51, 0.657 and so on, then jumps to 1 once within 1/255.
  highlight_ += (target - highlight_) * 0.3f;
  if (std::fabs(highlight_ - target) < kHighlightSnap) highlight_ = target;
  // A full highlight scales the colour by 1.25, leaving alpha alone.
  const float f = 1 + 0.25f * highlight_;
  const std::array<float, 4> base = base_colour_;
  arc_renderer_.SetColour(record_index_, {base[0] * f, base[1] * f, base[2] * f, base[3]});
}

// ---- ArcKnobRenderer --------------------------------------------------------------------------

ArcKnobRenderer::ArcKnobRenderer(Texture& texture, float lit_x, float lit_y, float cell_size,
                                 float track_x, float track_y)
    : KnobRenderer(texture),
      lit_x_(lit_x),
      lit_y_(lit_y),
      cell_size_(cell_size),
      track_x_(track_x),
      track_y_(track_y) {}

ArcKnobRenderer::~ArcKnobRenderer() = default;

void ArcKnobRenderer::InitRecord(KnobRecord& record) {
  // Values no knob sets, so that the first ones set always build the vertices.
  record.colour = {1e6f, 1e6f, 1e6f, 1e6f};
  record.angle = 1e6f;
}

void ArcKnobRenderer::SetAngle(int32_t index, float a) {
  // There is nothing to write before InitGL or after ShutdownGL.
  if (vertices_.empty()) return;
  KnobRecord& record = records_[static_cast<size_t>(index)];
  if (a == record.angle) return;
  record.angle = a;
  ++geometry_builds_;
  const float cx = record.centre_x;
  const float cy = record.centre_y;
  const float r = record.radius;
  ArcKnobVertex* out = RecordVertices(index);

  // The lit cell turns with the value: its +x axis is the pointer.
  const float theta = -kThreeQuarterPi - a;
  const float cos_t = std::cos(theta);
  const float sin_t = std::sin(theta);
  auto lit = [&](Local p, ArcKnobVertex& v) {
    v.x = cx + r * (p.x * cos_t - p.y * sin_t);
    v.y = cy + r * (p.x * sin_t + p.y * cos_t);
    v.z = 0;
    v.u = lit_u_ + half_u_ * p.x;
    v.v = lit_v_ - half_v_ * p.y;
  };
  // k sets how far below the centre the fan's bottom edge (h, g) reaches, scaled by the cell's
  // texture half-height over the radius. A zero radius gives 0 rather than dividing by zero.
  const float k = r != 0 ? 18 * half_v_ / r : 0;
  const Local c{0, 0};
  const Local h{0, -k};
  const Local g{1, -k};
  Local f{1, 1};
  Local d{-1, 1};
  Local a_point{-1, -1};
  Local b{};
  // The square's boundary point at angle a is found by tangent, one case per side. The points past
  // that side collapse onto it, so their triangles have zero area and the fan always keeps 15
  // vertices. For a = 0, f, d, a_point and b all become {1, 0}, and only the triangles c, g, f and
  // c, h, g cover anything.
  if (a <= kQuarterPi) {
    f = d = a_point = b = {1, std::tan(a)};
  } else if (a <= kThreeQuarterPi) {
    d = a_point = b = {std::tan(kHalfPi - a), 1};
  } else if (a <= kFiveQuarterPi) {
    a_point = b = {-1, std::tan(kPi - a)};
  } else {
    b = {-std::tan(kThreeHalfPi - a), -1};
  }
  // Five triangles from the centre c sweep the lit region: h to g, g to f, f to d, d to a_point,
  // a_point to b.
  const Local lit_fan[15] = {c, a_point, b, c, d, a_point, c, f, d, c, g, f, c, h, g};
  for (int i = 0; i < 15; ++i) lit(lit_fan[i], out[i]);

  // The dim ring stays put and covers everything but the lit arc widened by the gap.
  auto track = [&](Local p, ArcKnobVertex& v) {
    v.x = cx + r * p.x;
    v.y = cy + r * p.y;
    v.z = 0;
    v.u = track_u_ + half_u_ * p.x;
    v.v = track_v_ - half_v_ * p.y;
  };
  // phi is where the dim track ends. For a = 3 pi / 2 it is about -0.935, every p collapses onto
  // {0.737, -1}, and only the triangle c, e, p1 along the bottom edge remains.
  const float phi = (kThreeHalfPi - a) - kTrackPhaseOffset;
  const Local e{kTrackStartX, -1};
  Local p1{1, -1};
  Local p2{1, 1};
  Local p3{-1, 1};
  Local p4{};
  // As in the lit fan, corners past phi's side collapse onto its boundary point, so the 12 track
  // vertices always stay 12.
  if (phi > kThreeQuarterPi) {
    p4 = {-1, -std::tan(phi)};
  } else if (phi > kQuarterPi) {
    p3 = p4 = {-std::tan(phi + kHalfPi), 1};
  } else if (phi > -kQuarterPi) {
    p2 = p3 = p4 = {1, std::tan(phi)};
  } else {
    p1 = p2 = p3 = p4 = {std::tan(phi + kHalfPi), -1};
  }
  const Local track_fan[12] = {c, e, p1, c, p1, p2, c, p2, p3, c, p3, p4};
  for (int i = 0; i < 12; ++i) track(track_fan[i], out[15 + i]);
}

void ArcKnobRenderer::SetColour(int32_t index, const std::array<float, 4>& rgba) {
  if (vertices_.empty()) return;
  KnobRecord& record = records_[static_cast<size_t>(index)];
  if (rgba == record.colour) return;
  record.colour = rgba;
  // The shader doubles the colour, so that a highlight can brighten past the texture.
  const float scale = shader_ && EyeCandyEnabled().load() ? 127.5f : 255.0f;
  const uint8_t bytes[4] = {ColourByte(rgba[0] * scale), ColourByte(rgba[1] * scale),
                            ColourByte(rgba[2] * scale), ColourByte(rgba[3] * 255)};
  ArcKnobVertex* out = RecordVertices(index);
  // Every vertex of the knob, including the 6 that stay zero, gets the same colour.
  for (int i = 0; i < kArcKnobVertexCount; ++i) std::copy(bytes, bytes + 4, out[i].rgba);
}

void ArcKnobRenderer::InitGL() {
  if (!texture_.Loaded()) texture_.Load();
  // A texture reporting 0 is treated as 1 so the divisions below stay finite.
  const float width = static_cast<float>(std::max(texture_.Width(), 1));
  const float height = static_cast<float>(std::max(texture_.Height(), 1));
  const float half = cell_size_ / 2;
  // Texel positions become normalized coordinates of the cell centre. A cell at x 64, 32 texels
  // square, in a 256-wide texture gives lit_u 80 / 256 = 0.3125 and half_u 16 / 256 = 0.0625.
  lit_u_ = (lit_x_ + half) / width;
  lit_v_ = (lit_y_ + half) / height;
  half_u_ = half / width;
  half_v_ = half / height;
  track_u_ = (track_x_ + half) / width;
  track_v_ = (track_y_ + half) / height;
  // If the build fails, shader_ stays false and drawing falls back to the fixed pipeline, with
  // colours at full scale.
  if (shader_.Build(kArcVertexShader, kArcFragmentShader)) {
    texture_location_ = shader_.UniformLocation("tex");
  }
  vertices_.assign(records_.size() * kArcKnobVertexCount, ArcKnobVertex{});
  for (size_t i = 0; i < records_.size(); ++i) {
    // These values differ from InitRecord's 1e6, so each record gets vertices at once.
    SetAngle(static_cast<int32_t>(i), -1000);
    SetColour(static_cast<int32_t>(i), {0, 0, 0, 0});
  }
}

void ArcKnobRenderer::Draw() {
  if (vertices_.empty()) return;
  BeginBlendedBatch();
  const bool shader_state = shader_ && EyeCandyEnabled().load();
  // A change in shader state changes the colour scale, so every stored colour is encoded again.
  // Spoiling colour[0] first stops SetColour's equality check from skipping the call.
  if (shader_state != last_shader_state_) {
    last_shader_state_ = shader_state;
    for (size_t i = 0; i < records_.size(); ++i) {
      std::array<float, 4> colour = records_[i].colour;
      records_[i].colour[0] = -1;
      SetColour(static_cast<int32_t>(i), colour);
    }
  }
  BindTexture();
  if (shader_state) {
    shader_.Use();
    glUniform1iARB(texture_location_, 0);
  }
  glInterleavedArrays(GL_T2F_C4UB_V3F, 0, vertices_.data());
  // Each run of records is drawn with one call; record counts are turned into vertex counts.
  ForEachVisibleRun(records_, [](size_t first, size_t count) {
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first * kArcKnobVertexCount),
                 static_cast<GLsizei>(count * kArcKnobVertexCount));
  });
  EndBlendedBatch(shader_state);
}

void ArcKnobRenderer::ShutdownGL() {
  shader_.Destroy();
  texture_location_ = -1;
  // With vertices_ empty, SetAngle, SetColour and Draw all return early until InitGL runs again.
  vertices_.clear();
  vertices_.shrink_to_fit();
}

// ---- ZarnKnob ---------------------------------------------------------------------------------

ZarnKnob::ZarnKnob(Manager& manager, TexturedKnobRenderer& renderer, int32_t parameter_index,
                   float x, float y, float size)
    : Knob(manager, renderer, parameter_index, x, y, size), textured_renderer_(renderer) {
  // Relative semitone parameters are made stepped, so a drag lands only on whole semitones.
  if (record_.unit == kParameterUnitRelativeSemitones) SetStepped(true);
  textured_renderer_.SetRotation(record_index_, 0);
}

void ZarnKnob::Update() {
  const float n = GetNormalized(record_);
  StoreNormalized(n);
  // n = 0 gives -3 pi / 4, n = 0.5 gives 0 (upright) and n = 1 gives 3 pi / 4.
  textured_renderer_.SetRotation(record_index_, (2 * n - 1) * kThreeQuarterPi);
}

// ---- TexturedKnobRenderer ---------------------------------------------------------------------

TexturedKnobRenderer::TexturedKnobRenderer(Texture& texture, float cell_x, float cell_y,
                                           float cell_size)
    : KnobRenderer(texture), cell_x_(cell_x), cell_y_(cell_y), cell_size_(cell_size) {}

TexturedKnobRenderer::~TexturedKnobRenderer() = default;

void TexturedKnobRenderer::InitRecord(KnobRecord& record) {
  record.colour = {0, 0, 0, 0};
  // kUnsetAngle marks a knob that has never been turned, which InitGL uses to leave it upright.
  record.angle = kUnsetAngle;
}

void TexturedKnobRenderer::SetRotation(int32_t index, float angle) {
  if (vertices_.empty()) return;
  KnobRecord& record = records_[static_cast<size_t>(index)];
  if (angle == record.angle) return;
  record.angle = angle;
  ++geometry_builds_;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float r = record.radius;
  LitVertex* out = vertices_.data() + static_cast<size_t>(index) * 4;
  for (size_t i = 0; i < corners_.size(); ++i) {
    const Corner& corner = corners_[i];
    // Clockwise by the angle, y being up.
    out[i].x = record.centre_x + r * (corner.lx * c + corner.ly * s);
    // This is a clockwise turn with y up. A corner at (0, 1) turned by pi / 2 lands at (1, 0).
    out[i].y = record.centre_y + r * (corner.ly * c - corner.lx * s);
    out[i].z = 0;
    out[i].nx = c;
    // The normal slots hold the angle's cosine and sine.
    out[i].ny = s;
    out[i].nz = 0;
  }
}

void TexturedKnobRenderer::InitGL() {
  if (!texture_.Loaded()) texture_.Load();
  const float width = static_cast<float>(std::max(texture_.Width(), 1));
  const float height = static_cast<float>(std::max(texture_.Height(), 1));
  static constexpr float kCorners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (size_t i = 0; i < corners_.size(); ++i) {
    const float lx = kCorners[i][0];
    const float ly = kCorners[i][1];
    // u goes left to right across the cell and v top to bottom, since (1 - ly) / 2 is 0 at the top
    // corner. Corner (1, 1) maps to texel (cell_x + cell_size, cell_y).
    corners_[i] = {lx, ly, ((lx + 1) / 2 * cell_size_ + cell_x_) / width,
                   ((1 - ly) / 2 * cell_size_ + cell_y_) / height};
  }
  if (shader_.Build(kSpinVertexShader, kSpinFragmentShader)) {
    texture_location_ = shader_.UniformLocation("tex");
  }
  vertices_.assign(records_.size() * 4, LitVertex{});
  for (size_t i = 0; i < records_.size(); ++i) {
    KnobRecord& record = records_[i];
    for (size_t c = 0; c < corners_.size(); ++c) {
      LitVertex& v = vertices_[i * 4 + c];
      v.u = corners_[c].u;
      v.v = corners_[c].v;
      // nx = 1 and ny = 0 match cos 0 and sin 0 for an upright cell.
      v.nx = 1;
      v.x = record.centre_x + record.radius * corners_[c].lx;
      v.y = record.centre_y + record.radius * corners_[c].ly;
    }
    // A knob turned in an earlier GL session keeps its angle: the cell is turned again, not
    // left upright until the value moves.
    const float angle = record.angle;
    if (angle == kUnsetAngle) continue;
    // The stored angle is cleared before it is set again, or SetRotation would see it as unchanged
    // and skip the rebuild.
    record.angle = kUnsetAngle;
    SetRotation(static_cast<int32_t>(i), angle);
  }
}

void TexturedKnobRenderer::Draw() {
  if (vertices_.empty()) return;
  BeginBlendedBatch();
  BindTexture();
  const bool shader = shader_ && EyeCandyEnabled().load();
  if (shader) {
    shader_.Use();
    glUniform1iARB(texture_location_, 0);
  }
  glInterleavedArrays(GL_T2F_N3F_V3F, 0, vertices_.data());
  ForEachVisibleRun(records_, [](size_t first, size_t count) {
    // Four vertices per record, one quad each.
    glDrawArrays(GL_QUADS, static_cast<GLint>(first * 4), static_cast<GLsizei>(count * 4));
  });
  EndBlendedBatch(shader);
}

void TexturedKnobRenderer::ShutdownGL() {
  shader_.Destroy();
  texture_location_ = -1;
  vertices_.clear();
  vertices_.shrink_to_fit();
}

}  // namespace QV
