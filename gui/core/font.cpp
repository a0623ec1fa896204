/*
 * Loads a font file into memory and turns it into an FTGL font whose glyph bitmaps are packed on
 * demand into one alpha texture. It builds textured quads of text, which callers draw at once or
 * through TextBatch, TextCache and StaticText. Every FTGL call runs under the process-wide
 * FontLock. Glyphs render at size times the scale set by SetScale, and quads are shrunk back by
 * the inverse, so text keeps design units while gaining pixels. Quads are built when text changes
 * and reused each frame, and the texture is re-uploaded only when new glyphs have marked the atlas
 * dirty.
 */
#include "gui/core/font.h"

// The loader's GL header goes first.
#include "gui/core/gl.h"

#include <FTGL/ftgl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gui/core/manager.h"
#include "platform/files/folder_file.h"
#include "platform/prefs/xdg_dirs.h"
#include "platform/ui/message_box.h"

namespace QV {
namespace {

namespace fs = std::filesystem;

// Blank texels left between packed glyphs and along the atlas edges, so linear filtering does not
// blend one glyph into its neighbour.
constexpr int kGlyphPadding = 1;
// Bounds on the atlas side in texels; ResetAtlas doubles from the minimum toward the maximum.
constexpr int kMinAtlasSide = 256;
constexpr int kMaxAtlasSide = 2048;
// At 72 dots per inch a face size in points equals the same number of pixels.
constexpr unsigned kDotsPerInch = 72;

// The glyphs every editor text uses, made at GL start so that frames rarely make one.
constexpr char kPrintableAscii[] =
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}"
    "~";

bool IsReadableFile(const fs::path& path) {
  std::error_code error;
  // is_regular_file follows links and ignores permissions; access adds the check that the file can
  // actually be read.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The first file (in name order) below `folder` whose name matches, case ignored.
bool SearchBelow(const fs::path& folder, std::string_view name, std::string& path) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  std::vector<fs::path> matches;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // The error_code overloads end the walk at the first error instead of throwing; matches found
  // before that point are kept.
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (EqualIgnoringCase(it->path().filename().string(), name) && IsReadableFile(it->path())) {
      matches.push_back(it->path());
    }
  }
  if (matches.empty()) return false;
  // Picks the smallest path among the matches, so the choice does not depend on the order the
  // directory is listed in.
  path = std::min_element(matches.begin(), matches.end())->string();
  return true;
}

