/*
 * Checks and strips the page checksums of an E57 file on reading and adds them on writing. The
 * constructor validates the header first; each read then maps a logical range to whole pages,
 * verifies them and copies out only their payload, keeping the last page for a read that continues
 * there. When writing, bytes fill an open page at the end of a batch; a full page gets its
 * checksum, and full batches go to the sink. The first page is kept aside so that the caller can
 * still patch it.
 */
#include "formats/E57Pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr char kSignature[8] = {'A', 'S', 'T', 'M', '-', 'E', '5', '7'};

// T[0] steps the checksum by one byte; T[t][i] is the effect of byte i followed by t zero bytes,
// which lets eight input bytes be folded in with eight lookups.
struct TCrcTables {
  uint32_t T[8][256];
  TCrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
      T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t) T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xFF];
  }
};

const TCrcTables& CrcTables() {
  static const TCrcTables tables;
  return tables;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 whatever the build's target, so it may be called only after
// HasCrcInstruction() has returned true; elsewhere the instruction would be illegal.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const unsigned char* p, size_t n) {
  uint64_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
  return c32 ^ 0xFFFFFFFFu;
}

bool HasCrcInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t StoredCrc(const unsigned char* page) {
  const unsigned char* c = page + kE57PagePayload;
  return static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
         static_cast<uint32_t>(c[2]) << 8 | static_cast<uint32_t>(c[3]);
}

