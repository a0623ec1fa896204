/*
 * Turns the Follower's display block into three displays: a two-line text readout and two
 * scrolling histories. FollowerInfoDisplay::Draw calls Refresh, which rounds the block's values to
 * the digits shown and formats the texts only when one of them changed. The history displays'
 * Update adds one sample per line to a FollowerHistory, whose fixed vertex arrays Draw renders
 * inside a HistoryFrame transform. A null block, given when the module is not a Follower, makes
 * each Update and Draw return at once. The Lua functions create the displays while building and
 * register the metatables that expose their colours.
 */
#include "gui/displays/follower_displays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/display_block.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/displays/display_lua.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

// Refresh reports nothing to show while the envelope is below this; a NaN envelope also fails its
// >= test.
constexpr float kShownEnvelope = 1e-6f;
// log10(50), so that 50 Hz sits at 0 on the pitch history.
constexpr float kLog10Of50Hz = 1.69897f;

// Rounds half up to a step of 1/scale: 440.04 with scale 10 gives floor(4400.9) / 10 = 440.0. A
// value that is not finite stays not finite.
float RoundTo(float value, float scale) {
  return std::floor(value * scale + 0.5f) / scale;
}

// NaN and infinities become 0 rather than an edge, so a missing sample draws at the bottom.
float Clamp01(float value) {
  return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
}

// "%6.1f" and the like, or "--" right-aligned in the same width for a value that is not finite.
std::string FormatValue(const char* format, int width, float value) {
  char text[48];
  if (std::isfinite(value)) {
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
  } else {
    // "%*s" takes the width as an argument: width 6 gives four spaces then "--", keeping the
    // readout's columns aligned.
    std::snprintf(text, sizeof text, "%*s", width, kNoValueText);
  }
  return text;
}

// The history's frame: x one unit per sample from the left edge, y 0..1 over the height; line
// smoothing and blending while the history is drawn.
class HistoryFrame {
 public:
  // Translate, then scale: a vertex (x, y) lands at (minX + x, minY + y × height). X is not
  // scaled, so one sample is one unit of the bounds' x.
  explicit HistoryFrame(const Box& bounds) {
    glPushMatrix();
    glTranslatef(bounds.minX, bounds.minY, 0);
    glScalef(1, bounds.maxY - bounds.minY, 1);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  // Undoes the constructor in reverse order; with copying deleted, each push is popped exactly
  // once.
  ~HistoryFrame() {
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glPopMatrix();
  }
  HistoryFrame(const HistoryFrame&) = delete;
  HistoryFrame& operator=(const HistoryFrame&) = delete;
};

}  // namespace

const std::array<const char*, 12> kNoteNames = {"C ", "C#", "D ", "D#", "E ", "F ",
                                                "F#", "G ", "G#", "A ", "A#", "B "};

std::string FollowerNoteText(float frequency) {
  if (!std::isfinite(frequency) || frequency <= 0) return kNoValueText;
  // The MIDI note number: 440 Hz gives 69, and each doubling of the frequency adds 12.
  const double note = 12.0 * std::log2(static_cast<double>(frequency) / 440.0) + 69.0;
  const double k = std::floor(note + 0.5);
  // Key 0 is C-1, so anything rounding below it has no name; the upper bound keeps the cast to
  // int32_t in range.
  if (k < 0 || k > 1e6) return kNoValueText;
  const auto key = static_cast<int32_t>(k);
  // Cents rounded to a whole number first: a hair below the note reads +0, not -0.
  const auto cents = static_cast<int32_t>(std::lround((note - k) * 100.0));
  // 445 Hz gives note 69.196 and key 69; 69 % 12 = 9 is "A ", the octave is 69 / 12 − 1 = 4, and
  // the cents are lround(19.6) = 20, so "A 4+20". Cents stay within −50..+50 because k is the
  // nearest integer.
  char text[32];
  std::snprintf(text, sizeof text, "%s%d%+d", kNoteNames[static_cast<size_t>(key % 12)],
                key / 12 - 1, cents);
  return text;
}

FollowerReadout FormatFollowerReadout(float frequency, float voltage, float second) {
  FollowerReadout out;
  // No frequency was measured yet (0), or none that a note could have.
  const float shown = frequency > 0 ? frequency : NAN;
  // 440 Hz gives " 440.0Hz  A 4+0". The note text gets the unmapped frequency and shows "--" in
  // the same cases where shown is NaN.
  out.line1 = FormatValue("%6.1f", 6, shown) + "Hz  " + FollowerNoteText(frequency);
  out.line2 = FormatValue("%6.3f", 6, voltage) + "V  " + FormatValue("%6.3f", 6, second);
  return out;
}

float FollowerPitchPosition(float frequency) {
  if (!std::isfinite(frequency) || frequency <= 0) return 0;
  // 50 Hz gives 0, 500 Hz gives 0.5, and 5000 Hz gives (3.699 − 1.699) × 0.5 = 1: two decades span
  // the height.
  return Clamp01((std::log10(frequency) - kLog10Of50Hz) * 0.5f);
}

