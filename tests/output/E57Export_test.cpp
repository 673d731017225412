/*
 * Exports made-up averaged records to E57 files in a temporary folder and checks the outcome both
 * in the raw bytes and through the program's own reader. Records derives its values from the
 * record number alone, Write takes them through one TE57Export from the first Add to Commit, and
 * the tests compare what comes back with the same records. Coordinates and deviations are computed
 * in Extended but come back as doubles, so expected values are rounded first or compared within a
 * tolerance. The later tests cover an old file under the target's name, which has to survive until
 * Commit succeeds, and input that has to be refused.
 */
#include "output/E57Export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileError.h"
#include "formats/E57BitPack.h"
#include "formats/E57Reader.h"
#include "formats/E57TestFile.h"
#include "formats/E57Xml.h"
#include "scan/Scan.h"
#include "support/TempDir.h"

using namespace e57test;

namespace {

// count records of assorted values: coordinates no double holds exactly, negative
// intensities, pnum 1..4, deviations in every field.
std::vector<TAveragedPoint> Records(size_t count) {
  std::vector<TAveragedPoint> records(count);
  for (size_t i = 0; i < count; ++i) {
    TAveragedPoint& r = records[i];
    const Extended t = static_cast<Extended>(i);
    r.X = 3 + t / 3;
    r.Y = -7 - t / 7;
    r.Z = 1.1L + t / 11;
    r.sD = t / 1e5L;
    r.sW = t / 3e6L;
    r.sZe = 1 / (t + 3);
    // Runs from -2000 to 2999 before it repeats: record 0 gets -2000, record 1 gets -1963.
    r.I = static_cast<int32_t>(i * 37 % 5000) - 2000;
    r.pnum = 1 + static_cast<int32_t>(i % 4);
  }
  return records;
}

// Grid indices in runs of 50 that start at 3 and 10 instead of 0, so an export that renumbers from
// zero would fail: point 0 gets {3, 10}, point 49 {52, 10} and point 50 {3, 11}.
TScan GriddedReference(size_t count) {
  TScan ref;
  for (size_t i = 0; i < count; ++i)
    ref.GridIndex.push_back({static_cast<int32_t>(i % 50) + 3, static_cast<int32_t>(i / 50) + 10});
  return ref;
}

// Offers record i as reference point i. The bytes are read while the exporter still exists, so
// Commit itself has to finish the file; leaving that to the destructor would be too late.
std::string Write(const std::string& path, const std::vector<TAveragedPoint>& records,
                  const TExportContext& context) {
  TE57Export out(path, context);
  for (size_t i = 0; i < records.size(); ++i) out.Add(static_cast<int64_t>(i), records[i]);
  out.Commit();
  return ReadFileBytes(path);
}

// What remains of a value after a trip through a double. 3 + 1/3 differs in the two types where
// Extended is the wider one, so an exact comparison needs this rounding first.
Extended AsDouble(Extended v) { return static_cast<Extended>(static_cast<double>(v)); }

}  // namespace

