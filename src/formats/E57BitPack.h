// Decoding the points of an E57 data3D: the CompressedVector's binary section, its
// packets and the bit-pack codec. Every terminal field of the prototype has its own
// bytestream, the concatenation of its buffers across the data packets in file order;
// a field of N bits holds value - minimum in N bits per record, least significant bit
// first, later records in higher bits (Float: the 4 or 8 little-endian IEEE bytes), so a
// value may straddle two packets. A field whose minimum equals its maximum takes no bits
// and its buffers may be missing or empty; buffers are matched to fields by their count.
// After the last record a stream may hold padding that decodes like more records: the
// decoder stops at recordCount.
//
// Only the fields asked for are decoded; each follows the packets on its own, and the
// packets are kept in a small cache so that fields moving in step read each packet from
// the file once. Memory: the cache (at most 2 packets of 64 KiB per field asked for) and
// one batch of values per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Extended.h"
#include "formats/E57Pages.h"
#include "formats/E57Xml.h"

// Records per batch.
inline constexpr size_t kE57Batch = 8192;

// Unpacks n values of `bits` (1..64) bits each from data at bit position pos into out,
// adding `base` to every value (modulo 2^64). data must be readable 8 bytes beyond the
// byte of the last value's last bit.
void UnpackBits(const unsigned char* data, uint64_t pos, unsigned bits, size_t n, uint64_t base,
                uint64_t* out);

// The other way: packs n values of `bits` (1..64) bits each, every value below 2^bits,
// into ceil(n * bits / 8) bytes at out (unused high bits of the last byte zero); out
// must have 8 bytes to spare beyond them. Returns the number of bytes.
size_t PackBits(const uint64_t* values, size_t n, unsigned bits, unsigned char* out);

class TE57Section;

class TE57Decoder {
 public:
  // Decodes fields `wanted` (indexes into scan.Fields) of scan's records. Reads the
  // binary section's header and checks that recordCount fits the section; throws
  // TReadError (Corrupt).
  TE57Decoder(TE57File& file, const TE57Data3D& scan, std::vector<int> wanted);
  ~TE57Decoder();
  TE57Decoder(const TE57Decoder&) = delete;
  TE57Decoder& operator=(const TE57Decoder&) = delete;

  // Decodes the next batch of at most kE57Batch records; their number, 0 once all
  // recordCount records are decoded. Throws TReadError when the data ends before, a value
  // lies outside its field's range, or a packet is damaged.
  size_t Next();
  uint64_t Decoded() const { return Done; }

  // The batch's values of wanted field k: Integer and ScaledInteger fields have their
  // raw integers, every field its values (ScaledInteger raw * scale + offset, Float as
  // stored) in Extended.
  const int64_t* Raw(size_t k) const { return Columns[k].Raw.data(); }
  const Extended* Values(size_t k) const { return Columns[k].Values.data(); }

 private:
  struct TColumn {
    std::vector<int64_t> Raw;
    std::vector<Extended> Values;
  };
  class TStream;

  TE57File& File;
  const TE57Data3D& Scan;
  std::vector<int> Wanted;
  std::unique_ptr<TE57Section> Section;
  std::vector<std::unique_ptr<TStream>> Streams;  // one per wanted field
  std::vector<TColumn> Columns;
  std::vector<uint64_t> Scratch;
  uint64_t Done = 0;
};
