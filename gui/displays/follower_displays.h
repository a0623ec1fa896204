// The Follower's three displays: a two-line readout of what it measures (frequency, note with
// cents, two voltages), a scrolling history of the envelope with its peak, and a scrolling
// history of the pitch on a logarithmic scale. They poll the module's display block every frame;
// on a module that is not a Follower they are given no block and draw nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/core/font.h"
#include "gui/displays/curve_display.h"
#include "gui/displays/display.h"

class ModuleDisplayBlock;
struct lua_State;

namespace QV {

// Where the Follower publishes its measurements in the display block.
namespace follower_block {
inline constexpr uint32_t kFrequency = 112;  // Hz
inline constexpr uint32_t kPeak = 116;
inline constexpr uint32_t kEnvelope = 120;
inline constexpr uint32_t kNoPitch = 124;  // byte
inline constexpr uint32_t kVoltage = 128;
inline constexpr uint32_t kSecond = 132;
}  // namespace follower_block

// The module identifier whose block the Follower displays read.
inline constexpr const char* kFollowerIdentifier = "MRFollower";

// Shown in place of a value that does not exist (no frequency, no note below C-1).
inline constexpr const char* kNoValueText = "--";

// Two-character names of the twelve pitch classes, C first.
extern const std::array<const char*, 12> kNoteNames;

// "A 4+0" for 440 Hz: the nearest note's name, octave and the cents from it. "--" for a
// frequency that is not finite, at or below 0, or below the lowest note (C-1).
std::string FollowerNoteText(float frequency);

struct FollowerReadout {
  std::string line1;  // "%6.1fHz  <note>"
  std::string line2;  // "%6.3fV  %6.3f"
};
// The readout of values already rounded as the display shows them; "--" in place of a value
// that is not finite and of a frequency at or below 0.
FollowerReadout FormatFollowerReadout(float frequency, float voltage, float second);

// The height in 0..1 of a frequency on the pitch history: 50 Hz at the bottom, 5000 Hz at the
// top, logarithmic between; 0 for a frequency without a logarithm.
float FollowerPitchPosition(float frequency);

// Samples a history keeps for a width: the width truncated, at least 1 and at most kMaxSamples.
int32_t FollowerHistoryLength(float width);

// A fixed number of samples per line, one more added every frame, the oldest dropped. Kept as
// vertex arrays that never move: each frame writes one sample, and drawing in two pieces puts
// the newest sample at the right edge. The first line also has a fill strip down to 0.
class FollowerHistory {
 public:
  static constexpr int32_t kMaxSamples = kMaxDrawnWidth;

  FollowerHistory(int32_t length, int32_t lines);

  // One value per line, each clamped to 0..1 (not finite: 0).
  void Add(const float* values);

  int32_t Length() const { return length_; }
  int32_t Lines() const { return static_cast<int32_t>(lines_.size()); }
  int32_t Index() const { return index_; }
  // The sample `age` frames old (0 the newest) of a line, and where it is drawn (0..length - 1).
  float Sample(int32_t line, int32_t age) const;
  float DrawnX(int32_t age) const { return static_cast<float>(length_ - 1 - age); }

  // Render thread: fill strip and lines in the current transform (x one unit per sample, y
  // 0..1), each piece in the colour given.
  void DrawFill(const float* colour) const;
  void DrawLine(int32_t line, const float* colour) const;

 private:
  struct Vertex {
    float x;
    float y;
  };

  // Two pieces: the oldest samples from the left edge, then the rest up to the newest.
  void DrawPieces(const std::vector<Vertex>& vertices, int32_t per_sample, uint32_t mode,
                  const float* colour) const;

  int32_t length_;
  int32_t index_ = 0;
  std::vector<std::vector<Vertex>> lines_;  // length + 1 points each
  std::vector<Vertex> fill_;                // (i, 0), (i, y) for each point of line 0
};

class FollowerInfoDisplay : public Display {
 public:
  // `block` null: nothing to show.
  FollowerInfoDisplay(Manager& manager, ModuleDisplayBlock* block, float x, float y, float width,
                      float height);
  void Draw() override;

  // Render thread: remakes the texts when a shown value changed; false when nothing is shown
  // (no block, or the envelope below 1e-6).
  bool Refresh();
  const FollowerReadout& Readout() const { return readout_; }
  bool NoPitch() const { return no_pitch_; }
  // How often the texts were made.
  uint64_t FormatCount() const { return formats_; }

 private:
  ModuleDisplayBlock* block_;
  std::array<float, 3> shown_{0, 0, 0};
  bool formatted_ = false;
  bool no_pitch_ = false;
  FollowerReadout readout_;
  uint64_t formats_ = 0;
  TextCache line1_cache_;
  TextCache line2_cache_;
};

// A history over the display's width, filled below its first line; lines in the line colour,
// then the peak-line colour.
class FollowerHistoryDisplay : public Display {
 public:
  void Draw() override;
  const FollowerHistory& History() const { return history_; }

 protected:
  FollowerHistoryDisplay(Manager& manager, ModuleDisplayBlock* block, int32_t lines, float x,
                         float y, float width, float height);

  ModuleDisplayBlock* block_;
  FollowerHistory history_;
};

// The envelope (line) and its peak (peak line).
class FollowerEnvDisplay : public FollowerHistoryDisplay {
 public:
  FollowerEnvDisplay(Manager& manager, ModuleDisplayBlock* block, float x, float y, float width,
                     float height)
      : FollowerHistoryDisplay(manager, block, 2, x, y, width, height) {}
  // Once per frame: one envelope and one peak sample.
  void Update() override;
};

// The frequency, 50 Hz at the bottom and 5000 Hz at the top.
class FollowerPitchDisplay : public FollowerHistoryDisplay {
 public:
  FollowerPitchDisplay(Manager& manager, ModuleDisplayBlock* block, float x, float y, float width,
                       float height)
      : FollowerHistoryDisplay(manager, block, 1, x, y, width, height) {}
  void Update() override;
};

// followerInfoDisplay, followerEnvDisplay, followerPitchDisplay and their metatables.
void RegisterFollowerDisplaysLua(lua_State* L);

}  // namespace QV
