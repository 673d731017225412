/*
 * Builds small E57 files byte by byte, has the reader decode them and compares the result with
 * values worked out beside the data. In most tests the path is the same: values are packed into
 * one bytestream per field, the streams go into data packets, the packets and an XML description
 * become a file in a TempDir, and the file is read back into a TScan. Expected coordinates are
 * calculated in Extended with the same constants and mostly compared for equality, so a lost bit
 * shows. Damaged files take the same path but end in a TReadError, whose kind and wording are
 * checked. The packed bit widths must agree with the minimum and maximum in the prototype, since
 * the file states no width.
 */
#include "formats/E57Reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/IntensityRounding.h"
#include "formats/E57BitPack.h"
#include "formats/E57TestFile.h"
#include "support/TempDir.h"

using namespace e57test;

namespace {

// Goes through OpenScanFile, so recognising the file as E57 is tested along with the decoding. A
// TReadError passes through to the caller, which the test of the broken scale relies on.
TScan ReadScanOf(const std::string& path, size_t k = 0, const TProgress* progress = nullptr) {
  TReadOptions options;
  options.Progress = progress;
  const auto reader = OpenScanFile(path, options);
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
  // function that returns a TScan.
  EXPECT_EQ(reader->Format(), TScanFormat::E57);
  TScan scan;
  reader->ReadScan(k, scan);
  return scan;
}

// Opens the file and reads every scan; the refusal, or a failed test.
TReadError Refusal(const std::string& path) {
  // Opening lies inside the try as well, because some damage shows in the header or the XML and
  // some only when the records are decoded. Either counts as the refusal.
  try {
    const auto reader = MakeE57ScanReader(path, TReadOptions{});
    for (size_t k = 0; k < reader->ScanCount(); ++k) {
      TScan scan;
      reader->ReadScan(k, scan);
    }
  } catch (const TReadError& e) {
    return e;
  }
  ADD_FAILURE() << path << " was read";
  // Reached only after the failure has been recorded. The caller still needs an error to look at,
  // and no case below expects Unreadable.
  return TReadError(path, TReadFailure::Unreadable);
}

// One data3D from a prototype and the fields' bytestreams, all in one data packet.
std::string OneScan(const std::string& prototype, uint64_t records,
                    const std::vector<std::string>& buffers, const std::string& more = "") {
  // The outer braces list the binary sections, one for each scan, the inner ones the packets of a
  // section; the 0 ties the data3D to the first section. Nothing here compares the number of
  // buffers with the prototype, so a test can also build a file where they disagree. The text in
  // `more` lands inside the data3D, which is how limits and poses get in.
  return BuildFile(RootXml({Data3D(prototype, records, 0, more)}), {{DataPacket(buffers)}});
}

// No precision is given, and the tests pair these fields with 8-byte doubles: that is the default
// for a Float.
const char* kXyzDouble =
    "<cartesianX type=\"Float\"/><cartesianY type=\"Float\"/><cartesianZ type=\"Float\"/>";

// One bytestream of 8 bytes per value, for Float fields of double precision.
std::string Doubles(std::initializer_list<double> values) {
  BitStream s;
  for (double v : values) s.PutDouble(v);
  return s.Bytes;
}

// Takes the numbers as they are stored, which is the value less the field's minimum: with a
// minimum of 1, a stored 3 reads back as 4. `bits` must be the width that follows from the field's
// range, or the reader cuts the stream at other places.
std::string Integers(std::initializer_list<uint64_t> stored, unsigned bits) {
  BitStream s;
  for (uint64_t v : stored) s.Put(v, bits);
  return s.Bytes;
}

// These return by value, so that the gtest macros, which take references, bind to a temporary and
// not to the member itself.
Extended X(const TScan& s, size_t i) { return s.Points[i].X; }
Extended Y(const TScan& s, size_t i) { return s.Points[i].Y; }
Extended Z(const TScan& s, size_t i) { return s.Points[i].Z; }

}  // namespace

