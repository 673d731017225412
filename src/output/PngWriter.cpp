/*
 * Encodes a palette image with libpng into a TReplacingFile. WritePng checks the image, sets up
 * the structs and calls Encode, whose output reaches the file through OnWrite. Errors take two
 * steps: the callbacks note them in TPngSink and jump back to Encode's setjmp, and WritePng turns
 * the false it returns into an exception. The file is committed only after the last libpng call
 * has succeeded.
 */
#include "output/PngWriter.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/FileError.h"
#include "common/ReplacingFile.h"

namespace {

// What the callbacks hand back across libpng, which leaves by longjmp.
struct TPngSink {
  TReplacingFile* File = nullptr;
  std::exception_ptr WriteError;
  char Message[256] = {};
};

// A C++ exception must not travel through libpng's C frames, so it is kept in the sink and
// png_error is raised in its place, which ends in OnError.
void OnWrite(png_structp png, png_bytep data, size_t size) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->File->Write(reinterpret_cast<const char*>(data), size);
  } catch (...) {
    sink->WriteError = std::current_exception();
    failed = true;
  }
  // Outside the handler: a longjmp out of a catch block would skip the end of the catch.
  if (failed) png_error(png, "write failed");
}

// Empty but needed: for a null pointer libpng would take its default flush, which treats the io
// pointer as a FILE*.
void OnFlush(png_structp) {}

// libpng requires that an error handler does not return, hence the jump. A message longer than 255
// characters is cut.
void OnError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->Message, sizeof sink->Message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The whole encoding between setjmp and libpng's last call. Nothing here has a destructor,
// since an error leaves the libpng calls by longjmp back to the setjmp.
bool Encode(png_structp png, png_infop info, const TIndexedImage& image, const png_color* palette,
            int colours, int compression) {
  // Returns 0 when first passed; an error in any call below comes back here with 1.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width),
               static_cast<png_uint_32>(image.Height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, colours);
  png_set_compression_level(png, compression);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // The row offset is multiplied as size_t: 50000 x 50000 pixels would overflow an int32_t.
  for (int32_t y = 0; y < image.Height; ++y)
    png_write_row(png,
                  image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width));
  png_write_end(png, info);
  return true;
}

// Frees the libpng structs on every way out of WritePng, also when only the first of the two could
// be created.
struct TPngWriteStruct {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngWriteStruct() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

}  // namespace

void WritePng(const std::string& path, const TIndexedImage& image, int compression,
              TReplacingGroup* group) {
  const size_t colours = image.Palette.size();
  // Checked before the file is created, and Encode relies on it: it reads Width bytes per row
  // without looking at the size of Pixels.
  if (image.Width < 1 || image.Height < 1 ||
      image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) ||
      colours < 1 || colours > 256)
    throw std::invalid_argument("not a PNG image: " + path);
  compression = std::clamp(compression, 0, 9);
  // With 256 colours every uint8_t has its entry, so the scan over the pixels is saved; with 100
  // colours an index of 100 is refused.
  if (colours < 256 && std::any_of(image.Pixels.begin(), image.Pixels.end(),
                                   [colours](uint8_t p) { return p >= colours; }))
    throw std::invalid_argument("a pixel without its colour: " + path);
  png_color palette[256];
  for (size_t k = 0; k < colours; ++k)
    palette[k] = {image.Palette[k].R, image.Palette[k].G, image.Palette[k].B};

  TReplacingFile file(path, group);
  TPngSink sink;
  sink.File = &file;
  TPngWriteStruct png;
  png.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
  if (png.Png) png.Info = png_create_info_struct(png.Png);
  if (!png.Png || !png.Info) throw TFileError(path, "PNG: out of memory");
  png_set_write_fn(png.Png, &sink, OnWrite, OnFlush);
  if (!Encode(png.Png, png.Info, image, palette, static_cast<int>(colours), compression)) {
    // The stored exception goes first, since it tells the real cause; the sink's Message then says
    // only "write failed".
    if (sink.WriteError) std::rethrow_exception(sink.WriteError);
    throw TFileError(path, std::string("PNG: ") + sink.Message);
  }
  file.Commit();
}