// Byte length of the UTF-8 sequence at `i`; a malformed sequence counts as one byte.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  // The lead byte decides the length: C2 to DF gives two, E0 to EF three, F0 to F7 four.
  // Continuation bytes, C0, C1 and anything from F8 up count as one.
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  // A sequence cut short by the end of the text counts as one byte, for example a three-byte lead
  // sitting in the last position.
  if (i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    // Every following byte must be a continuation byte (10xxxxxx). Otherwise only the lead is
    // consumed and the next byte starts afresh.
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Glyphs are alpha only: texels without coverage are not drawn, the rest blended.
void EnableTextState() {
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void DisableTextState() {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

// A single lock shared by every Font, so FTGL and FreeType calls from different fonts are
// serialised as well.
platform::CriticalSection& FontLock() {
  static platform::CriticalSection lock;
  return lock;
}

// ---- the face's line ---------------------------------------------------------------------------

// FTGL keeps its FreeType face to itself, and its line height is the height of the box round all
// of the face's glyphs: half as much again as the line DejaVu Sans sets. So the face is opened once
// more to read its own line, per em (none for a face without outlines), and whether it draws an
// ellipsis character.
namespace {

struct FaceFacts {
  std::optional<LineMetrics> line;
  bool has_ellipsis = false;
};

constexpr FT_ULong kEllipsisCode = 0x2026;

// Opens its own FreeType library and face over the same bytes and closes both before returning. On
// any failure the line stays unset and has_ellipsis false.
FaceFacts ReadFaceFacts(const unsigned char* bytes, size_t size) {
  FaceFacts facts;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return facts;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &face) == 0) {
    // Metrics are stored per em and multiplied by the size later. A face of 2048 units per em with
    // height 2384 stores 1.1640625.
    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
      const float em = face->units_per_EM;
      facts.line = LineMetrics{face->height / em, face->ascender / em, face->descender / em};
    }
    // Glyph index 0 is the missing glyph, so a nonzero index means the face maps the ellipsis.
    facts.has_ellipsis = FT_Get_Char_Index(face, kEllipsisCode) != 0;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return facts;
}

}  // namespace

// ---- the FTGL font: glyph bitmaps packed into one texture -------------------------------------

class Font::AtlasFont : public FTFont {
 public:
  // The bytes are the owning Font's file_, which lives at least as long as this object.
  AtlasFont(const unsigned char* bytes, size_t size) : FTFont(bytes, size) {}

  using FTFont::FaceSize;
  // A new size empties FTGL's glyph list, so the atlas starts again too.
  bool FaceSize(const unsigned int size, const unsigned int resolution) override {
    // Reset first, since every glyph FTGL makes at the new size calls Place on the fresh atlas.
    ResetAtlas(size);
    return FTFont::FaceSize(size, resolution);
  }

  // While capturing, rendering a text appends its glyph quads instead of drawing.
  void BeginCapture(std::vector<TextVertex>* out, float x, float y, float inverse, bool floor) {
    capture_ = out;
    origin_x_ = x;
    origin_y_ = y;
    inverse_ = inverse;
    floor_ = floor;
  }
  void EndCapture() { capture_ = nullptr; }
  void Emit(const AtlasGlyph& glyph, const FTPoint& pen);

  // GL: the texture receives the atlas when glyphs were added since the last upload.
  void Upload();
  void DeleteTexture();
  GLuint Texture() const { return texture_; }

  // Finds room for a bitmap of w x h; false when the atlas is full.
  bool Place(int w, int h, int* x, int* y);
  void Copy(const FT_Bitmap& bitmap, int x, int y);

 protected:
  FTGlyph* MakeGlyph(FT_GlyphSlot slot) override;

 private:
  void ResetAtlas(unsigned size) {
    side_ = kMinAtlasSide;
    // Room for a few hundred glyphs of this size.
    while (side_ < kMaxAtlasSide && side_ < static_cast<int>(26 * std::min(size, 1000u)))
      side_ *= 2;
    // Zero-filled, so padding and unused texels stay transparent.
    pixels_.assign(static_cast<size_t>(side_) * side_, 0);
    pen_x_ = kGlyphPadding;
    pen_y_ = kGlyphPadding;
    row_height_ = 0;
    dirty_ = true;
  }

  int side_ = 0;
  std::vector<uint8_t> pixels_;
  int pen_x_ = 0;
  int pen_y_ = 0;
  int row_height_ = 0;
  // True whenever pixels_ hold something the texture lacks, including after a reset or after the
  // texture is deleted.
  bool dirty_ = false;
  GLuint texture_ = 0;

  // Non-null only between BeginCapture and EndCapture; Emit does nothing otherwise, so Advance and
  // BBox add no quads.
  std::vector<TextVertex>* capture_ = nullptr;
  float origin_x_ = 0;
  float origin_y_ = 0;
  // Factor from the scaled pixels FTGL works in back to design units.
  float inverse_ = 1;
  bool floor_ = true;
};

class Font::AtlasGlyph : public FTGlyph {
 public:
  // Advances arrive in 26.6 fixed point, hence the division by 64.
  AtlasGlyph(FT_GlyphSlot slot, AtlasFont& font)
      : FTGlyph(slot), font_(font), advance_(slot->advance.x / 64.0, slot->advance.y / 64.0) {
    // FTGlyph has read the outline's box and advance; now the bitmap.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      // A glyph whose bitmap cannot be rendered keeps zero size. It still advances the pen, and
      // its quad covers no area.
      return;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only 8-bit grey bitmaps are copied; other pixel modes and empty bitmaps, such as a space,
    // stay zero-sized.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return;
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    // With the atlas full the glyph gets no bitmap. Text still spaces correctly, but that
    // character draws nothing until the next FaceSize resets the atlas.
    if (!font.Place(w, h, &x_, &y_)) return;
    font.Copy(bitmap, x_, y_);
    width_ = w;
    height_ = h;
    // Offsets from the pen to the bitmap's left edge and to its top edge above the baseline, in
    // pixels.
    left_ = slot->bitmap_left;
    top_ = slot->bitmap_top;
  }

  // Adds the quad through the font instead of drawing, and returns the advance so that FTGL moves
  // the pen.
  const FTPoint& Render(const FTPoint& pen, int render_mode) override {
    font_.Emit(*this, pen);
    return advance_;
  }

  // Texel position of the bitmap in the atlas; width_ and height_ stay 0 for a glyph without a
  // bitmap.
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  int left_ = 0;
  int top_ = 0;

 private:
  AtlasFont& font_;
  FTPoint advance_;
};

FTGlyph* Font::AtlasFont::MakeGlyph(FT_GlyphSlot slot) {
  // FTGL owns its glyphs.
  return new AtlasGlyph(slot, *this);
}

bool Font::AtlasFont::Place(int w, int h, int* x, int* y) {
  // Shelf packing: a bitmap that does not fit the current row starts a new row below the row's
  // tallest bitmap. With side 256, pen at 250 and w 10, 250+10+1 exceeds 256, so the pen moves to
  // x 1.
  if (pen_x_ + w + kGlyphPadding > side_) {
    pen_x_ = kGlyphPadding;
    pen_y_ += row_height_ + kGlyphPadding;
    row_height_ = 0;
  }
  // No room if the bitmap is too wide even for an empty row or would reach past the bottom.
  if (pen_x_ + w + kGlyphPadding > side_ || pen_y_ + h + kGlyphPadding > side_) return false;
  *x = pen_x_;
  *y = pen_y_;
  pen_x_ += w + kGlyphPadding;
  row_height_ = std::max(row_height_, h);
  return true;
}

void Font::AtlasFont::Copy(const FT_Bitmap& bitmap, int x, int y) {
  const int rows = static_cast<int>(bitmap.rows);
  const int pitch = bitmap.pitch;
  for (int r = 0; r < rows; ++r) {
    // A negative pitch stores the rows bottom first.
    const unsigned char* source =
        bitmap.buffer + (pitch >= 0 ? r * pitch : (rows - 1 - r) * -pitch);
    // Copies row by row because the pitch may be larger than the width.
    std::memcpy(&pixels_[static_cast<size_t>(y + r) * side_ + x], source, bitmap.width);
  }
  dirty_ = true;
}

void Font::AtlasFont::Emit(const AtlasGlyph& glyph, const FTPoint& pen) {
  if (capture_ == nullptr) return;
  // FTGL's pen is in scaled pixels; multiplying by inverse_ turns it back into design units before
  // the origin is added.
  const float pen_x = origin_x_ + static_cast<float>(pen.Xf()) * inverse_;
  const float pen_y = origin_y_ + static_cast<float>(pen.Yf()) * inverse_;
  float x0 = pen_x + static_cast<float>(glyph.left_) * inverse_;
  // The top offset is measured up from the baseline, so the quad's top edge sits at pen_y plus top
  // and its bottom h lower.
  float y0 = pen_y + static_cast<float>(glyph.top_) * inverse_;
  if (floor_) {
    // Whole pixels keep unscaled text sharp.
    x0 = std::floor(x0);
    y0 = std::floor(y0);
  }
  const float w = static_cast<float>(glyph.width_) * inverse_;
  const float h = static_cast<float>(glyph.height_) * inverse_;
  const float side = static_cast<float>(side_);
  // Coordinates over the square atlas. t grows with the atlas row, and the bitmap's top row was
  // copied first, so t0 belongs to the top corners.
  const float s0 = static_cast<float>(glyph.x_) / side;
  const float t0 = static_cast<float>(glyph.y_) / side;
  const float s1 = static_cast<float>(glyph.x_ + glyph.width_) / side;
  const float t1 = static_cast<float>(glyph.y_ + glyph.height_) / side;
  // Corners in quad order: top-left, bottom-left, bottom-right, top-right, with z always 0.
  capture_->push_back({s0, t0, x0, y0, 0});
  capture_->push_back({s0, t1, x0, y0 - h, 0});
  capture_->push_back({s1, t1, x0 + w, y0 - h, 0});
  capture_->push_back({s1, t0, x0 + w, y0, 0});
}

void Font::AtlasFont::Upload() {
  // Nothing to send without changes, or before the first FaceSize has sized the atlas.
  if (!dirty_ || side_ == 0) return;
  if (texture_ == 0) glGenTextures(1, &texture_);
  if (texture_ == 0) return;  // no context
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Atlas rows are packed bytes, so the default 4-byte unpack alignment has to be lowered to 1.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Sends the whole atlas each time, not only the glyphs that are new.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, side_, side_, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               pixels_.data());
  // Linear filtering, together with the padding, smooths text drawn at the inverse scale.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  dirty_ = false;
}

