// Streaming reads of every format against the whole-scan reads: the same points bit for
// bit in the same order, the same cells, NotUsed, warnings and facts, whatever the
// threads and the sizes of the pieces; bounded buffers; a file that changes while it is
// streamed; a sink that throws; cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Progress.h"
#include "formats/E57BitPack.h"
#include "formats/E57TestFile.h"
#include "formats/ScanReader.h"
#include "formats/TextScanReader.h"
#include "scan/Scan.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What a sink may throw: the disk of the work files full.
struct TDiskFull : std::runtime_error {
  TDiskFull() : std::runtime_error("disk full") {}
};

// Keeps every point handed on, and how they came.
class TCollectingSink : public IScanPointSink {
 public:
  void AddPoints(const TScanPoint* points, const TGridIndex* cells, size_t count) override {
    EXPECT_GT(count, 0u) << "an empty batch";
    if (Batches == 0) Structured = cells != nullptr;
    EXPECT_EQ(cells != nullptr, Structured) << "cells in some batches only";
    Points.insert(Points.end(), points, points + count);
    if (cells) Cells.insert(Cells.end(), cells, cells + count);
    ++Batches;
    Largest = std::max(Largest, count);
    if (OnBatch) OnBatch(Batches);
  }

  std::vector<TScanPoint> Points;
  std::vector<TGridIndex> Cells;
  bool Structured = false;
  size_t Batches = 0;
  size_t Largest = 0;
  std::function<void(size_t)> OnBatch;  // after a batch is kept, with the batches so far
};

std::string ScanText(const TScan& s) {
  std::string t = "points " + std::to_string(s.PointCount()) + ", not used " +
                  std::to_string(s.NotUsed) + ", rule '" + s.IntensityRule + "', pose problem '" +
                  s.PoseProblem + "', warnings";
  for (const TReadWarning& w : s.Warnings)
    t += " [" + std::to_string(static_cast<int>(w.Kind)) + " " + std::to_string(w.Count) + " " +
         std::to_string(w.FirstLine) + " " + std::to_string(w.Stated) + "]";
  return t;
}

bool SamePose(const std::optional<TPose>& a, const std::optional<TPose>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (a->Rotation[r][c] != b->Rotation[r][c]) return false;
  return a->Translation.X == b->Translation.X && a->Translation.Y == b->Translation.Y &&
         a->Translation.Z == b->Translation.Z && a->Rigid == b->Rigid;
}

// The streamed scan and its sink hold exactly what the whole-scan read gave.
void ExpectSameScan(const TScan& read, const TScan& streamed, const TCollectingSink& sink) {
  EXPECT_TRUE(streamed.Points.empty());
  EXPECT_TRUE(streamed.GridIndex.empty());
  EXPECT_EQ(static_cast<size_t>(streamed.StreamedPoints), sink.Points.size());
  EXPECT_EQ(streamed.PointCount(), read.PointCount());
  ASSERT_EQ(sink.Points.size(), read.Points.size());
  // (memcmp must not see the null data of an empty scan.)
  EXPECT_TRUE(read.Points.empty() || std::memcmp(sink.Points.data(), read.Points.data(),
                                                 read.Points.size() * sizeof(TScanPoint)) == 0)
      << "points differ";
  ASSERT_EQ(sink.Cells.size(), read.GridIndex.size());
  for (size_t i = 0; i < sink.Cells.size(); ++i)
    ASSERT_TRUE(sink.Cells[i].Row == read.GridIndex[i].Row &&
                sink.Cells[i].Column == read.GridIndex[i].Column)
        << "cell " << i;
  EXPECT_EQ(ScanText(streamed), ScanText(read));
  EXPECT_TRUE(SamePose(streamed.Pose, read.Pose));
  ASSERT_EQ(streamed.Station.has_value(), read.Station.has_value());
  if (read.Station) {
    EXPECT_TRUE(streamed.Station->X == read.Station->X && streamed.Station->Y == read.Station->Y &&
                streamed.Station->Z == read.Station->Z);
  }
}

// The ways a streaming read is asked for: threads, and the pieces left as they are or
// made small (window 1) so that many batches come.
struct TVariant {
  int Threads;
  bool Small;
};
constexpr TVariant kVariants[] = {{1, false}, {2, false}, {1, true}, {3, true}};

TReadOptions WithVariant(TReadOptions options, const TVariant& v, TScanFormat format) {
  options.Threads = v.Threads;
  if (v.Small) {
    options.StreamWindow = 1;
    options.StreamPieceBytes = format == TScanFormat::E57 ? 1000 * sizeof(TScanPoint) : 4096;
  }
  return options;
}

