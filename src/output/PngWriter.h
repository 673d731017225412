// PNG files of palette images, through libpng, for both front ends. Like every file the
// program writes, the bytes go through a TReplacingFile: a failure leaves no half file, and
// the target keeps what it held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};

// An image of palette indices, row by row from the top.
struct TIndexedImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  std::vector<TRgb> Palette;  // 1 to 256 colours

  TRgb At(int32_t x, int32_t y) const {
    return Palette[Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + x]];
  }
};

class TReplacingGroup;

// Writes `image` as an 8-bit palette PNG at zlib level `compression` (0 to 9). Throws TFileError
// naming `path` when the file cannot be written or libpng fails, std::invalid_argument for an image
// that is no PNG image (no pixels, pixels that do not fill it, an index without its colour). With
// a group, the file waits complete under its temporary name for the group's Commit.
void WritePng(const std::string& path, const TIndexedImage& image, int compression = 1,
              TReplacingGroup* group = nullptr);
