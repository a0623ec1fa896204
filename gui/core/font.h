// Fonts and text of the editor: FTGL fonts over FreeType whose glyphs are packed into one texture
// per font, text laid out into vertex arrays of textured quads, the process-wide font lock, the
// lookup of font files, and the text holders built on them: TextCache (one text redrawn every
// frame, rebuilt only when it changes), TextBatch (the texts of a stretch of a frame drawn
// together) and StaticText (the widgets' fixed texts, one effect).
//
// Threads: fonts are made on the user-interface thread while the GUI script runs (and measured
// there while it lays out the widgets); they get their size, glyph texture and quads on the
// render thread. Every FreeType and FTGL call holds the font lock, because the library's objects
// are shared by the user-interface thread and the render threads of all open editors. Glyph
// bitmaps may be made on either thread, but their texture only on the render thread, with its
// GL context current.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/element.h"
#include "gui/core/skin_file.h"
#include "platform/threads/critical_section.h"

namespace QV {

class Manager;

// Taken around every FreeType and FTGL call; no other lock is taken while it is held.
platform::CriticalSection& FontLock();

// Used where no font of a list can be found, so that every text is drawn.
inline constexpr std::string_view kFallbackFontName = "DejaVuSans.ttf";

// The folders searched for font files, in order: each entry of $MIRELOCK_FONT_DIRS (separated by
// ':'), then the user's and the system's font folders of the XDG layout.
std::vector<std::filesystem::path> FontFolders();

// The largest font file read: above the largest faces of the big script families.
inline constexpr size_t kMaxFontFileBytes = size_t{32} << 20;
// The entries of one font list that are tried; the rest are ignored.
inline constexpr size_t kMaxFontListEntries = 8;

// A readable font file for a name. A full path is used unchanged when it leads to a readable
// regular file (never a FIFO or a device). Any other name comes from the skin's folder
// (`skin_folder`, none when empty) or the font folders only, since a skin's list may name anything:
// it is tried in the skin's folder first, then folder by folder, folder/name and then a file of
// that name anywhere below the folder, the case of the name ignored (scripts spell font names in
// any case). Nothing is opened.
bool FindFontFile(std::string_view name, std::string& path, const std::string& skin_folder = {});

struct FontListEntry {
  std::string name;
  int32_t size = 0;
};

// Texture coordinates, then position (z = 0): the interleaved layout GL_T2F_V3F.
struct TextVertex {
  float s;
  float t;
  float x;
  float y;
  float z;
};
static_assert(sizeof(TextVertex) == 20);

// A face's line per em: the distance between baselines, and the ascender above and the
// descender (negative) below the baseline.
struct LineMetrics {
  float height = 0;
  float ascender = 0;
  float descender = 0;
};

class Font {
 public:
  // A font of `path` at `size` points (72 dpi, scale 1), read whole when it is a regular file of
  // at most kMaxFontFileBytes (never a FIFO or a device). The record exists even when it cannot
  // be read or FTGL cannot load it; the user is then told "Unable to load font" and Loaded() is
  // false. A read that `stop` ends is told nobody.
  static std::unique_ptr<Font> Load(const std::string& path, int32_t size,
                                    const StopCheck& stop = {});
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  bool Loaded() const;

  // Render thread, GL context current: device pixels per design pixel; resizes the face and
  // puts the glyphs of the characters 32 to 126 into the texture.
  void SetScale(int32_t scale);

  // FTGL's advance of the whole text (kerning included), in design units.
  float TextAdvance(std::string_view text);
  // Sum of the glyphs' advances and the highest glyph top, in design units; 0 and 0 for an empty
  // text. A character without a glyph adds nothing.
  void MeasureText(std::string_view text, float* width, float* height);
  // Appends four vertices per glyph of the text, pen starting at (x, y) on the baseline; answers
  // the number appended and the pen's final x. Makes no GL call.
  int32_t BuildTextQuads(std::vector<TextVertex>& out, std::string_view text, float x, float y,
                         float* end_x);
  // Render thread: draws quads with the current colour from the glyph texture.
  void DrawQuads(const TextVertex* vertices, int32_t count);
  // The drawing state of DrawQuads, for a caller that draws several runs of one array.
  void BeginQuads(const TextVertex* vertices);
  void EndQuads();
  // Render thread: binds the glyph texture, uploading the glyphs made since the last upload.
  void BindGlyphTexture();

  // Render thread, at GL release: the FTGL font and the glyph texture go; the record stays.
  void ReleaseGL();

  // The face's own line, in design units.
  float LineHeight() const;
  float Descender() const;
  float Ascender() const;
  // The ellipsis character (U+2026) when the face draws it, else three full stops.
  std::string_view Ellipsis() const;

  int32_t Size() const { return size_; }
  int32_t Scale() const { return scale_.load(std::memory_order_relaxed); }
  float InverseScale() const { return inverse_scale_.load(std::memory_order_relaxed); }
  const std::string& Path() const { return path_; }

 private:
  class AtlasFont;
  class AtlasGlyph;

  Font(std::string path, int32_t size);

