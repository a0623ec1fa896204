/*
 * Decodes PNG images from a file or an embedded resource into 8-bit RGB or RGBA pixels and uploads
 * them as GL textures. DecodePng checks the signature, header, sides, format and pixel budget
 * before taking pixel memory. It then decodes rows in bands, asking the stop check between bands,
 * and keeps libpng's longjmp error path inside small helpers. Texture::Decode can decode ahead and
 * keep the pixels; Load uploads those or a fresh decode once, until Release.
 */
#include "gui/core/texture.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "gui/core/gl.h"
#include "gui/core/skin_file.h"
#include "platform/ui/message_box.h"

namespace QV {
namespace {

struct MemoryReader {
  // Advanced together with left by ReadFromMemory, which keeps the invariant that next + left is
  // the span's end.
  const uint8_t* next;
  size_t left;
};

// libpng's read callback. A request for more than is left is an error: copying less would let
// the decoder go on with bytes that were never written.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return; it longjmps to the setjmp of whichever helper made the current
  // libpng call.
  if (count > reader->left) png_error(png, "image data ends early");
  std::memcpy(out, reader->next, count);
  reader->next += count;
  reader->left -= count;
}

// Warnings are dropped, but errors still go through png_error.
void IgnoreWarning(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  int channels;
};

// The functions that may longjmp back hold only plain data, so that no destructor is skipped.
bool ReadHeader(png_structp png, png_infop info, Header* header) {
  // setjmp answers non-zero when libpng reports an error during png_read_info, and that becomes
  // false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->color_type,
               nullptr, nullptr, nullptr);
  return true;
}

bool PrepareRows(png_structp png, png_infop info, int* channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  *channels = png_get_channels(png, info);
  return true;
}

// Rows [first, first + count) of one pass.
bool ReadRows(png_structp png, png_bytepp rows, png_uint_32 first, png_uint_32 count) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 r = first; r < first + count; ++r) png_read_row(png, rows[r], nullptr);
  return true;
}

// Rows decoded between two asks of the stop check.
constexpr png_uint_32 kRowBand = 64;

bool IsPowerOfTwo(png_uint_32 n) {
  // Example: 256 & 255 is 0, so 256 passes, while 384 & 383 is 256, so 384 fails. Zero is refused
  // separately because 0 & (0 - 1) is also 0.
  return n != 0 && (n & (n - 1)) == 0;
}

class PngReader {
 public:
  PngReader()
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &IgnoreWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~PngReader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// A skin's file may be a FIFO or a link to a device: it is opened without blocking and read only
// when it is a regular file, up to the cap.
ImageStatus ReadFile(const std::string& path, std::string& bytes, const StopCheck& stop) {
  std::error_code error;
  // A file that does not exist reports kMissing, which keeps it apart from a file that exists but
  // cannot be read.
  if (!std::filesystem::exists(path, error)) return ImageStatus::kMissing;
  std::string reason;
  switch (ReadSkinFile(path, kMaxImageFileBytes, stop, &bytes, &reason)) {
    case SkinFileRead::kRead:
      return ImageStatus::kOk;
    case SkinFileRead::kStopped:
      return ImageStatus::kStopped;
    case SkinFileRead::kFailed:
    // Both become kUnreadable, and the reason text is not passed on.
    case SkinFileRead::kTooLarge:
      break;
  }
  return ImageStatus::kUnreadable;
}

}  // namespace