// One field of each numeric type in a single prototype, four records long. The buffers must be
// listed in the order of the prototype, as a packet carries no field names.
TEST(E57Reader, DecodesEveryFieldTypeExactly) {
  const std::string prototype =
      "<cartesianX type=\"ScaledInteger\" minimum=\"-1000\" maximum=\"1000\" scale=\"0.001\" "
      "offset=\"100.5\"/>"
      "<cartesianY type=\"Float\" precision=\"single\"/>"
      "<cartesianZ type=\"Float\" precision=\"double\"/>"
      "<intensity type=\"Integer\" minimum=\"-5\" maximum=\"300\"/>";
  // Both the minimum and values inside the range occur: -1000 is stored as 0 and 999 as 1999,
  // which still fits 11 bits.
  const int64_t raw[] = {-1000, 0, 999, 123};
  // 0.1f differs from 0.1, so the check on Y holds only if the single is widened as it is and not
  // taken as a double.
  const float ys[] = {0.1f, -2.5f, 3.25f, 1e-3f};
  const double zs[] = {0.1, 5.0, -7.3, 1e-300};
  const int32_t is[] = {-5, 0, 300, 17};
  BitStream x, y, z, in;
  for (int k = 0; k < 4; ++k) {
    x.Put(static_cast<uint64_t>(raw[k] + 1000), 11);  // 2001 values: 11 bits
    y.PutFloat(ys[k]);
    z.PutDouble(zs[k]);
    // -5 to 300 are 306 values, more than the 256 of 8 bits, hence 9. The value 300 is stored as
    // 305.
    in.Put(static_cast<uint64_t>(is[k] + 5), 9);
  }
  TempDir dir;
  const TScan scan =
      ReadScanOf(dir.Write("t.e57", OneScan(prototype, 4, {x.Bytes, y.Bytes, z.Bytes, in.Bytes})));
  ASSERT_EQ(scan.PointCount(), 4);
  EXPECT_EQ(scan.NotUsed, 0);
  for (size_t k = 0; k < 4; ++k) {
    // raw * scale + offset in Extended, the scale and offset being the file's doubles.
    EXPECT_EQ(X(scan, k), static_cast<Extended>(raw[k]) * static_cast<Extended>(0.001) +
                              static_cast<Extended>(100.5))
        << k;
    EXPECT_EQ(Y(scan, k), static_cast<Extended>(ys[k])) << k;
    EXPECT_EQ(Z(scan, k), static_cast<Extended>(zs[k])) << k;
    EXPECT_EQ(scan.Points[k].I, is[k]) << k;
  }
  EXPECT_EQ(scan.IntensityRule, "intensity as integers");
  // The prototype has no index fields and the data3D no pose, so both stay absent rather than
  // being filled with zeros or an identity.
  EXPECT_TRUE(scan.GridIndex.empty());
  EXPECT_FALSE(scan.Pose.has_value());
}

// The fileOffset of 0 points at the file header and the file has no binary section at all, so this
// passes only if the reader leaves the section alone when recordCount is 0.
TEST(E57Reader, ReadsAData3DOfNoRecordsAsAnEmptyScan) {
  const std::string xml =
      RootXml({"<points type=\"CompressedVector\" fileOffset=\"0\" recordCount=\"0\"><prototype "
               "type=\"Structure\">" +
               std::string(kXyzDouble) + "</prototype></points>"});
  TempDir dir;
  const TScan scan = ReadScanOf(dir.Write("empty.e57", BuildFile(xml, {})));
  EXPECT_EQ(scan.PointCount(), 0);
  EXPECT_EQ(scan.NotUsed, 0);
}

// Each field has to keep its own position in its stream, because the packets do not hold the same
// number of whole values for each field. The first packet brings 51 bytes of X, which are 31
// values of 13 bits and 5 bits of the next, but 41 whole doubles of Y and just 8 values of Z.
TEST(E57Reader, FollowsBytestreamsAcrossPacketsAndStepsOverOtherPackets) {
  // cartesianX of 13 bits, a constant intensity (no bits) between the fields, Y a double,
  // Z of 7 bits; the streams cut at uneven places so that values straddle packets.
  const std::string prototype =
      "<cartesianX type=\"Integer\" minimum=\"0\" maximum=\"8191\"/>"
      "<intensity type=\"Integer\" minimum=\"5\" maximum=\"5\"/>"
      "<cartesianY type=\"Float\"/>"
      "<cartesianZ type=\"Integer\" minimum=\"0\" maximum=\"100\"/>";
  const size_t n = 100;
  BitStream sx, sy, sz;
  for (size_t i = 0; i < n; ++i) {
    // The largest number stored is 99 * 81 + 1 = 8020, within the 8191 allowed. With a minimum of
    // 0 the stored number is the value itself.
    sx.Put(i * 81 % 8192 + 1, 13);
    sy.PutDouble(static_cast<double>(i) * 0.25 - 3);
    sz.Put(i % 101, 7);
  }
  const std::string xs = sx.Bytes, ys = sy.Bytes, zs = sz.Bytes;
  // Byte offsets at which the streams are cut. Packet p takes the bytes from entry p up to entry p
  // + 1, so the last entry has to be the stream's full length.
  const size_t cx[] = {0, 51, 121, xs.size()};
  const size_t cy[] = {0, 333, 600, ys.size()};
  const size_t cz[] = {0, 7, 60, zs.size()};
  // A field whose minimum equals its maximum takes no bits. A packet may carry an empty buffer for
  // it or leave the buffer out, and both must give the same scan.
  for (bool emptyBuffers : {true, false}) {
    std::vector<std::string> packets;
    for (int p = 0; p < 3; ++p) {
      std::vector<std::string> buffers = {xs.substr(cx[p], cx[p + 1] - cx[p]),
                                          ys.substr(cy[p], cy[p + 1] - cy[p]),
                                          zs.substr(cz[p], cz[p + 1] - cz[p])};
      // Position 1 is the place of the intensity in the prototype, between X and Y. Anywhere else
      // the empty buffer would be taken for another field.
      if (emptyBuffers) buffers.insert(buffers.begin() + 1, "");
      packets.push_back(DataPacket(buffers));
      // An index packet follows the first data packet and ignored packets follow the other two, so
      // the reader meets foreign packets both between the data and after its end.
      packets.push_back(p == 0 ? IndexPacket() : IgnoredPacket(24));
    }
    TempDir dir;
    const TScan scan =
        ReadScanOf(dir.Write("t.e57", BuildFile(RootXml({Data3D(prototype, n)}), {packets})));
    ASSERT_EQ(scan.PointCount(), static_cast<int32_t>(n)) << emptyBuffers;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(X(scan, i), static_cast<Extended>(i * 81 % 8192 + 1)) << i;
      ASSERT_EQ(Y(scan, i), static_cast<Extended>(static_cast<double>(i) * 0.25 - 3)) << i;
      ASSERT_EQ(Z(scan, i), static_cast<Extended>(i % 101)) << i;
      // Nothing was stored for this field: the 5 comes from the minimum in the prototype alone.
      ASSERT_EQ(scan.Points[i].I, 5) << i;
    }
  }
}

