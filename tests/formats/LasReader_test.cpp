/*
 * Checks the LAS reader on files built in memory and, where they are present, on real sample
 * files. The tests with built files start from a LasFile, change a few of its fields, let Bytes()
 * lay it out, write that to a TempDir and read it back, mostly through Read(). Coordinates of
 * built files are compared bit for bit with Expected(), which repeats the scaling in Extended.
 * Points without a direction from the station are left out of the scan and counted in NotUsed, so
 * several files carry one such record. The last test opens files through OpenScanFile, which picks
 * the reader.
 */
#include "formats/LasReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scan/PolarConversion.h"
#include "support/ModelReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

namespace {

// A LAS file of the given shape, written field by field as the format lays it out.
struct LasFile {
  // The version's minor number; Bytes() always writes major 1. It also indexes the table of header
  // sizes, so it must stay within 0 to 4.
  int minor = 2;
  int format = 0;
  int recordLength = 0;      // 0: what the format needs
  int headerSize = 0;        // 0: what the version needs
  int64_t legacyCount = -1;  // -1: the number of records
  int64_t count = -1;        // 1.4 only; -1: the number of records
  // -1 puts the records right after the header and the VLRs. A value that is given goes into the
  // header as it is, even when it points inside the header.
  int64_t offsetToPoints = -1;
  double scale[3] = {0.001, 0.001, 0.001};
  double offset[3] = {1000, -2000, 3};
  std::string vlrs;
  // Written as given and not derived from vlrs, so a test that adds a record must set both.
  uint32_t vlrCount = 0;
  struct Record {
    int32_t x, y, z;
    uint16_t intensity;
  };
  std::vector<Record> records;

  // Derives what the fields leave open, fills in the header, then appends VLRs, padding and
  // records. The fields may contradict one another, and the result then carries the contradiction,
  // which the refusal test needs. Numbers are copied in the machine's own byte order, so this
  // relies on a little-endian machine, as LAS is little-endian.
  std::string Bytes() const {
    static const int kHeader[5] = {227, 227, 227, 235, 375};
    static const int kRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    const int header = headerSize ? headerSize : kHeader[minor];
    // The mask drops the two high bits that mark compressed formats: 0x83 gives 3 and so 34 bytes.
    // The table ends at format 10, so a higher format must come with its own recordLength.
    const int length = recordLength ? recordLength : kRecord[format & 0x3F];
    // At least 375 bytes at first, so that the writes below stay inside the string even when a
    // smaller header is asked for. It is cut to the header's real size once the fields are in.
    std::string b(static_cast<size_t>(std::max(header, 375)), '\0');
    auto put = [&b](size_t at, const void* v, size_t n) { std::memcpy(&b[at], v, n); };
    auto u8 = [&](size_t at, int v) { b[at] = static_cast<char>(v); };
    auto u16 = [&](size_t at, int v) {
      const uint16_t x = static_cast<uint16_t>(v);
      put(at, &x, 2);
    };
    auto u32 = [&](size_t at, int64_t v) {
      const uint32_t x = static_cast<uint32_t>(v);
      put(at, &x, 4);
    };
    std::memcpy(&b[0], "LASF", 4);
    u8(24, 1);
    u8(25, minor);
    u16(94, header);
    const int64_t points =
        offsetToPoints >= 0 ? offsetToPoints : header + static_cast<int64_t>(vlrs.size());
    u32(96, points);
    u32(100, vlrCount);
    u8(104, format);
    u16(105, length);
    u32(107, legacyCount >= 0 ? legacyCount : static_cast<int64_t>(records.size()));
    for (int a = 0; a < 3; ++a) {
      put(131 + 8 * a, &scale[a], 8);
      put(155 + 8 * a, &offset[a], 8);
    }
    // The 64-bit count at 247 exists from LAS 1.4 on. In a 1.4 file with headerSize 227 it is
    // written here and cut off again below.
    if (minor >= 4) {
      const uint64_t n = count >= 0 ? static_cast<uint64_t>(count) : records.size();
      put(247, &n, 8);
    }
    b.resize(static_cast<size_t>(header));
    b += vlrs;
    // Only ever lengthens: an offset of 100 leaves the 227-byte header whole, and the records
    // still follow it, while an offset of 100000 fills the gap with zeros.
    b.resize(std::max(b.size(), static_cast<size_t>(points)), '\0');
    for (const Record& r : records) {
      std::string rec(static_cast<size_t>(length), '\xAB');  // extra bytes to be skipped
      std::memcpy(&rec[0], &r.x, 4);
      std::memcpy(&rec[4], &r.y, 4);
      std::memcpy(&rec[8], &r.z, 4);
      std::memcpy(&rec[12], &r.intensity, 2);
      b += rec;
    }
    return b;
  }
};

// One variable length record: a 54-byte header with the user ID at 2, the record ID at 18 and the
// body's length at 20, then the body. The user ID has 16 bytes; a longer one would run into the
// record ID.
std::string Vlr(const char* user, int id, const std::string& body) {
  std::string v(54, '\0');
  std::memcpy(&v[2], user, std::strlen(user));
  const uint16_t rid = static_cast<uint16_t>(id), len = static_cast<uint16_t>(body.size());
  std::memcpy(&v[18], &rid, 2);
  std::memcpy(&v[20], &len, 2);
  return v + body;
}

TScan Read(const std::string& path, const TLasReadOptions& options = {}) {
  TLasReader reader(path, options);
  TScan scan;
  reader.ReadScan(0, scan);
  return scan;
}

// The double scale and offset are widened first, then multiplied and added in Extended. Doing any
// step in double would round differently and fail the bit comparisons.
Extended Expected(int32_t raw, double scale, double offset) {
  return static_cast<Extended>(raw) * static_cast<Extended>(scale) + static_cast<Extended>(offset);
}

}  // namespace

