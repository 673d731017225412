// E57 speed on a generated station scan (BENCH_E57_POINTS points, default 10 million):
// decoding bit-packed ScaledInteger coordinates (24 bits each, scale 1e-5) and an
// Integer intensity on their own, and the whole ReadScan with the polar conversion, each
// beside the text reader's figure for the same points written as "X Y Z I" text
// (tokenizer and conversion alone, and ReadTextScan on one and on BENCH_THREADS
// threads); then the E57 export
// of as many averaged points. The files are freshly written, so they are read from the
// page cache: the figures are decoding speed, not disk speed.
//
//   BENCH_WORK_DIR    folder for the generated files (a temporary folder otherwise)
//   BENCH_E57_POINTS  number of points
//   BENCH_THREADS     threads of the second ReadScan of each reader (default 2)

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "ParseOnly.h"
#include "formats/E57BitPack.h"
#include "formats/E57Pages.h"
#include "formats/E57Reader.h"
#include "formats/E57Xml.h"
#include "formats/TextScanReader.h"
#include "output/E57Export.h"
#include "scan/Scan.h"

namespace {

// Both rates divide the same point count, so ten million points in 2 s print as 5.0 M points/s.
// Processor time adds up over all threads, so with several threads the wall rate can exceed the
// cpu rate.
void Report(const char* what, double points, double wall, double cpu) {
  std::printf("%-34s wall %6.1f M points/s (%.2f s) | cpu %6.1f M points/s (%.2f s)\n", what,
              points / 1e6 / wall, wall, points / 1e6 / cpu, cpu);
}

// These widths, the scale and the limits written in the XML prototype describe one layout and must
// change together.
constexpr double kScale = 1e-5;
constexpr unsigned kCoordinateBits = 24;
constexpr unsigned kIntensityBits = 11;

struct TRawPoint {
  int64_t X, Y, Z;  // raw, scale kScale, minimum -2^23
  uint64_t I;       // 0..2047
};

// The fixed seed gives the same scan on every run. Distances end at 80 m, so a raw coordinate
// stays within 8,000,000, below the 2^23 = 8,388,608 that 24 bits can hold.
std::vector<TRawPoint> StationScan(size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), zen(0.2, 3.0), dist(1, 80);
  std::vector<TRawPoint> points(n);
  for (TRawPoint& p : points) {
    const double a = angle(rng), z = zen(rng), d = dist(rng);
    p.X = std::llround(d * std::sin(z) * std::cos(a) / kScale);
    p.Y = std::llround(d * std::sin(z) * std::sin(a) / kScale);
    p.Z = std::llround(d * std::cos(z) / kScale);
    p.I = rng() % 2048;
  }
  return points;
}

// Callback of the page writer: context must be the open FILE* that was handed over with it.
void ToFile(void* context, const unsigned char* pages, size_t bytes) {
  std::fwrite(pages, 1, bytes, static_cast<FILE*>(context));
}

