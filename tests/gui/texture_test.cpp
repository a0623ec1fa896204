// Textures without a display: decoding PNGs of every kind, files and resources. The buffers
// handed to the decoder are exactly as long as their bytes, so a read past the end shows under
// the address sanitizer.
#include "gui/core/texture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/message_box.h"
#include "png_codec.h"
#include "support/temp_folder.h"

namespace mirelock_test {
std::span<const platform::Resource> TextureTestResources();
}

namespace {

using guitest::EncodePng;
using guitest::PngLayout;
using QV::ImageStatus;

// Decodes from a heap copy of exactly the given bytes.
ImageStatus Decode(const std::vector<uint8_t>& bytes, QV::DecodedImage& image,
                   const QV::DecodeLimits& limits = {}) {
  auto exact = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return QV::DecodePng({exact.get(), bytes.size()}, image, limits);
}

// The IHDR chunk's fields rewritten (CRC fixed), to claim sizes no image data backs.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  const auto put = [&png](size_t at, uint32_t v) {
    png[at] = static_cast<uint8_t>(v >> 24);
    png[at + 1] = static_cast<uint8_t>(v >> 16);
    png[at + 2] = static_cast<uint8_t>(v >> 8);
    png[at + 3] = static_cast<uint8_t>(v);
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(DecodePngTest, AcceptsOnlyPowerOfTwoRgbAndRgbaWithEightBits) {
  struct Case {
    const char* what;
    PngLayout layout;
    ImageStatus want;
  };
  const Case cases[] = {
      {"the atlas size, RGBA", {256, 128, PNG_COLOR_TYPE_RGB_ALPHA, 8}, ImageStatus::kOk},
      {"RGB", {64, 32, PNG_COLOR_TYPE_RGB, 8}, ImageStatus::kOk},
      {"interlaced", {16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, ImageStatus::kOk},
      {"one pixel", {1, 1, PNG_COLOR_TYPE_RGB, 8}, ImageStatus::kOk},
      {"not a power of two",
       {100, 100, PNG_COLOR_TYPE_RGB_ALPHA, 8},
       ImageStatus::kUnsupportedSize},
      {"one side not", {128, 100, PNG_COLOR_TYPE_RGB_ALPHA, 8}, ImageStatus::kUnsupportedSize},
      {"wider than a texture may be",
       {8192, 1, PNG_COLOR_TYPE_RGB, 8},
       ImageStatus::kUnsupportedSize},
      {"palette", {64, 64, PNG_COLOR_TYPE_PALETTE, 8}, ImageStatus::kUnsupportedFormat},
      {"16-bit RGBA", {64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 16}, ImageStatus::kUnsupportedFormat},
      {"16-bit RGB", {64, 64, PNG_COLOR_TYPE_RGB, 16}, ImageStatus::kUnsupportedFormat},
      {"grey", {64, 64, PNG_COLOR_TYPE_GRAY, 8}, ImageStatus::kUnsupportedFormat},
      {"grey and alpha", {64, 64, PNG_COLOR_TYPE_GRAY_ALPHA, 8}, ImageStatus::kUnsupportedFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = EncodePng(c.layout);
    ASSERT_FALSE(bytes.empty());
    QV::DecodedImage image;
    ASSERT_EQ(Decode(bytes, image), c.want);
    if (c.want != ImageStatus::kOk) {
      EXPECT_TRUE(image.pixels.empty());
      continue;
    }
    const int channels = guitest::ChannelsOf(c.layout.color_type);
    EXPECT_EQ(image.width, c.layout.width);
    EXPECT_EQ(image.height, c.layout.height);
    EXPECT_EQ(image.channels, channels);
    ASSERT_EQ(image.pixels.size(), size_t(c.layout.width) * c.layout.height * channels);
    // Rows top first, every byte where the encoder put it.
    for (int y = 0; y < c.layout.height; y += 7) {
      for (int x = 0; x < c.layout.width; x += 5) {
        for (int ch = 0; ch < channels; ++ch) {
          ASSERT_EQ(image.pixels[(size_t(y) * c.layout.width + x) * channels + ch],
                    guitest::PatternByte(x, y, ch))
              << x << "," << y << "," << ch;
        }
      }
    }
  }
}

TEST(DecodePngTest, ImageCutShortFailsInsteadOfReadingOn) {
  const std::vector<uint8_t> whole = EncodePng({64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8});
  ASSERT_GT(whole.size(), 60u);
  // Before the signature ends, inside and after the header, inside the image data.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, size_t{45},
                     whole.size() / 2, whole.size() - 20}) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    QV::DecodedImage image;
    EXPECT_EQ(Decode(part, image), ImageStatus::kDecodeError);
    EXPECT_TRUE(image.pixels.empty());
  }
}

TEST(DecodePngTest, SizesAreCheckedBeforeAnyPixelMemoryIsTaken) {
  const std::vector<uint8_t> small = EncodePng({4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8});
  QV::DecodedImage image;
  // Powers of two that no texture may have, and sizes beyond what PNG allows.
  EXPECT_EQ(Decode(WithHeaderSize(small, 65536, 65536), image), ImageStatus::kUnsupportedSize);
  EXPECT_NE(Decode(WithHeaderSize(small, 1u << 30, 1u << 30), image), ImageStatus::kOk);
  EXPECT_NE(Decode(WithHeaderSize(small, 0xFFFFFFFF, 4), image), ImageStatus::kOk);
  // A header that claims more rows than the data holds.
  EXPECT_EQ(Decode(WithHeaderSize(small, 4, 1024), image), ImageStatus::kDecodeError);
  // Damaged or no PNG at all.
  std::vector<uint8_t> damaged = small;
  damaged[damaged.size() / 2] ^= 0xFF;
  EXPECT_EQ(Decode(damaged, image), ImageStatus::kDecodeError);
  const std::string text = "not a picture at all";
  EXPECT_EQ(Decode({text.begin(), text.end()}, image), ImageStatus::kDecodeError);
}