// The range 1 to 256 fills all 8 bits, so each padding byte of 0 would decode to a valid 1. No
// range check can stop the reader here, only the recordCount of 3.
TEST(E57Reader, StopsAtRecordCountWhenPaddingLooksLikeMoreRecords) {
  const std::string prototype =
      "<cartesianX type=\"Integer\" minimum=\"1\" maximum=\"256\"/>"
      "<cartesianY type=\"Integer\" minimum=\"1\" maximum=\"256\"/>"
      "<cartesianZ type=\"Integer\" minimum=\"1\" maximum=\"256\"/>";
  const std::string padded = Integers({1, 2, 3, 0, 0, 0, 0, 0}, 8);
  TempDir dir;
  const TScan scan =
      ReadScanOf(dir.Write("t.e57", OneScan(prototype, 3, {padded, padded, padded})));
  ASSERT_EQ(scan.PointCount(), 3);
  // Stored 3 plus the minimum of 1.
  EXPECT_EQ(X(scan, 2), 4);
}

// A record left out is counted in NotUsed and leaves no gap: of the four spherical records the
// first and the last remain, so the last one is found at index 1. An invalid intensity, in
// contrast, keeps the point.
TEST(E57Reader, ConvertsSphericalCoordinatesAndLeavesInvalidRecordsOut) {
  const std::string spherical =
      "<sphericalRange type=\"Float\"/><sphericalAzimuth type=\"Float\"/>"
      "<sphericalElevation type=\"Float\"/>"
      "<sphericalInvalidState type=\"Integer\" minimum=\"0\" maximum=\"2\"/>"
      "<intensity type=\"Integer\" minimum=\"0\" maximum=\"100\"/>"
      "<isIntensityInvalid type=\"Integer\" minimum=\"0\" maximum=\"1\"/>";
  TempDir dir;
  const TScan scan = ReadScanOf(
      dir.Write("s.e57", OneScan(spherical, 4,
                                 {Doubles({2, 9, 9, 3}), Doubles({0.5, 1, 1, -2.5}),
                                  Doubles({0.25, 0, 0, -0.1}), Integers({0, 1, 2, 0}, 2),
                                  Integers({40, 50, 60, 70}, 7), Integers({0, 0, 0, 1}, 1)})));
  ASSERT_EQ(scan.PointCount(), 2);
  EXPECT_EQ(scan.NotUsed, 2) << "states 1 and 2 are no points";
  // The second entry is the fourth record. Its stored intensity is 70, but its isIntensityInvalid
  // is 1, so 0 is expected.
  struct {
    double r, az, el;
    int32_t i;
  } want[] = {{2, 0.5, 0.25, 40}, {3, -2.5, -0.1, 0}};
  for (size_t k = 0; k < 2; ++k) {
    // Widened to Extended before the cosines and sines are taken. The comparison is for equality,
    // so precision and the order of the products matter: r * cos(el) comes first, then the factor
    // of the azimuth.
    const Extended r = want[k].r, az = want[k].az, el = want[k].el;
    EXPECT_EQ(X(scan, k), r * std::cos(el) * std::cos(az));
    EXPECT_EQ(Y(scan, k), r * std::cos(el) * std::sin(az));
    EXPECT_EQ(Z(scan, k), r * std::sin(el));
    EXPECT_EQ(scan.Points[k].I, want[k].i) << "isIntensityInvalid gives 0";
  }

  // Cartesian records: the invalid state, even typed Float, and coordinates that are no
  // numbers or lie on the vertical through the station.
  const std::string cartesian =
      std::string(kXyzDouble) + "<cartesianInvalidState type=\"Float\" precision=\"single\"/>";
  // Records 1 and 4 fall to their states 1 and 2, record 2 to its NAN, and record 3, at (0, 0, 7),
  // to its place on the vertical. That leaves record 0 and a NotUsed of 4.
  BitStream state;
  for (float f : {0.f, 1.f, 0.f, 0.f, 2.f}) state.PutFloat(f);
  const TScan c =
      ReadScanOf(dir.Write("c.e57", OneScan(cartesian, 5,
                                            {Doubles({1, 1, NAN, 0, 4}), Doubles({2, 2, 1, 0, 5}),
                                             Doubles({3, 3, 1, 7, 6}), state.Bytes})));
  ASSERT_EQ(c.PointCount(), 1);
  EXPECT_EQ(c.NotUsed, 4);
  EXPECT_EQ(X(c, 0), 1);
}