// An E57 file of the points as 24-bit ScaledIntegers, written with the program's page
// writer and bit packing.
void WriteScaledE57(const std::string& path, const std::vector<TRawPoint>& points) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  TE57PageWriter pages(&ToFile, f);
  // Holds the place of the 48-byte file header and the 32-byte section header, whose contents are
  // known only once everything behind them is written; they are patched in at the end.
  const unsigned char zeros[80] = {};
  pages.Write(zeros, sizeof zeros);
  // A packet's length must fit 16 bits. 65,520 bytes hold 6315 points of 83 bits; rounding down to
  // a multiple of 8 gives 6312, so in a full packet each column ends on a whole byte.
  const size_t perPacket = (65536 - 16) * 8 / (3 * kCoordinateBits + kIntensityBits) / 8 * 8;
  std::vector<uint64_t> column(perPacket);
  std::vector<unsigned char> packet(65536 + 64);
  // ScaledIntegers are stored as the distance from their minimum, here -2^23. A raw -150000 (-1.5
  // m) becomes 8238608, never negative.
  const int64_t base = int64_t{1} << 23;
  for (size_t first = 0; first < points.size(); first += perPacket) {
    const size_t n = std::min(perPacket, points.size() - first);
    // The columns start behind the 6-byte packet header and four 2-byte column lengths, at byte
    // 14.
    size_t at = 6 + 2 * 4;
    for (int field = 0; field < 4; ++field) {
      for (size_t i = 0; i < n; ++i) {
        const TRawPoint& p = points[first + i];
        column[i] = field == 0   ? static_cast<uint64_t>(p.X + base)
                    : field == 1 ? static_cast<uint64_t>(p.Y + base)
                    : field == 2 ? static_cast<uint64_t>(p.Z + base)
                                 : p.I;
      }
      // The fields lie one after another, a whole column each, not point by point. Their order has
      // to be that of the prototype below.
      const size_t size = PackBits(column.data(), n, field == 3 ? kIntensityBits : kCoordinateBits,
                                   packet.data() + at);
      packet[6 + 2 * field] = static_cast<unsigned char>(size);
      packet[7 + 2 * field] = static_cast<unsigned char>(size >> 8);
      at += size;
    }
    // Packets are padded to a multiple of 4 bytes. A full one ends at 14 + 3 * 18936 + 8679 =
    // 65501 and grows to 65504; the padding is cleared because the buffer still holds the previous
    // packet.
    const size_t length = (at + 3) / 4 * 4;
    std::memset(packet.data() + at, 0, length - at);
    packet[0] = 1;
    packet[1] = 0;
    // The length is stored less one, low byte first: 65504 is written as 65503.
    packet[2] = static_cast<unsigned char>(length - 1);
    packet[3] = static_cast<unsigned char>((length - 1) >> 8);
    packet[4] = 4;
    packet[5] = 0;
    pages.Write(packet.data(), length);
  }
  // Taken before the XML is written, since the section length must cover the packets alone.
  const uint64_t sectionEnd = pages.LogicalPosition();
  char coordinate[256];
  std::string prototype;
  for (const char* name : {"cartesianX", "cartesianY", "cartesianZ"}) {
    std::snprintf(coordinate, sizeof coordinate,
                  "<%s type=\"ScaledInteger\" minimum=\"-8388608\" maximum=\"8388607\" "
                  "scale=\"1e-05\"/>",
                  name);
    prototype += coordinate;
  }
  prototype += "<intensity type=\"Integer\" minimum=\"0\" maximum=\"2047\"/>";
  const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                          "<e57Root type=\"Structure\" xmlns=\"" + kE57Namespace + "\">" +
                          "<data3D type=\"Vector\"><vectorChild type=\"Structure\">"
                          "<points type=\"CompressedVector\" fileOffset=\"48\" recordCount=\"" +
                          std::to_string(points.size()) + "\"><prototype type=\"Structure\">" +
                          prototype + "</prototype></points></vectorChild></data3D></e57Root>\n";
  TE57Header header;
  // The header wants the position in the file including page checksums, unlike the section length,
  // which counts logical bytes.
  header.XmlOffset = pages.PhysicalPosition();
  header.XmlLength = xml.size();
  pages.Write(xml.data(), xml.size());
  header.FileLength = pages.Finish();
  unsigned char head[80] = {};
  EncodeE57Header(header, head);
  // Section header behind the file header: its type, then at 56 its length and at 64 the offset of
  // the first packet, both little-endian. The offsets 48 and 80 lie in the first page before any
  // checksum, so logical and physical positions agree.
  head[48] = 1;
  for (int i = 0; i < 8; ++i) {
    head[56 + i] = static_cast<unsigned char>((sectionEnd - 48) >> (8 * i));
    head[64 + i] = static_cast<unsigned char>(uint64_t{80} >> (8 * i));
  }
  pages.PatchFirstPage(0, head, sizeof head);
  // Only the first page is written again; the others are already final.
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(pages.FirstPage(), 1, kE57PageSize, f);
  std::fclose(f);
}

void WriteText(const std::string& path, const std::vector<TRawPoint>& points) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::string block;
  char line[128];
  for (const TRawPoint& p : points) {
    // The sign is written apart because integer division drops it below one metre: raw -50000
    // gives "-0.50000". Five decimals match the scale 1e-5, so the text holds exactly the
    // coordinates of the E57 file.
    auto part = [](int64_t raw, char* out) {
      return std::sprintf(out, "%s%lld.%05lld", raw < 0 ? "-" : "",
                          static_cast<long long>(std::llabs(raw) / 100000),
                          static_cast<long long>(std::llabs(raw) % 100000));
    };
    char* at = line;
    at += part(p.X, at);
    *at++ = ' ';
    at += part(p.Y, at);
    *at++ = ' ';
    at += part(p.Z, at);
    at += std::sprintf(at, " %llu\n", static_cast<unsigned long long>(p.I));
    block.append(line, static_cast<size_t>(at - line));
    if (block.size() > (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), f);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
}

}  // namespace

