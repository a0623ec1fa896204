/*
 * Implements three polled text displays and the Lua functions that create them. InfoDisplay reads
 * up to six bytes from a module display block on each draw, reformats only the bytes that changed,
 * and draws as many columns as fit its box. LearnerInfoDisplay builds a new LearnerInfo on every
 * draw from the last touched parameter, the registry's recent controller messages and a locked
 * copy of an OSC history, then draws it clipped inside a grey box; Layout places its headings in
 * the manager's static text. QuantizerInfoDisplay reads one side's note, shows its name and
 * number, and marks its key on a seven-key strip. Each Lua function first calls RequireBuilding
 * with its own Lua name, then reads a rectangle starting at argument 1.
 */
#include "gui/displays/info_displays.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "framework/display_block.h"
#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "framework/osc_helper.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/displays/display_lua.h"
#include "gui/displays/follower_displays.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

// Builds an array of TextCaches, each constructed with the manager. The pack expansion discards
// each index with a void cast and keeps only the TextCache(manager) expression, so the array is
// initialised element by element and no element is default-constructed.
template <size_t... I>
std::array<TextCache, sizeof...(I)> MakeCaches(Manager& manager, std::index_sequence<I...>) {
  return {((void)I, TextCache(manager))...};
}
// Generates the indices 0..N-1 for the overload above; for example, N = 6 yields six caches.
template <size_t N>
std::array<TextCache, N> MakeCaches(Manager& manager) {
  return MakeCaches(manager, std::make_index_sequence<N>());
}

// The line of a recent controller message, or empty for a message the history does not show.
std::string MidiHistoryLine(const RecentMIDIMessage& message) {
  // The high nibble of the status byte is the MIDI message kind. The channel is not taken from the
  // low nibble here, because the message carries it in its own field.
  const uint8_t kind = message.status & 0xF0;
  // Only control change (0xB0), polyphonic key pressure (0xA0) and channel pressure (0xD0) are
  // listed. Any other kind yields the empty string, which GatherLearnerInfo skips.
  if (kind != 0xB0 && kind != 0xA0 && kind != 0xD0) return {};
  std::string line;
  uint32_t module_number = 0;
  uint32_t instance_number = 0;
  if (message.source != nullptr) {
    // The source may have gone since (then only its name is missing and the numbers read 0);
    // its name and numbers are copied under the lock.
    const InstanceRegistry::Lock lock = InstanceRegistry::LockAndFind(message.source);
    // If the lock is not held, the line starts with the numbers alone, for example " 0 (0)".
    if (lock.owns_lock()) {
      InstanceRegistry::GetInstanceNumbers(message.source, &module_number, &instance_number);
      const char* name = nullptr;
      // GetProperty writes a C-string pointer into name. If it leaves the pointer null, the line
      // simply has no name.
      message.source->GetProperty(kPropertyModuleName, 0, 0, &name, sizeof name);
      if (name != nullptr) line = name;
    }
  }
  char numbers[32];
  // For example, module 2, instance 1 gives " 2 (1)". 32 bytes hold two ten-digit unsigned values
  // together with the spaces and brackets.
  std::snprintf(numbers, sizeof numbers, " %u (%u)", module_number, instance_number);
  line += numbers;
  char text[64];
  // Channels are stored zero-based and shown one-based, so a stored 0 prints as Ch1.
  const int channel = message.channel + 1;
  if (kind == 0xD0) {
    // Channel pressure has a single data byte, so data2 is not printed, for example " : Ch1 CP
    // 64".
    std::snprintf(text, sizeof text, " : Ch%d %s %d", channel, "CP", message.data1);
  } else {
    // CC and PP show a number and a value. For example, CC 7 with value 100 on stored channel 1
    // gives " : Ch2 CC7 100".
    std::snprintf(text, sizeof text, " : Ch%d %s%d %d", channel, kind == 0xB0 ? "CC" : "PP",
                  message.data1, message.data2);
  }
  return line + text;
}