// ReadScan and StreamScan of every scan of the file agree for every variant; a file
// ReadScan refuses is refused by StreamScan with the same message. Returns the batches
// of the small variants' streams, so that a caller can tell that many came.
size_t ExpectStreamMatchesRead(const std::string& path, const TReadOptions& base = {}) {
  size_t smallBatches = 0;
  const TScanFormat format = DetectScanFormat(path, base.PlainText);
  for (const TVariant& v : kVariants) {
    SCOPED_TRACE(path + ", threads " + std::to_string(v.Threads) + (v.Small ? ", small" : ""));
    const TReadOptions options = WithVariant(base, v, format);
    std::unique_ptr<IScanFileReader> reader;
    try {
      reader = OpenScanFile(path, options);
    } catch (const TReadError&) {
      return 0;  // refused at open, before any read: nothing to stream
    }
    for (size_t k = 0; k < reader->ScanCount(); ++k) {
      SCOPED_TRACE("scan " + std::to_string(k));
      TScan read;
      std::string refusal;
      try {
        reader->ReadScan(k, read);
      } catch (const TReadError& e) {
        refusal = e.what();
      }
      TScan streamed;
      TCollectingSink sink;
      const auto other = OpenScanFile(path, options);
      if (!refusal.empty()) {
        try {
          other->StreamScan(k, streamed, sink);
          ADD_FAILURE() << "streamed what ReadScan refuses: " << refusal;
        } catch (const TReadError& e) {
          EXPECT_EQ(e.what(), refusal);
        }
        continue;
      }
      other->StreamScan(k, streamed, sink);
      ExpectSameScan(read, streamed, sink);
      if (v.Small) {
        smallBatches += sink.Batches;
        // A piece of the small variant holds the lines of two read blocks at most (a point
        // line has at least "1 2 3" and its line feed); an E57 read converts a chunk
        // once a decoded batch passes its size.
        const size_t bound = format == TScanFormat::E57 ? 1001 + kE57Batch : 2 * 4096 / 6 + 1;
        EXPECT_LE(sink.Largest, bound);
      }
    }
  }
  return smallBatches;
}

// A plain text file of n lines of every kind a scan file holds, the odd ones among them
// (exponents, the other separator, letters, too few and too many numbers, lone CRs, bad
// numbers, a Unicode minus, far coordinates, points on the vertical), then a Ctrl-Z and
// data after it.
std::string OddText(int n) {
  std::string t = "X Y Z I\n";
  for (int i = 0; i < n; ++i) {
    const double a = i * 0.01, r = 5 + (i % 97) * 0.1;
    char line[160];
    std::snprintf(line, sizeof line, "%.6f %.6f %.5f %d\n", r * std::cos(a), r * std::sin(a),
                  (i % 31) * 0.05 - 0.7, i % 2048);
    switch (i % 211) {
      case 3:
        t += "1.5e-3 2.0 3.0 4\n";
        break;
      case 17:
        t += "1,5 2,5 3,5 9\n";
        break;
      case 29:
        t += "12.5 3.25\n";
        break;
      case 41:
        t += "1.0 2.0 3.0 4 5 6\n";
        break;
      case 53:
        t += "4.0 5.0 6.0 7\r8.0 9.0 1.0 2\n";
        break;
      case 67:
        t += "--2.5 20.0.5 3.0 1\n";
        break;
      case 79:
        t += "\xE2\x88\x92"
             "2.5 1.0 1.0 3\n";
        break;
      case 97:
        t += "2e12 1.0 1.0 0\n";
        break;
      case 101:
        t += "0 0 5.0 3\n";
        break;
      case 131:
        t += "\n\n   \n";
        break;
      case 151:
        t += "nan 1.0 2.0 3\n";
        break;
      default:
        t += line;
    }
  }
  return t + "\x1A junk after the end\n more\n";
}

std::string PtsText(int n) {
  std::string t = std::to_string(n + 5) + "\n";
  for (int i = 0; i < n; ++i) {
    char line[160];
    const double a = i * 0.013;
    const int kind = i % 173;
    if (kind == 5)
      std::snprintf(line, sizeof line, "%.4e %.4e 1.5E-1\n", 4 * std::cos(a), 4 * std::sin(a));
    else if (kind == 9)
      std::snprintf(line, sizeof line, "1 2 3 4 5\n");
    else if (kind == 13)
      std::snprintf(line, sizeof line, "0 0 2 7 1 2 3\n");
    else if (kind == 21)
      std::snprintf(line, sizeof line, "\n");
    else
      std::snprintf(line, sizeof line, "%.5f %.5f %.3f %d 10 20 30\n", 6 * std::cos(a),
                    6 * std::sin(a), (i % 13) * 0.1, -(i % 300));
    t += line;
  }
  return t;
}