int main() {
  const std::string dir = BenchWorkDir("e57");
  if (dir.empty()) return 1;
  size_t count = 10000000;
  if (const char* n = std::getenv("BENCH_E57_POINTS"); n && std::atol(n) > 0)
    count = static_cast<size_t>(std::atol(n));

  int parallel = 2;
  if (const char* t = std::getenv("BENCH_THREADS"); t && std::atoi(t) > 0) parallel = std::atoi(t);

  const std::string e57 = dir + "/scan.e57";
  const std::string text = dir + "/scan.xyzi";
  {
    // The points live only in this block: at 32 bytes each, ten million take 320 MB, which is
    // released before anything is timed.
    const std::vector<TRawPoint> points = StationScan(count);
    WriteScaledE57(e57, points);
    WriteText(text, points);
  }
  std::printf(
      "%zu points: E57 %.1f MB (ScaledInteger X Y Z of %u bits, Integer intensity of %u "
      "bits), text %.1f MB\n",
      count, static_cast<double>(std::filesystem::file_size(e57)) / 1e6, kCoordinateBits,
      kIntensityBits, static_cast<double>(std::filesystem::file_size(text)) / 1e6);

  const double n = static_cast<double>(count);
  for (int run = 1; run <= 3; ++run) {
    std::printf("-- run %d\n", run);
    {
      // The clock starts before the file is opened, so reading and parsing the XML count too.
      const auto t = Clock::now();
      const double c = CpuSeconds();
      TE57File file(e57);
      const std::vector<TE57Data3D> scans = ParseE57Xml(file.ReadXml(), e57);
      TE57Decoder decoder(file, scans[0], {0, 1, 2});
      // The sum uses every decoded value and is printed in the last run, so the decoding cannot be
      // optimised away.
      Extended sum = 0;
      for (size_t k; (k = decoder.Next()) > 0;)
        for (size_t i = 0; i < k; ++i)
          sum += decoder.Values(0)[i] + decoder.Values(1)[i] + decoder.Values(2)[i];
      Report("E57 decode X Y Z (no polar)", n, Seconds(t), CpuSeconds() - c);
      if (run == 3) std::printf("%-34s sum %.6Lf\n", "", sum);
    }
    {
      const auto t = Clock::now();
      const double c = CpuSeconds();
      TParseTotals totals;
      ParseScanFileOnly(text, '.', 4, totals);
      Report("text parse X Y Z I (no polar)", n, Seconds(t), CpuSeconds() - c);
    }
    for (int threads : {1, parallel}) {
      char what[64];
      {
        // The scan is freed after the report, so releasing its points is not timed.
        const auto t = Clock::now();
        const double c = CpuSeconds();
        TScan scan;
        TReadOptions options;
        options.Threads = threads;
        MakeE57ScanReader(e57, options)->ReadScan(0, scan);
        std::snprintf(what, sizeof what, "E57 ReadScan, %d thread%s", threads,
                      threads > 1 ? "s" : "");
        Report(what, n, Seconds(t), CpuSeconds() - c);
        // Every point must end up either kept or counted as not used; a mismatch is printed but
        // does not stop the benchmark.
        if (scan.PointCount() + scan.NotUsed != static_cast<int32_t>(count))
          std::printf("unexpected point count %d\n", scan.PointCount());
      }
      {
        const auto t = Clock::now();
        const double c = CpuSeconds();
        TScan scan;
        TTextReadOptions options;
        options.Numbers = 4;
        options.Threads = threads;
        ReadTextScan(text, options, scan);
        std::snprintf(what, sizeof what, "text ReadScan, %d thread%s", threads,
                      threads > 1 ? "s" : "");
        Report(what, n, Seconds(t), CpuSeconds() - c);
      }
    }
  }

  std::filesystem::remove(text);
  {
    // A small block is offered over and over, so the export is measured without holding all the
    // records in memory. Its intensities run from -2048 to 2047.
    std::vector<TAveragedPoint> records(4096);
    for (size_t i = 0; i < records.size(); ++i) {
      TAveragedPoint& r = records[i];
      r.X = 1 + static_cast<Extended>(i) / 7;
      r.Y = 2 - static_cast<Extended>(i) / 3;
      r.Z = static_cast<Extended>(i) / 11;
      r.sD = r.sW = r.sZe = static_cast<Extended>(i) / 1e6L;
      r.I = static_cast<int32_t>(i) - 2048;
      r.pnum = 1 + static_cast<int32_t>(i % 3);
    }
    for (int run = 1; run <= 3; ++run) {
      const std::string out = dir + "/averaged.e57";
      // Creating the file, adding the records and the commit are all timed.
      const auto t = Clock::now();
      const double c = CpuSeconds();
      TE57Export writer(out, TExportContext{});
      for (size_t i = 0; i < count; ++i)
        writer.Add(static_cast<int64_t>(i), records[i % records.size()]);
      writer.Commit();
      char what[64];
      std::snprintf(what, sizeof what, "E57 export, run %d (%.0f MB)", run,
                    static_cast<double>(std::filesystem::file_size(out)) / 1e6);
      Report(what, n, Seconds(t), CpuSeconds() - c);
      std::filesystem::remove(out);
    }
  }
  std::filesystem::remove(e57);
  // A directory can be removed only when empty, so the generated files go first; a folder given by
  // the user stays.
  if (!std::getenv("BENCH_WORK_DIR")) std::filesystem::remove(dir);
  return 0;
}
