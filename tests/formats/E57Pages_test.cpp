/*
 * Tests the paged layout of E57 files, in which 1020 bytes of content are followed by a 4-byte
 * checksum in each 1024-byte page. The checksum function and the offset conversions are tested
 * alone first. Then files are built in memory, damaged in one place and written to a temporary
 * directory, and the error from TE57File must give the right failure and reason. The last test
 * feeds TE57PageWriter random chunks and takes its pages apart again.
 */
#include "formats/E57Pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/E57TestFile.h"
#include "support/TempDir.h"

using namespace e57test;

namespace {

// A small valid file: one data3D with no records, so only the header and XML matter.
std::string SmallFile() {
  return BuildFile(RootXml({Data3D("<cartesianX type=\"Float\"/>", 0)}), {});
}

TReadError OpenError(const std::string& path) {
  try {
    TE57File file(path);
  } catch (const TReadError& e) {
    return e;
  }
  ADD_FAILURE() << path << " was opened";
  return TReadError(path, TReadFailure::Unreadable);
}

}  // namespace

TEST(E57Checksum, MatchesTheCastagnoliCheckValueAndTheBitwiseDefinition) {
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32cPortable("123456789", 9), 0xE3069283u);
  std::mt19937 rng(7);
  std::vector<unsigned char> bytes(1100);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  // Odd offsets start the data off word alignment, and the lengths lie around multiples of eight
  // to exercise leftover bytes. The largest pair, 7 + 1093, ends exactly at the buffer's 1100
  // bytes.
  for (size_t offset : {0, 1, 3, 7})
    for (size_t n : {0, 1, 7, 8, 9, 63, 1020, 1093}) {
      const uint32_t want = BitwiseCrc32c(bytes.data() + offset, n);
      EXPECT_EQ(Crc32c(bytes.data() + offset, n), want) << offset << " " << n;
      EXPECT_EQ(Crc32cPortable(bytes.data() + offset, n), want) << offset << " " << n;
    }
}

TEST(E57Offsets, PhysicalOffsetsSkipEveryPageChecksum) {
  // The physical offset is logical / 1020 * 1024 + logical % 1020: 2039 is byte 1019 of page 1, so
  // 1024 + 1019 = 2043.
  struct Case {
    uint64_t logical, physical;
  } cases[] = {{0, 0}, {1019, 1019}, {1020, 1024}, {2039, 2043}, {2040, 2048}, {10200, 10240}};
  for (const Case& c : cases) {
    EXPECT_EQ(E57PhysicalOf(c.logical), c.physical);
    uint64_t logical = 0;
    ASSERT_TRUE(E57LogicalOf(c.physical, logical));
    EXPECT_EQ(logical, c.logical);
  }
  uint64_t unused = 0;
  // These are the first and last checksum bytes of pages 0 and 1, which have no logical offset.
  for (uint64_t checksum : {1020, 1023, 2044, 2047}) EXPECT_FALSE(E57LogicalOf(checksum, unused));
}

TEST(E57File, RefusesAHeaderThatDoesNotHoldWithItsReason) {
  const std::string good = SmallFile();
  // Changes a header field and puts the first page's checksum right again, so that only
  // the field is wrong.
  auto withField = [&](size_t at, int bytes, uint64_t value) {
    std::string logical = Unpaginate(good);
    // The header lies within the first 1020 bytes, where logical and physical offsets agree, so a
    // field's file offset can be used as it is. The new value has the same width, so nothing after
    // it moves.
    logical.replace(at, static_cast<size_t>(bytes), Le(value, bytes));
    return Paginate(logical);
  };
  // Each case should fail for one reason only. The length that is one page too long, for example,
  // is still a multiple of 1024, so only its mismatch with the real size can be reported.
  struct Case {
    const char* what;
    std::string bytes;
    TReadFailure failure;
    const char* detail;
  } cases[] = {
      {"another signature", "ASTM-E58" + good.substr(8), TReadFailure::WrongFormat, "signature"},
      {"a text file", "X Y Z\n1 2 3\n", TReadFailure::WrongFormat, "signature"},
      {"the signature alone", "ASTM-E57", TReadFailure::Corrupt, "header"},
      {"version 2", withField(8, 4, 2), TReadFailure::Unsupported, "version 2.0"},
      {"pages of 2048 bytes", withField(40, 8, 2048), TReadFailure::Unsupported, "page size 2048"},
      {"a length one page too long", withField(16, 8, good.size() + 1024), TReadFailure::Corrupt,
       "the header gives a length of"},
      {"a truncated last page", good.substr(0, good.size() - 100), TReadFailure::Corrupt,
       "the header gives a length of"},
      {"one byte beyond the pages", good + "x", TReadFailure::Corrupt,
       "the header gives a length of"},
      {"XML offset in a checksum", withField(24, 8, 1021), TReadFailure::Corrupt, "checksum"},
      {"XML longer than the file", withField(32, 8, good.size()), TReadFailure::Corrupt,
       "XML section"},
      {"no XML", withField(32, 8, 0), TReadFailure::Corrupt, "XML section"},
      {"first page's checksum",
       good.substr(0, 1023) + static_cast<char>(good[1023] ^ 1) + good.substr(1024),
       TReadFailure::Corrupt, "page 0 (bytes 0 to 1023)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const TReadError e = OpenError(dir.Write("h.e57", c.bytes));
    EXPECT_EQ(e.Failure, c.failure) << c.what << ": " << e.what();
    EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << c.what << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find("h.e57"), std::string::npos) << c.what;
  }
}