void Font::AtlasFont::DeleteTexture() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  texture_ = 0;
  // Marked dirty so that the next Upload creates and fills a fresh texture.
  dirty_ = true;
}

// ---- font files -------------------------------------------------------------------------------

std::vector<fs::path> FontFolders() {
  // Search order: the colon-separated folders of the program's font environment variable, then the
  // XDG data home's fonts folder, then ~/.fonts, then fonts under each absolute XDG data folder.
  // Empty entries and duplicates are dropped, and each folder keeps its first position.
  std::vector<fs::path> folders;
  const auto add = [&folders](fs::path folder) {
    if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end())
      return;
    folders.push_back(std::move(folder));
  };
  std::string_view list = platform::NonEmptyEnv("MIRELOCK_FONT_DIRS");
  while (!list.empty()) {
    const size_t colon = list.find(':');
    add(fs::path(list.substr(0, colon)));
    // Split by hand; an empty segment, as in a::b, adds nothing because add drops empty paths.
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  const fs::path data_home = platform::XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (!data_home.empty()) add(data_home / "fonts");
  const std::string_view home = platform::NonEmptyEnv("HOME");
  if (!home.empty()) add(fs::path(home) / ".fonts");
  std::string_view data_dirs = platform::NonEmptyEnv("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  while (!data_dirs.empty()) {
    const size_t colon = data_dirs.find(':');
    const fs::path dir(data_dirs.substr(0, colon));
    // Relative entries are skipped, as the XDG base directory rules accept only absolute paths.
    if (dir.is_absolute()) add(dir / "fonts");
    data_dirs = colon == std::string_view::npos ? std::string_view{} : data_dirs.substr(colon + 1);
  }
  return folders;
}