int32_t FollowerHistoryLength(float width) {
  return static_cast<int32_t>(CurveWidth(width));
}

// ---- FollowerHistory ----

FollowerHistory::FollowerHistory(int32_t length, int32_t lines)
    : length_(std::clamp(length, 1, kMaxSamples)) {
  // Each line has one extra point, at index length, which joins the two drawn pieces (see Add).
  const auto points = static_cast<size_t>(length_) + 1;
  // At least one line, so lines_[0] and the fill always exist.
  lines_.assign(static_cast<size_t>(std::max(lines, 1)), std::vector<Vertex>(points));
  fill_.resize(points * 2);
  for (size_t i = 0; i < points; ++i) {
    const auto x = static_cast<float>(i);
    for (auto& line : lines_) line[i] = {x, 0};
    // The fill pairs (x, 0) with (x, y) for a quad strip down to 0. Only the upper vertex's y ever
    // changes, and the x values set here never move.
    fill_[2 * i] = {x, 0};
    fill_[2 * i + 1] = {x, 0};
  }
}

void FollowerHistory::Add(const float* values) {
  // Advances before writing, so index_ always names the newest sample; the slot it moves onto held
  // the oldest one. values must hold at least Lines() entries.
  index_ = index_ + 1 >= length_ ? 0 : index_ + 1;
  const auto i = static_cast<size_t>(index_);
  const auto n = static_cast<size_t>(length_);
  for (size_t l = 0; l < lines_.size(); ++l) lines_[l][i].y = Clamp01(values[l]);
  fill_[2 * i + 1].y = lines_[0][i].y;
  // Point length is drawn at the same x as point 0 (see DrawPieces), so its y must follow point 0,
  // which is rewritten only when index_ wraps to 0.
  if (index_ == 0) {
    // The closing point joins the two pieces that drawing makes.
    for (auto& line : lines_) line[n].y = line[0].y;
    fill_[2 * n + 1].y = fill_[1].y;
  }
}

float FollowerHistory::Sample(int32_t line, int32_t age) const {
  // The double modulo keeps a negative difference in range: index 1, length 4, age 3 gives (−2 % 4
  // + 4) % 4 = 2.
  const int32_t i = ((index_ - age) % length_ + length_) % length_;
  return lines_[static_cast<size_t>(line)][static_cast<size_t>(i)].y;
}

void FollowerHistory::DrawFill(const float* colour) const {
  DrawPieces(fill_, 2, GL_QUAD_STRIP, colour);
}

void FollowerHistory::DrawLine(int32_t line, const float* colour) const {
  DrawPieces(lines_[static_cast<size_t>(line)], 1, GL_LINE_STRIP, colour);
}

void FollowerHistory::DrawPieces(const std::vector<Vertex>& vertices, int32_t per_sample,
                                 uint32_t mode, const float* colour) const {
  glColor4fv(colour);
  const auto piece = [&](int32_t first, int32_t count, float shift) {
    glBegin(mode);
    for (int32_t v = first * per_sample; v < (first + count) * per_sample; ++v) {
      const Vertex& p = vertices[static_cast<size_t>(v)];
      glVertex2f(p.x + shift, p.y);
    }
    glEnd();
  };
  // The samples after the newest are the oldest: they go first, from the left edge; the newest
  // lands at the right edge.
  const float older = -static_cast<float>(index_ + 1);
  // Length 4, index 1: points 2, 3 and 4, shifted by −2, land at x 0, 1 and 2; points 0 and 1,
  // shifted by 2, land at 2 and 3. The closing point 4 meets point 0 at x 2, and the newest sample
  // sits at length − 1.
  piece(index_ + 1, length_ - index_, older);
  piece(0, index_ + 1, older + static_cast<float>(length_));
}

// ---- FollowerInfoDisplay ----

FollowerInfoDisplay::FollowerInfoDisplay(Manager& manager, ModuleDisplayBlock* block, float x,
                                         float y, float width, float height)
    : Display(manager, x, y, width, height),
      block_(block),
      line1_cache_(manager),
      line2_cache_(manager) {}

bool FollowerInfoDisplay::Refresh() {
  if (block_ == nullptr) return false;
  // Rounded to what is printed (0.1 Hz, 0.001 V), so jitter below the last digit does not remake
  // the texts.
  const std::array<float, 3> values = {RoundTo(block_->LoadF32(follower_block::kFrequency), 10),
                                       RoundTo(block_->LoadF32(follower_block::kVoltage), 1000),
                                       RoundTo(block_->LoadF32(follower_block::kSecond), 1000)};
  // Compared by their bits, so that a value that is not finite is formatted once too.
  if (!formatted_ || std::memcmp(values.data(), shown_.data(), sizeof values) != 0) {
    shown_ = values;
    formatted_ = true;
    readout_ = FormatFollowerReadout(values[0], values[1], values[2]);
    ++formats_;
  }
  no_pitch_ = block_->LoadU8(follower_block::kNoPitch) != 0;
  // The texts are kept current even while hidden; only the envelope decides whether Draw shows
  // them.
  return block_->LoadF32(follower_block::kEnvelope) >= kShownEnvelope;
}