// A byte's column, and the widest text a byte makes.
constexpr const char* kInfoColumn = "000 ";
constexpr const char* kInfoWidest = "000";

// How many of `count` columns, `column` apart from the left edge, end their `text`-wide text
// within `width`.
int32_t ColumnsThatFit(int32_t count, float column, float text, float width) {
  // Column k starts at k*column, and its text ends at k*column + text. Columns are counted while
  // that end stays within width, up to count. For example, with column 20, text 15 and width 60:
  // ends at 15, 35 and 55 fit, but 75 does not, so the result is 3.
  int32_t fit = 0;
  while (fit < count && static_cast<float>(fit) * column + text <= width) ++fit;
  return fit;
}

}  // namespace

// ---- InfoDisplay ----

std::string InfoByteText(uint8_t byte) {
  char text[8];
  // %3d right-aligns into three characters, so 7 becomes "  7" and 255 becomes "255"; eight bytes
  // cover every byte value.
  std::snprintf(text, sizeof text, "%3d", byte);
  return text;
}

// count is clamped so that last_, texts_ and caches_, all sized kInfoMaxBytes, are never indexed
// past their end. A negative count shows nothing.
InfoDisplay::InfoDisplay(Manager& manager, ModuleDisplayBlock* block, int32_t count, float x,
                         float y, float width, float height)
    : Display(manager, x, y, width, height),
      block_(block),
      count_(std::clamp(count, 0, kInfoMaxBytes)),
      caches_(MakeCaches<kInfoMaxBytes>(manager)) {
  // texts_ starts as the text of 0 to match the zero-filled last_. A byte that reads 0 on the
  // first refresh is therefore skipped but still shows the right text.
  texts_.fill(InfoByteText(0));
}

bool InfoDisplay::Refresh() {
  // Without a block, Draw returns before drawing anything.
  if (block_ == nullptr) return false;
  for (int32_t i = 0; i < count_; ++i) {
    const uint8_t byte = block_->LoadU8(kInfoBytesOffset + static_cast<uint32_t>(i));
    const auto at = static_cast<size_t>(i);
    // Only changed bytes are formatted, and formats_ counts them, so a steady frame does no string
    // work.
    if (byte == last_[at]) continue;
    last_[at] = byte;
    texts_[at] = InfoByteText(byte);
    ++formats_;
  }
  return true;
}

int32_t InfoDisplay::ShownCount(Font& font) const {
  // Measures with the given font rather than the widths Draw caches, but applies the same fit rule
  // that Draw uses.
  return ColumnsThatFit(count_, font.TextAdvance(kInfoColumn), font.TextAdvance(kInfoWidest),
                        bounds_.maxX - bounds_.minX);
}

void InfoDisplay::Draw() {
  Font* font = manager_.MainFont();
  if (font == nullptr || !Visible() || !Refresh()) return;
  // The widths are measured once, on the first draw that has a font; a column width of zero means
  // they have not been measured yet.
  if (column_width_ == 0) {
    column_width_ = font->TextAdvance(kInfoColumn);
    text_width_ = font->TextAdvance(kInfoWidest);
  }
  // Recomputed on every draw from the current box, so resizing the display changes how many bytes
  // are shown.
  const int32_t shown =
      ColumnsThatFit(count_, column_width_, text_width_, bounds_.maxX - bounds_.minX);
  static constexpr float kText[4] = {0.1f, 0.1f, 0.1f, 1};
  for (int32_t i = 0; i < shown; ++i) {
    const auto at = static_cast<size_t>(i);
    caches_[at].Update(font, texts_[at], bounds_.minX + static_cast<float>(i) * column_width_,
                       bounds_.minY);
  }
  for (int32_t i = 0; i < shown; ++i) caches_[static_cast<size_t>(i)].Draw(font, kText);
}

// ---- LearnerInfoDisplay ----

