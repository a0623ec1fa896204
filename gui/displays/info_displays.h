// Read-only text displays drawn with the main font: the bytes of the last hardware frame a
// controller, combiner or Sync sent (InfoDisplay), the MIDI-learn information of the Learner
// (LearnerInfoDisplay) and the note a side of the Quantizer produced, on a one-octave keyboard
// (QuantizerInfoDisplay). They poll the module and the process every frame; a display placed on
// a module that does not publish its data draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gui/core/font.h"
#include "gui/displays/display.h"

class ModuleDisplayBlock;
class QvrlMirelockBase;
struct lua_State;

namespace QV {

class MessageHistory;

// ---- InfoDisplay ----

// The bytes of the last hardware frame, at this offset of the display block.
inline constexpr uint32_t kInfoBytesOffset = 40;
inline constexpr int32_t kInfoMaxBytes = 6;

// The byte as its column shows it: "%3d".
std::string InfoByteText(uint8_t byte);

class InfoDisplay : public Display {
 public:
  // `count` is limited to 0..6; `block` null: nothing to show.
  InfoDisplay(Manager& manager, ModuleDisplayBlock* block, int32_t count, float x, float y,
              float width, float height);
  void Draw() override;

  // Render thread: formats the bytes that changed; false with nothing to show.
  bool Refresh();
  int32_t Count() const { return count_; }
  // How many of the bytes the display's box has room for in that font: a byte is shown only when
  // its column's text ends inside the box.
  int32_t ShownCount(Font& font) const;
  const std::string& Text(int32_t i) const { return texts_[static_cast<size_t>(i)]; }
  // How often a byte's text was made.
  uint64_t FormatCount() const { return formats_; }

 private:
  ModuleDisplayBlock* block_;
  int32_t count_;
  float column_width_ = 0;
  float text_width_ = 0;  // of the widest byte, "000"
  std::array<uint8_t, kInfoMaxBytes> last_{};
  std::array<std::string, kInfoMaxBytes> texts_;
  uint64_t formats_ = 0;
  std::array<TextCache, kInfoMaxBytes> caches_;
};

// ---- LearnerInfoDisplay ----

inline constexpr int32_t kLearnerHistoryLines = 5;

// What the Learner display shows, made fresh every frame.
struct LearnerInfo {
  std::string description;
  std::string long_path;
  std::string compact_path;
  std::string short_path;
  std::array<std::string, kLearnerHistoryLines> midi;  // newest first; empty lines last
  std::array<std::string, kLearnerHistoryLines> osc;   // newest first
};

// The OSC history of an instance's server (user-interface thread, the instance alive); null for
// none. The instance keeps it in what it shares with its editors, so it lives as long as they do.
const MessageHistory* OSCHistoryOf(QvrlMirelockBase* instance);

// The recent controller messages of every instance and the OSC messages of `osc_history`; null:
// no OSC lines.
LearnerInfo GatherLearnerInfo(const MessageHistory* osc_history);

class LearnerInfoDisplay : public Display {
 public:
  LearnerInfoDisplay(Manager& manager, float x, float y, float width, float height);
  ~LearnerInfoDisplay() override;
  void Layout() override;
  void Draw() override;

  const LearnerInfo& Info() const { return info_; }

 private:
  const MessageHistory* osc_history_;  // lives as long as the manager
  LearnerInfo info_;
  std::array<float, 4> heading_colour_{0.7f, 0.7f, 0.7f, 1};
  std::array<TextCache, 4> path_caches_;  // short, compact, long, description
  std::array<TextCache, kLearnerHistoryLines> midi_caches_;
  std::array<TextCache, kLearnerHistoryLines> osc_caches_;
};

// ---- QuantizerInfoDisplay ----

// The last note of each side (i32, negative: none).
inline constexpr uint32_t kQuantizerNoteOffset = 96;
inline constexpr int32_t kQuantizerSides = 2;

// "A 4  69" for note 69; empty for a negative note.
std::string QuantizerNoteText(int32_t note);

struct KeyboardKey {
  int32_t letter = 0;  // C 0, D 1, E 2, F 3, G 4, A 5, B 6
  bool sharp = false;
};
// The key the note text marks (its letter and '#').
KeyboardKey KeyOfNoteText(const std::string& text);

class QuantizerInfoDisplay : public Display {
 public:
  QuantizerInfoDisplay(Manager& manager, ModuleDisplayBlock* block, int32_t side, float x, float y,
                       float width, float height);
  void Draw() override;

  // Render thread: the note to show, its text made when it changed; false with none.
  bool Refresh();
  const std::string& Text() const { return text_; }
  int32_t Note() const { return last_note_; }

 private:
  ModuleDisplayBlock* block_;
  int32_t side_;
  int32_t last_note_ = -1;
  std::string text_;
  bool keyboard_built_ = false;
  std::array<float, 8> key_lines_x_{};
  float key_lines_y_ = 0;
  TextCache cache_;
};

// infoDisplay, learnerInfoDisplay and quantizerInfoDisplay.
void RegisterInfoDisplaysLua(lua_State* L);

}  // namespace QV