TEST(E57File, RefusesAnXmlSectionTooLargeToParse) {
  // A sparse file of 70 MB whose header claims 65 MB of XML: refused before any of it is
  // read.
  const uint64_t length = 70ull << 20;
  std::string logical = Unpaginate(SmallFile());
  logical.replace(16, 8, Le(length, 8));
  // Physical offset 1024 is the start of the second page. From there 65 MB still ends inside the
  // 70 MB file, so the section is refused for its size and not for running past the end.
  logical.replace(24, 8, Le(1024, 8));
  logical.replace(32, 8, Le(65ull << 20, 8));
  TempDir dir;
  const std::string path = dir.Write("big.e57", Paginate(logical));
  // Growing the file makes its real size match the header's length, which would otherwise be
  // reported first as Corrupt.
  std::filesystem::resize_file(path, length);
  const TReadError e = OpenError(path);
  EXPECT_EQ(e.Failure, TReadFailure::Unsupported) << e.what();
  EXPECT_NE(e.Detail.find("XML section of 68157440 bytes"), std::string::npos) << e.what();
}

TEST(E57File, NamesThePageWhoseChecksumFailsOnRead) {
  // An XML section over several pages: a flipped bit in any page is found when that
  // page is read.
  const std::string xml =
      RootXml({Data3D("<cartesianX type=\"Float\"/>", 0)}) + std::string(2500, ' ');
  const std::string good = BuildFile(xml, {});
  // The 2500 added spaces alone need more than two payloads of 1020 bytes, so there are pages
  // beyond the first to damage.
  ASSERT_GE(good.size(), 3u * 1024);
  TempDir dir;
  for (size_t page = 0; page < good.size() / 1024; ++page) {
    // Offset 100 hits the page's content and offset 1022 its stored checksum; a change to either
    // must be noticed.
    for (size_t at : {page * 1024 + 100, page * 1024 + 1022}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      const std::string path = dir.Write("p.e57", bad);
      try {
        // Opening already checks page 0, so its error may come from the constructor and those of
        // later pages from ReadXml. Both calls therefore stand in the same try block.
        TE57File file(path);
        file.ReadXml();
        ADD_FAILURE() << "a flipped bit at " << at << " was not noticed";
      } catch (const TReadError& e) {
        EXPECT_EQ(e.Failure, TReadFailure::Corrupt);
        // The space after the number keeps page 1 from matching page 10.
        EXPECT_NE(e.Detail.find("page " + std::to_string(page) + " "), std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(E57PageWriter, CutsBytesIntoCheckedPagesAndHoldsTheFirstPageBack) {
  std::string written;
  // The lambda captures nothing; the string to append to arrives through the context pointer.
  auto sink = [](void* context, const unsigned char* pages, size_t bytes) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(pages), bytes);
  };
  // The totals cover no data, part of a page, one exactly full payload, one byte more, and several
  // pages.
  for (size_t total : {0, 10, 1020, 1021, 5000}) {
    written.clear();
    TE57PageWriter writer(sink, &written);
    std::string logical;
    std::mt19937 rng(static_cast<unsigned>(total));
    while (logical.size() < total) {
      // Chunks of 1 to 700 bytes make writes end at varying places and cross page boundaries.
      std::string chunk(std::min<size_t>(total - logical.size(), rng() % 700 + 1), '\0');
      for (char& c : chunk) c = static_cast<char>(rng());
      writer.Write(chunk.data(), chunk.size());
      logical += chunk;
    }
    EXPECT_EQ(writer.LogicalPosition(), total);
    const uint64_t length = writer.Finish();
    // The patch covers bytes 2 to 6, so shorter content is left alone; on an empty string the
    // replace would throw.
    if (total >= 8) {
      writer.PatchFirstPage(2, "PATCH", 5);
      logical.replace(2, 5, "PATCH");
    }
    ASSERT_EQ(written.size(), length) << total;
    ASSERT_EQ(length % 1024, 0u);
    ASSERT_GE(length, 1024u);
    EXPECT_EQ(written.substr(0, 1024), std::string(1024, '\0')) << "the first page is held back";
    // The sink received zeros in place of page 0. The real page is fetched only after patching, so
    // its checksum must already cover the patch.
    written.replace(0, 1024, reinterpret_cast<const char*>(writer.FirstPage()), 1024);
    size_t badPage = 0;
    EXPECT_TRUE(PageChecksumsHold(written, badPage)) << total << ": page " << badPage;
    // Finish fills the last page with zeros: 5000 bytes take five pages, so 5100 bytes are
    // expected. Even no data at all gives one page.
    logical.resize(length / 1024 * 1020, '\0');
    EXPECT_EQ(Unpaginate(written), logical) << total;
  }
}