bool FindFontFile(std::string_view name, std::string& path, const std::string& skin_folder) {
  // An absolute name is used as it stands. Otherwise the skin folder is tried, then each font
  // folder in turn, first directly and, for a bare file name, by a case-insensitive search below
  // it.
  if (name.empty()) return false;
  const fs::path named{std::string(name)};
  std::vector<fs::path> folders = FontFolders();
  // A file of one of the folders, links followed, and readable.
  const auto inside = [](const fs::path& folder, const fs::path& file, std::string* found) {
    return FindFileInFolder(folder.string(), file.string(), found, nullptr) == FolderFile::kFound &&
           ::access(found->c_str(), R_OK) == 0;
  };
  std::string found;
  if (named.is_absolute()) {
    // The user's own choice of file; stat follows links, so a link to a device is refused too.
    std::error_code error;
    if (!fs::is_regular_file(named, error) || ::access(named.c_str(), R_OK) != 0) return false;
    path = named.string();
    return true;
  }
  if (!skin_folder.empty() && inside(skin_folder, named, &found)) {
    path = found;
    return true;
  }
  // True for a name like x.ttf but not for dir/x.ttf, so only bare names trigger the recursive
  // search.
  const bool plain_name = named.has_filename() && named == named.filename();
  for (const fs::path& folder : folders) {
    if (inside(folder, named, &found)) {
      path = (folder / named).string();
      return true;
    }
    // Runs for each folder right after its direct lookup, so a deep match in an earlier folder
    // wins over an exact name in a later one.
    if (plain_name && SearchBelow(folder, name, path)) return true;
  }
  return false;
}

std::unique_ptr<Font> LoadFirstAvailableFont(std::span<const FontListEntry> entries,
                                             const std::string& skin_folder,
                                             const StopCheck& stop) {
  // An empty list returns null at once, which the fallback relies on when it reads the first
  // entry's size.
  if (entries.empty()) return nullptr;
  const auto stopped = [&stop] { return stop && stop(); };
  std::string path;
  for (const FontListEntry& entry : entries.first(std::min(entries.size(), kMaxFontListEntries))) {
    if (stopped()) return nullptr;
    if (!FindFontFile(entry.name, path, skin_folder)) continue;
    std::unique_ptr<Font> font = Font::Load(path, entry.size, stop);
    // A file that is found but fails to load moves on to the next entry, after Load has shown its
    // message.
    if (font->Loaded()) return font;
  }
  // When no entry loads, the fallback font is searched without the skin folder and loaded at the
  // first entry's size.
  if (stopped() || !FindFontFile(kFallbackFontName, path)) return nullptr;
  std::unique_ptr<Font> font = Font::Load(path, entries.front().size, stop);
  return font->Loaded() ? std::move(font) : nullptr;
}