TEST(LasReader, ReadsTheRealFilesOfEveryVersion) {
  // The sample files are optional: without their directory the test is skipped, not failed.
  if (!std::filesystem::exists(REALDATA_DIR))
    GTEST_SKIP() << "the sample files of ../shared/realdata are not here (" REALDATA_DIR ")";
  struct Case {
    const char* file;
    int minor, format, recordLength;
    int32_t points;
    double firstX, firstY, firstZ;
    int32_t firstI;
  } cases[] = {
      {"pdal_100-points.las", 2, 3, 34, 100, 636782.32, 849043.18, 426.41, 157},
      {"pdal_extrabytes.las", 4, 3, 61, 1065, 637012.24, 849028.31, 431.66, 143},
      {"pdal_no-points.las", 2, 3, 34, 0, 0, 0, 0, 0},
      {"pdal_test1_4.las", 4, 6, 30, 1000, 1694510.3869346841, 1816497.966263977,
       5598.3596128149675, 41},
      {"pdal_permutations_1.0_1.las", 0, 1, 28, 1, 470692.44, 4602888.9, 16.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TLasReader reader(std::string(REALDATA_DIR) + "/las/" + c.file, {});
    // The header can be asked for as soon as the reader is constructed, before any scan is read.
    EXPECT_EQ(reader.Header().VersionMinor, c.minor);
    EXPECT_EQ(reader.Header().PointFormat, c.format);
    EXPECT_EQ(static_cast<int>(reader.Header().RecordLength), c.recordLength);
    TScan scan;
    reader.ReadScan(0, scan);
    ASSERT_EQ(scan.PointCount(), c.points);
    EXPECT_EQ(scan.NotUsed, 0);
    EXPECT_FALSE(scan.Station.has_value());
    // The file without points must read as an empty scan without an error; there is no first point
    // to compare.
    if (c.points == 0) continue;
    EXPECT_NEAR(static_cast<double>(scan.Points[0].X), c.firstX, 1e-6);
    EXPECT_NEAR(static_cast<double>(scan.Points[0].Y), c.firstY, 1e-6);
    EXPECT_NEAR(static_cast<double>(scan.Points[0].Z), c.firstZ, 1e-6);
    EXPECT_EQ(scan.Points[0].I, c.firstI);
  }
}

TEST(LasReader, ScalesEveryRecordInExtendedAndSkipsExtraBytes) {
  struct Case {
    const char* what;
    int minor, format, recordLength;
    int64_t legacyCount;
  } cases[] = {
      {"LAS 1.0, format 0", 0, 0, 0, -1},
      {"format 0 with 20 extra bytes", 2, 0, 40, -1},
      {"LAS 1.3, format 5", 3, 5, 0, -1},
      {"LAS 1.4, format 6, legacy count 0", 4, 6, 0, 0},
      {"LAS 1.4, format 10 with extra bytes", 4, 10, 70, 0},
  };
  LasFile las;
  // Z's scale and offset are no binary fractions: the order of the operations shows. X's
  // scale keeps the extreme raw values within 1e9 m, beyond which points are refused.
  las.scale[0] = 0.25;
  las.scale[1] = 0.125;
  las.scale[2] = 0.01;
  las.offset[0] = 600000.5;
  las.offset[1] = -45.25;
  las.offset[2] = 0.3;
  // The last record lands on X = -2400002 * 0.25 + 600000.5 = 0 and Y = 362 * 0.125 - 45.25 = 0,
  // with Z about 3.3. The lowest raw X gives -536870912 + 600000.5 = -536270911.5, still within
  // 1e9 m.
  las.records = {{123456, -7, 1, 0},
                 {-2147483647 - 1, 2147483647, -5, 65535},
                 {-2400002, 362, 300, 17}};  // above the station: no direction
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    las.minor = c.minor;
    las.format = c.format;
    las.recordLength = c.recordLength;
    las.legacyCount = c.legacyCount;
    const TScan scan = Read(dir.Write("scan.las", las.Bytes()));
    ASSERT_EQ(scan.PointCount(), 2);
    EXPECT_EQ(scan.NotUsed, 1);
    // The same index fits both lists only because the record that is left out is the last one.
    for (size_t i = 0; i < 2; ++i) {
      const auto& r = las.records[i];
      const TScanPoint& p = scan.Points[i];
      EXPECT_TRUE(SameBits(p.X, Expected(r.x, las.scale[0], las.offset[0])));
      EXPECT_TRUE(SameBits(p.Y, Expected(r.y, las.scale[1], las.offset[1])));
      EXPECT_TRUE(SameBits(p.Z, Expected(r.z, las.scale[2], las.offset[2])));
      EXPECT_EQ(p.I, r.intensity);
      Extended d, w, ze;
      // The polar values must equal those computed from the finished coordinates, to the last bit.
      ASSERT_TRUE(XYZToPolar(p.X, p.Y, p.Z, d, w, ze));
      EXPECT_TRUE(SameBits(p.D(), d) && SameBits(p.W, w) && SameBits(p.Ze, ze));
    }
  }
}

