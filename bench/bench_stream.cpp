// Memory of a streaming read (IScanFileReader::StreamScan) beside the whole-scan read
// (ReadScan) of the same file: the points are handed to a sink that only counts them and
// folds their bytes into a checksum, so the process holds what the reader holds. Run
// each read in a process of its own (under /usr/bin/time -f "%M kB" too, if you like):
//
//   bench_stream make-text FILE N    writes N station points as "X Y Z I" text
//   bench_stream make-e57 FILE N     writes them as an E57 file (24-bit ScaledInteger
//                                    coordinates, an 11-bit Integer intensity)
//   bench_stream read FILE [THREADS]    ReadScan; prints points, checksum, peak memory
//   bench_stream stream FILE [THREADS]  StreamScan; the same figures, and the largest batch
//   bench_stream                     both files of 5 M points in $BENCH_WORK_DIR, each
//                                    read both ways
//
// The files are written point by point, so that making them takes no memory either; the
// same N gives the same points in both formats. A text file takes about 38 bytes a point,
// an E57 file about 11.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/E57BitPack.h"
#include "formats/E57Pages.h"
#include "formats/E57Xml.h"
#include "formats/ScanReader.h"
#include "scan/Scan.h"

namespace {

constexpr double kScale = 1e-5;
constexpr unsigned kCoordinateBits = 24;
constexpr unsigned kIntensityBits = 11;

struct TRawPoint {
  int64_t X, Y, Z;  // raw, scale kScale
  uint64_t I;       // 0..2047
};

// Station points one after another, the same for the same seed.
class TStationPoints {
 public:
  TRawPoint Next() {
    const double a = Angle(Rng), z = Zenith(Rng), d = Distance(Rng);
    TRawPoint p;
    p.X = std::llround(d * std::sin(z) * std::cos(a) / kScale);
    p.Y = std::llround(d * std::sin(z) * std::sin(a) / kScale);
    p.Z = std::llround(d * std::cos(z) / kScale);
    p.I = Rng() % 2048;
    return p;
  }