// The rule decides how a stored intensity becomes an integer: taken as it is, scaled from 0..1 to
// 0..65535, or rounded. Each case checks two values and the text of the rule, since the same
// number can come out of different rules.
TEST(E57Reader, TakesTheIntensityRuleFromTheLimitsOrTheField) {
  const std::string xyz = kXyzDouble;
  const std::string coordinates[] = {Doubles({1, 2}), Doubles({1, 2}), Doubles({1, 2})};
  // An empty `lo` or `hi` gives an element with a type but no text. The case with limits 0..255
  // writes its 0 this way.
  auto limits = [](const char* type, const char* lo, const char* hi) {
    return std::string("<intensityLimits type=\"Structure\"><intensityMinimum type=\"") + type +
           "\">" + lo + "</intensityMinimum><intensityMaximum type=\"" + type + "\">" + hi +
           "</intensityMaximum></intensityLimits>";
  };
  // Values outside the limits are not clipped: 257.9 under a limit of 255 becomes 258. Halves are
  // not always rounded up, as 2.5 gives 2 and 0.5 gives 0. Limits of 0..0 say nothing about the
  // data, so the field's own range decides; if it has none either, the values are rounded.
  struct Case {
    const char* what;
    std::string field, limits, values;
    int32_t first, second;
    const char* rule;
  } cases[] = {
      {"Integer", "<intensity type=\"Integer\" minimum=\"-2048\" maximum=\"2047\"/>", "",
       Integers({0, 4095}, 12), -2048, 2047, "intensity as integers"},
      {"Float within limits 0..1", "<intensity type=\"Float\"/>", limits("Float", "0", "1"),
       Doubles({0.5, 1}), RoundIntensity(0.5L * 65535), 65535, "intensity 0..1 scaled to 0..65535"},
      {"ScaledInteger whose own range is 0..1 (limit 32767 * (1 / 32767))",
       "<intensity type=\"ScaledInteger\" minimum=\"0\" maximum=\"32767\" "
       "scale=\"3.0518509475997192e-005\"/>",
       "", Integers({16384, 32767}, 15),
       FractionIntensity(16384 * static_cast<Extended>(3.0518509475997192e-005)), 65535,
       "intensity 0..1 scaled to 0..65535"},
      {"Float with limits 0..255", "<intensity type=\"Float\"/>", limits("Float", "", "255"),
       Doubles({2.5, 257.9}), 2, 258, "intensity rounded to integers"},
      {"Float, limits 0..0 and no range of its own", "<intensity type=\"Float\"/>",
       limits("Float", "0", "0"), Doubles({0.5, 257.9}), 0, 258, "intensity rounded to integers"},
      {"Float, limits 0..0 and a range 0..1 of its own",
       "<intensity type=\"Float\" minimum=\"0\" maximum=\"1\"/>", limits("Float", "0", "0"),
       Doubles({0.5, 1}), RoundIntensity(0.5L * 65535), 65535, "intensity 0..1 scaled to 0..65535"},
      {"no intensity", "", "", "", 0, 0, "no intensity (0)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> buffers(std::begin(coordinates), std::end(coordinates));
    // Without an intensity field there must be no fourth buffer, or the packet would hold more
    // buffers than the prototype has fields.
    if (!c.field.empty()) buffers.push_back(c.values);
    const TScan scan = ReadScanOf(dir.Write("i.e57", OneScan(xyz + c.field, 2, buffers, c.limits)));
    ASSERT_EQ(scan.PointCount(), 2) << c.what;
    EXPECT_EQ(scan.Points[0].I, c.first) << c.what;
    EXPECT_EQ(scan.Points[1].I, c.second) << c.what;
    EXPECT_EQ(scan.IntensityRule, c.rule) << c.what;
  }
}

// Grid and pose are handed on beside the points: the coordinates stay in the scanner's own system,
// and applying the pose is left to the user of the TScan.
TEST(E57Reader, KeepsTheGridAndThePoseWithoutApplyingThem) {
  const std::string prototype = std::string(kXyzDouble) +
                                "<rowIndex type=\"Integer\" minimum=\"0\" maximum=\"1073\"/>"
                                "<columnIndex type=\"Integer\" minimum=\"0\" maximum=\"344\"/>";
  // 1074 rows need 11 bits and 345 columns need 9. The largest index of each occurs, so a width
  // too small by one bit would show.
  const std::string buffers[] = {Doubles({1, 2}), Doubles({3, 4}), Doubles({5, 6}),
                                 Integers({1073, 0}, 11), Integers({7, 344}, 9)};
  // An unnormalised quaternion of a quarter turn about Z.
  const std::string pose =
      "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">2</w>"
      "<x type=\"Float\"/><y type=\"Float\"/><z type=\"Float\">2</z></rotation>"
      "<translation type=\"Structure\"><x type=\"Float\">10</x><y type=\"Float\">-20</y>"
      "<z type=\"Float\">0.5</z></translation></pose>";
  TempDir dir;
  const TScan scan = ReadScanOf(dir.Write(
      "g.e57", OneScan(prototype, 2,
                       std::vector<std::string>(std::begin(buffers), std::end(buffers)), pose)));
  ASSERT_EQ(scan.PointCount(), 2);
  EXPECT_EQ(X(scan, 0), 1) << "the pose is not applied";
  ASSERT_EQ(scan.GridIndex.size(), 2u);
  EXPECT_EQ(scan.GridIndex[0].Row, 1073);
  EXPECT_EQ(scan.GridIndex[0].Column, 7);
  EXPECT_EQ(scan.GridIndex[1].Row, 0);
  EXPECT_EQ(scan.GridIndex[1].Column, 344);
  ASSERT_TRUE(scan.Pose.has_value());
  // With w = z = 2 the squared length is 8, which gives 1 - 2 * 4 / 8 = 0 on the diagonal and 2 *
  // 2 * 2 / 8 = 1 beside it. Without dividing by that length the entries would be -7 and 8. The
  // empty x and y elements count as 0.
  const Extended quarter[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(scan.Pose->Rotation[r][c], quarter[r][c], 1e-18L);
  EXPECT_EQ(scan.Pose->Translation.X, 10);
  EXPECT_EQ(scan.Pose->Translation.Y, -20);
  EXPECT_EQ(scan.Pose->Translation.Z, 0.5L);

  // A pose may leave out its rotation. It then stands for the identity, checked for equality as
  // nothing is calculated.
  const std::string translationOnly =
      "<pose type=\"Structure\"><translation type=\"Structure\"><x type=\"Float\">4</x>"
      "<y type=\"Float\">5</y><z type=\"Float\">6</z></translation></pose>";
  const TScan shifted = ReadScanOf(dir.Write(
      "t.e57",
      OneScan(kXyzDouble, 1, {Doubles({1}), Doubles({1}), Doubles({1})}, translationOnly)));
  ASSERT_TRUE(shifted.Pose.has_value());
  EXPECT_EQ(shifted.Pose->Translation.Y, 5);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(shifted.Pose->Rotation[r][c], r == c ? 1 : 0);
}

// The reference is the run with one thread. Dropped points are spread through the whole scan, so
// putting the results of the blocks together has to close gaps in points and cells alike.
TEST(E57Reader, GivesTheSameScanWhateverTheNumberOfThreads) {
  // Enough points for several blocks of the polar conversion; every 1000th on the
  // vertical through the station, which drops it and its cell.
  const size_t n = 70000;
  const std::string prototype = std::string(kXyzDouble) +
                                "<rowIndex type=\"Integer\" minimum=\"0\" maximum=\"999\"/>"
                                "<columnIndex type=\"Integer\" minimum=\"0\" maximum=\"69\"/>";
  BitStream rows, columns;
  std::string xs, ys, zs;  // doubles take whole bytes: appended as they are
  // Appends the double as it lies in memory. E57 stores its numbers little-endian, so this needs a
  // little-endian machine.
  auto put = [](std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), 8); };
  for (size_t i = 0; i < n; ++i) {
    // One index in each 1000, so 70 of the 70000. With x and y both 0 such a point lies on the
    // vertical.
    const bool vertical = i % 1000 == 17;
    put(xs, vertical ? 0 : std::cos(static_cast<double>(i)) * 10);
    put(ys, vertical ? 0 : std::sin(static_cast<double>(i)) * 10);
    // z repeats the row: row 250 gives 2.5 - 5 = -2.5. A point that has been given another point's
    // cell can be recognised by this below.
    put(zs, static_cast<double>(i % 1000) / 100 - 5);
    rows.Put(i % 1000, 10);
    columns.Put(i / 1000, 7);
  }
  std::vector<std::string> packets;
  // The multiple of 8 makes each packet start on a whole byte in the packed columns: 2048 rows of
  // 10 bits are 2560 bytes, 2048 columns of 7 bits are 1792. With the doubles that comes to 53504
  // bytes, below the 64 KiB an E57 packet can hold.
  const size_t perPacket = 2048;  // records, a multiple of 8
  for (size_t first = 0; first < n; first += perPacket) {
    // The last packet is shorter: 34 full ones hold 69632 records, which leaves 368.
    const size_t k = std::min(perPacket, n - first);
    packets.push_back(DataPacket({xs.substr(first * 8, k * 8), ys.substr(first * 8, k * 8),
                                  zs.substr(first * 8, k * 8),
                                  rows.Bytes.substr(first * 10 / 8, (k * 10 + 7) / 8),
                                  columns.Bytes.substr(first * 7 / 8, (k * 7 + 7) / 8)}));
  }
  TempDir dir;
  const std::string path =
      dir.Write("t.e57", BuildFile(RootXml({Data3D(prototype, n)}), {packets}));
  TScan scans[2];
  for (int t = 0; t < 2; ++t) {
    TReadOptions options;
    options.Threads = t == 0 ? 1 : 3;
    MakeE57ScanReader(path, options)->ReadScan(0, scans[t]);
  }
  ASSERT_EQ(scans[0].PointCount(), static_cast<int32_t>(n - 70));
  EXPECT_EQ(scans[0].NotUsed, 70);
  ASSERT_EQ(scans[1].PointCount(), scans[0].PointCount());
  EXPECT_EQ(scans[1].NotUsed, 70);
  // Compares bytes and not values within a tolerance, so a difference in the last bit between the
  // two runs fails.
  EXPECT_EQ(std::memcmp(scans[0].Points.data(), scans[1].Points.data(),
                        scans[0].Points.size() * sizeof(TScanPoint)),
            0);
  ASSERT_EQ(scans[0].GridIndex.size(), scans[0].Points.size());
  ASSERT_EQ(scans[1].GridIndex.size(), scans[0].Points.size());
  for (size_t k = 0; k < scans[0].Points.size(); ++k) {
    const TGridIndex g = scans[1].GridIndex[k];
    ASSERT_EQ(scans[0].GridIndex[k].Row, g.Row) << k;
    ASSERT_EQ(scans[0].GridIndex[k].Column, g.Column) << k;
    // The cell still belongs to its point: z was written from the row.
    ASSERT_EQ(Z(scans[0], k), static_cast<Extended>(static_cast<double>(g.Row) / 100 - 5)) << k;
    // And the polar values are those of TScan::Add.
    TScan one;
    one.Add(X(scans[0], k), Y(scans[0], k), Z(scans[0], k), 0);
    // Stops before I, so the intensity, given as 0 to Add, takes no part.
    ASSERT_EQ(std::memcmp(&one.Points[0], &scans[0].Points[k], offsetof(TScanPoint, I)), 0) << k;
  }
}

