/*
 * Writes averaged points through TPlyExport and reads the file back with a small parser of its
 * own, so that writer and reader share no code. An export takes records through Add or AddAll,
 * drops those below MinPnum, and puts the file in place at Commit; without Commit an existing file
 * stays as it was. ReadPly gives the vertices as rows of doubles, and Expected builds the same row
 * from a record, which lets the tests compare for exact equality. The remaining tests cover the
 * pose, the width of pnum, read-only targets and values that a double cannot hold.
 */
#include "output/PlyExport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileError.h"
#include "support/TempDir.h"

namespace {

// A binary little-endian PLY file read back the plain way: the header line by line,
// then every vertex property by property as the header declares it.
struct PlyFile {
  std::vector<std::string> Comments;
  std::vector<std::pair<std::string, std::string>> Properties;  // type, name
  std::vector<std::vector<double>> Vertices;
  size_t HeaderBytes = 0;
};

// Strict on purpose: a wrong start, an element other than vertex, an unknown type, too few bytes
// or bytes left over all throw, so a test cannot pass on a damaged file.
PlyFile ReadPly(const std::string& bytes) {
  PlyFile ply;
  const size_t end = bytes.find("end_header\n");
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  if (bytes.rfind("ply\nformat binary_little_endian 1.0\n", 0) != 0 || end == std::string::npos)
    throw std::runtime_error("no binary little-endian PLY header");
  // The vertex data begins right after the line feed that ends the header.
  ply.HeaderBytes = end + std::strlen("end_header\n");
  std::istringstream header(bytes.substr(0, end));
  size_t vertices = 0;
  for (std::string line; std::getline(header, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "comment") {
      // The word "comment" and its blank take 8 characters; a shorter or equal line has no text.
      ply.Comments.push_back(line.size() > 8 ? line.substr(8) : "");
    } else if (key == "element") {
      std::string name;
      words >> name >> vertices;
      if (name != "vertex") throw std::runtime_error("element " + name);
    } else if (key == "property") {
      std::string type, name;
      words >> type >> name;
      ply.Properties.emplace_back(type, name);
    }
  }
  const char* p = bytes.data() + ply.HeaderBytes;
  const char* stop = bytes.data() + bytes.size();
  for (size_t v = 0; v < vertices; ++v) {
    std::vector<double>& values = ply.Vertices.emplace_back();
    for (const auto& [type, name] : ply.Properties) {
      // An unlisted type gets size 0 and is refused below, because the place of the values after
      // it would be unknown.
      const size_t size = type == "double" ? 8 : type == "int" ? 4 : type == "uchar" ? 1 : 0;
      if (size == 0 || p + size > stop) throw std::runtime_error("bad property " + name);
      if (type == "double") {
        double d;
        // Values follow each other without padding, so p need not be aligned for a double; copying
        // the bytes avoids an unaligned read. The bytes are taken in the host's order, which has
        // to be little-endian as well.
        std::memcpy(&d, p, 8);
        values.push_back(d);
      } else if (type == "int") {
        int32_t i;
        std::memcpy(&i, p, 4);
        values.push_back(i);
      } else {
        values.push_back(static_cast<unsigned char>(*p));
      }
      p += size;
    }
  }
  // The vertex count and the declared sizes must use up the file exactly.
  if (p != stop) throw std::runtime_error("bytes after the last vertex");
  return ply;
}

// Values vary with k so that records in the wrong order show up. Record(1, 5) has X = 1001.1, sI =
// 13.5 and, as k is odd, I = -2048; even ones have 65535, so the intensity needs both a sign and
// more than 16 bits.
TAveragedPoint Record(int k, int32_t pnum) {
  TAveragedPoint r;
  r.X = 1000.1L + k;
  // More digits than a double holds, so the value must be rounded on its way into the file.
  r.Y = -2.000000000000000001L * k;
  r.Z = 1e-9L * k;
  r.sD = 0.001L * k;
  r.sW = 0.002L;
  r.sZe = 0.003L;
  r.sX = 0.004L;
  r.sY = 0.005L;
  r.sZ = 0.006L;
  r.sI = 12.5L + k;
  r.I = k % 2 ? -2048 : 65535;
  r.pnum = pnum;
  return r;
}

// x y z intensity sX sY sZ sD sW sZe sI pnum, as the writer must give them.
std::vector<double> Expected(const TAveragedPoint& r) {
  return {static_cast<double>(static_cast<Extended>(r.X)),
          static_cast<double>(static_cast<Extended>(r.Y)),
          static_cast<double>(static_cast<Extended>(r.Z)),
          static_cast<double>(r.I),
          static_cast<double>(static_cast<Extended>(r.sX)),
          static_cast<double>(static_cast<Extended>(r.sY)),
          static_cast<double>(static_cast<Extended>(r.sZ)),
          static_cast<double>(static_cast<Extended>(r.sD)),
          static_cast<double>(static_cast<Extended>(r.sW)),
          static_cast<double>(static_cast<Extended>(r.sZe)),
          static_cast<double>(static_cast<Extended>(r.sI)),
          static_cast<double>(r.pnum)};
}

TExportContext Context() {
  TExportContext c;
  c.Settings.VerticalStep = 0.05L;
  c.Settings.MaxDistCorr = 0.02L;
  // The line feed in the second name would break the header, whose comments end with their line.
  c.SourceFiles = {"/data/scan0.pts", "scan\n1.ptx"};
  c.MinPnum = 2;
  return c;
}

}  // namespace