 private:
  std::mt19937_64 Rng{42};
  std::uniform_real_distribution<double> Angle{0, 2 * M_PI}, Zenith{0.2, 3.0}, Distance{1, 80};
};

FILE* OpenOut(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  return f;
}

void MakeText(const char* path, uint64_t n) {
  FILE* f = OpenOut(path);
  TStationPoints points;
  std::string block;
  char line[128];
  auto part = [](int64_t raw, char* out) {
    return std::sprintf(out, "%s%lld.%05lld", raw < 0 ? "-" : "",
                        static_cast<long long>(std::llabs(raw) / 100000),
                        static_cast<long long>(std::llabs(raw) % 100000));
  };
  for (uint64_t k = 0; k < n; ++k) {
    const TRawPoint p = points.Next();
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

void ToFile(void* context, const unsigned char* pages, size_t bytes) {
  std::fwrite(pages, 1, bytes, static_cast<FILE*>(context));
}

// The program's page writer and bit packing, a packet of records at a time.
void MakeE57(const char* path, uint64_t n) {
  FILE* f = OpenOut(path);
  TE57PageWriter pages(&ToFile, f);
  const unsigned char zeros[80] = {};
  pages.Write(zeros, sizeof zeros);
  const size_t perPacket = (65536 - 16) * 8 / (3 * kCoordinateBits + kIntensityBits) / 8 * 8;
  std::vector<TRawPoint> batch(perPacket);
  std::vector<uint64_t> column(perPacket);
  std::vector<unsigned char> packet(65536 + 64);
  const int64_t base = int64_t{1} << 23;
  TStationPoints points;
  for (uint64_t first = 0; first < n; first += perPacket) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(perPacket, n - first));
    for (size_t i = 0; i < count; ++i) batch[i] = points.Next();
    size_t at = 6 + 2 * 4;
    for (int field = 0; field < 4; ++field) {
      for (size_t i = 0; i < count; ++i) {
        const TRawPoint& p = batch[i];
        column[i] = field == 0   ? static_cast<uint64_t>(p.X + base)
                    : field == 1 ? static_cast<uint64_t>(p.Y + base)
                    : field == 2 ? static_cast<uint64_t>(p.Z + base)
                                 : p.I;
      }
      const size_t size = PackBits(
          column.data(), count, field == 3 ? kIntensityBits : kCoordinateBits, packet.data() + at);
      packet[6 + 2 * field] = static_cast<unsigned char>(size);
      packet[7 + 2 * field] = static_cast<unsigned char>(size >> 8);
      at += size;
    }
    const size_t length = (at + 3) / 4 * 4;
    std::memset(packet.data() + at, 0, length - at);
    packet[0] = 1;
    packet[1] = 0;
    packet[2] = static_cast<unsigned char>(length - 1);
    packet[3] = static_cast<unsigned char>((length - 1) >> 8);
    packet[4] = 4;
    packet[5] = 0;
    pages.Write(packet.data(), length);
  }
  const uint64_t sectionEnd = pages.LogicalPosition();
  std::string prototype;
  char coordinate[256];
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
                          std::to_string(n) + "\"><prototype type=\"Structure\">" + prototype +
                          "</prototype></points></vectorChild></data3D></e57Root>\n";
  TE57Header header;
  header.XmlOffset = pages.PhysicalPosition();
  header.XmlLength = xml.size();
  pages.Write(xml.data(), xml.size());
  header.FileLength = pages.Finish();
  unsigned char head[80] = {};
  EncodeE57Header(header, head);
  head[48] = 1;
  for (int i = 0; i < 8; ++i) {
    head[56 + i] = static_cast<unsigned char>((sectionEnd - 48) >> (8 * i));
    head[64 + i] = static_cast<unsigned char>(uint64_t{80} >> (8 * i));
  }
  pages.PatchFirstPage(0, head, sizeof head);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(pages.FirstPage(), 1, kE57PageSize, f);
  std::fclose(f);
}

// Folds points into a checksum (FNV-1a over their bytes), so that both reads can be
// seen to give the same points.
uint64_t Fold(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

class TCountingSink : public IScanPointSink {
 public:
  void AddPoints(const TScanPoint* points, const TGridIndex*, size_t count) override {
    Sum = Fold(Sum, points, count * sizeof(TScanPoint));
    Points += count;
    Largest = std::max(Largest, count);
  }
  uint64_t Sum = 0xCBF29CE484222325ull;
  uint64_t Points = 0;
  size_t Largest = 0;
};

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

int Read(const char* path, bool stream, int threads) {
  TReadOptions options;
  options.Threads = threads;
  options.TextWithIntensity = true;
  const auto start = std::chrono::steady_clock::now();
  const auto reader = OpenScanFile(path, options);
  TScan scan;
  TCountingSink sink;
  if (stream) {
    reader->StreamScan(0, scan, sink);
  } else {
    reader->ReadScan(0, scan);
    sink.AddPoints(scan.Points.data(), nullptr, scan.Points.size());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %s: %d threads, %d points, %d not used, checksum %016llx, %.2f s, peak %.1f MiB",
              stream ? "StreamScan" : "ReadScan", path, threads, scan.PointCount(), scan.NotUsed,
              static_cast<unsigned long long>(sink.Sum), seconds, PeakMiB());
  if (stream) std::printf(", largest batch %zu points", sink.Largest);
  std::printf("\n");
  return 0;
}

}  // namespace

// Without arguments (as scripts/bench runs it): 5 M points in both formats in
// BENCH_WORK_DIR, each read both ways in a process of its own.
int All(const char* self) {
  const char* dir = std::getenv("BENCH_WORK_DIR");
  const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/bench_stream.";
  const uint64_t n = 5000000;
  for (const char* kind : {"txt", "e57"}) {
    const std::string file = base + kind;
    (std::string(kind) == "txt" ? MakeText : MakeE57)(file.c_str(), n);
    for (const char* mode : {"read", "stream"}) {
      std::printf("-- %s %s, 2 threads:\n", mode, file.c_str());
      std::fflush(stdout);
      const std::string command = std::string("'") + self + "' " + mode + " '" + file + "' 2";
      if (std::system(command.c_str()) != 0) return 1;
    }
    std::remove(file.c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (argc == 1) return All(argv[0]);
    if ((mode == "make-text" || mode == "make-e57") && argc == 4) {
      const uint64_t n = std::strtoull(argv[3], nullptr, 10);
      (mode == "make-text" ? MakeText : MakeE57)(argv[2], n);
      return 0;
    }
    if ((mode == "read" || mode == "stream") && (argc == 3 || argc == 4))
      return Read(argv[2], mode == "stream", argc == 4 ? std::atoi(argv[3]) : 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_stream: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_stream make-text|make-e57 FILE N | read|stream FILE [THREADS]\n");
  return 2;
}