// A decode's limits: its pixel count is refused from the header alone, and its stop check, asked
// between bands of rows (every pass of an interlaced image), ends it there.
TEST(DecodePngTest, LimitsEndADecodeBeforeItsPixelsOrBetweenItsRows) {
  const std::vector<uint8_t> plain = EncodePng({256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8});
  const std::vector<uint8_t> interlaced = EncodePng({256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8, true});
  QV::DecodedImage whole;
  ASSERT_EQ(Decode(plain, whole), ImageStatus::kOk);
  for (const auto* png : {&plain, &interlaced}) {
    SCOPED_TRACE(png == &plain ? "plain" : "interlaced");
    QV::DecodedImage image;
    QV::DecodeLimits limits;
    limits.max_pixels = 256 * 256 - 1;
    EXPECT_EQ(Decode(*png, image, limits), ImageStatus::kTooManyPixels);
    EXPECT_TRUE(image.pixels.empty());

    int asks = 0;
    limits.max_pixels = 256 * 256;
    limits.stop = [&asks] { return ++asks > 2; };
    EXPECT_EQ(Decode(*png, image, limits), ImageStatus::kStopped);
    EXPECT_EQ(asks, 3);
    EXPECT_TRUE(image.pixels.empty());

    // Never stopped: asked once per band of rows and pass, and the image is the same.
    asks = 0;
    limits.stop = [&asks] { return ++asks < 0; };
    ASSERT_EQ(Decode(*png, image, limits), ImageStatus::kOk);
    EXPECT_EQ(asks, png == &plain ? 4 : 7 * 4);
    EXPECT_EQ(image.pixels, whole.pixels);
  }
}

TEST(TextureTest, FilesAndResourcesAreReadWholeOrNotAtAll) {
  testsupport::TempFolder folder;
  const std::vector<uint8_t> png = EncodePng({32, 8, PNG_COLOR_TYPE_RGB, 8});
  const std::string good = folder.File("skin.png");
  std::ofstream(good, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
  const std::string cut = folder.File("cut.png");
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), 40);

  QV::DecodedImage image;
  EXPECT_EQ(QV::Texture(good).ReadImage(image), ImageStatus::kOk);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(QV::Texture(cut).ReadImage(image), ImageStatus::kDecodeError);
  EXPECT_EQ(QV::Texture(folder.File("missing.png")).ReadImage(image), ImageStatus::kMissing);
  EXPECT_EQ(QV::Texture(folder.Path().string()).ReadImage(image), ImageStatus::kUnreadable);
  // Neither a FIFO with no writer nor a device is read: no wait, no endless read.
  ASSERT_EQ(mkfifo(folder.File("fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(QV::Texture(folder.File("fifo.png")).ReadImage(image), ImageStatus::kUnreadable);
  std::filesystem::create_symlink("/dev/zero", folder.File("zero.png"));
  EXPECT_EQ(QV::Texture(folder.File("zero.png")).ReadImage(image), ImageStatus::kUnreadable);

  // A stop that has come reads nothing.
  QV::DecodeLimits stopped;
  stopped.stop = [] { return true; };
  EXPECT_EQ(QV::Texture(good).ReadImage(image, stopped), ImageStatus::kStopped);
  EXPECT_EQ(QV::Texture(good).Decode(stopped), ImageStatus::kStopped);

  const auto resources = mirelock_test::TextureTestResources();
  ASSERT_EQ(QV::Texture(120, resources).ReadImage(image), ImageStatus::kOk);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 16);
  EXPECT_EQ(image.channels, 4);
  // The top row first.
  EXPECT_EQ(image.pixels[1], 255);
  EXPECT_EQ(image.pixels[32 * 4 * 1 + 0], 255);
  // An id of another type is not an image.
  EXPECT_EQ(QV::Texture(121, resources).ReadImage(image), ImageStatus::kMissing);
}

TEST(TextureTest, FailedLoadsAreNotRetriedAndOnlyAMissingResourceIsReported) {
  std::vector<std::string> messages;
  platform::ui::SetMessageHandler([&](std::string_view text, std::string_view title) {
    messages.push_back(std::string(title));
  });
  const auto resources = mirelock_test::TextureTestResources();
  QV::Texture missing_file("/nonexistent/mirelock/skin.png");
  missing_file.Load();
  EXPECT_TRUE(missing_file.Loaded());
  EXPECT_EQ(missing_file.Name(), 0u);
  EXPECT_TRUE(messages.empty());

  QV::Texture missing_resource(999, resources);
  missing_resource.Load();
  missing_resource.Load();  // once marked, never again
  EXPECT_EQ(messages, std::vector<std::string>{"Error"});
  missing_resource.Release();
  EXPECT_FALSE(missing_resource.Loaded());
  platform::ui::SetMessageHandler({});
}

}  // namespace