TEST(LasReader, SubtractsTheStationGivenAndKeepsIt) {
  LasFile las;
  // The first record lies about (5, 6, 7) m from the station. The second has raw values 0, so it
  // falls exactly on the offset, which is also the station, and has no direction.
  las.records = {{5000, 6000, 7000, 9}, {0, 0, 0, 1}};
  TempDir dir;
  TLasReadOptions o;
  o.Station = TVector3{1000, -2000, 3};  // the second record's place
  const TScan scan = Read(dir.Write("scan.las", las.Bytes()), o);
  ASSERT_EQ(scan.PointCount(), 1);
  EXPECT_EQ(scan.NotUsed, 1);
  // The station is taken off after the scaled value and the offset are added. Combining offset and
  // station first would skip a rounding and could change the last bits.
  EXPECT_TRUE(SameBits(scan.Points[0].X, Expected(5000, 0.001, 1000) - 1000));
  EXPECT_TRUE(SameBits(scan.Points[0].Z, Expected(7000, 0.001, 3) - 3));
  ASSERT_TRUE(scan.Station.has_value());
  EXPECT_EQ(scan.Station->Y, -2000);
}

TEST(LasReader, RefusesAHeaderThatDoesNotFitItsFileNamingTheField) {
  LasFile good;
  good.records = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // The good file with one change.
  auto With = [&](auto change) {
    LasFile l = good;
    change(l);
    return l;
  };
  // Each case gives the file, the length to cut it to, the expected kind of failure and a part of
  // the expected detail. For the first cut, 227 + 20 + 7 bytes leave one whole record and 7 bytes
  // of the second.
  struct Case {
    const char* what;
    LasFile las;
    size_t cutTo;  // 0: whole
    TReadFailure failure;
    const char* detail;
  } cases[] = {
      {"cut inside the header", good, 100, TReadFailure::Corrupt,
       "the file ends inside the header"},
      {"four bytes", good, 4, TReadFailure::Corrupt, "the file ends inside the header"},
      {"cut inside the records", good, 227 + 20 + 7, TReadFailure::Corrupt,
       "number of point records 2 of 20 bytes from offset 227, but the file holds 1"},
      {"more points than the file holds", With([](LasFile& l) { l.legacyCount = 3; }), 0,
       TReadFailure::Corrupt, "number of point records 3"},
      {"a 64-bit count far beyond the file", With([](LasFile& l) {
         // The legacy count is 0, as when a count does not fit its 32 bits, so only the 64-bit
         // field carries the number.
         l.minor = 4;
         l.legacyCount = 0;
         l.count = int64_t{1} << 40;
       }),
       0, TReadFailure::Corrupt, "number of point records 1099511627776"},
      {"counts that disagree", With([](LasFile& l) {
         // The 64-bit count stays at 2, the number of records, against a legacy count of 1.
         l.minor = 4;
         l.legacyCount = 1;
       }),
       0, TReadFailure::Corrupt, "legacy number of point records 1 disagrees"},
      {"LAZ point format", With([](LasFile& l) { l.format = 0x83; }), 0, TReadFailure::Unsupported,
       "compressed (LAZ) file: decompress it to LAS first"},
      {"LASzip record", With([](LasFile& l) {
         // The point format stays 0, so this record is the only sign of compression in the file.
         l.vlrs = Vlr("laszip encoded", 22204, std::string(34, '\0'));
         l.vlrCount = 1;
       }),
       0, TReadFailure::Unsupported, "LASzip record"},
      {"unknown point format", With([](LasFile& l) {
         // The length has to be given here, as the table in Bytes() has no entry for format 11.
         l.format = 11;
         l.recordLength = 80;
       }),
       0, TReadFailure::Unsupported, "point data format 11 is unknown"},
      {"record shorter than its format", With([](LasFile& l) {
         l.format = 3;
         l.recordLength = 30;
       }),
       0, TReadFailure::Corrupt, "record length 30 is shorter than point format 3 needs (34)"},
      {"version 2.0", With([](LasFile& l) { l.minor = 0; }), 0, TReadFailure::Unsupported,
       "LAS version 2.0"},
      {"header smaller than its version", With([](LasFile& l) {
         l.minor = 4;
         l.headerSize = 227;
       }),
       0, TReadFailure::Corrupt, "header size 227 is smaller than LAS 1.4 needs (375)"},
      {"points inside the header", With([](LasFile& l) { l.offsetToPoints = 100; }), 0,
       TReadFailure::Corrupt, "offset to point data 100 lies inside the header"},
      {"points beyond the end", With([](LasFile& l) {
         // Bytes() pads the file up to the offset, and the cut to 500 bytes then puts the offset
         // beyond the end. With no records the count is 0, so the offset itself has to be checked.
         l.offsetToPoints = 100000;
         l.records.clear();
       }),
       500, TReadFailure::Corrupt, "offset to point data 100000 is beyond the end of the file"},
      {"scale 0", With([](LasFile& l) { l.scale[1] = 0; }), 0, TReadFailure::Corrupt,
       "Y scale factor"},
      {"offset not a number",
       With([](LasFile& l) { l.offset[2] = std::numeric_limits<double>::quiet_NaN(); }), 0,
       TReadFailure::Corrupt, "Z offset"},
      {"a scale that puts points beyond 1e9 m", With([](LasFile& l) { l.scale[0] = 1e308; }), 0,
       TReadFailure::Corrupt, "point 1: the coordinates (1e+308, "},
      {"an offset that puts the second point beyond 1e9 m",
       With([](LasFile& l) { l.offset[2] = 1e9 - 0.005; }), 0, TReadFailure::Corrupt, "point 2: "},
  };
  // In the last case above Z is 1e9 - 0.005 plus raw Z * 0.001: raw 3 gives 1e9 - 0.002, still
  // allowed, and raw 7 gives 1e9 + 0.002, so the second point is the one named.
  TempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.las.Bytes();
    // LasFile cannot express another major version, so the byte is patched here. The case is found
    // by its label: renaming the label means changing this line too.
    if (std::strcmp(c.what, "version 2.0") == 0) bytes[24] = 2;
    if (c.cutTo) bytes.resize(c.cutTo);
    const std::string path = dir.Write("bad.las", bytes);
    try {
      Read(path);
      ADD_FAILURE() << "read without an error";
    } catch (const TReadError& e) {
      EXPECT_EQ(e.Failure, c.failure);
      EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << e.Detail;
      EXPECT_EQ(e.Path, path);
    }
  }
}