// ---- Font -------------------------------------------------------------------------------------

Font::Font(std::string path, int32_t size) : size_(size), path_(std::move(path)) {}

std::unique_ptr<Font> Font::Load(const std::string& path, int32_t size, const StopCheck& stop) {
  std::unique_ptr<Font> font(new Font(path, size));
  std::string error;
  const SkinFileRead read = ReadSkinFile(path, kMaxFontFileBytes, stop, &font->file_, &error);
  // Stopped: the font comes back unloaded and no message is shown.
  if (read == SkinFileRead::kStopped) return font;
  if (read == SkinFileRead::kRead) {
    platform::CriticalSectionGuard lock(FontLock());
    const auto* bytes = reinterpret_cast<const unsigned char*>(font->file_.data());
    auto ftgl = std::make_unique<AtlasFont>(bytes, font->file_.size());
    // A size of zero or less leaves the font unloaded, and so does a face FTGL rejects.
    if (ftgl->Error() == 0 && size > 0 &&
        ftgl->FaceSize(static_cast<unsigned>(size), kDotsPerInch)) {
      font->ftgl_ = std::move(ftgl);
      FaceFacts facts = ReadFaceFacts(bytes, font->file_.size());
      font->line_ = facts.line;
      font->has_ellipsis_ = facts.has_ellipsis;
    }
  }
  // Outside the lock: the message may wait for the user.
  if (!font->ftgl_) platform::ui::ShowMessage("Unable to load font", "Error");
  return font;
}

Font::~Font() {
  platform::CriticalSectionGuard lock(FontLock());
  // The FTGL font is destroyed under the lock. file_, a member destroyed only after this body,
  // still holds the bytes while that happens.
  ftgl_.reset();
}

bool Font::Loaded() const {
  platform::CriticalSectionGuard lock(FontLock());
  return ftgl_ != nullptr;
}

void Font::SetScale(int32_t scale) {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return;
  // Scales below 1 are raised to 1, so the inverse is never above 1.
  scale = std::max(scale, 1);
  scale_.store(scale, std::memory_order_relaxed);
  inverse_scale_.store(1.0f / static_cast<float>(scale), std::memory_order_relaxed);
  // Glyphs are remade at size times scale pixels. Size 12 at scale 2 renders 24-pixel glyphs,
  // which are drawn at half size to cover 12 design units.
  ftgl_->FaceSize(static_cast<unsigned>(size_ * scale), kDotsPerInch);
  // Measuring the printable set makes its glyphs in the fresh atlas, and Upload then sends them to
  // the texture.
  ftgl_->Advance(kPrintableAscii);
  ftgl_->Upload();
}

float Font::TextAdvance(std::string_view text) {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return 0;
  // Kept between calls, so that measuring a long text every frame allocates nothing.
  terminated_.assign(text);
  // FTGL takes a NUL-terminated string, which a string_view does not guarantee.
  return ftgl_->Advance(terminated_.c_str()) * InverseScale();
}

void Font::MeasureText(std::string_view text, float* width, float* height) {
  float w = 0;
  float h = 0;
  {
    platform::CriticalSectionGuard lock(FontLock());
    if (ftgl_) {
      // One UTF-8 character at a time. The width is the sum of the advances, and the height is the
      // highest glyph top above the baseline, so descenders add nothing.
      for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        const std::string character(text.substr(i, length));
        i += length;
        w += ftgl_->Advance(character.c_str());
        h = std::max(h, static_cast<float>(ftgl_->BBox(character.c_str()).Upper().Yf()));
      }
    }
  }
  *width = w * InverseScale();
  *height = h * InverseScale();
}

