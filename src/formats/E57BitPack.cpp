/*
 * Decodes the bit-packed point records of an E57 file in batches. TE57Section checks the binary
 * section and caches its packets; a TStream per wanted field walks those packets on its own,
 * gathers that field's bytes and unpacks them; TE57Decoder::Next turns the raw values into
 * columns. Packets may split the fields' data at different records, which is why the streams
 * advance independently. Packet positions are kept as logical offsets, and LogicalOf converts the
 * physical ones that the file stores.
 */
#include "formats/E57BitPack.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the bit unpacking loads the file's little-endian words as they are");

namespace {

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr size_t kSectionHeader = 32;

}  // namespace

// Each value is `bits` wide, lowest bit first, starting at bit `pos` of data, with base added
// modulo 2^64. The 8-byte loads read past the last value, so the caller must keep spare bytes
// behind the data.
void UnpackBits(const unsigned char* data, uint64_t pos, unsigned bits, size_t n, uint64_t base,
                uint64_t* out) {
  if (bits == 0) {
    std::fill(out, out + n, base);
    return;
  }
  // A shift by 64 is undefined, so the full width gets its own mask.
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  if (bits <= 57) {
    // A value and its bit offset within its first byte always fit one 8-byte load.
    for (size_t i = 0; i < n; ++i, pos += bits)
      out[i] = base + ((Load64(data + (pos >> 3)) >> (pos & 7)) & mask);
    return;
  }
  // From 58 bits on a value can touch nine bytes. With 60 bits at offset 5 the first load gives 59
  // bits, and the ninth byte supplies the last one at bit 59.
  for (size_t i = 0; i < n; ++i, pos += bits) {
    const unsigned shift = static_cast<unsigned>(pos & 7);
    uint64_t v = Load64(data + (pos >> 3)) >> shift;
    if (shift != 0) v |= static_cast<uint64_t>(data[(pos >> 3) + 8]) << (64 - shift);
    out[i] = base + (v & mask);
  }
}

// Packs values lowest bit first and returns the bytes used: three 12-bit values take 36 bits, so 5
// bytes. The values are not masked and must fit in `bits`. The final copy writes 8 bytes whatever
// the tail, so out needs up to 8 bytes more than the returned size.
size_t PackBits(const uint64_t* values, size_t n, unsigned bits, unsigned char* out) {
  unsigned char* p = out;
  uint64_t acc = 0;
  unsigned used = 0;  // bits in acc, always below 64 between values
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = values[i];
    acc |= v << used;
    used += bits;
    if (used >= 64) {
      std::memcpy(p, &acc, 8);
      p += 8;
      used -= 64;
      // Bits that did not fit start the next word: with 60 bits used, a 12-bit value has 12 - 8 =
      // 4 bits written and v >> 4 carried over. With nothing left over, the shift would equal
      // `bits`, which is undefined at 64.
      acc = used != 0 ? v >> (bits - used) : 0;
    }
  }
  const size_t tail = (used + 7) / 8;
  std::memcpy(p, &acc, 8);
  return static_cast<size_t>(p - out) + tail;
}

// ---- the binary section and its packets --------------------------------------------

struct TE57Packet {
  // UINT64_MAX marks a slot that holds no complete packet.
  uint64_t Offset = UINT64_MAX;  // logical
  uint32_t Length = 0;
  uint8_t Type = 0;
  uint8_t Flags = 0;
  std::vector<unsigned char> Bytes;
  std::vector<uint32_t> Start;  // per bytestream, data packets only
  std::vector<uint32_t> Size;
  uint64_t LastUse = 0;
};

class TE57Section {
 public:
  TE57Section(TE57File& file, uint64_t physical, size_t cacheSize, const std::string& what)
      : File(file), What(what), Cache(cacheSize) {
    Begin = file.LogicalOf(physical, What + ": the points' fileOffset");
    unsigned char h[kSectionHeader];
    file.Read(Begin, h, sizeof h, What + ": the binary section's header");
    if (h[0] != 1)
      file.Fail(TReadFailure::Corrupt,
                What + ": the section at offset " + std::to_string(physical) +
                    " is no compressed vector section (id " + std::to_string(h[0]) + ")");
    const uint64_t length = Le64(h + 8);
    // Compared by subtraction, so a huge length cannot wrap around in a sum.
    if (length < kSectionHeader || length > file.LogicalSize() - Begin)
      file.Fail(TReadFailure::Corrupt, What + ": the binary section's length " +
                                           std::to_string(length) + " does not fit the file");
    End = Begin + length;
    DataStart = file.LogicalOf(Le64(h + 16), What + ": the section's dataStartOffset");
    if (DataStart < Begin + kSectionHeader || DataStart > End)
      file.Fail(TReadFailure::Corrupt, What + ": the section's data start lies outside it");
  }

