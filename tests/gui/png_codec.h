// PNG bytes for the tests, made and read with libpng: any size, colour type and bit depth.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace guitest {

// Defaults describe a 1x1, 8-bit RGBA image without interlacing, so a test sets only the fields it
// varies.
struct PngLayout {
  int width = 1;
  int height = 1;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlaced = false;
};

// Samples per pixel for each libpng colour type. A palette pixel is one index, and any type not
// listed counts as four samples, like RGBA.
inline int ChannelsOf(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// A pattern that differs from pixel to pixel: byte (x * 7 + y * 13 + channel * 50) & 0xFF.
inline uint8_t PatternByte(int x, int y, int channel) {
  // For example, x = 1, y = 2, channel 1 gives 7 + 26 + 50 = 83.
  return static_cast<uint8_t>((x * 7 + y * 13 + channel * 50) & 0xFF);
}

// Write callback for libpng: the io pointer is the vector passed to png_set_write_fn, and each
// chunk of output is appended to it.
inline void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Output goes to memory, so a flush has nothing to do.
inline void NoFlush(png_structp) {}

inline std::vector<uint8_t> EncodePng(const PngLayout& layout) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error. The structs are freed and an empty vector is returned, so
  // an empty result signals failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Four entries, written only for palette images; the row bytes (x + y) % 4 below index into
  // them.
  png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
  png_write_info(png, info);
  const int channels = ChannelsOf(layout.color_type);
  // Bits per row, rounded up to whole bytes. A 3-pixel grey row at depth 1 takes (3 + 7) / 8 = 1
  // byte; a 2-pixel RGBA row at depth 16 takes (128 + 7) / 8 = 16 bytes.
  const size_t row_bytes =
      (static_cast<size_t>(layout.width) * channels * layout.bit_depth + 7) / 8;
  std::vector<uint8_t> row(row_bytes);
  // libpng returns 7 passes for Adam7 and 1 otherwise. Every full row is handed over on each pass,
  // and libpng takes the pixels that belong to that pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < layout.height; ++y) {
      for (size_t i = 0; i < row_bytes; ++i) {
        // The byte index divided by the channel count serves as x. The pattern only has to vary,
        // so this need not be the pixel column when depths other than 8 pack samples differently.
        const int x = static_cast<int>(i) / channels;
        row[i] = layout.color_type == PNG_COLOR_TYPE_PALETTE
                     ? static_cast<uint8_t>((x + y) % 4)
                     : PatternByte(x, y, static_cast<int>(i) % channels);
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes RGBA rows (top first) to a file.
inline bool WritePngFile(const std::string& path, int width, int height,
                         const std::vector<uint8_t>& rgba_top_first) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On a libpng error the structs are freed and the file is closed before false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Row y starts at byte y * width * 4 of the top-first buffer. The const_cast is there because
    // png_write_row takes a non-const pointer.
    png_write_row(png, const_cast<png_bytep>(&rgba_top_first[static_cast<size_t>(y) * width * 4]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The result of fclose is checked, so a failure to flush the last bytes also returns false.
  return std::fclose(file) == 0;
}

// Reads any PNG file as RGBA rows, top first; false when it cannot.
inline bool ReadPngFile(const std::string& path, int* width, int* height,
                        std::vector<uint8_t>* rgba) {
  png_image image{};
  // The simplified libpng API needs the version field set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asks libpng to convert whatever the file holds to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  // Sizes the buffer for packed rows, to match the row stride of 0 passed below.
  rgba->resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) return false;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

}  // namespace guitest