int32_t Font::BuildTextQuads(std::vector<TextVertex>& out, std::string_view text, float x, float y,
                             float* end_x) {
  platform::CriticalSectionGuard lock(FontLock());
  // The return value counts only the vertices appended here, four for each glyph FTGL renders.
  const size_t before = out.size();
  if (!ftgl_) {
    *end_x = x;
    return 0;
  }
  const float inverse = InverseScale();
  terminated_.assign(text);
  // Positions snap to whole pixels only at scale 1.
  ftgl_->BeginCapture(&out, x, y, inverse, Scale() == 1);
  // Rendering runs through AtlasGlyph::Render, so each glyph becomes a captured quad rather than a
  // drawn one.
  const FTPoint end = ftgl_->Render(terminated_.c_str());
  ftgl_->EndCapture();
  *end_x = x + static_cast<float>(end.Xf()) * inverse;
  return static_cast<int32_t>(out.size() - before);
}

void Font::BindGlyphTexture() {
  GLuint texture = 0;
  {
    platform::CriticalSectionGuard lock(FontLock());
    if (ftgl_) {
      // Sends any glyphs made since the last draw before binding; without a font, texture 0 ends
      // up bound.
      ftgl_->Upload();
      texture = ftgl_->Texture();
    }
  }
  glBindTexture(GL_TEXTURE_2D, texture);
}

void Font::BeginQuads(const TextVertex* vertices) {
  BindGlyphTexture();
  EnableTextState();
  // GL_T2F_V3F reads two texture floats, then three position floats, per vertex and enables both
  // client arrays, which EndQuads disables again.
  glInterleavedArrays(GL_T2F_V3F, 0, vertices);
}

void Font::EndQuads() {
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  DisableTextState();
}

void Font::DrawQuads(const TextVertex* vertices, int32_t count) {
  if (count <= 0) return;
  BeginQuads(vertices);
  glDrawArrays(GL_QUADS, 0, count);
  EndQuads();
}

void Font::ReleaseGL() {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return;
  // The texture is deleted while the context is current, then the FTGL font goes. From then on
  // Loaded is false and the metric calls return 0.
  ftgl_->DeleteTexture();
  ftgl_.reset();
}

// The face's own line in design units at any scale; a face without outlines has only the pixel
// sizes FTGL reads.
float Font::LineHeight() const {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return 0;
  // Face metrics times the unscaled size: 1.1640625 per em at size 12 gives about 13.97 units at
  // every scale. Without face metrics, FTGL's pixel metrics are scaled back instead.
  return line_ ? line_->height * static_cast<float>(size_) : ftgl_->LineHeight() * InverseScale();
}

float Font::Descender() const {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return 0;
  return line_ ? line_->descender * static_cast<float>(size_) : ftgl_->Descender() * InverseScale();
}

float Font::Ascender() const {
  platform::CriticalSectionGuard lock(FontLock());
  if (!ftgl_) return 0;
  return line_ ? line_->ascender * static_cast<float>(size_) : ftgl_->Ascender() * InverseScale();
}

std::string_view Font::Ellipsis() const {
  return has_ellipsis_ ? "\xE2\x80\xA6" : "...";
}

// ---- TextBatch --------------------------------------------------------------------------------

void TextBatch::Add(Font& font, std::span<const TextVertex> vertices, const float* rgba) {
  if (vertices.empty()) return;
  // Outside a gathering pass the text is drawn at once, in its colour.
  if (!gathering_) {
    glColor4fv(rgba);
    font.DrawQuads(vertices.data(), static_cast<int32_t>(vertices.size()));
    return;
  }
  std::array<float, 16> modelview;
  // The current modelview is saved with the vertices so that Flush can draw them where they would
  // have been drawn now.
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview.data());
  const auto first = static_cast<int32_t>(vertices_.size());
  const std::array<float, 4> colour = {rgba[0], rgba[1], rgba[2], rgba[3]};
  // Colour is copied into every vertex, so a single draw call can mix colours.
  for (const TextVertex& v : vertices) vertices_.push_back({v.s, v.t, colour, v.x, v.y, v.z});
  const auto count = static_cast<int32_t>(vertices.size());
  // A run grows only while the font and the exact matrix stay the same; any change starts a new
  // run.
  if (!runs_.empty() && runs_.back().font == &font && runs_.back().modelview == modelview) {
    runs_.back().count += count;
  } else {
    runs_.push_back({&font, modelview, first, count});
  }
}

