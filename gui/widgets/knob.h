// Knobs: square controls changed by a vertical drag, drawn not by themselves but by a renderer
// (an Effect) that draws every knob of one look in one batch after the element tree. Knob holds
// the behaviour both looks share; ArcKnob lights an arc of a ring from the start direction up to
// its value, drawn by ArcKnobRenderer from two cells of an atlas texture; ZarnKnob (the spin
// knob) turns one texture cell with its value, drawn by TexturedKnobRenderer.
//
// Drag law: 0.005 of the range per unit of vertical movement (200 units cover it), 0.0005 with
// Shift; Control snaps to whole values. A double click, or Control with a click, resets to the
// default; Control with a double click sets 0 (clamped). A click on a stepped 0..1 knob toggles.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "gui/core/lit_vertex.h"
#include "gui/core/shader_program.h"
#include "gui/core/texture.h"
#include "gui/widgets/control.h"

namespace QV {

// One knob's entry in its renderer. Colour and angle are the last ones set (render thread).
struct KnobRecord {
  std::array<float, 4> colour{};
  float centre_x = 0;
  float centre_y = 0;
  float radius = 0;
  float angle = 0;
  std::atomic<bool> visible{true};  // written on the user-interface thread
};

// What both knob renderers keep per knob. Records are only appended, while the editor is built.
class KnobRenderer : public Effect {
 public:
  explicit KnobRenderer(Texture& texture) : texture_(texture) {}

  int32_t AddRecord();
  void SetRecordVisible(int32_t index, bool visible);
  // Render thread (the knob's Layout): window coordinates.
  void PlaceRecord(int32_t index, float centre_x, float centre_y, float radius);
  const KnobRecord& Record(int32_t index) const { return records_[static_cast<size_t>(index)]; }
  size_t RecordCount() const { return records_.size(); }
  Texture& GetTexture() const { return texture_; }

 protected:
  // The colour and angle a new record starts with.
  virtual void InitRecord(KnobRecord& record) = 0;
  // Binds the texture, loading it first when it was not (a lazy one).
  void BindTexture();

  std::deque<KnobRecord> records_;
  Texture& texture_;
};

class Knob : public Control {
 public:
  static constexpr float kSensitivity = 0.005f;
  static constexpr float kFineSensitivity = 0.0005f;

  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;
  // The record's centre and radius from the window bounds.
  void Layout() override;
  void SetVisible(bool visible) override;

  int32_t RecordIndex() const { return record_index_; }

 protected:
  Knob(Manager& manager, KnobRenderer& renderer, int32_t parameter_index, float x, float y,
       float size);

  KnobRenderer& renderer_;
  int32_t record_index_;

 private:
  Point press_{};
  float start_position_ = 0;
};

// Vertices of one arc knob: 15 of the lit cell (turned with the value), 12 of the track cell and
// 6 that stay zero. u, v, colour bytes, x, y, z: GL's T2F_C4UB_V3F layout.
struct ArcKnobVertex {
  float u;
  float v;
  uint8_t rgba[4];
  float x;
  float y;
  float z;
};
static_assert(sizeof(ArcKnobVertex) == 24);
inline constexpr int32_t kArcKnobVertexCount = 33;

class ArcKnobRenderer : public KnobRenderer {
 public:
  // Cells of `texture` in texels: the lit cell at (lit_x, lit_y), the track cell at (track_x,
  // track_y), both `cell_size` square.
  ArcKnobRenderer(Texture& texture, float lit_x, float lit_y, float cell_size, float track_x,
                  float track_y);
  ~ArcKnobRenderer() override;

  // Render thread; nothing before InitGL. Only a changed angle or colour touches the vertices.
  void SetAngle(int32_t index, float angle);
  void SetColour(int32_t index, const std::array<float, 4>& rgba);

  void InitGL() override;
  void Draw() override;
  void ShutdownGL() override;

  // Render thread.
  const std::vector<ArcKnobVertex>& Vertices() const { return vertices_; }
  uint64_t GeometryBuilds() const { return geometry_builds_; }
  bool HasShader() const { return static_cast<bool>(shader_); }

 protected:
  void InitRecord(KnobRecord& record) override;

 private:
  ArcKnobVertex* RecordVertices(int32_t index) {
    return vertices_.data() + static_cast<size_t>(index) * kArcKnobVertexCount;
  }

  float lit_x_;
  float lit_y_;
  float cell_size_;
  float track_x_;
  float track_y_;
  float lit_u_ = 0;
  float lit_v_ = 0;
  float half_u_ = 0;
  float half_v_ = 0;
  float track_u_ = 0;
  float track_v_ = 0;
  bool last_shader_state_ = true;
  std::vector<ArcKnobVertex> vertices_;
  ShaderProgram shader_;
  int32_t texture_location_ = -1;
  uint64_t geometry_builds_ = 0;
};

class ArcKnob : public Knob {
 public:
  // Bounds (x, y) to (x + size, y + size).
  ArcKnob(Manager& manager, ArcKnobRenderer& renderer, int32_t parameter_index, float x, float y,
          float size);

  // Render thread: the angle follows the value; the colour brightens while the knob is dragged.
  void Update() override;

  void SetBaseColour(float r, float g, float b, float a) { base_colour_ = {r, g, b, a}; }
  float Highlight() const { return highlight_; }

 private:
  ArcKnobRenderer& arc_renderer_;
  std::array<float, 4> base_colour_{1, 1, 1, 1};
  float highlight_ = 0;
};

// Draws each spin knob as one square texture cell turned by the knob's angle: upright at the
// middle of the range, 135 degrees counter-clockwise at the minimum, clockwise at the maximum.
class TexturedKnobRenderer : public KnobRenderer {
 public:
  // The cell of `texture` at (cell_x, cell_y), `cell_size` texels square.
  TexturedKnobRenderer(Texture& texture, float cell_x, float cell_y, float cell_size);
  ~TexturedKnobRenderer() override;

  // Render thread; nothing before InitGL or when the angle is the record's. Positive angles turn
  // clockwise.
  void SetRotation(int32_t index, float angle);

  void InitGL() override;
  void Draw() override;
  void ShutdownGL() override;

  // Render thread.
  const std::vector<LitVertex>& Vertices() const { return vertices_; }
  uint64_t GeometryBuilds() const { return geometry_builds_; }
  bool HasShader() const { return static_cast<bool>(shader_); }

 protected:
  void InitRecord(KnobRecord& record) override;

 private:
  struct Corner {
    float lx;
    float ly;
    float u;
    float v;
  };

  float cell_x_;
  float cell_y_;
  float cell_size_;
  std::array<Corner, 4> corners_{};
  std::vector<LitVertex> vertices_;
  ShaderProgram shader_;
  int32_t texture_location_ = -1;
  uint64_t geometry_builds_ = 0;
};

// The spin knob: the arc knob's behaviour, drawn as a turning cell. Relative semitones are
// stepped too, so that a drag only gives whole semitones.
class ZarnKnob : public Knob {
 public:
  // Bounds (x, y) to (x + size, y + size).
  ZarnKnob(Manager& manager, TexturedKnobRenderer& renderer, int32_t parameter_index, float x,
           float y, float size);

  // Render thread: the angle follows the value, from -3 pi / 4 to 3 pi / 4.
  void Update() override;

 private:
  TexturedKnobRenderer& textured_renderer_;
};

}  // namespace QV