void FollowerInfoDisplay::Draw() {
  Font* font = manager_.MainFont();
  // Refresh runs only when there is a font, so without one the texts are not remade either.
  if (font == nullptr || !Refresh()) return;
  static constexpr float kNoPitch[4] = {1, 0.1f, 0.1f, 1};
  static constexpr float kPitch[4] = {0.9f, 0.9f, 0.9f, 1};
  const float* colour = no_pitch_ ? kNoPitch : kPitch;
  line1_cache_.Update(font, readout_.line1, bounds_.minX, bounds_.minY);
  // The second line sits one font line below the first, both starting at the top-left corner of
  // the bounds.
  line2_cache_.Update(font, readout_.line2, bounds_.minX, bounds_.minY + font->LineHeight());
  line1_cache_.Draw(font, colour);
  line2_cache_.Draw(font, colour);
}

// ---- the two histories ----

FollowerHistoryDisplay::FollowerHistoryDisplay(Manager& manager, ModuleDisplayBlock* block,
                                               int32_t lines, float x, float y, float width,
                                               float height)
    : Display(manager, x, y, width, height),
      block_(block),
      history_(FollowerHistoryLength(width), lines) {
  SetColour(DisplayColour::kBackground, {0, 0, 0, 1});
  SetColour(DisplayColour::kFill, {0.5f, 0.5f, 0.5f, 1});
  SetColour(DisplayColour::kLine, {1, 1, 1, 1});
  SetColour(DisplayColour::kPeakLine, {1, 0, 0, 1});
}

void FollowerHistoryDisplay::Draw() {
  if (block_ == nullptr) return;
  // The background is drawn before the HistoryFrame exists, so it uses the bounds' own
  // coordinates; everything after it is in the history's unit frame.
  const DisplayClip clip(*this);
  DrawFilledQuad(bounds_, Colour(DisplayColour::kBackground).data(), false);
  const HistoryFrame frame(bounds_);
  history_.DrawFill(Colour(DisplayColour::kFill).data());
  constexpr DisplayColour kLineColours[] = {DisplayColour::kLine, DisplayColour::kPeakLine};
  // There are only two line colours, so lines beyond the second are not drawn.
  for (int32_t line = 0; line < history_.Lines() && line < 2; ++line) {
    history_.DrawLine(line, Colour(kLineColours[line]).data());
  }
}

void FollowerEnvDisplay::Update() {
  if (block_ == nullptr) return;
  const float values[2] = {block_->LoadF32(follower_block::kEnvelope),
                           block_->LoadF32(follower_block::kPeak)};
  history_.Add(values);
}

void FollowerPitchDisplay::Update() {
  if (block_ == nullptr) return;
  const float value = FollowerPitchPosition(block_->LoadF32(follower_block::kFrequency));
  history_.Add(&value);
}

// ---- Lua ----

namespace {

constexpr const char* kEnvType = "QVgui.FollowerEnvDisplay";
constexpr const char* kPitchType = "QVgui.FollowerPitchDisplay";

template <class T>
int MakeFollowerDisplay(lua_State* L, const char* function, const char* metatable) {
  display_lua::RequireBuilding(L, function);
  const display_lua::Rect r = display_lua::CheckRect(L, 1);
  // Null when the module is not served as a Follower; the display is still created and then draws
  // nothing.
  ModuleDisplayBlock* block = display_lua::DisplayBlockServedBy(L, {kFollowerIdentifier});
  T& display = display_lua::ManagerOf(L).Create<T>(block, r.x, r.y, r.width, r.height);
  display_lua::PushDisplay(L, display, metatable);
  return 1;
}

int FollowerInfo(lua_State* L) {
  // The info display gets the generic element metatable rather than one that lists colours.
  return MakeFollowerDisplay<FollowerInfoDisplay>(L, "followerInfoDisplay", "QVgui.Element");
}
int FollowerEnv(lua_State* L) {
  return MakeFollowerDisplay<FollowerEnvDisplay>(L, "followerEnvDisplay", kEnvType);
}
int FollowerPitch(lua_State* L) {
  return MakeFollowerDisplay<FollowerPitchDisplay>(L, "followerPitchDisplay", kPitchType);
}

}  // namespace

void RegisterFollowerDisplaysLua(lua_State* L) {
  display_lua::RegisterFunction<&FollowerInfo>(L, "followerInfoDisplay");
  display_lua::RegisterFunction<&FollowerEnv>(L, "followerEnvDisplay");
  display_lua::RegisterFunction<&FollowerPitch>(L, "followerPitchDisplay");
  // Each metatable lists the colours Lua may set; the pitch display has no peak line because it
  // has one line.
  display_lua::RegisterMetatable(L, kEnvType, "followerenvdisplay expected",
                                 {DisplayColour::kBackground, DisplayColour::kFill,
                                  DisplayColour::kLine, DisplayColour::kPeakLine});
  display_lua::RegisterMetatable(
      L, kPitchType, "followerpitchdisplay expected",
      {DisplayColour::kBackground, DisplayColour::kFill, DisplayColour::kLine});
}

}  // namespace QV