void TextBatch::Flush() {
  if (runs_.empty()) return;
  // Flush loads each run's saved matrix over the current one, and the push and pop restore the
  // caller's.
  glPushMatrix();
  EnableTextState();
  const Vertex* base = vertices_.data();
  constexpr auto kStride = static_cast<GLsizei>(sizeof(Vertex));
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, kStride, &base->s);
  glColorPointer(4, GL_FLOAT, kStride, base->rgba.data());
  glVertexPointer(3, GL_FLOAT, kStride, &base->x);
  const Run* previous = nullptr;
  for (const Run& run : runs_) {
    // The texture is bound and the matrix loaded only when a run differs from the one before it.
    if (previous == nullptr || run.font != previous->font) run.font->BindGlyphTexture();
    if (previous == nullptr || run.modelview != previous->modelview) {
      glLoadMatrixf(run.modelview.data());
    }
    glDrawArrays(GL_QUADS, run.first, run.count);
    previous = &run;
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  DisableTextState();
  glPopMatrix();
  // The current colour is left as drawing the last text one by one would have left it.
  glColor4fv(vertices_.back().rgba.data());
  vertices_.clear();
  runs_.clear();
}

void TextBatch::End() {
  Flush();
  gathering_ = false;
}

void TextBatch::Clear() {
  // Drops everything gathered without drawing it and leaves gathering off.
  vertices_.clear();
  runs_.clear();
  gathering_ = false;
}

// ---- TextCache --------------------------------------------------------------------------------

TextCache::TextCache(Manager& manager) : manager_(manager) {
  // Registered for this object's whole lifetime and unregistered in the destructor, so the manager
  // must outlive it.
  manager_.RegisterTextCache(this);
}

TextCache::~TextCache() {
  manager_.UnregisterTextCache(this);
}

float TextCache::Update(Font* font, std::string_view text, float x, float y) {
  if (font == nullptr) return end_x_;
  // Rebuilt only when the text or origin changes. Floats are compared exactly, so any move at all
  // rebuilds.
  if (text == text_ && x == x_ && y == y_) return end_x_;
  text_ = text;
  x_ = x;
  y_ = y;
  vertices_.clear();
  // Four vertices per byte is always enough, since each glyph takes at least one byte.
  vertices_.reserve(4 * text.size());
  font->BuildTextQuads(vertices_, text_, x, y, &end_x_);
  ++builds_;
  return end_x_;
}

void TextCache::Draw(Font* font, const float* rgba) const {
  if (font == nullptr || vertices_.empty()) return;
  // Goes through the manager's batch, which either draws now or gathers for a later Flush.
  manager_.Texts().Add(*font, vertices_, rgba);
}

void TextCache::Clear() {
  text_.clear();
  vertices_.clear();
  // end_x_ falls back to the origin, so until the next build the text reports zero width.
  end_x_ = x_;
}

// ---- StaticText -------------------------------------------------------------------------------

Point CentredTextOrigin(Font& font, std::string_view text, const Box& box) {
  float width = 0;
  float height = 0;
  font.MeasureText(text, &width, &height);
  // Centred by width. The baseline sits half a line below the box centre, moved by the descender:
  // a 14-unit line with descender -3 in a box centred at 50 gives 50 - 7 + 3 = 46.
  return {box.CentreX() - width / 2, box.CentreY() - font.LineHeight() / 2 - font.Descender()};
}

std::string FitText(Font& font, std::string_view text, float width, TextCut cut) {
  float whole = 0;
  float unused = 0;
  font.MeasureText(text, &whole, &unused);
  if (whole <= width) return std::string(text);
  const std::string_view ellipsis = font.Ellipsis();
  float room = 0;
  font.MeasureText(ellipsis, &room, &unused);
  room = width - room;
  // Too narrow even for the ellipsis alone, so nothing fits and the result is empty.
  if (room < 0) return {};
  // Whole characters from the kept end while they fit beside the ellipsis.
  std::vector<std::string_view> characters;
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    characters.push_back(text.substr(i, length));
    i += length;
  }
  // Cutting at the start keeps the end of the text, so a long path keeps its last characters
  // behind the ellipsis.
  const bool keep_end = cut == TextCut::kStart;
  size_t kept = 0;
  size_t bytes = 0;
  while (kept < characters.size()) {
    const std::string_view next = characters[keep_end ? characters.size() - 1 - kept : kept];
    float advance = 0;
    font.MeasureText(next, &advance, &unused);
    // Stops at the first character that no longer fits, even if a narrower one after it would.
    if (advance > room) break;
    room -= advance;
    bytes += next.size();
    ++kept;
  }
  if (keep_end) return std::string(ellipsis) + std::string(text.substr(text.size() - bytes));
  return std::string(text.substr(0, bytes)) + std::string(ellipsis);
}