  std::string file_;                 // the face's bytes, which FreeType reads while ftgl_ lives
  std::unique_ptr<AtlasFont> ftgl_;  // guarded by the font lock
  std::optional<LineMetrics> line_;  // guarded by the font lock
  bool has_ellipsis_ = false;        // set at load, before the font is shared
  std::string terminated_;           // guarded by the font lock; FTGL wants a terminated text
  int32_t size_;
  std::atomic<int32_t> scale_{1};
  std::atomic<float> inverse_scale_{1.0f};
  std::string path_;
};

// The first entry whose file is found (FindFontFile) and loads, among the first
// kMaxFontListEntries. When none does, the fallback font at the first entry's size; null for an
// empty list or when even that fails. Files are read while `stop` allows: once it answers true,
// nothing more is read and the answer is null.
std::unique_ptr<Font> LoadFirstAvailableFont(std::span<const FontListEntry> entries,
                                             const std::string& skin_folder = {},
                                             const StopCheck& stop = {});

// The texts of a stretch of a frame, gathered and drawn together: the software GL spends far
// more on the texture, blend and array set-up around a draw than on a text's few quads, so a
// window of sixty value texts drew each with a set-up of its own in most of its frame time. Each
// text keeps its colour and the model-view matrix it was given; runs of one font and one matrix
// are drawn with one call, in the order they came. Render thread.
//
// What is gathered is drawn over whatever the same stretch draws later: a caller that draws over
// a text, or changes a state the text must see (a scissor box), flushes first.
class TextBatch {
 public:
  TextBatch() = default;
  TextBatch(const TextBatch&) = delete;
  TextBatch& operator=(const TextBatch&) = delete;

  // Texts are gathered until End; outside, Add draws at once.
  void Begin() { gathering_ = true; }
  // Draws what was gathered and stops gathering.
  void End();
  // Draws what was gathered so far; gathering goes on.
  void Flush();
  bool Gathering() const { return gathering_; }
  // Quads of `font` in the colour `rgba` under the current model-view matrix. Once the storage
  // has grown to a frame's texts, gathering allocates nothing.
  void Add(Font& font, std::span<const TextVertex> vertices, const float* rgba);
  // Vertices gathered and not yet drawn.
  size_t Pending() const { return vertices_.size(); }
  // GL release: nothing gathered is kept.
  void Clear();

 private:
  // Texture coordinates, colour and position, one array for every text of the batch.
  struct Vertex {
    float s;
    float t;
    std::array<float, 4> rgba;
    float x;
    float y;
    float z;
  };
  struct Run {
    Font* font;
    std::array<float, 16> modelview;
    int32_t first;
    int32_t count;
  };

  bool gathering_ = false;
  std::vector<Vertex> vertices_;
  std::vector<Run> runs_;
};

// One text at one place, drawn every frame from quads that are rebuilt only when the text or the
// place changes. Render thread; registered with the manager so that GL release can empty it.
class TextCache {
 public:
  explicit TextCache(Manager& manager);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // The pen's final x. Without a font, the stored one.
  float Update(Font* font, std::string_view text, float x, float y);
  // In the colour `rgba`, through the manager's text batch.
  void Draw(Font* font, const float* rgba) const;
  void Clear();

  const std::string& Text() const { return text_; }
  float EndX() const { return end_x_; }
  const std::vector<TextVertex>& Vertices() const { return vertices_; }
  // How often the quads were built.
  uint64_t BuildCount() const { return builds_; }

 private:
  Manager& manager_;
  std::string text_;
  float x_ = 0;
  float y_ = 0;
  float end_x_ = 0;
  std::vector<TextVertex> vertices_;
  uint64_t builds_ = 0;
};

// Where a text's pen starts so that the text sits in the middle of the box, on both axes.
Point CentredTextOrigin(Font& font, std::string_view text, const Box& box);

// Which end of a text too long for its room gives way to the ellipsis.
enum class TextCut { kStart, kEnd };

// The text when it is no wider than `width` in the font; else as many whole characters of its
// kept end as fit beside the font's ellipsis, which stands where the text was cut (nothing where
// not even the ellipsis fits).
std::string FitText(Font& font, std::string_view text, float width, TextCut cut);

// The fixed texts of the widgets (added in their Layout) and the banner name, drawn with the
// manager's main font from one vertex array.
class StaticText : public Effect {
 public:
  explicit StaticText(Manager& manager) : manager_(manager) {}

  // `colour` (RGBA) belongs to the caller and is read at every draw. Answers the item's index.
  int32_t AddString(std::string text, float x, float y, const float* colour);
  // User-interface thread too (groups hiding their titles).
  void SetItemVisible(int32_t index, bool visible);
  // Replaces an item's text and centres it again over `box` (window coordinates) with the main
  // font; without a main font the item keeps its place. Nothing for an index without an item.
  void SetItemText(int32_t index, std::string text, const Box& box);
  // The item's text and pen start; false for an index without an item.
  bool ItemText(int32_t index, std::string* text, Point* origin) const;
  size_t ItemCount() const;

  void Draw() override;
  void InitGL() override;
  void ShutdownGL() override;

 private:
  // With the mutex held.
  void Build(Font* font);

  struct Item {
    std::string text;
    const float* colour;
    float x;
    float y;
    int32_t first_vertex;
    int32_t vertex_count;
    bool visible;
  };

  Manager& manager_;
  mutable std::mutex mutex_;  // items against visibility changes from the user-interface thread
  std::vector<Item> items_;
  std::vector<TextVertex> vertices_;
  bool dirty_ = true;
};

}  // namespace QV