const MessageHistory* OSCHistoryOf(QvrlMirelockBase* instance) {
  // Returns null for a null instance, a failed property read (non-zero result) or a null helper
  // pointer.
  OSCHelper* osc = nullptr;
  if (instance == nullptr ||
      instance->GetProperty(kPropertyOSCHelper, 0, 0, &osc, sizeof osc) != 0 || osc == nullptr) {
    return nullptr;
  }
  // Returns the raw pointer behind the helper's shared history; the caller does not own it.
  return osc->SharedHistory().get();
}

LearnerInfo GatherLearnerInfo(const MessageHistory* osc_history) {
  LearnerInfo info;
  ParameterDescriptionTexts touched = DescribeLastTouchedParameter();
  info.description = std::move(touched.name);
  info.long_path = std::move(touched.long_path);
  info.compact_path = std::move(touched.compact_path);
  info.short_path = std::move(touched.short_path);

  size_t line = 0;
  // Each line that is shown goes into the next free slot, so skipped messages leave no gaps and
  // the empty lines end up last.
  for (const RecentMIDIMessage& message : InstanceRegistry::RecentMIDIMessages()) {
    std::string text = MidiHistoryLine(message);
    if (!text.empty()) info.midi[line++] = std::move(text);
  }

  // A copy made under the history's lock: the OSC task thread records while we read.
  if (osc_history != nullptr) info.osc = osc_history->Read();
  return info;
}

LearnerInfoDisplay::LearnerInfoDisplay(Manager& manager, float x, float y, float width,
                                       float height)
    : Display(manager, x, y, width, height),
      osc_history_(OSCHistoryOf(manager.Plugin())),
      path_caches_(MakeCaches<4>(manager)),
      midi_caches_(MakeCaches<kLearnerHistoryLines>(manager)),
      osc_caches_(MakeCaches<kLearnerHistoryLines>(manager)) {
  // Paired with RemoveLearnerDisplay in the destructor.
  AddLearnerDisplay();
}

LearnerInfoDisplay::~LearnerInfoDisplay() {
  RemoveLearnerDisplay();
}

void LearnerInfoDisplay::Layout() {
  Font* font = manager_.MainFont();
  if (font == nullptr) return;
  Box box;
  // Headings sit 10 units in from the window box. Draw puts the path values 150 units to the right
  // of that inset, on the same rows.
  GetWindowBounds(box);
  const float x0 = box.minX + 10;
  const float y0 = box.minY + 10;
  const float h = font->LineHeight();
  StaticText& text = manager_.GetStaticText();
  const float* colour = heading_colour_.data();
  text.AddString("Short OSC Path", x0, y0, colour);
  text.AddString("Compact OSC Path", x0, y0 + h, colour);
  text.AddString("Long OSC Path", x0, y0 + 2 * h, colour);
  // Heading rows are counted in line heights: 0 to 2 for the three paths, then 4.5 and 11. The OSC
  // history column is 350 units to the right, matching Draw's x0 + 350.
  text.AddString("Active Parameter", x0, y0 + 4.5f * h, colour);
  text.AddString("Message History", x0, y0 + 11 * h, colour);
  text.AddString("OSC Message History", x0 + 350, y0 + 11 * h, colour);
}

void LearnerInfoDisplay::Draw() {
  Font* font = manager_.MainFont();
  if (font == nullptr) return;
  // Gathered anew on every draw; Info() returns what the last draw showed.
  info_ = GatherLearnerInfo(osc_history_);

  // The texts gathered so far lie outside the box; this display's own are drawn inside it.
  TextBatch& texts = manager_.Texts();
  texts.Flush();
  const DisplayClip clip(*this);

  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  DrawFilledQuad(bounds_, grey, false);
  const float x0 = bounds_.minX + 10;
  const float y0 = bounds_.minY + 10;
  const float x1 = x0 + 150;
  const float h = font->LineHeight();
  static constexpr float kText[4] = {0.9f, 0.9f, 0.9f, 1};
  path_caches_[0].Update(font, info_.short_path, x1, y0);
  path_caches_[1].Update(font, info_.compact_path, x1, y0 + h);
  path_caches_[2].Update(font, info_.long_path, x1, y0 + 2 * h);
  // The description starts at x0 rather than x1, on row 3.5.
  path_caches_[3].Update(font, info_.description, x0, y0 + 3.5f * h);
  for (int32_t k = 0; k < kLearnerHistoryLines; ++k) {
    const auto at = static_cast<size_t>(k);
    const float y = y0 + 6 * h + static_cast<float>(k) * h;
    midi_caches_[at].Update(font, info_.midi[at], x0, y);
    osc_caches_[at].Update(font, info_.osc[at], x0 + 350, y);
  }
  for (const TextCache& cache : path_caches_) cache.Draw(font, kText);
  for (const TextCache& cache : midi_caches_) cache.Draw(font, kText);
  for (const TextCache& cache : osc_caches_) cache.Draw(font, kText);
  // Flushed before the clip is destroyed at the end of the scope, so this display's texts are
  // drawn while clipped.
  texts.Flush();
}