  uint64_t Length() const { return End - Begin; }

  // Returns the packet from the cache or reads it into the slot used longest ago. The reference
  // holds until a later call reuses that slot.
  const TE57Packet& At(uint64_t offset) {
    ++Clock;
    TE57Packet* victim = &Cache[0];
    for (TE57Packet& p : Cache) {
      if (p.Offset == offset) {
        p.LastUse = Clock;
        return p;
      }
      if (p.LastUse < victim->LastUse) victim = &p;
    }
    TE57Packet& p = *victim;
    // If a check below fails, the slot must not be found under its old offset with half-new
    // contents.
    p.Offset = UINT64_MAX;  // until it is whole
    const std::string where =
        What + ": the packet at offset " + std::to_string(E57PhysicalOf(offset));
    if (offset + 4 > End) File.Fail(TReadFailure::Corrupt, where + " reaches beyond its section");
    unsigned char h[6];
    File.Read(offset, h, 4, where);
    p.Type = h[0];
    p.Flags = h[1];
    // The length is stored less one, so the 16-bit field covers 1 to 65536.
    p.Length = static_cast<uint32_t>(Le16(h + 2)) + 1;
    if (p.Length < 4 || p.Length > End - offset)
      File.Fail(TReadFailure::Corrupt, where + " has a length of " + std::to_string(p.Length) +
                                           " bytes, which its section cannot hold");
    p.Start.clear();
    p.Size.clear();
    if (p.Type == 1) {
      p.Bytes.resize(p.Length);
      File.Read(offset, p.Bytes.data(), p.Length, where);
      if (p.Length < 6) File.Fail(TReadFailure::Corrupt, where + " is too short for a data packet");
      const size_t count = Le16(p.Bytes.data() + 4);
      // The buffers follow the length table: with 3 buffers the table takes bytes 6 to 11 and the
      // first buffer starts at 12.
      size_t at = 6 + 2 * count;
      if (at > p.Length)
        File.Fail(TReadFailure::Corrupt, where + ": its " + std::to_string(count) +
                                             " buffer lengths do not fit the packet");
      for (size_t k = 0; k < count; ++k) {
        const uint32_t size = Le16(p.Bytes.data() + 6 + 2 * k);
        if (size > p.Length - at)
          File.Fail(TReadFailure::Corrupt,
                    where + ": buffer " + std::to_string(k) + " reaches beyond the packet");
        p.Start.push_back(static_cast<uint32_t>(at));
        p.Size.push_back(size);
        at += size;
      }
    } else if (p.Type != 0 && p.Type != 2) {
      File.Fail(TReadFailure::Corrupt, where + " has the unknown type " + std::to_string(p.Type));
    }
    // Index and ignored packets are only stepped over.
    p.Offset = offset;
    p.LastUse = Clock;
    return p;
  }

  uint64_t Begin = 0;
  uint64_t DataStart = 0;
  uint64_t End = 0;

 private:
  TE57File& File;
  std::string What;
  std::vector<TE57Packet> Cache;
  uint64_t Clock = 0;
};

// ---- one field's bytestream ---------------------------------------------------------

class TE57Decoder::TStream {
 public:
  TStream(const TE57Field& field, size_t index, size_t nonZeroIndex, size_t fields,
          size_t nonZeroFields, uint64_t dataStart)
      : Field(field),
        Index(index),
        NonZeroIndex(nonZeroIndex),
        Fields(fields),
        NonZeroFields(nonZeroFields),
        NextPacket(dataStart),
        Base(field.Type == TE57FieldType::Float ? 0 : static_cast<uint64_t>(field.Minimum)),
        Data(64) {}