TEST(E57Export, WritesCheckedPagesThatTheReaderGivesBackWithGridAndDeviations) {
  TempDir dir;
  // With MinPnum 2, one record in four is left out. The single record has pnum 1, so count 1 tests
  // a scan without points; of 9 records 6 are kept, of 2500 there are 1875.
  for (size_t count : {1, 9, 2500}) {
    for (bool grid : {false, true}) {
      const std::vector<TAveragedPoint> records = Records(count);
      const TScan ref = grid ? GriddedReference(count) : TScan();
      TExportContext context;
      context.Reference = &ref;
      context.MinPnum = 2;
      // "]]>" would end a CDATA section early, \xff starts no UTF-8 character and \x01 is not
      // allowed in XML 1.0. The description must keep the first and show a '?' for each of the
      // other two.
      context.SourceFiles = {"/data/a]]>b.e57", std::string("bad\xff\x01name.txt")};
      const std::string path = dir.File("out.e57");
      const std::string bytes = Write(path, records, context);
      const std::string what = std::to_string(count) + (grid ? " gridded" : "") + " records";

      // Byte equality means that neither the time, a random identifier nor the file's own name may
      // enter the contents.
      EXPECT_EQ(Write(dir.File("again.e57"), records, context), bytes)
          << what << ": the same export, another file";

      // The pages and the header, checked without the program's own code.
      size_t badPage = 0;
      ASSERT_TRUE(PageChecksumsHold(bytes, badPage)) << what << ": page " << badPage;
      const std::string logical = Unpaginate(bytes);
      ASSERT_EQ(logical.substr(0, 8), "ASTM-E57");
      EXPECT_EQ(ReadLe(logical, 8, 4), 1u);
      EXPECT_EQ(ReadLe(logical, 12, 4), 0u);
      // The length in the header is the physical one, checksums included, so it is compared with
      // bytes and not with the shorter logical text.
      EXPECT_EQ(ReadLe(logical, 16, 8), bytes.size());
      EXPECT_EQ(ReadLe(logical, 40, 8), 1024u);
      const uint64_t xmlAt = ReadLe(logical, 24, 8);
      // The XML offset is physical while its length is logical. Each 1024-byte page holds 1020
      // bytes of content and a 4-byte checksum, so physical offset 2058, byte 10 of page 2,
      // becomes logical offset 2 * 1020 + 10 = 2050.
      const std::string xml =
          logical.substr(xmlAt / 1024 * 1020 + xmlAt % 1024, ReadLe(logical, 32, 8));

      // Maps a point's place in the file to its record: for 9 records it holds 1, 2, 3, 5, 6, 7.
      // All later comparisons go through it, for the grid index of the reference too.
      std::vector<size_t> kept;
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (size_t i = 0; i < count; ++i)
        if (records[i].pnum >= 2) {
          kept.push_back(i);
          lo = std::min(lo, records[i].I);
          hi = std::max(hi, records[i].I);
        }
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(xml.c_str())) << what;
      const pugi::xml_node root = doc.child("e57Root");
      EXPECT_STREQ(root.attribute("xmlns").value(), kE57Namespace);
      EXPECT_STREQ(root.attribute("xmlns:trv").value(), kTrastelvinorE57Namespace);
      const pugi::xml_node scanXml = root.child("data3D").child("vectorChild");
      EXPECT_EQ(scanXml.child("points").attribute("recordCount").as_ullong(), kept.size());
      // With nothing kept, lo and hi still hold their starting extremes and are no limits to
      // compare with.
      if (!kept.empty()) {
        EXPECT_EQ(scanXml.child("intensityLimits").child("intensityMinimum").text().as_int(), lo);
        EXPECT_EQ(scanXml.child("intensityLimits").child("intensityMaximum").text().as_int(), hi);
      }
      EXPECT_EQ(static_cast<bool>(scanXml.child("indexBounds")), grid);
      EXPECT_FALSE(scanXml.child("pose")) << "the reference has none";
      std::string description;  // "]]>" splits it into two CDATA sections
      for (pugi::xml_node part : scanXml.child("description").children())
        description += part.value();
      EXPECT_NE(description.find("a]]>b.e57, bad??name.txt"), std::string::npos) << description;

      // The points through the reader: coordinates as doubles, the rest as they were.
      TScan back;
      const auto reader = OpenScanFile(path, TReadOptions{});
      ASSERT_EQ(reader->ScanCount(), 1u);
      reader->ReadScan(0, back);
      ASSERT_EQ(back.PointCount(), static_cast<int32_t>(kept.size())) << what;
      EXPECT_EQ(back.IntensityRule, "intensity as integers");
      EXPECT_EQ(back.GridIndex.size(), grid ? kept.size() : 0u);
      for (size_t k = 0; k < kept.size(); ++k) {
        const TAveragedPoint& r = records[kept[k]];
        ASSERT_EQ(Extended(back.Points[k].X), AsDouble(r.X)) << what << " " << k;
        ASSERT_EQ(Extended(back.Points[k].Y), AsDouble(r.Y)) << what << " " << k;
        ASSERT_EQ(Extended(back.Points[k].Z), AsDouble(r.Z)) << what << " " << k;
        ASSERT_EQ(back.Points[k].I, r.I) << what << " " << k;
        if (grid) {
          ASSERT_EQ(back.GridIndex[k].Row, ref.GridIndex[kept[k]].Row) << what << " " << k;
          ASSERT_EQ(back.GridIndex[k].Column, ref.GridIndex[kept[k]].Column) << what << " " << k;
        }
      }

      // The program's own fields.
      TE57File file(path);
      const std::vector<TE57Data3D> scans = ParseE57Xml(file.ReadXml(), path);
      const TE57Data3D& d = scans[0];
      // The order of this list sets the numbers used below: Values(0) is sD and Raw(3) is pnum.
      TE57Decoder decoder(
          file, d, {d.Find("trv:sD"), d.Find("trv:sW"), d.Find("trv:sZe"), d.Find("trv:pnum")});
      size_t k = 0;
      // Next gives the size of a batch and 0 at the end. k runs on across batches while i restarts
      // in each, and its final value shows whether points are missing.
      for (size_t n; (n = decoder.Next()) > 0;)
        for (size_t i = 0; i < n; ++i, ++k) {
          const TAveragedPoint& r = records[kept[k]];
          ASSERT_EQ(decoder.Values(0)[i], AsDouble(r.sD)) << what << " " << k;
          ASSERT_EQ(decoder.Values(1)[i], AsDouble(r.sW)) << what << " " << k;
          ASSERT_EQ(decoder.Values(2)[i], AsDouble(r.sZe)) << what << " " << k;
          ASSERT_EQ(decoder.Raw(3)[i], r.pnum) << what << " " << k;
        }
      EXPECT_EQ(k, kept.size());
    }
  }
}