// ---- QuantizerInfoDisplay ----

std::string QuantizerNoteText(int32_t note) {
  // A negative note gives empty text, and KeyOfNoteText turns empty text into the default key.
  if (note < 0) return {};
  char text[36];
  // note % 12 picks the name and note / 12 - 1 the octave. For example, 69 gives index 9 and
  // octave 69/12 - 1 = 4.
  std::snprintf(text, sizeof text, "%s%d  %d", kNoteNames[static_cast<size_t>(note % 12)],
                note / 12 - 1, note);
  return text;
}

KeyboardKey KeyOfNoteText(const std::string& text) {
  KeyboardKey key;
  if (text.empty()) return key;
  // Letters from C: C D E F G A B, the two after G wrapping round.
  key.letter = text[0] - 'C';
  if (key.letter < 0) key.letter += 7;
  // Any other first character is forced into 0..6, so the key's x stays inside the strip.
  key.letter = std::clamp(key.letter, 0, 6);
  key.sharp = text.size() > 1 && text[1] == '#';
  return key;
}

QuantizerInfoDisplay::QuantizerInfoDisplay(Manager& manager, ModuleDisplayBlock* block,
                                           int32_t side, float x, float y, float width,
                                           float height)
    : Display(manager, x, y, width, height),
      block_(block),
      side_(std::clamp(side, 0, kQuantizerSides - 1)),
      cache_(manager) {}

bool QuantizerInfoDisplay::Refresh() {
  if (block_ == nullptr) return false;
  // Each side's note takes 4 bytes, so side 1 reads at offset 96 + 4 = 100. The unsigned load is
  // reinterpreted as signed, which lets a negative value mean no note.
  const auto note = static_cast<int32_t>(
      block_->LoadU32(kQuantizerNoteOffset + 4 * static_cast<uint32_t>(side_)));
  // Nothing is drawn for a negative note; last_note_ and text_ keep their previous values.
  if (note < 0) return false;
  // last_note_ starts at -1, so the first valid note is always formatted.
  if (note != last_note_) {
    last_note_ = note;
    text_ = QuantizerNoteText(note);
  }
  return true;
}

