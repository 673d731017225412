// E57 files built byte by byte for the tests, and taken apart again, without the
// program's own page, checksum or bit-packing code: a bit-by-bit CRC-32C, a bit-by-bit
// bytestream, packets and sections laid out by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace e57test {

inline uint32_t BitwiseCrc32c(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

inline std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline uint64_t ReadLe(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

inline uint64_t Physical(uint64_t logical) { return logical / 1020 * 1024 + logical % 1020; }

// Values appended least significant bit first, one bit at a time.
class BitStream {
 public:
  void Put(uint64_t value, unsigned bits) {
    for (unsigned b = 0; b < bits; ++b, ++Count) {
      if (Count % 8 == 0) Bytes += '\0';
      if ((value >> b) & 1) Bytes.back() = static_cast<char>(Bytes.back() | (1 << (Count % 8)));
    }
  }
  void PutDouble(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    Put(b, 64);
  }
  void PutFloat(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    Put(b, 32);
  }
  std::string Bytes;
  uint64_t Count = 0;
};

// A data packet holding these buffers, padded to a multiple of 4 bytes.
inline std::string DataPacket(const std::vector<std::string>& buffers, uint8_t flags = 0) {
  std::string body = Le(buffers.size(), 2);
  for (const std::string& b : buffers) body += Le(b.size(), 2);
  for (const std::string& b : buffers) body += b;
  std::string p = std::string(1, '\1') + static_cast<char>(flags);
  size_t length = 4 + body.size();
  length = (length + 3) / 4 * 4;
  p += Le(length - 1, 2) + body;
  p.resize(length, '\0');
  return p;
}

inline std::string IndexPacket() {
  std::string p = std::string(1, '\0') + '\0' + Le(31, 2) + Le(1, 2) + '\0' + std::string(9, '\0');
  return p + Le(0, 8) + Le(48, 8);
}

inline std::string IgnoredPacket(size_t length) {
  return std::string(1, '\2') + '\0' + Le(length - 1, 2) + std::string(length - 4, '\x5A');
}

// Cuts logical bytes into 1024-byte pages with their checksums (big-endian).
inline std::string Paginate(std::string logical) {
  if (logical.size() % 1020 != 0 || logical.empty())
    logical.resize((logical.size() / 1020 + 1) * 1020, '\0');
  std::string out;
  for (size_t at = 0; at < logical.size(); at += 1020) {
    const std::string page = logical.substr(at, 1020);
    const uint32_t c =
        BitwiseCrc32c(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    out += page;
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((c >> s) & 0xFF);
  }
  return out;
}

inline std::string Unpaginate(const std::string& physical) {
  std::string out;
  for (size_t at = 0; at + 1024 <= physical.size(); at += 1024) out += physical.substr(at, 1020);
  return out;
}

inline bool PageChecksumsHold(const std::string& physical, size_t& badPage) {
  for (size_t at = 0; at + 1024 <= physical.size(); at += 1024) {
    const auto* p = reinterpret_cast<const unsigned char*>(physical.data() + at);
    const uint32_t stored =
        static_cast<uint32_t>(p[1020]) << 24 | p[1021] << 16 | p[1022] << 8 | p[1023];
    if (BitwiseCrc32c(p, 1020) != stored) {
      badPage = at / 1024;
      return false;
    }
  }
  return physical.size() % 1024 == 0;
}

// A file of the given binary sections (each a list of packets) and XML: "@SECTION0@",
// "@SECTION1@", ... in the XML become the sections' physical offsets.
inline std::string BuildFile(std::string xml,
                             const std::vector<std::vector<std::string>>& sections) {
  std::string logical(48, '\0');
  for (size_t k = 0; k < sections.size(); ++k) {
    const uint64_t start = logical.size();
    std::string packets;
    for (const std::string& p : sections[k]) packets += p;
    logical += std::string(1, '\1') + std::string(7, '\0') + Le(32 + packets.size(), 8) +
               Le(Physical(start + 32), 8) + Le(0, 8) + packets;
    const std::string mark = "@SECTION" + std::to_string(k) + "@";
    for (size_t at; (at = xml.find(mark)) != std::string::npos;)
      xml.replace(at, mark.size(), std::to_string(Physical(start)));
  }
  const uint64_t xmlStart = logical.size();
  logical += xml;
  const uint64_t pages = (logical.size() + 1019) / 1020;
  const std::string header = std::string("ASTM-E57") + Le(1, 4) + Le(0, 4) + Le(pages * 1024, 8) +
                             Le(Physical(xmlStart), 8) + Le(xml.size(), 8) + Le(1024, 8);
  logical.replace(0, 48, header);
  return Paginate(logical);
}

// The XML of a file whose data3D elements are given (their inner elements).
inline std::string RootXml(const std::vector<std::string>& data3D) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">\n"
      "<formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>\n"
      "<versionMajor type=\"Integer\">1</versionMajor><versionMinor type=\"Integer\"/>\n"
      "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
  for (const std::string& d : data3D)
    x += "<vectorChild type=\"Structure\">" + d + "</vectorChild>\n";
  return x + "</data3D>\n</e57Root>\n";
}

// The inner elements of a data3D: its points (binary section k) and anything else.
inline std::string Data3D(const std::string& prototype, uint64_t records, int section = 0,
                          const std::string& more = "", const std::string& codecs = "") {
  return more + "<points type=\"CompressedVector\" fileOffset=\"@SECTION" +
         std::to_string(section) + "@\" recordCount=\"" + std::to_string(records) +
         "\"><prototype type=\"Structure\">" + prototype + "</prototype>" +
         "<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\">" + codecs +
         "</codecs></points>";
}

}  // namespace e57test