TEST(PlyExport, ReadsBackToTheSameValuesWithOneBytePnumAndItsComments) {
  std::vector<TAveragedPoint> records;
  // Of each four records the two with pnum 2 and 3 are kept, which makes 24 of the 50.
  for (int k = 0; k < 50; ++k) records.push_back(Record(k, k % 4));  // pnum 0..3, MinPnum 2
  TempDir dir;
  const std::string path = dir.File("out.ply");
  TPlyExport ply(path, Context());
  // The first 30 go in as a block and the rest one by one; both ways must continue the same file
  // in the same order.
  ply.AddAll(records.data(), 30);
  for (int k = 30; k < 50; ++k) ply.Add(k, records[static_cast<size_t>(k)]);
  ply.Commit();

  const PlyFile file = ReadPly(ReadFileBytes(path));
  const std::vector<std::pair<std::string, std::string>> properties = {
      {"double", "x"},  {"double", "y"},   {"double", "z"},  {"int", "intensity"},
      {"double", "sX"}, {"double", "sY"},  {"double", "sZ"}, {"double", "sD"},
      {"double", "sW"}, {"double", "sZe"}, {"double", "sI"}, {"uchar", "pnum"}};
  EXPECT_EQ(file.Properties, properties);
  std::vector<std::vector<double>> want;
  for (const TAveragedPoint& r : records)
    if (r.pnum >= 2) want.push_back(Expected(r));
  EXPECT_EQ(file.Vertices, want);
  // The last comment is left out of the comparison, so its text is not checked here.
  const std::vector<std::string> comments(file.Comments.begin(), file.Comments.end() - 1);
  // The horizontal step and the distance difference were not set in Context, so their lines show
  // the defaults of the settings. The line feed in the source name comes out as a question mark.
  const std::vector<std::string> expectedComments = {"vertical angle step 0.05 gon",
                                                     "horizontal angle step 0.005 gon",
                                                     "maximal distance diff 10 m",
                                                     "maximal distance corr 0.02 m",
                                                     "minimal pnum 2",
                                                     "source /data/scan0.pts",
                                                     "source scan?1.ptx"};
  EXPECT_EQ(comments, expectedComments);
}

TEST(PlyExport, WidensPnumToIntWhenOneDoesNotFitAByte) {
  // More records than are widened at a time before the wide one, and after it.
  std::vector<TAveragedPoint> records;
  // The other pnum values run from 2 to 251 and fit a byte; the single 300 forces the wider type
  // on the whole file, also on the 69000 records that came before it.
  for (int k = 0; k < 70000; ++k) records.push_back(Record(k, k == 69000 ? 300 : 2 + k % 250));
  records.push_back(Record(1, 5));
  TempDir dir;
  const std::string path = dir.File("wide.ply");
  TExportContext context = Context();
  // Nothing is dropped, so vertex k belongs to record k in the comparison below.
  context.MinPnum = 0;
  TPlyExport ply(path, context);
  ply.AddAll(records.data(), records.size());
  ply.Commit();
  const PlyFile file = ReadPly(ReadFileBytes(path));
  EXPECT_EQ(file.Properties.back(), std::make_pair(std::string("int"), std::string("pnum")));
  ASSERT_EQ(file.Vertices.size(), records.size());
  for (size_t k = 0; k < records.size(); ++k)
    ASSERT_EQ(file.Vertices[k], Expected(records[k])) << k;
}

TEST(PlyExport, PutsThePointsIntoTheReferenceScansPoseOnRequest) {
  TScan reference;
  // Only the upper left four elements are set; the expected Z of 33 relies on a new pose leaving
  // the Z axis as it is.
  TPose pose;  // a quarter turn about Z, then a shift
  pose.Rotation[0][0] = 0;
  pose.Rotation[0][1] = -1;
  pose.Rotation[1][0] = 1;
  pose.Rotation[1][1] = 0;
  pose.Translation = TVector3{10, 20, 30};
  reference.Pose = pose;
  reference.Station = TVector3{100, 0, 0};
  TAveragedPoint r = Record(1, 3);
  r.X = 1;
  r.Y = 2;
  r.Z = 3;
  TempDir dir;
  // Both runs use the same path, so the second replaces the first one's file.
  for (const bool apply : {false, true}) {
    SCOPED_TRACE(apply);
    TExportContext context = Context();
    context.Reference = &reference;
    context.ApplyPose = apply;
    const std::string path = dir.File("pose.ply");
    TPlyExport ply(path, context);
    ply.Add(0, r);
    ply.Commit();
    const PlyFile file = ReadPly(ReadFileBytes(path));
    ASSERT_EQ(file.Vertices.size(), 1u);
    // The station is always added back: (101, 2, 3); with the pose then turned:
    // (-2, 101, 3), and shifted.
    const std::vector<double> xyz(file.Vertices[0].begin(), file.Vertices[0].begin() + 3);
    // The shift completes the turned point: -2 + 10 = 8, 101 + 20 = 121 and 3 + 30 = 33. Whole
    // numbers of this size are exact in a double, so the values can be compared directly.
    const std::vector<double> want =
        apply ? std::vector<double>{8, 121, 33} : std::vector<double>{101, 2, 3};
    EXPECT_EQ(xyz, want);
    EXPECT_EQ(file.Vertices[0][4], Expected(r)[4]);  // deviations stay
  }
}