void QuantizerInfoDisplay::Draw() {
  Font* font = manager_.MainFont();
  if (font == nullptr || !Refresh()) return;
  const float h = font->LineHeight();
  // One key width per natural note, seven to the octave.
  const float kw = (bounds_.maxX - bounds_.minX) / 7;
  // The strip lies one text line from minY, is 20 units tall, and extends 3 units past the box on
  // each side.
  const Box strip{bounds_.minX - 3, bounds_.minY + h,      0,
                  bounds_.maxX + 3, bounds_.minY + h + 20, 0};
  const float strip_colour[4] = {0.55f, 0.55f, 0.55f, 1};
  DrawFilledQuad(strip, strip_colour, false);
  static constexpr float kText[4] = {0.9f, 0.9f, 0.9f, 1};
  cache_.Update(font, text_, bounds_.minX, bounds_.minY);
  cache_.Draw(font, kText);

  if (!keyboard_built_) {
    // Fixed at the first draw.
    for (size_t i = 0; i < key_lines_x_.size(); ++i) {
      // Eight lines for seven keys: i = 7 lands at minX + 7*kw, which is maxX.
      key_lines_x_[i] = bounds_.minX + static_cast<float>(i) * kw;
    }
    key_lines_y_ = bounds_.minY + h;
    keyboard_built_ = true;
  }
  glColor3f(0.4f, 0.4f, 0.4f);
  glBegin(GL_LINES);
  for (float x : key_lines_x_) {
    glVertex2f(x, key_lines_y_);
    glVertex2f(x, key_lines_y_ + 20);
  }
  glEnd();

  const KeyboardKey key = KeyOfNoteText(text_);
  float x = bounds_.minX + static_cast<float>(key.letter) * kw;
  float y = bounds_.minY + h;
  // A sharp is shifted half a key width and 10 units in y and drawn black; a natural is drawn
  // light grey at the start of its key.
  if (key.sharp) {
    x += kw / 2;
    y += 10;
    glColor3f(0, 0, 0);
  } else {
    glColor3f(0.8f, 0.8f, 0.8f);
  }
  glBegin(GL_QUADS);
  glVertex2f(x, y);
  // One unit narrower than the key, which leaves a gap at the key line.
  glVertex2f(x + kw - 1, y);
  glVertex2f(x + kw - 1, y + 10);
  glVertex2f(x, y + 10);
  glEnd();
}

// ---- Lua ----

namespace {

constexpr const char* kQuantizerIdentifier = "MRQuantizer";

int InfoDisplayFunction(lua_State* L) {
  display_lua::RequireBuilding(L, "infoDisplay");
  const display_lua::Rect r = display_lua::CheckRect(L, 1);
  // Argument 5 is the byte count; the constructor clamps it to 0..6.
  const int32_t count = LuaNumberToInt32(luaL_checknumber(L, 5));
  // The modules that publish the bytes of their last hardware frame.
  ModuleDisplayBlock* block =
      display_lua::DisplayBlockServedBy(L, {"MRKavlanController", "MRVintorController",
                                            "MRPellowCombiner", "MRDurnetCombiner", "MRSync"});
  InfoDisplay& display =
      display_lua::ManagerOf(L).Create<InfoDisplay>(block, count, r.x, r.y, r.width, r.height);
  display_lua::PushDisplay(L, display, "QVgui.Element");
  return 1;
}

int LearnerInfoFunction(lua_State* L) {
  display_lua::RequireBuilding(L, "learnerInfoDisplay");
  const display_lua::Rect r = display_lua::CheckRect(L, 1);
  LearnerInfoDisplay& display =
      display_lua::ManagerOf(L).Create<LearnerInfoDisplay>(r.x, r.y, r.width, r.height);
  display_lua::PushDisplay(L, display, "QVgui.Element");
  return 1;
}

int QuantizerInfoFunction(lua_State* L) {
  display_lua::RequireBuilding(L, "quantizerInfoDisplay");
  const display_lua::Rect r = display_lua::CheckRect(L, 1);
  // The side comes from argument 5 and is checked against the two sides, with this message on
  // failure.
  const int32_t side =
      display_lua::CheckIndex(L, 5, kQuantizerSides, "infoDisplay index out of range: %d");
  ModuleDisplayBlock* block = display_lua::DisplayBlockServedBy(L, {kQuantizerIdentifier});
  QuantizerInfoDisplay& display = display_lua::ManagerOf(L).Create<QuantizerInfoDisplay>(
      block, side, r.x, r.y, r.width, r.height);
  display_lua::PushDisplay(L, display, "QVgui.Element");
  return 1;
}

}  // namespace

void RegisterInfoDisplaysLua(lua_State* L) {
  // Each name registered here matches the name its function passes to RequireBuilding.
  display_lua::RegisterFunction<&InfoDisplayFunction>(L, "infoDisplay");
  display_lua::RegisterFunction<&LearnerInfoFunction>(L, "learnerInfoDisplay");
  display_lua::RegisterFunction<&QuantizerInfoFunction>(L, "quantizerInfoDisplay");
}

}  // namespace QV