ImageStatus DecodePng(std::span<const uint8_t> bytes, DecodedImage& out,
                      const DecodeLimits& limits) {
  out = DecodedImage{};
  // The PNG signature is the first 8 bytes, so shorter input fails before libpng is set up.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return ImageStatus::kDecodeError;
  PngReader reader;
  // A null info also covers a null png, since info is only created when png is not null.
  if (reader.info() == nullptr) return ImageStatus::kDecodeError;
  MemoryReader source{bytes.data(), bytes.size()};
  png_set_read_fn(reader.png(), &source, &ReadFromMemory);

  Header header{};
  if (!ReadHeader(reader.png(), reader.info(), &header)) return ImageStatus::kDecodeError;
  if (!IsPowerOfTwo(header.width) || !IsPowerOfTwo(header.height) ||
      header.width > static_cast<png_uint_32>(kMaxTextureSide) ||
      header.height > static_cast<png_uint_32>(kMaxTextureSide)) {
    return ImageStatus::kUnsupportedSize;
  }
  const bool rgb_or_rgba =
      header.color_type == PNG_COLOR_TYPE_RGB || header.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
  if (!rgb_or_rgba || header.bit_depth != 8) return ImageStatus::kUnsupportedFormat;
  // Multiplied in 64 bits. Example: with a limit of 8,388,608, a 4096x2048 image (exactly
  // 8,388,608) passes and 4096x4096 is refused.
  if (uint64_t{header.width} * header.height > limits.max_pixels) {
    return ImageStatus::kTooManyPixels;
  }
  // Called before png_read_update_info so interlacing is included. It answers 7 for an Adam7 image
  // and 1 otherwise.
  const int passes = png_set_interlace_handling(reader.png());
  if (!PrepareRows(reader.png(), reader.info(), &header.channels)) {
    return ImageStatus::kDecodeError;
  }
  if (header.channels != 3 && header.channels != 4) return ImageStatus::kUnsupportedFormat;
  const size_t row_bytes = static_cast<size_t>(header.width) * header.channels;
  // Guards the buffer: every row pointer below must have room for exactly what libpng writes per
  // row.
  if (png_get_rowbytes(reader.png(), reader.info()) != row_bytes) {
    return ImageStatus::kUnsupportedFormat;
  }

  std::vector<uint8_t> pixels(row_bytes * header.height);
  std::vector<png_bytep> rows(header.height);
  // All rows point into one contiguous buffer, top row first. A 1024x1024 RGBA image takes 4 MiB.
  for (png_uint_32 r = 0; r < header.height; ++r) rows[r] = pixels.data() + r * row_bytes;
  // An interlaced image comes in several passes over every row.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 first = 0; first < header.height; first += kRowBand) {
      // Asked before each band. For example, a 1024-row interlaced image has 16 bands in each of 7
      // passes, so 112 asks.
      if (limits.stop && limits.stop()) return ImageStatus::kStopped;
      // The last band may be short: a height of 100 gives bands of 64 and 36.
      const png_uint_32 count = std::min(kRowBand, header.height - first);
      if (!ReadRows(reader.png(), rows.data(), first, count)) return ImageStatus::kDecodeError;
    }
  }

  out.width = static_cast<int32_t>(header.width);
  out.height = static_cast<int32_t>(header.height);
  out.channels = header.channels;
  out.pixels = std::move(pixels);
  return ImageStatus::kOk;
}

Texture::Texture(int32_t resource_id, std::span<const platform::Resource> resources)
    : resource_id_(resource_id), resources_(resources) {}

Texture::Texture(std::string path) : path_(std::move(path)) {}

ImageStatus Texture::ReadImage(DecodedImage& out, const DecodeLimits& limits) const {
  out = DecodedImage{};
  // A non-empty path selects the file; otherwise the resource table is searched by id.
  if (!path_.empty()) {
    std::string bytes;
    const ImageStatus status = ReadFile(path_, bytes, limits.stop);
    if (status != ImageStatus::kOk) return status;
    return DecodePng({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out, limits);
  }
  const platform::Resource* resource = platform::FindResource(
      resources_, platform::kResourceTypePng, static_cast<uint32_t>(resource_id_));
  if (resource == nullptr) return ImageStatus::kMissing;
  return DecodePng(resource->bytes, out, limits);
}

ImageStatus Texture::Decode(const DecodeLimits& limits) {
  // The status is kept even when it is a failure, so Load uploads nothing and never reads the
  // source again.
  decoded_ = ReadImage(image_, limits);
  return *decoded_;
}

void Texture::Load() {
  // Set before any work, so a failure is not retried until Release clears it.
  if (loaded_) return;
  loaded_ = true;
  DecodedImage read;
  const ImageStatus status = decoded_ ? *decoded_ : ReadImage(read);
  const DecodedImage& image = decoded_ ? image_ : read;
  // Only resource textures report a missing image; a skin file that is missing stays silent.
  if (status == ImageStatus::kMissing && path_.empty()) {
    platform::ui::ShowMessage(
        "The image resource " + std::to_string(resource_id_) + " is not in the plug-in", "Error");
  }
  if (status != ImageStatus::kOk) return;

  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  // Rows are width x channels bytes with no padding. An RGB row 2 pixels wide is 6 bytes, which
  // the default alignment of 4 would misread.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum format = image.channels == 4 ? GL_RGBA : GL_RGB;
  glTexImage2D(GL_TEXTURE_2D, 0, image.channels == 4 ? GL_RGBA8 : GL_RGB8, image.width,
               image.height, 0, format, GL_UNSIGNED_BYTE, image.pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With modulate, each texel is multiplied by the current colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The size is set only after a successful upload; a failed texture keeps 0 by 0.
  width_ = image.width;
  height_ = image.height;
}

void Texture::Release() {
  // The decoded result and pixels stay, so the next Load uploads from them without reading the
  // source again.
  if (name_ != 0) glDeleteTextures(1, &name_);
  name_ = 0;
  loaded_ = false;
}

}  // namespace QV