  // The next n values (raw bits plus the minimum) into out; `done` records are decoded
  // before them, for the message when the data ends first.
  void Take(TE57File& file, TE57Section& section, size_t n, uint64_t* out, uint64_t done,
            uint64_t recordCount, const std::string& what) {
    const unsigned bits = Field.Bits;
    size_t got = 0;
    while (got < n) {
      // Complete values still buffered; bits must not be 0, and Next fills constant integer fields
      // without coming here. A value cut by a packet's end waits until Fetch has added the rest.
      const uint64_t whole = (DataEnd * 8 - BitPos) / bits;
      if (whole > 0) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(whole, n - got));
        UnpackBits(Data.data(), BitPos, bits, k, Base, out + got);
        BitPos += uint64_t{k} * bits;
        got += k;
        continue;
      }
      if (!Fetch(file, section))
        file.Fail(TReadFailure::Corrupt, what + ": recordCount " + std::to_string(recordCount) +
                                             " is larger than the data: field '" + Field.Name +
                                             "' ends after " + std::to_string(done + got) +
                                             " records");
    }
  }

 private:
  // Appends the field's buffer of the next data packet; false at the end of the section.
  bool Fetch(TE57File& file, TE57Section& section) {
    while (NextPacket < section.End) {
      const TE57Packet& p = section.At(NextPacket);
      NextPacket += p.Length;
      if (p.Type != 1) continue;
      size_t k;
      // A packet may leave out the buffers of zero-width fields. With 5 fields, one of them
      // constant, 5 buffers select Index and 4 select NonZeroIndex.
      if (p.Start.size() == Fields)
        k = Index;
      else if (p.Start.size() == NonZeroFields)
        k = NonZeroIndex;
      else
        file.Fail(TReadFailure::Corrupt, "the data packet at offset " +
                                             std::to_string(E57PhysicalOf(p.Offset)) + " holds " +
                                             std::to_string(p.Start.size()) + " buffers for " +
                                             std::to_string(Fields) + " fields");
      // A restarted compressor begins on the packet's first bit: what is left of the
      // previous one is less than a value, its padding.
      if (p.Flags & 1) BitPos = DataEnd * 8;
      const size_t size = p.Size[k];
      if (size == 0) continue;
      const size_t from = static_cast<size_t>(BitPos >> 3);
      // Drops the decoded bytes and keeps the partly used one: BitPos 83 removes 10 bytes and
      // becomes 3. The ranges can overlap, hence memmove.
      std::memmove(Data.data(), Data.data() + from, DataEnd - from);
      DataEnd -= from;
      BitPos &= 7;
      // The 8 spare bytes are what UnpackBits may read behind the last value.
      if (Data.size() < DataEnd + size + 8) Data.resize(DataEnd + size + 8);
      std::memcpy(Data.data() + DataEnd, p.Bytes.data() + p.Start[k], size);
      DataEnd += size;
      return true;
    }
    return false;
  }

  const TE57Field& Field;
  const size_t Index;
  const size_t NonZeroIndex;
  const size_t Fields;
  const size_t NonZeroFields;
  uint64_t NextPacket;
  const uint64_t Base;
  std::vector<unsigned char> Data;  // bytes of the stream not yet decoded, and 8 to spare
  size_t DataEnd = 0;
  uint64_t BitPos = 0;  // the next value's first bit in Data
};

// ---- the decoder ---------------------------------------------------------------------

