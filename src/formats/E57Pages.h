// The paged layer of an E57 file: 1024-byte pages, each 1020 bytes of payload and the
// CRC-32C of that payload, stored big-endian (every E57 file we have seen, from every
// writer, stores it so; little-endian matches none). Offsets written in the file
// (header, XML attributes, binary section headers) are physical and count the checksum
// bytes; lengths are logical and do not. The reader side checks the checksum of every
// page it reads and never holds more than the pages of one read; the writer side
// cuts a byte stream into checksummed pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/InputFile.h"
#include "common/ReadError.h"

inline constexpr uint64_t kE57PageSize = 1024;
inline constexpr uint64_t kE57PagePayload = 1020;
inline constexpr size_t kE57HeaderSize = 48;
// The XML section is parsed as a whole; the scanners' files hold a few kilobytes of it
// per scan, and a larger one is refused rather than read into memory.
inline constexpr uint64_t kE57MaxXml = uint64_t{64} << 20;

// CRC-32C (Castagnoli, reflected, initial and final value 0xFFFFFFFF) of n bytes; the
// processor's crc32 instruction where it has one.
uint32_t Crc32c(const void* data, size_t n);
// The same without the instruction, for the tests to check one against the other.
uint32_t Crc32cPortable(const void* data, size_t n);

// The logical offset of a physical one; false when it points into a checksum.
inline bool E57LogicalOf(uint64_t physical, uint64_t& logical) {
  if (physical % kE57PageSize >= kE57PagePayload) return false;
  logical = physical / kE57PageSize * kE57PagePayload + physical % kE57PageSize;
  return true;
}
inline uint64_t E57PhysicalOf(uint64_t logical) {
  return logical / kE57PagePayload * kE57PageSize + logical % kE57PagePayload;
}

// The fixed header at the start of the file.
struct TE57Header {
  uint32_t VersionMajor = 1;
  uint32_t VersionMinor = 0;
  uint64_t FileLength = 0;  // physical
  uint64_t XmlOffset = 0;   // physical
  uint64_t XmlLength = 0;   // logical
  uint64_t PageSize = kE57PageSize;
};

// The header's 48 bytes, little-endian as every binary number of the format but the
// page checksums.
void EncodeE57Header(const TE57Header& header, unsigned char out[kE57HeaderSize]);

class TE57File {
 public:
  // Opens the file and checks the header: the signature (else WrongFormat), version 1,
  // page size 1024, the file length it states equal to the real one and a whole number
  // of pages, the checksum of the first page, and the XML section inside the file.
  explicit TE57File(const std::string& path, const TProgress* progress = nullptr);

  const std::string& Path() const { return File.Path(); }
  const TE57Header& Header() const { return Head; }
  uint64_t LogicalSize() const { return Pages * kE57PagePayload; }

  // Copies n logical bytes from `logical` on, checking the checksum of every page they
  // touch; a range beyond the file or a bad page is Corrupt, with `what` and the page
  // number in the detail.
  void Read(uint64_t logical, void* out, size_t n, const std::string& what);
  // A physical offset from the file as a logical one; Corrupt (naming `what`) when it
  // points into a checksum or beyond the file.
  uint64_t LogicalOf(uint64_t physical, const std::string& what) const;
  // The XML section's bytes.
  std::string ReadXml();
  // The file underneath, for its size checks.
  const TInputFile& Input() const { return File; }

  [[noreturn]] void Fail(TReadFailure failure, const std::string& detail) const;

 private:
  void CheckPage(uint64_t page, const unsigned char* bytes) const;

  TInputFile File;
  TE57Header Head;
  uint64_t Pages = 0;
  std::vector<unsigned char> Scratch;  // whole pages of the current read
  // The last page checked: reads of consecutive packets share their border page.
  uint64_t CachedPage = UINT64_MAX;
  unsigned char Cached[kE57PageSize];
};

// Cuts the logical bytes written to it into pages with their checksums and hands the
// pages to `sink` in batches. The first page is held back (the header and the binary
// section's header are only known at the end): it is handed to `sink` as zeros and
// given back whole by FirstPage() for the caller to write over them.
class TE57PageWriter {
 public:
  using TSink = void (*)(void* context, const unsigned char* pages, size_t bytes);
  TE57PageWriter(TSink sink, void* context);

  uint64_t LogicalPosition() const { return Logical; }
  uint64_t PhysicalPosition() const { return E57PhysicalOf(Logical); }
  void Write(const void* data, size_t n);
  // Overwrites bytes already written to the first page (logical offsets below 1020).
  void PatchFirstPage(size_t offset, const void* data, size_t n);
  // Pads the last page with zeros and hands every page out; the file's physical length.
  uint64_t Finish();
  // The first page with its checksum, valid after Finish.
  const unsigned char* FirstPage() const { return First; }

 private:
  void EndPage();

  TSink Sink;
  void* Context;
  uint64_t Logical = 0;
  unsigned char First[kE57PageSize] = {};
  std::vector<unsigned char> Batch;  // whole pages not yet handed out
  size_t InPage = 0;                 // payload bytes in the current page
  bool Finished = false;
};