TEST(LasReader, GivesTheSameScanWhateverTheThreadsAndBlocks) {
  LasFile las;
  las.format = 1;
  // Format 1 needs 28 bytes, so each record carries 3 extra ones. The odd length keeps round block
  // sizes from being whole numbers of records.
  las.recordLength = 31;
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i)
    las.records.push_back({static_cast<int32_t>(rng() % 200000) - 100000,
                           static_cast<int32_t>(rng() % 200000) - 100000,
                           static_cast<int32_t>(rng() % 2000) - 1000,
                           static_cast<uint16_t>(rng())});
  // Without X and Y offsets, raw 0, 0 lies straight above the station, which is what record 17
  // below needs.
  las.offset[0] = 0;
  las.offset[1] = 0;
  las.records[17] = {0, 0, 5, 0};  // no direction
  TempDir dir;
  const std::string path = dir.Write("scan.las", las.Bytes());
  const TScan want = Read(path);
  ASSERT_EQ(want.PointCount(), 4999);
  const struct {
    int threads;
    // A block of 31 bytes is exactly one record; 1000 bytes are 32 records and 8 bytes over, 4096
    // are 132 and 4 over, 100 are 3 and 7 over. The reference scan was read with the default
    // options.
    size_t block;
  } settings[] = {{2, 0}, {3, 31}, {2, 1000}, {4, 4096}, {1, 100}};
  for (const auto& s : settings) {
    SCOPED_TRACE(testing::Message() << s.threads << " threads, block " << s.block);
    TLasReadOptions o;
    o.Threads = s.threads;
    o.BlockBytes = s.block;
    const TScan got = Read(path, o);
    EXPECT_EQ(got.NotUsed, 1);
    ASSERT_EQ(got.Points.size(), want.Points.size());
    // Compared index by index, so the points must also keep the file's order when several threads
    // read it.
    for (size_t i = 0; i < want.Points.size(); ++i)
      ASSERT_TRUE(SamePoint(got.Points[i], want.Points[i])) << i;
  }
  TRecordingProgress progress;
  // Cancelled before the read starts: the read must end with TCancelled instead of returning a
  // scan.
  progress.RequestCancel();
  TLasReadOptions cancelled;
  cancelled.Progress = &progress;
  EXPECT_THROW(Read(path, cancelled), TCancelled);
}