// Each case spoils one thing and names the kind of error and a piece of its message. Unsupported
// is expected where the description holds no scan, or one in a form the reader does not take, such
// as another codec; Corrupt where the file contradicts itself or the format. Checking the message
// matters, as a file refused for another reason would otherwise pass.
TEST(E57Reader, RefusesDamagedDescriptionsAndDataWithTheirReason) {
  const std::string xyz = kXyzDouble;
  const std::vector<std::string> one = {Doubles({1}), Doubles({2}), Doubles({3})};
  const std::string good = OneScan(xyz, 1, one);
  // The binary section stays sound here, so the fault lies in the XML alone.
  auto withXml = [&](const std::string& xml) { return BuildFile(xml, {{DataPacket(one)}}); };
  auto withPackets = [&](const std::string& prototype, uint64_t records,
                         const std::vector<std::string>& packets) {
    return BuildFile(RootXml({Data3D(prototype, records)}), {packets});
  };
  // A change of the logical bytes at `at`, with the checksums put right again.
  auto patched = [&](const std::string& file, size_t at, const std::string& bytes) {
    // The checksums of the pages have to be made anew. Otherwise the file would be refused for a
    // wrong checksum and the check meant by the case would not be reached.
    std::string logical = Unpaginate(file);
    logical.replace(at, bytes.size(), bytes);
    return Paginate(logical);
  };
  const std::string root = RootXml({});
  // Cuts the whole element out of the text; the 10 covers the nine characters of the closing tag
  // and the one after it.
  const std::string noData3D =
      root.substr(0, root.find("<data3D")) + root.substr(root.find("</data3D>") + 10);
  std::string badPacket = DataPacket(one);
  // The first byte of a packet is its type.
  badPacket[0] = 7;
  std::string longBuffer = DataPacket(one);
  longBuffer[8] = 100;  // the first buffer's length
  // A range of 0 to 5 takes 3 bits, which can also hold 6 and 7. Such a value can be stored, so
  // the reader has to compare it with the maximum.
  std::string aboveMaximum = Integers({7}, 3);

  // Two cases ask for too many records: a million cannot fit the section by its size, while two
  // pass that check and fail when the first field runs out after one. Offset 48 is the start of
  // the section, 56 its length and 64 its data start. An offset of 1021 falls into the last four
  // bytes of the 1024-byte page, where the checksum is.
  struct Case {
    const char* what;
    std::string bytes;
    TReadFailure failure;
    const char* detail;
  } cases[] = {
      {"no data3D", withXml(noData3D), TReadFailure::Unsupported, "no data3D"},
      {"an empty data3D", withXml(RootXml({})), TReadFailure::Unsupported, "data3D is empty"},
      {"XML that is no XML", withXml("<e57Root><data3D>"), TReadFailure::Corrupt, "XML section"},
      {"another root", withXml("<root/>"), TReadFailure::Corrupt, "no e57Root"},
      {"no points", withXml(RootXml({"<name type=\"String\"/>"})), TReadFailure::Corrupt,
       "no points element"},
      {"no prototype",
       withXml(RootXml({"<points type=\"CompressedVector\" fileOffset=\"48\" "
                        "recordCount=\"1\"/>"})),
       TReadFailure::Corrupt, "no prototype"},
      {"no recordCount",
       withXml(RootXml({"<points type=\"CompressedVector\" fileOffset=\"48\"><prototype "
                        "type=\"Structure\"/></points>"})),
       TReadFailure::Corrupt, "recordCount"},
      {"a codec other than bitPack",
       withXml(RootXml({Data3D(xyz, 1, 0, "",
                               "<vectorChild type=\"Structure\"><zipCodec "
                               "type=\"Structure\"/></vectorChild>")})),
       TReadFailure::Unsupported, "'zipCodec'"},
      {"a String in the prototype", withXml(RootXml({Data3D(xyz + "<t type=\"String\"/>", 1)})),
       TReadFailure::Corrupt, "cannot hold"},
      {"a field without type", withXml(RootXml({Data3D(xyz + "<t/>", 1)})), TReadFailure::Corrupt,
       "has no type"},
      {"a Float of half precision",
       withXml(RootXml({Data3D(xyz + "<t type=\"Float\" precision=\"half\"/>", 1)})),
       TReadFailure::Corrupt, "precision 'half'"},
      {"a minimum above the maximum",
       withXml(RootXml({Data3D(xyz + "<t type=\"Integer\" minimum=\"2\" maximum=\"1\"/>", 1)})),
       TReadFailure::Corrupt, "above maximum"},
      {"a scale of 0",
       withXml(RootXml({Data3D(xyz + "<t type=\"ScaledInteger\" scale=\"0\"/>", 1)})),
       TReadFailure::Corrupt, "scale"},
      {"a minimum beyond 64 bits",
       withXml(
           RootXml({Data3D(xyz + "<t type=\"Integer\" minimum=\"-99999999999999999999\"/>", 1)})),
       TReadFailure::Corrupt, "no integer"},
      {"no coordinates", OneScan("<intensity type=\"Float\"/>", 1, {Doubles({1})}),
       TReadFailure::Unsupported, "neither cartesianX/Y/Z"},
      {"a rowIndex that is no Integer",
       OneScan(xyz + "<rowIndex type=\"Float\"/><columnIndex type=\"Integer\"/>", 1, one),
       TReadFailure::Corrupt, "rowIndex is no Integer"},
      {"a zero quaternion",
       OneScan(xyz, 1, one,
               "<pose type=\"Structure\"><rotation type=\"Structure\"><w "
               "type=\"Float\">0</w></rotation></pose>"),
       TReadFailure::Corrupt, "zero quaternion"},
      {"a recordCount the section cannot hold", OneScan(xyz, 1000000, one), TReadFailure::Corrupt,
       "is larger than the data (a binary section"},
      {"a recordCount larger than the buffers",
       withPackets(xyz, 2, {DataPacket(one), IgnoredPacket(64)}), TReadFailure::Corrupt,
       "field 'cartesianX' ends after 1 records"},
      {"a packet of unknown type", withPackets(xyz, 1, {badPacket}), TReadFailure::Corrupt,
       "unknown type 7"},
      {"a buffer beyond its packet", withPackets(xyz, 1, {longBuffer}), TReadFailure::Corrupt,
       "reaches beyond the packet"},
      {"fewer buffers than fields", withPackets(xyz, 1, {DataPacket({one[0], one[1]})}),
       TReadFailure::Corrupt, "holds 2 buffers for 3 fields"},
      {"a value above its maximum",
       OneScan(xyz + "<intensity type=\"Integer\" minimum=\"0\" maximum=\"5\"/>", 1,
               {one[0], one[1], one[2], aboveMaximum}),
       TReadFailure::Corrupt, "lies above its maximum 5"},
      {"a section that is no compressed vector", patched(good, 48, std::string(1, '\0')),
       TReadFailure::Corrupt, "no compressed vector section"},
      {"a section longer than the file", patched(good, 56, Le(1u << 20, 8)), TReadFailure::Corrupt,
       "does not fit the file"},
      {"a data start outside the section", patched(good, 64, Le(8, 8)), TReadFailure::Corrupt,
       "data start lies outside"},
      {"a fileOffset in a page checksum",
       withXml(RootXml({"<points type=\"CompressedVector\" fileOffset=\"1021\" "
                        "recordCount=\"1\"><prototype type=\"Structure\">" +
                        xyz + "</prototype></points>"})),
       TReadFailure::Corrupt, "points into a page checksum"},
      {"a fileOffset beyond the file",
       withXml(RootXml({"<points type=\"CompressedVector\" fileOffset=\"99999\" "
                        "recordCount=\"1\"><prototype type=\"Structure\">" +
                        xyz + "</prototype></points>"})),
       TReadFailure::Corrupt, "beyond the end of the file"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const TReadError e = Refusal(dir.Write("bad.e57", c.bytes));
    EXPECT_EQ(e.Failure, c.failure) << c.what << ": " << e.what();
    EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << c.what << ": " << e.what();
  }
}

// A fault in one data3D must come out of ReadScan and not of opening the file, or the sound scan
// beside it would be lost too.
TEST(E57Reader, ReadsTheOtherScansWhenOneCannotBeRead) {
  const std::vector<std::string> one = {Doubles({1}), Doubles({2}), Doubles({3})};
  const std::string xml =
      RootXml({Data3D("<cartesianX type=\"Float\"/>", 1, 0), Data3D(kXyzDouble, 1, 1)});
  TempDir dir;
  // The first section has one buffer for its one field, so the lack of Y and Z is all that is
  // wrong with that scan.
  const std::string path =
      dir.Write("two.e57", BuildFile(xml, {{DataPacket({one[0]})}, {DataPacket(one)}}));
  const auto reader = MakeE57ScanReader(path, TReadOptions{});
  ASSERT_EQ(reader->ScanCount(), 2u);
  TScan first, second;
  EXPECT_THROW(reader->ReadScan(0, first), TReadError);
  EXPECT_EQ(first.PointCount(), 0);
  reader->ReadScan(1, second);
  ASSERT_EQ(second.PointCount(), 1);
  EXPECT_EQ(Z(second, 0), 3);
  // An index past the last scan is a mistake of the caller, not of the file, and so has another
  // exception type.
  EXPECT_THROW(reader->ReadScan(2, second), std::out_of_range);
}

// The scan is three batches long. A cancelled read must throw and leave the TScan empty, not hand
// over a part of the points.
TEST(E57Reader, StopsWhenCancelledAndKeepsNoPoint) {
  const size_t n = 3 * kE57Batch;
  BitStream s;
  // Counting from 1 keeps the first point off the vertical, where it would be dropped and spoil
  // the count.
  for (size_t i = 0; i < n; ++i) s.PutDouble(static_cast<double>(i) + 1);
  TempDir dir;
  std::vector<std::string> packets;
  // 16000 bytes are 2000 doubles, so no value is split. Three such buffers, 48000 bytes, stay
  // below the size limit of a packet, and substr shortens the last piece by itself.
  for (size_t at = 0; at < s.Bytes.size(); at += 16000)
    packets.push_back(DataPacket(
        {s.Bytes.substr(at, 16000), s.Bytes.substr(at, 16000), s.Bytes.substr(at, 16000)}));
  const std::string path =
      dir.Write("c.e57", BuildFile(RootXml({Data3D(kXyzDouble, n)}), {packets}));
  // Reading the file once without a cancel shows that the exception below comes from the request
  // and not from the data.
  EXPECT_EQ(ReadScanOf(path).PointCount(), static_cast<int32_t>(n));
  TProgress progress;
  progress.RequestCancel();
  TReadOptions options;
  options.Progress = &progress;
  // The request is already made, yet opening still has to succeed: only ReadScan answers it.
  const auto reader = MakeE57ScanReader(path, options);
  TScan scan;
  EXPECT_THROW(reader->ReadScan(0, scan), TCancelled);
  EXPECT_EQ(scan.PointCount(), 0);
}

TEST(E57Reader, RefusesAScaleThatPutsAPointBeyondAnyScannersReach) {
  // 4.11e310 m fits an Extended but no scan: the scale is broken, the file refused.
  const std::string prototype =
      "<cartesianX type=\"ScaledInteger\" minimum=\"0\" maximum=\"1000\" scale=\"1e308\"/>"
      "<cartesianY type=\"Float\" precision=\"double\"/>"
      "<cartesianZ type=\"Float\" precision=\"double\"/>";
  BitStream x, y, z;
  // The first record gives x = 0 and is in order, so the error has to name record 1, counted from
  // 0. As a double, 411 * 1e308 would be infinite; the message shows 4.11e+310 because the value
  // is kept in Extended.
  for (const uint64_t raw : {0, 411}) {
    x.Put(raw, 10);
    y.PutDouble(1);
    z.PutDouble(2);
  }
  TempDir dir;
  const std::string path = dir.Write("t.e57", OneScan(prototype, 2, {x.Bytes, y.Bytes, z.Bytes}));
  try {
    ReadScanOf(path);
    ADD_FAILURE() << "read without an error";
  } catch (const TReadError& e) {
    EXPECT_EQ(e.Failure, TReadFailure::Corrupt);
    EXPECT_NE(e.Detail.find("record 1: the coordinates (4.11e+310, 1, 2) lie beyond 1e9 m"),
              std::string::npos)
        << e.Detail;
  }
}