// A PTX scan of columns x rows: fractions of 0..1 as intensities, or (integers) one
// intensity of 3 in the scan's last column, which makes the whole scan read them as
// integers.
std::string PtxScan(int columns, int rows, bool integers, double shift) {
  std::string t = std::to_string(columns) + "\n" + std::to_string(rows) + "\n";
  t += "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
  t += "0.8 -0.6 0 0\n0.6 0.8 0 0\n0 0 1 0\n" + std::to_string(shift) + " 2 0.5 1\n";
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      const double w = c * 0.004, ze = 0.3 + r * 0.004, d = 3 + ((r * 7 + c) % 50) * 0.03;
      char line[160];
      if ((r + c) % 37 == 0)
        std::snprintf(line, sizeof line, "0 0 0 0\n");
      else if (integers && c == columns - 1 && r == rows / 2)
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f 3\n", d * std::sin(ze) * std::cos(w),
                      d * std::sin(ze) * std::sin(w), d * std::cos(ze));
      else
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.4f 1 2 3\n",
                      d * std::sin(ze) * std::cos(w), d * std::sin(ze) * std::sin(w),
                      d * std::cos(ze), ((r + c) % 100) * 0.01);
      t += line;
    }
  return t;
}

// A LAS 1.2 file of point format 0 with n records, every 50th on the vertical.
std::string LasBytes(int n) {
  std::string b(227, '\0');
  auto put = [&b](size_t at, const void* v, size_t k) { std::memcpy(&b[at], v, k); };
  std::memcpy(&b[0], "LASF", 4);
  b[24] = 1;
  b[25] = 2;
  const uint16_t header = 227, length = 20;
  const uint32_t offset = 227, count = static_cast<uint32_t>(n);
  put(94, &header, 2);
  put(96, &offset, 4);
  put(105, &length, 2);
  put(107, &count, 4);
  const double scale = 0.001, shift[3] = {100, 200, 10};
  for (int a = 0; a < 3; ++a) {
    put(131 + 8 * a, &scale, 8);
    put(155 + 8 * a, &shift[a], 8);
  }
  for (int i = 0; i < n; ++i) {
    std::string rec(20, '\0');
    const bool vertical = i % 50 == 7;
    const int32_t x = vertical ? 0 : static_cast<int32_t>(std::lround(5000 * std::cos(i * 0.01)));
    const int32_t y = vertical ? 0 : static_cast<int32_t>(std::lround(5000 * std::sin(i * 0.01)));
    const int32_t z = (i % 400) * 5;
    const uint16_t in = static_cast<uint16_t>(i * 7);
    std::memcpy(&rec[0], &x, 4);
    std::memcpy(&rec[4], &y, 4);
    std::memcpy(&rec[8], &z, 4);
    std::memcpy(&rec[12], &in, 2);
    b += rec;
  }
  return b;
}

// An E57 file of n structured records (doubles, 10-bit rows, 7-bit columns, an intensity
// of 0..1 as a 12-bit ScaledInteger) in packets of 2048; every 1000th record on the
// vertical, every 777th marked invalid.
std::string E57Bytes(size_t n) {
  using namespace e57test;
  const std::string prototype =
      "<cartesianX type=\"Float\"/><cartesianY type=\"Float\"/><cartesianZ type=\"Float\"/>"
      "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"2\"/>"
      "<intensity type=\"ScaledInteger\" minimum=\"0\" maximum=\"4095\" scale=\"0.000244140625\"/>"
      "<rowIndex type=\"Integer\" minimum=\"0\" maximum=\"999\"/>"
      "<columnIndex type=\"Integer\" minimum=\"0\" maximum=\"127\"/>";
  BitStream invalid, intensity, rows, columns;
  std::string xs, ys, zs;
  auto put = [](std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), 8); };
  for (size_t i = 0; i < n; ++i) {
    const bool vertical = i % 1000 == 17;
    put(xs, vertical ? 0 : std::cos(static_cast<double>(i)) * 10);
    put(ys, vertical ? 0 : std::sin(static_cast<double>(i)) * 10);
    put(zs, static_cast<double>(i % 1000) / 100 - 5);
    invalid.Put(i % 777 == 5 ? 1 : 0, 2);
    intensity.Put((i * 13) % 4096, 12);
    rows.Put(i % 1000, 10);
    columns.Put(i / 1000, 7);
  }
  std::vector<std::string> packets;
  const size_t perPacket = 2048;
  for (size_t first = 0; first < n; first += perPacket) {
    const size_t k = std::min(perPacket, n - first);
    auto bits = [&](const BitStream& s, size_t width) {
      return s.Bytes.substr(first * width / 8, (k * width + 7) / 8);
    };
    packets.push_back(DataPacket({xs.substr(first * 8, k * 8), ys.substr(first * 8, k * 8),
                                  zs.substr(first * 8, k * 8), bits(invalid, 2),
                                  bits(intensity, 12), bits(rows, 10), bits(columns, 7)}));
  }
  return BuildFile(RootXml({Data3D(prototype, n)}), {packets});
}

