// Images the widgets draw with: the knob and button atlas carried in the plug-in's resources,
// images of a user skin and the skin's background. A texture is made on the user-interface
// thread, sits in the manager's texture list and is decoded (PNG, libpng) and uploaded on the
// render thread, at GL start or, for a lazy texture, when first drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/core/skin_file.h"
#include "platform/resources/resources.h"

namespace QV {

// The largest side a texture may have; a larger header fails before any pixel memory is taken.
inline constexpr int32_t kMaxTextureSide = 4096;
// The largest image file read into memory.
inline constexpr uint64_t kMaxImageFileBytes = 64u << 20;
// The pixels all textures of one editor may hold together: 256 times the built-in atlas, room for
// a skin's backgrounds at double resolution, while a skin of many huge images is refused.
inline constexpr uint64_t kMaxEditorTexturePixels = uint64_t{8} << 20;

enum class ImageStatus : uint8_t {
  kOk,
  kMissing,            // no such file or resource
  kUnreadable,         // a file that cannot be read whole
  kDecodeError,        // not a PNG, damaged or cut short
  kUnsupportedSize,    // a side that is not a power of two, or above kMaxTextureSide
  kUnsupportedFormat,  // not RGB or RGBA with 8 bits per channel
  kTooManyPixels,      // more pixels than the decode may take
  kStopped,            // the decode's stop check ended it
};

// What one decode may take: at most max_pixels, and `stop`, asked before the file is read and
// between bands of rows, ends it by answering true.
struct DecodeLimits {
  uint64_t max_pixels = UINT64_MAX;
  StopCheck stop;
};

struct DecodedImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;         // 3 or 4
  std::vector<uint8_t> pixels;  // rows top first, width x channels bytes each
};

// Decodes a PNG held in memory. The image is accepted only with power-of-two sides, RGB or RGBA
// and 8 bits per channel; the header, and the limits' pixel count, are checked before pixel memory
// is taken, and a PNG that ends early fails rather than being read past its end.
ImageStatus DecodePng(std::span<const uint8_t> bytes, DecodedImage& out,
                      const DecodeLimits& limits = {});

class Texture {
 public:
  // From the resources of type 257 with this id (the product's table unless another is given).
  explicit Texture(int32_t resource_id,
                   std::span<const platform::Resource> resources = platform::ProductResources());
  // From an image file (skins).
  explicit Texture(std::string path);
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // User-interface thread, before the render thread starts: reads and decodes the image now,
  // within `limits`, and keeps its pixels, so that Load only uploads them. The answer decides
  // for good: a texture whose decode failed stays empty.
  ImageStatus Decode(const DecodeLimits& limits);
  // Pixels of the image Decode kept; 0 without one.
  uint64_t DecodedPixels() const { return uint64_t(image_.width) * uint64_t(image_.height); }
  // Render thread, GL context current. The first call decides: a failure is not tried again
  // until Release. A missing resource is reported to the user; other failures are silent. A
  // texture decoded before uploads the pixels it holds.
  void Load();
  // Render thread: deletes the GL name and marks the texture unloaded (the lazy flag stays).
  void Release();

  // The source bytes decoded, without GL.
  ImageStatus ReadImage(DecodedImage& out, const DecodeLimits& limits = {}) const;

  uint32_t Name() const { return name_; }
  bool Loaded() const { return loaded_; }
  bool Lazy() const { return lazy_; }
  void SetLazy(bool lazy) { lazy_ = lazy; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const std::string& Path() const { return path_; }
  int32_t ResourceId() const { return resource_id_; }

 private:
  std::string path_;
  int32_t resource_id_ = 0;
  std::span<const platform::Resource> resources_;
  uint32_t name_ = 0;
  bool loaded_ = false;
  bool lazy_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // Set by Decode: its answer and pixels, kept for every later upload.
  std::optional<ImageStatus> decoded_;
  DecodedImage image_;
};

}  // namespace QV