TE57Decoder::TE57Decoder(TE57File& file, const TE57Data3D& scan, std::vector<int> wanted)
    : File(file), Scan(scan), Wanted(std::move(wanted)) {
  Columns.resize(Wanted.size());
  // Without records there is no section to check; Next then returns 0 before it uses Section or
  // Streams.
  if (Scan.RecordCount == 0) return;
  const std::string what = Scan.Name.empty() ? std::string("the points") : "'" + Scan.Name + "'";
  // Two slots per wanted field and two more, since streams may stand at different packets and
  // would otherwise keep evicting each other's.
  Section = std::make_unique<TE57Section>(file, Scan.FileOffset, 2 * Wanted.size() + 2, what);
  // Every field's stream lies in the section: recordCount cannot ask for more bits than
  // it holds (a record of constant fields only is counted as one bit).
  uint64_t bitsPerRecord = 0;
  size_t nonZero = 0;
  for (const TE57Field& f : Scan.Fields) {
    bitsPerRecord += f.Bits;
    if (f.Bits > 0) ++nonZero;
  }
  // Computed in 128 bits, because a damaged recordCount times the bits could wrap around in 64.
  const unsigned __int128 needed =
      static_cast<unsigned __int128>(Scan.RecordCount) * std::max<uint64_t>(bitsPerRecord, 1);
  if (needed > static_cast<unsigned __int128>(Section->Length()) * 8)
    file.Fail(TReadFailure::Corrupt, what + ": recordCount " + std::to_string(Scan.RecordCount) +
                                         " is larger than the data (a binary section of " +
                                         std::to_string(Section->Length()) + " bytes)");
  for (int index : Wanted) {
    const TE57Field& f = Scan.Fields[static_cast<size_t>(index)];
    size_t nonZeroIndex = 0;
    for (int k = 0; k < index; ++k)
      if (Scan.Fields[static_cast<size_t>(k)].Bits > 0) ++nonZeroIndex;
    Streams.push_back(std::make_unique<TStream>(f, static_cast<size_t>(index), nonZeroIndex,
                                                Scan.Fields.size(), nonZero, Section->DataStart));
  }
}

// Defined here, where TE57Section and TStream are complete types, as unique_ptr needs to delete
// them.
TE57Decoder::~TE57Decoder() = default;

// Decodes the next batch of at most kE57Batch records into Columns, in the order of Wanted, and
// returns its size, 0 at the end. The columns are overwritten by the next call that decodes
// records.
size_t TE57Decoder::Next() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(kE57Batch, Scan.RecordCount - Done));
  if (n == 0) return 0;
  const std::string what = Scan.Name.empty() ? std::string("the points") : "'" + Scan.Name + "'";
  for (size_t k = 0; k < Wanted.size(); ++k) {
    const TE57Field& f = Scan.Fields[static_cast<size_t>(Wanted[k])];
    TColumn& c = Columns[k];
    c.Values.resize(n);
    if (f.Type == TE57FieldType::Float) {
      Scratch.resize(n);
      Streams[k]->Take(File, *Section, n, Scratch.data(), Done, Scan.RecordCount, what);
      if (f.Single) {
        for (size_t i = 0; i < n; ++i) {
          float v;
          const uint32_t b = static_cast<uint32_t>(Scratch[i]);
          std::memcpy(&v, &b, 4);
          c.Values[i] = v;
        }
      } else {
        for (size_t i = 0; i < n; ++i) c.Values[i] = std::bit_cast<double>(Scratch[i]);
      }
      continue;
    }
    c.Raw.resize(n);
    // Unsigned sums wrap modulo 2^64, which gives negative results their right pattern: minimum
    // -100 with stored bits 30 yields -70.
    auto* raw = reinterpret_cast<uint64_t*>(c.Raw.data());
    if (f.Bits == 0) {
      std::fill(raw, raw + n, static_cast<uint64_t>(f.Minimum));
    } else {
      Streams[k]->Take(File, *Section, n, raw, Done, Scan.RecordCount, what);
      // Values above the maximum that the field's width can still hold.
      const uint64_t range = static_cast<uint64_t>(f.Maximum) - static_cast<uint64_t>(f.Minimum);
      // Measured from the minimum in unsigned arithmetic, so negative minima work. A 10-bit field
      // from 0 to 1000 could store up to 1023; 1001 and above are refused.
      uint64_t highest = 0;
      for (size_t i = 0; i < n; ++i)
        highest = std::max(highest, raw[i] - static_cast<uint64_t>(f.Minimum));
      if (highest > range)
        File.Fail(TReadFailure::Corrupt,
                  what + ": a value of field '" + f.Name + "' in records " + std::to_string(Done) +
                      " to " + std::to_string(Done + n - 1) + " lies above its maximum " +
                      std::to_string(f.Maximum));
    }
    if (f.Type == TE57FieldType::Integer) {
      for (size_t i = 0; i < n; ++i) c.Values[i] = static_cast<Extended>(c.Raw[i]);
    } else {
      const Extended scale = f.Scale;
      const Extended offset = f.Offset;
      for (size_t i = 0; i < n; ++i) c.Values[i] = static_cast<Extended>(c.Raw[i]) * scale + offset;
    }
  }
  // Advanced last, because the messages above name the batch's first record through Done.
  Done += n;
  return n;
}
