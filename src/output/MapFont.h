// The map's built-in bitmap font: the printable ASCII characters and the German letters
// beyond it in cells of 5 x 9 pixels
// (capitals 7 high, 2 rows of descenders),
// drawn into an image of palette indices at a whole-number scale (the core draws the
// legend and the ticks of a map without Qt).
#pragma once

#include <cstdint>
#include <string>

namespace MapFont {

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 9;
constexpr int CapitalHeight = 7;
constexpr int Advance = 6;      // glyph and one column of space
constexpr int LineHeight = 11;  // glyph and two rows of space

// Width in pixels of `text` drawn at `scale`, without the space after its last glyph.
int TextWidth(const std::string& text, int scale);

// Draws `text` with its top-left corner at (x, y); pixels outside the image are left out.
// `text` is UTF-8; a character the font lacks is drawn as '?'.
void DrawText(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
              const std::string& text, uint8_t colour, int scale);

}  // namespace MapFont
