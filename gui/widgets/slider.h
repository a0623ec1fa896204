// A horizontal or vertical slider bound to one parameter: its track is drawn once into the cached
// background layer, its thumb (a texture cell) by a TexturedSliderRenderer together with every
// other thumb of the same look, lit through a normal map when the GL has shaders.
//
// A press jumps the value to the pointer; a drag follows it; Shift moves 0.0005 of the range per
// unit from the press point; Control snaps to whole values; Alt resets to the default and holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "gui/core/lit_vertex.h"
#include "gui/core/shader_program.h"
#include "gui/core/texture.h"
#include "gui/widgets/control.h"

namespace QV {

struct SliderRecord {
  float x = 1e6f;  // thumb centre, window coordinates
  float y = 1e6f;
  float half_width = 0;  // texels and units alike
  float half_height = 0;
  float texture_x = 0;  // thumb cell centre, texels
  float texture_y = 0;
  std::atomic<bool> visible{true};
};

class TexturedSliderRenderer : public Effect {
 public:
  // `normal_map` may be null.
  TexturedSliderRenderer(Texture& texture, Texture* normal_map)
      : texture_(texture), normal_map_(normal_map) {}

  int32_t AddRecord(float texture_x, float texture_y, float half_width, float half_height);
  void SetRecordVisible(int32_t index, bool visible);
  // Render thread; nothing before InitGL or when the position is unchanged.
  void SetThumbPosition(int32_t index, float x, float y);
  const SliderRecord& Record(int32_t index) const { return records_[static_cast<size_t>(index)]; }
  const std::vector<LitVertex>& Vertices() const { return vertices_; }

  void InitGL() override;
  void Draw() override;
  void ShutdownGL() override;

 private:
  std::deque<SliderRecord> records_;
  Texture& texture_;
  Texture* normal_map_;
  std::vector<LitVertex> vertices_;
  ShaderProgram shader_;
  int32_t texture_location_ = -1;
  int32_t normal_map_location_ = -1;
};

class Slider : public Control {
 public:
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;
  bool Horizontal() const { return horizontal_; }

 protected:
  Slider(Manager& manager, int32_t parameter_index, bool horizontal)
      : Control(manager, parameter_index), horizontal_(horizontal) {}

 private:
  bool horizontal_;
  Point press_{};
  float start_position_ = 0;
};

class TexturedSlider : public Slider {
 public:
  // The thumb is the cell centred at (thumb_x, thumb_y) of the renderer's texture, with the given
  // half extents; the slider's bounds are (x, y) to (x + width, y + height).
  TexturedSlider(Manager& manager, TexturedSliderRenderer& renderer, float thumb_x, float thumb_y,
                 float thumb_half_width, float thumb_half_height, int32_t parameter_index, float x,
                 float y, float width, float height, bool horizontal);

  void Layout() override;
  void Update() override;
  // The track: a translucent bar, 2 units narrower than the bounds on both long edges.
  void DrawStatic(Font* label_font) override;
  void SetVisible(bool visible) override;

  int32_t RecordIndex() const { return record_index_; }

 private:
  void PlaceThumb();

  TexturedSliderRenderer& renderer_;
  int32_t record_index_;
  float track_x_ = 0;
  float track_y_ = 0;
  float travel_ = 0;
  float thumb_offset_;
};

}  // namespace QV