TEST(ScanFiles, OpenWithTheReaderOfTheirContentOrExtension) {
  LasFile las;
  las.records = {{1, 2, 3, 4}};
  LasFile laz = las;
  laz.format = 0x80;
  TempDir dir;
  // LAS content under the name scan.txt must open as LAS, so content goes before the extension.
  // The upper-case PTX shows that the extension's case does not matter.
  struct Case {
    const char* name;
    std::string bytes;
    TScanFormat format;
  } cases[] = {
      {"scan.txt", las.Bytes(), TScanFormat::Las},
      {"scan.PTX",
       "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 2 3 1\n",
       TScanFormat::Ptx},
      {"scan.pts", "1\n1 2 3 4\n", TScanFormat::Pts},
      {"scan.xyz", "1 2 3\n", TScanFormat::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = OpenScanFile(dir.Write(c.name, c.bytes), TReadOptions{});
    EXPECT_EQ(reader->Format(), c.format);
    TScan scan;
    reader->ReadScan(0, scan);
    EXPECT_EQ(scan.PointCount(), 1);
  }
  try {
    // The refusal must come from opening the file already, with the advice to decompress it in the
    // text that what() returns.
    OpenScanFile(dir.Write("scan.laz", laz.Bytes()), TReadOptions{});
    ADD_FAILURE() << "a LAZ file opened";
  } catch (const TReadError& e) {
    EXPECT_EQ(e.Failure, TReadFailure::Unsupported);
    EXPECT_NE(std::string(e.what()).find("decompress it to LAS first"), std::string::npos);
  }
}