TEST(PlyExport, WritesNoFileWithoutRecordsAndNothingAfterCommit) {
  TempDir dir;
  const std::string path = dir.File("none.ply");
  {
    TPlyExport ply(path, Context());
    ply.Commit();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // The block ends the export's life before the folder is checked, since its destructor has to
    // clean up.
    TPlyExport ply(path, Context());
    const TAveragedPoint r = Record(0, 7);
    ply.Add(0, r);
  }  // dropped before Commit: no file, no temporary file left
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  TPlyExport ply(path, Context());
  ply.Add(0, Record(0, 1));  // below MinPnum: a file of no vertex
  ply.Commit();
  EXPECT_TRUE(ReadPly(ReadFileBytes(path)).Vertices.empty());
  // After Commit the file is finished, and a late record must be an error rather than be lost
  // silently.
  EXPECT_THROW(ply.Add(1, Record(1, 5)), std::logic_error);
  // The target is a folder, which cannot be written as a file.
  EXPECT_THROW(TPlyExport(dir.Path().string(), Context()).Add(0, Record(0, 5)), TFileError);
}

// POSIX replaces a read-only file (its folder decides) and keeps its mode. Windows refuses
// to replace it (wine replaces it): then the export fails, naming the file, which keeps
// what it held; either way no temporary file stays.
TEST(PlyExport, ReplacesAReadOnlyFile) {
  TempDir dir;
  const std::string path = dir.Write("old.ply", "old");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
#ifdef _WIN32
  // Either outcome is accepted here, but each must be complete: the new file with its one vertex,
  // or the old content untouched.
  bool replaced = true;
  try {
    TPlyExport ply(path, Context());
    ply.Add(0, Record(0, 5));
    ply.Commit();
  } catch (const TFileError& e) {
    replaced = false;
    EXPECT_EQ(e.Path, path);
  }
  if (replaced)
    EXPECT_EQ(ReadPly(ReadFileBytes(path)).Vertices.size(), 1u);
  else
    EXPECT_EQ(ReadFileBytes(path), "old");
  // Exactly one entry in the folder means that no temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
  // Windows does not delete a read-only file, so it is made writable again for the removal of the
  // folder.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
#else
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files anyway";
  TPlyExport ply(path, Context());
  ply.Add(0, Record(0, 5));
  ply.Commit();
  EXPECT_EQ(ReadPly(ReadFileBytes(path)).Vertices.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask takes off the file type bits, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
#endif
}

TEST(PlyExport, RefusesAValueNoDoubleHoldsAndLeavesTheOldFile) {
  // A double holds up to about 1.8e308; beyond it the file would hold an infinity.
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to a plain function pointer.
    void (*spoil)(TAveragedPoint&);
  } cases[] = {
      {"x beyond a double", [](TAveragedPoint& r) { r.X = 1e400L; }},
      {"z below a double", [](TAveragedPoint& r) { r.Z = -1e309L; }},
      {"a deviation beyond a double", [](TAveragedPoint& r) { r.sD = 4e310L; }},
      {"a deviation that is not a number", [](TAveragedPoint& r) { r.sI = std::nanl(""); }},
  };
  TempDir dir;
  const std::string path = dir.Write("old.ply", "the old file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAveragedPoint bad = Record(1, 5);
    c.spoil(bad);
    // The bad record stands between two good ones, so the refusal comes after a record has already
    // been accepted.
    const std::vector<TAveragedPoint> records = {Record(0, 5), bad, Record(2, 5)};
    TPlyExport ply(path, Context());
    try {
      ply.AddAll(records.data(), records.size());
      ADD_FAILURE() << "no refusal";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.Path, path);
      // The message counts points from 1, so the record at index 1 is named as point 2.
      EXPECT_NE(e.SystemMessage.find("reference point 2: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(path), "the old file");
  }
  // A record left out by its pnum is no refusal.
  TAveragedPoint low = Record(1, 1);
  low.X = 1e400L;
  TPlyExport ply(path, Context());
  ply.Add(0, low);
  ply.Add(1, Record(1, 5));
  ply.Commit();
  EXPECT_EQ(ReadPly(ReadFileBytes(path)).Vertices.size(), 1u);
}