TEST(E57Export, WritesThePoseOrAppliesItAndAddsAStationBack) {
  const Extended half = std::sqrt(0.5L);
  TScan posed;
  posed.Pose = TPose{};
  // Equal first and last parts make a quarter turn. Record 0 at (3, -7, 1.1) turns to (7, 3, 1.1)
  // and, with the translation, lands at (107, -197, 4.1).
  ASSERT_TRUE(RotationOfQuaternion(half, 0, 0, half, posed.Pose->Rotation));  // about Z
  posed.Pose->Translation = {100, -200, 3};
  TScan stationed;
  // The records count as relative to the station, so record 0 has to come out at (1003, 1993,
  // 31.1).
  stationed.Station = TVector3{1000, 2000, 30};
  const std::vector<TAveragedPoint> records = Records(5);
  struct Case {
    const char* what;
    const TScan* ref;
    bool apply;
    bool pose;  // written as the data3D's pose
    std::function<TVector3(const TAveragedPoint&)> want;
  } cases[] = {
      {"a pose kept apart", &posed, false, true,
       [](const TAveragedPoint& r) {
         return TVector3{r.X, r.Y, r.Z};
       }},
      {"a pose applied", &posed, true, false,
       [&](const TAveragedPoint& r) {
         const TPose& p = *posed.Pose;
         const Extended v[3] = {r.X, r.Y, r.Z};
         Extended out[3];
         for (int k = 0; k < 3; ++k)
           out[k] = p.Rotation[k][0] * v[0] + p.Rotation[k][1] * v[1] + p.Rotation[k][2] * v[2];
         return TVector3{out[0] + 100, out[1] - 200, out[2] + 3};
       }},
      {"a station added back", &stationed, false, false,
       [](const TAveragedPoint& r) {
         return TVector3{Extended(r.X) + 1000, Extended(r.Y) + 2000, Extended(r.Z) + 30};
       }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    TExportContext context;
    context.Reference = c.ref;
    context.ApplyPose = c.apply;
    const std::string path = dir.File("pose.e57");
    Write(path, records, context);
    TScan back;
    OpenScanFile(path, TReadOptions{})->ReadScan(0, back);
    ASSERT_EQ(back.PointCount(), 5) << c.what;
    // An applied pose must not be written as well, or a reader would move the points a second
    // time.
    ASSERT_EQ(back.Pose.has_value(), c.pose) << c.what;
    if (c.pose) {
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(back.Pose->Rotation[r][k], posed.Pose->Rotation[r][k], 1e-15L) << c.what;
      EXPECT_EQ(back.Pose->Translation.Y, -200) << c.what;
    }
    for (size_t i = 0; i < records.size(); ++i) {
      const TVector3 want = c.want(records[i]);
      // Near 2000 neighbouring doubles lie about 2.3e-13 apart, so this tolerance admits the
      // rounding of a stored coordinate and little more.
      EXPECT_NEAR(back.Points[i].X, want.X, 1e-12L) << c.what << " " << i;
      EXPECT_NEAR(back.Points[i].Y, want.Y, 1e-12L) << c.what << " " << i;
      EXPECT_NEAR(back.Points[i].Z, want.Z, 1e-12L) << c.what << " " << i;
    }
  }
}

TEST(E57Export, PutsNothingUnderTheTargetsNameBeforeCommit) {
  TempDir dir;
  const std::string path = dir.File("keep.e57");
  const std::vector<TAveragedPoint> records = Records(3000);
  {
    TE57Export none(path, TExportContext{});
    none.Commit();
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "no record offered, no file";

  dir.Write("keep.e57", "the old file");
  {
    // The inner block matters: its end destroys the exporter without a Commit, and only after that
    // can the folder be checked for a leftover temporary file.
    TE57Export abandoned(path, TExportContext{});
    for (size_t i = 0; i < records.size(); ++i) abandoned.Add(static_cast<int64_t>(i), records[i]);
    EXPECT_EQ(ReadFileBytes(path), "the old file");
  }
  EXPECT_EQ(ReadFileBytes(path), "the old file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left behind";

  // Every record left out: a file of no points.
  TExportContext strict;
  // No record has a pnum above 4, so all are left out. Unlike the exporter that was offered
  // nothing, this one must write a file, with one scan of zero points, in place of the old text.
  strict.MinPnum = 100;
  Write(path, records, strict);
  TScan back;
  const auto reader = OpenScanFile(path, TReadOptions{});
  ASSERT_EQ(reader->ScanCount(), 1u);
  reader->ReadScan(0, back);
  EXPECT_EQ(back.PointCount(), 0);
}

TEST(E57Export, RefusesARecordWithoutAReferencePointInAGriddedScan) {
  TempDir dir;
  const TScan ref = GriddedReference(2);
  TExportContext context;
  context.Reference = &ref;
  TE57Export out(dir.File("g.e57"), context);
  // Index 1 is the last of the two reference points and is accepted, although it is the first
  // record offered: the number names a reference point and does not count calls. Index 2 is one
  // past the end.
  out.Add(1, Records(1)[0]);
  EXPECT_THROW(out.Add(2, Records(1)[0]), std::out_of_range);
}

TEST(E57Export, RefusesAValueNoDoubleHoldsAndLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.Write("old.e57", "the old file");
  // Two values lie beyond the largest double, about 1.8e308, one on each side of zero; the third
  // is not a number.
  for (const Extended bad : {1e400L, -1e309L, std::nanl("")}) {
    SCOPED_TRACE(static_cast<double>(bad));
    std::vector<TAveragedPoint> records = Records(3);
    records[2].Y = bad;
    // Messages count reference points from 1, so index 1 is named as point 2. The bad Y in the
    // next record must not be the one reported.
    records[1].sZe = bad;  // the first refused: reference point 2
    TE57Export out(path, TExportContext{});
    // Both calls stand inside the try, so the refusal may come from Add or from Commit.
    try {
      for (size_t i = 0; i < records.size(); ++i) out.Add(static_cast<int64_t>(i), records[i]);
      out.Commit();
      ADD_FAILURE() << "no refusal";
    } catch (const TFileError& e) {
      // The error has to name the file the user asked for, not a temporary one.
      EXPECT_EQ(e.Path, path);
      EXPECT_NE(e.SystemMessage.find("reference point 2: sZe = "), std::string::npos) << e.what();
    }
    // Checked while the exporter still exists, so the old file must be intact right after the
    // refusal, not just after cleanup.
    EXPECT_EQ(ReadFileBytes(path), "the old file");
  }
}