void StoreCrc(unsigned char* page) {
  const uint32_t crc = Crc32c(page, kE57PagePayload);
  unsigned char* c = page + kE57PagePayload;
  c[0] = static_cast<unsigned char>(crc >> 24);
  c[1] = static_cast<unsigned char>(crc >> 16);
  c[2] = static_cast<unsigned char>(crc >> 8);
  c[3] = static_cast<unsigned char>(crc);
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace

uint32_t Crc32cPortable(const void* data, size_t n) {
  const TCrcTables& t = CrcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    // Only the first four bytes meet the running checksum. Byte 0 has seven bytes after it in the
    // block and so uses T[7]; byte 7 has none and uses T[0].
    const uint32_t lo = c ^ Le32(p);
    const uint32_t hi = Le32(p + 4);
    c = t.T[7][lo & 0xFF] ^ t.T[6][(lo >> 8) & 0xFF] ^ t.T[5][(lo >> 16) & 0xFF] ^
        t.T[4][lo >> 24] ^ t.T[3][hi & 0xFF] ^ t.T[2][(hi >> 8) & 0xFF] ^
        t.T[1][(hi >> 16) & 0xFF] ^ t.T[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ t.T[0][(c ^ *p) & 0xFF];
  return c ^ 0xFFFFFFFFu;
}

uint32_t Crc32c(const void* data, size_t n) {
#if defined(__x86_64__)
  if (HasCrcInstruction()) return Crc32cHardware(static_cast<const unsigned char*>(data), n);
#endif
  return Crc32cPortable(data, n);
}

void EncodeE57Header(const TE57Header& header, unsigned char out[kE57HeaderSize]) {
  std::memcpy(out, kSignature, 8);
  PutLe32(out + 8, header.VersionMajor);
  PutLe32(out + 12, header.VersionMinor);
  PutLe64(out + 16, header.FileLength);
  PutLe64(out + 24, header.XmlOffset);
  PutLe64(out + 32, header.XmlLength);
  PutLe64(out + 40, header.PageSize);
}

// ---- reading -------------------------------------------------------------------

void TE57File::Fail(TReadFailure failure, const std::string& detail) const {
  throw TReadError(File.Path(), failure, detail);
}

TE57File::TE57File(const std::string& path, const TProgress* progress) : File(path, progress) {
  unsigned char raw[kE57HeaderSize] = {};
  const size_t got = File.ReadAt(raw, sizeof raw, 0);
  // Fewer than 8 bytes or another signature means some other format; a matching signature in a
  // file of fewer than 48 bytes means an E57 file cut short, which is Corrupt.
  if (got < sizeof kSignature || std::memcmp(raw, kSignature, sizeof kSignature) != 0)
    Fail(TReadFailure::WrongFormat, "no ASTM-E57 signature");
  if (got < kE57HeaderSize) Fail(TReadFailure::Corrupt, "the file ends inside its header");
  Head.VersionMajor = Le32(raw + 8);
  Head.VersionMinor = Le32(raw + 12);
  Head.FileLength = Le64(raw + 16);
  Head.XmlOffset = Le64(raw + 24);
  Head.XmlLength = Le64(raw + 32);
  Head.PageSize = Le64(raw + 40);
  if (Head.VersionMajor != 1)
    Fail(TReadFailure::Unsupported, "format version " + std::to_string(Head.VersionMajor) + "." +
                                        std::to_string(Head.VersionMinor) + ", not 1.x");
  if (Head.PageSize != kE57PageSize)
    Fail(TReadFailure::Unsupported,
         "page size " + std::to_string(Head.PageSize) + ", not " + std::to_string(kE57PageSize));
  if (Head.FileLength != File.Size())
    Fail(TReadFailure::Corrupt, "the header gives a length of " + std::to_string(Head.FileLength) +
                                    " bytes, the file has " + std::to_string(File.Size()));
  if (File.Size() % kE57PageSize != 0)
    Fail(TReadFailure::Corrupt,
         "the length " + std::to_string(File.Size()) + " is not a whole number of pages");
  // LogicalSize(), and with it the range check in Read, is zero until this is set, so it must come
  // before the first Read.
  Pages = File.Size() / kE57PageSize;
  unsigned char first[kE57HeaderSize];
  // The copied bytes are not used: the call is made for the checksum test of page 0, since the
  // fields above came from a read that checked none.
  Read(0, first, sizeof first, "the header");
  const uint64_t xml = LogicalOf(Head.XmlOffset, "the XML section's offset");
  // LogicalOf has put xml below LogicalSize(), so the subtraction cannot wrap, whereas xml +
  // XmlLength could with a huge length from the file.
  if (Head.XmlLength == 0 || Head.XmlLength > LogicalSize() - xml)
    Fail(TReadFailure::Corrupt, "the XML section (" + std::to_string(Head.XmlLength) +
                                    " bytes at " + std::to_string(Head.XmlOffset) +
                                    ") does not lie inside the file");
  if (Head.XmlLength > kE57MaxXml)
    Fail(TReadFailure::Unsupported, "an XML section of " + std::to_string(Head.XmlLength) +
                                        " bytes, more than the " + std::to_string(kE57MaxXml) +
                                        " read");
}

uint64_t TE57File::LogicalOf(uint64_t physical, const std::string& what) const {
  uint64_t logical = 0;
  // Physical 1030 is byte 6 of page 1 and gives logical 1026; 1020 to 1023 are the checksum of
  // page 0 and are refused.
  if (!E57LogicalOf(physical, logical) || physical >= File.Size())
    Fail(TReadFailure::Corrupt, what + ": offset " + std::to_string(physical) +
                                    (physical >= File.Size() ? " lies beyond the end of the file"
                                                             : " points into a page checksum"));
  return logical;
}

void TE57File::CheckPage(uint64_t page, const unsigned char* bytes) const {
  const uint32_t stored = StoredCrc(bytes);
  const uint32_t computed = Crc32c(bytes, kE57PagePayload);
  if (stored != computed)
    Fail(TReadFailure::Corrupt,
         "page " + std::to_string(page) + " (bytes " + std::to_string(page * kE57PageSize) +
             " to " + std::to_string(page * kE57PageSize + kE57PageSize - 1) + "): checksum " +
             Hex(stored) + " stored, " + Hex(computed) + " computed");
}

void TE57File::Read(uint64_t logical, void* out, size_t n, const std::string& what) {
  // An empty read must leave here: at logical 0 the computation of lastPage would wrap below zero.
  if (n == 0) return;
  if (logical > LogicalSize() || n > LogicalSize() - logical)
    Fail(TReadFailure::Corrupt, what + " (" + std::to_string(n) + " bytes at logical offset " +
                                    std::to_string(logical) +
                                    ") reaches beyond the end of the file");
  auto* dest = static_cast<unsigned char*>(out);
  uint64_t page = logical / kE57PagePayload;
  size_t inPage = static_cast<size_t>(logical % kE57PagePayload);
  // With logical 1000 and n 50, page is 0, inPage 1000 and lastPage 1: 20 bytes come from page 0
  // and 30 from the start of page 1.
  const uint64_t lastPage = (logical + n - 1) / kE57PagePayload;
  // The cached page first, then the rest in one read of whole pages.
  if (page == CachedPage) {
    const size_t take = std::min(n, static_cast<size_t>(kE57PagePayload) - inPage);
    std::memcpy(dest, Cached + inPage, take);
    dest += take;
    n -= take;
    inPage = 0;
    ++page;
    if (n == 0) return;
  }
  const size_t count = static_cast<size_t>(lastPage - page + 1);
  Scratch.resize(count * kE57PageSize);
  File.ReadExactly(Scratch.data(), Scratch.size(), page * kE57PageSize, what.c_str());
  for (size_t k = 0; k < count; ++k) {
    const unsigned char* bytes = Scratch.data() + k * kE57PageSize;
    // Each page is checked before its bytes are copied, but a bad later page leaves the earlier
    // ones' bytes in out, so out is not to be used after a throw.
    CheckPage(page + k, bytes);
    const size_t take = std::min(n, static_cast<size_t>(kE57PagePayload) - inPage);
    std::memcpy(dest, bytes + inPage, take);
    dest += take;
    n -= take;
    inPage = 0;
  }
  // Set only when every page has passed, so Cached holds nothing but a checked page and the branch
  // above can skip the check.
  CachedPage = lastPage;
  std::memcpy(Cached, Scratch.data() + (count - 1) * kE57PageSize, kE57PageSize);
  // A whole-section read must not keep its pages; a packet's stay for the next one.
  if (Scratch.capacity() > (size_t{1} << 17)) std::vector<unsigned char>().swap(Scratch);
}

std::string TE57File::ReadXml() {
  std::string xml(static_cast<size_t>(Head.XmlLength), '\0');
  Read(LogicalOf(Head.XmlOffset, "the XML section's offset"), xml.data(), xml.size(),
       "the XML section");
  return xml;
}

// ---- writing -------------------------------------------------------------------

namespace {
constexpr size_t kBatchBytes = size_t{1} << 20;
}

TE57PageWriter::TE57PageWriter(TSink sink, void* context) : Sink(sink), Context(context) {
  // Between calls the last page of Batch is the one being filled, so one is opened here; the
  // reserve keeps Batch from reallocating as pages are added.
  Batch.reserve(kBatchBytes + kE57PageSize);
  Batch.resize(kE57PageSize);
}

void TE57PageWriter::EndPage() {
  unsigned char* page = Batch.data() + Batch.size() - kE57PageSize;
  StoreCrc(page);
  // Logical already counts the page being closed: it is 1020 for the first page and at least 2040
  // for later ones.
  if (Logical <= kE57PagePayload) {
    // The first page: kept, and zeros in its place.
    std::memcpy(First, page, kE57PageSize);
    std::memset(page, 0, kE57PageSize);
  }
  if (Batch.size() >= kBatchBytes) {
    Sink(Context, Batch.data(), Batch.size());
    Batch.clear();
  }
  // Opens the next zero-filled page, also right after a flush, since Write and Finish locate their
  // page from the end of Batch.
  Batch.resize(Batch.size() + kE57PageSize);
  InPage = 0;
}

void TE57PageWriter::Write(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const size_t take = std::min(n, static_cast<size_t>(kE57PagePayload) - InPage);
    std::memcpy(Batch.data() + Batch.size() - kE57PageSize + InPage, p, take);
    InPage += take;
    Logical += take;
    p += take;
    n -= take;
    if (InPage == kE57PagePayload) EndPage();
  }
}

void TE57PageWriter::PatchFirstPage(size_t offset, const void* data, size_t n) {
  if (offset + n > kE57PagePayload || offset + n > Logical)
    throw std::logic_error("E57 page writer: a patch outside the written first page");
  if (Logical < kE57PagePayload)
    std::memcpy(Batch.data() + offset, data, n);  // still the page being filled
  else
    std::memcpy(First + offset, data, n);
  // EndPage stored the checksum before this patch, so it is computed again; a page still being
  // filled gets its checksum when it is closed.
  if (Logical >= kE57PagePayload) StoreCrc(First);
}

uint64_t TE57PageWriter::Finish() {
  if (!Finished) {
    // A partly filled page is padded, and an empty stream still yields one page of zeros. After
    // 1021 bytes, one payload byte is in page 1: pad is 1019, Logical becomes 2040 and the result
    // is 2048.
    if (InPage > 0 || Logical == 0) {
      const size_t pad = static_cast<size_t>(kE57PagePayload) - InPage;
      std::memset(Batch.data() + Batch.size() - kE57PageSize + InPage, 0, pad);
      InPage = kE57PagePayload;
      Logical += pad;
      EndPage();
    }
    Batch.resize(Batch.size() - kE57PageSize);  // the page EndPage opened
    if (!Batch.empty()) Sink(Context, Batch.data(), Batch.size());
    // No page is open any more, so nothing may be written after Finish; calling it again just
    // returns the same length.
    Batch.clear();
    Finished = true;
  }
  return Logical / kE57PagePayload * kE57PageSize;
}