int32_t StaticText::AddString(std::string text, float x, float y, const float* colour) {
  std::lock_guard lock(mutex_);
  // A provisional four vertices per byte, until Build replaces it with the real quad count.
  const int32_t count = static_cast<int32_t>(4 * text.size());
  items_.push_back({std::move(text), colour, x, y, 0, count, true});
  // Makes the next Draw rebuild the quads of every item.
  dirty_ = true;
  return static_cast<int32_t>(items_.size() - 1);
}

void StaticText::SetItemVisible(int32_t index, bool visible) {
  std::lock_guard lock(mutex_);
  if (index >= 0 && static_cast<size_t>(index) < items_.size()) items_[index].visible = visible;
}

void StaticText::SetItemText(int32_t index, std::string text, const Box& box) {
  // Measured before the lock: the font lock is never taken inside it here.
  Font* font = manager_.MainFont();
  std::optional<Point> origin;
  if (font != nullptr) origin = CentredTextOrigin(*font, text, box);
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  Item& item = items_[static_cast<size_t>(index)];
  // A provisional count again; the rebuild that dirty_ triggers sets the real one.
  item.vertex_count = static_cast<int32_t>(4 * text.size());
  item.text = std::move(text);
  if (origin) {
    item.x = origin->x;
    item.y = origin->y;
  }
  dirty_ = true;
}

bool StaticText::ItemText(int32_t index, std::string* text, Point* origin) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
  const Item& item = items_[static_cast<size_t>(index)];
  if (text != nullptr) *text = item.text;
  if (origin != nullptr) *origin = {item.x, item.y};
  return true;
}

size_t StaticText::ItemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void StaticText::InitGL() {
  std::lock_guard lock(mutex_);
  // Builds quads for the items added before GL started.
  Build(manager_.MainFont());
}

void StaticText::Build(Font* font) {
  dirty_ = false;
  vertices_.clear();
  // Without a font the vertex list stays empty, and Draw returns before drawing anything.
  if (font == nullptr) return;
  size_t room = 0;
  for (const Item& item : items_) room += 4 * item.text.size();
  vertices_.reserve(room);
  for (Item& item : items_) {
    float end_x = 0;
    item.first_vertex = static_cast<int32_t>(vertices_.size());
    // Characters of several bytes make fewer quads than bytes.
    item.vertex_count = font->BuildTextQuads(vertices_, item.text, item.x, item.y, &end_x);
  }
}

void StaticText::Draw() {
  static constexpr float kWhite[4] = {1, 1, 1, 1};
  Font* font = manager_.MainFont();
  // No font, no text: the items stay dirty and are built on the first Draw that has a font.
  if (font == nullptr) return;
  std::lock_guard lock(mutex_);
  if (items_.empty()) return;
  if (dirty_) Build(font);
  if (vertices_.empty()) return;
  font->BeginQuads(vertices_.data());
  // Neighbouring items of one colour go in one call: a window's labels mostly share theirs.
  const float* run_colour = nullptr;
  int32_t run_first = 0;
  int32_t run_count = 0;
  const auto draw_run = [&] {
    if (run_count == 0) return;
    glColor4fv(run_colour);
    glDrawArrays(GL_QUADS, run_first, run_count);
  };
  for (const Item& item : items_) {
    if (!item.visible || item.vertex_count == 0) continue;
    const float* colour = item.colour != nullptr ? item.colour : kWhite;
    // A run extends only over items whose quads are contiguous and whose colour values match. A
    // skipped item breaks contiguity and starts a new run.
    if (run_count > 0 && item.first_vertex == run_first + run_count &&
        std::equal(colour, colour + 4, run_colour)) {
      run_count += item.vertex_count;
      continue;
    }
    draw_run();
    run_colour = colour;
    run_first = item.first_vertex;
    run_count = item.vertex_count;
  }
  // The last run is still pending when the loop ends.
  draw_run();
  font->EndQuads();
}

void StaticText::ShutdownGL() {
  std::lock_guard lock(mutex_);
  // The items themselves are dropped, not only GL data, so labels must be added again after GL
  // restarts.
  items_.clear();
  vertices_.clear();
  dirty_ = true;
}

}  // namespace QV