// The generated files of every format, beside their read options.
struct TFixtures {
  TempDir Dir;
  std::string Text, Pts, Ptx, Las, E57;
  TFixtures() {
    Text = Dir.Write("odd.txt", OddText(30000));
    Pts = Dir.Write("scan.pts", PtsText(20000));
    Ptx = Dir.Write("two.ptx", PtxScan(90, 120, false, 1.5) + "\n" + PtxScan(70, 100, true, -3));
    Las = Dir.Write("scan.las", LasBytes(9000));
    E57 = Dir.Write("grid.e57", E57Bytes(70000));
  }
  static TReadOptions TextOptions() {
    TReadOptions o;
    o.TextWithIntensity = true;
    return o;
  }
  std::vector<std::pair<std::string, TReadOptions>> All() const {
    TReadOptions las;
    las.Station = TVector3{100.5L, 199.25L, 10};
    return {{Text, TextOptions()}, {Pts, {}}, {Ptx, {}}, {Las, las}, {E57, {}}};
  }
};

TEST(StreamScan, HandsOnExactlyWhatReadScanKeepsInEveryFormat) {
  const TFixtures f;
  for (const auto& [path, options] : f.All()) {
    const size_t batches = ExpectStreamMatchesRead(path, options);
    EXPECT_GT(batches, 10u) << path << ": the small pieces gave few batches";
  }
  // The sample scans a user starts with.
  for (const char* name : {"scan0.txt", "scan1.txt"})
    ExpectStreamMatchesRead(std::string(TEST_DATA_DIR) + "/../examples/" + name,
                            TFixtures::TextOptions());
}

TEST(StreamScan, HandsOnExactlyWhatReadScanKeepsForTheRealFiles) {
  const fs::path root = REALDATA_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no real sample files at " << root;
  int files = 0;
  for (const char* folder : {"e57", "ptx", "pts", "las"}) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      ExpectStreamMatchesRead(entry.path().string());
      ++files;
    }
  }
  EXPECT_GT(files, 10);
}

TEST(StreamScan, TextReadHoldsTheRoomOfItsWindowOnly) {
  TempDir dir;
  std::string text;
  size_t shortest = SIZE_MAX;
  for (int i = 0; i < 60000; ++i) {
    const std::string line =
        std::to_string(10 + i % 90) + ".125 " + std::to_string(i % 1000) + ".5 1.25\n";
    shortest = std::min(shortest, line.size());
    text += line;
  }
  const std::string path = dir.Write("long.txt", text);
  for (const int threads : {1, 3}) {
    for (const size_t window : {size_t{1}, size_t{4}}) {
      TTextReadOptions options;
      options.Threads = threads;
      options.RangeBytes = 8192;
      options.StreamWindow = window;
      TTextReadStats stats;
      options.Stats = &stats;
      TScan scan;
      TCollectingSink sink;
      StreamTextScan(path, options, scan, sink);
      EXPECT_EQ(scan.PointCount(), 60000);
      // A piece runs from the line after its range's first line feed to the line after the
      // next range's: the lines of a range and one more.
      const size_t perPiece = 8192 / shortest + 2;
      EXPECT_LE(sink.Largest, perPiece);
      EXPECT_LE(stats.Held, window * perPiece) << "threads " << threads << ", window " << window;
      EXPECT_GE(sink.Batches, text.size() / 8192);
    }
  }
}

// Changes the file at path: shortens it to half, or appends lines.
void ChangeFile(const std::string& path, bool grow) {
  if (grow) {
    std::ofstream(path, std::ios::app) << "1.0 2.0 3.0 4\n5.0 6.0 7.0 8\n";
  } else {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fs::file_size(path) / 2)), 0);
  }
}

TEST(StreamScan, FailsWhenTheFileChangesWhileItIsRead) {
  for (const bool grow : {false, true}) {
    const TFixtures f;
    for (const auto& [path, base] : f.All()) {
      SCOPED_TRACE(path + (grow ? ": grows" : ": shrinks"));
      TReadOptions options = WithVariant(base, {2, true}, DetectScanFormat(path));
      const auto reader = OpenScanFile(path, options);
      // The last scan of the file, so that a shorter file cuts it.
      const size_t k = reader->ScanCount() - 1;
      TScan scan;
      TCollectingSink sink;
      sink.OnBatch = [&](size_t batch) {
        if (batch == 1) ChangeFile(path, grow);
      };
      try {
        reader->StreamScan(k, scan, sink);
        ADD_FAILURE() << "no error";
      } catch (const TReadError& e) {
        EXPECT_EQ(e.Path, path);
        EXPECT_EQ(e.Failure, TReadFailure::Corrupt);
        EXPECT_EQ(e.Detail, "the file changed while it was read");
      }
    }
  }
}

TEST(StreamScan, TextFileChangedBetweenThePassesFailsWhereReadScanReadsItAgain) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "1." + std::to_string(i % 10) + " 2.5 3.25 7\n";
  // The same size, more lines: the pieces no longer hold the lines counted.
  std::string moved = text;
  for (size_t i = 500; i < moved.size(); i += 1000) moved[i] = '\n';
  const std::string path = dir.Write("changing.txt", text);
  TTextReadOptions options;
  options.Numbers = 4;
  options.Threads = 2;
  options.RangeBytes = 8192;
  options.BetweenPasses = [&] { dir.Write("changing.txt", moved); };
  TTextReadStats stats;
  options.Stats = &stats;
  TScan read;
  ReadTextScan(path, options, read);
  EXPECT_TRUE(stats.ReadAgain);

  dir.Write("changing.txt", text);
  TScan streamed;
  TCollectingSink sink;
  try {
    StreamTextScan(path, options, streamed, sink);
    ADD_FAILURE() << "no error";
  } catch (const TReadError& e) {
    EXPECT_EQ(e.Failure, TReadFailure::Corrupt);
    EXPECT_EQ(e.Detail, "the file changed while it was read");
  }
  EXPECT_TRUE(streamed.Warnings.empty());
}

TEST(StreamScan, ASinkThatThrowsStopsTheReadAndTheReaderStreamsAgain) {
  const TFixtures f;
  for (const auto& [path, base] : f.All()) {
    SCOPED_TRACE(path);
    const TReadOptions options = WithVariant(base, {3, true}, DetectScanFormat(path));
    const auto reader = OpenScanFile(path, options);
    TScan scan;
    TCollectingSink sink;
    sink.OnBatch = [](size_t batch) {
      if (batch == 2) throw TDiskFull();
    };
    EXPECT_THROW(reader->StreamScan(0, scan, sink), TDiskFull);
    EXPECT_EQ(sink.Batches, 2u);
    // The reader holds nothing of the stopped read: a new one goes through.
    TScan again;
    TCollectingSink all;
    reader->StreamScan(0, again, all);
    TScan read;
    OpenScanFile(path, options)->ReadScan(0, read);
    ExpectSameScan(read, again, all);
  }
}

TEST(StreamScan, CancelStopsTheReadAndPerCentFollowsTheFile) {
  const TFixtures f;
  for (const auto& [path, base] : f.All()) {
    SCOPED_TRACE(path);
    TProgress progress;
    TReadOptions options = WithVariant(base, {2, true}, DetectScanFormat(path));
    options.Progress = &progress;
    {
      TScan scan;
      TCollectingSink sink;
      sink.OnBatch = [&](size_t batch) {
        if (batch == 1) {
          EXPECT_GT(progress.Percent(), 0);
          EXPECT_LE(progress.Percent(), 100);
          progress.RequestCancel();
        }
      };
      EXPECT_THROW(OpenScanFile(path, options)->StreamScan(0, scan, sink), TCancelled);
      EXPECT_EQ(sink.Batches, 1u);
    }
    // Uncancelled, the read ends where ReadScan's does.
    int percent[2];
    for (int streamed = 0; streamed < 2; ++streamed) {
      progress.Reset();
      const auto reader = OpenScanFile(path, options);
      TScan scan;
      TCollectingSink sink;
      if (streamed)
        reader->StreamScan(0, scan, sink);
      else
        reader->ReadScan(0, scan);
      percent[streamed] = progress.Percent();
    }
    EXPECT_EQ(percent[1], percent[0]);
    EXPECT_GT(percent[1], 0);
  }
}

}  // namespace
