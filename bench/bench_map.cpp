// The map of a run over 10 million reference points (a raster of 4000 x 2500 steps of
// 0.005 gon across W = 0, with dropouts): the frame, the cells filled from the records
// as a run hands them on (blocks of 4096 on the consumer's thread, the command line) or
// from a whole result store (the desktop program, which then turns the cells into the
// records they show), the picture, and the PNG file; on one and on two threads, for pnum,
// sD and dD (a square root per record). Prints wall and processor time of every stage and
// the memory that the cells and the picture take.
//
// Environment: BENCH_MAP_COLUMNS / BENCH_MAP_ROWS change the raster, BENCH_MAP_VALUE picks
// one value (pnum, sD or dD), BENCH_WORK_DIR where the PNG files go (default: the system's
// temporary folder).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "output/Map.h"
#include "output/MapRender.h"
#include "output/PngWriter.h"
#include "output/ResultStore.h"
#include "scan/Scan.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// Process CPU time beside wall time: the machine is shared, so wall time alone says little.
struct TClock {
  std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
  std::clock_t Cpu = std::clock();
  double WallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall).count();
  }
  double CpuSeconds() const { return static_cast<double>(std::clock() - Cpu) / CLOCKS_PER_SEC; }
};

void Print(const char* what, const TClock& t) {
  std::printf("  %-46s %7.3f s wall %7.3f s cpu\n", what, t.WallSeconds(), t.CpuSeconds());
}

// The process's resident memory now, from /proc/self/statm.
double ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

uint64_t Next(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

}  // namespace

int main() {
  const int columns = EnvInt("BENCH_MAP_COLUMNS", 4000), rows = EnvInt("BENCH_MAP_ROWS", 2500);
  const Extended step = 0.005L;
  const std::filesystem::path work = std::getenv("BENCH_WORK_DIR")
                                         ? std::filesystem::path(std::getenv("BENCH_WORK_DIR"))
                                         : std::filesystem::temp_directory_path();

  TClock making;
  TScan scan;
  TResultStore store;
  scan.Points.reserve(static_cast<size_t>(columns) * rows);
  store.Points.reserve(static_cast<size_t>(columns) * rows);
  uint64_t state = 1;
  const double toRad = 3.14159265358979323846 / 200;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      if (Next(state) % 100 == 0) continue;  // 1 % dropouts
      TScanPoint p;
      Extended w = 390 + c * step + static_cast<Extended>(Next(state) % 1000) * 1e-6L;
      if (w >= 400) w -= 400;
      const Extended ze = 94 + r * step;
      const double d = 20 + static_cast<double>(Next(state) % 1000) / 100;
      p.W = w;
      p.Ze = ze;
      p.D = d;
      p.X = d * std::sin(double(ze) * toRad) * std::cos(double(w) * toRad);
      p.Y = d * std::sin(double(ze) * toRad) * std::sin(double(w) * toRad);
      p.Z = d * std::cos(double(ze) * toRad);
      scan.Points.push_back(p);
      TAveragedPoint a;
      const double f = 1 + static_cast<double>(Next(state) % 100) * 1e-5;
      a.X = p.X.Value() * f;
      a.Y = p.Y.Value() * f;
      a.Z = p.Z.Value() * f;
      a.sD = static_cast<Extended>(Next(state) % 5000) * 1e-6L;
      a.pnum = 1 + static_cast<int32_t>(Next(state) % 3);
      store.Points.push_back(a);
    }
  const int32_t n = scan.PointCount();
  std::printf(
      "bench_map: %d reference points (a raster of %d x %d, 0.005 gon, across W = 0), "
      "made in %.1f s\n",
      n, columns, rows, making.WallSeconds());

  TRunSettings settings;
  settings.HalfStepHz = settings.HalfStepV = step / 2;
  for (int threads : {1, 2}) {
    std::printf("%d thread(s):\n", threads);
    TClock frameClock;
    const TMapFrame frame = MapFrameOf(scan, settings, threads);
    const double frameSeconds = frameClock.WallSeconds();
    Print("frame of the reference scan", frameClock);
    if (threads == 1)
      std::printf("  map of %d x %d cells (factor %d)\n", frame.Width, frame.Height, frame.Factor);
    for (TMapValue value : {TMapValue::Pnum, TMapValue::sD, TMapValue::DistanceChange}) {
      const std::string name = MapValueInfo(value).Name;
      if (std::getenv("BENCH_MAP_VALUE") && name != std::getenv("BENCH_MAP_VALUE")) continue;
      double total = frameSeconds;
      if (threads == 1) {
        // The command line's way: blocks on the consumer's thread, as the run hands them on.
        const double before = ResidentBytes();
        TClock building;
        TMapBuilder builder(scan, frame, value);
        for (int32_t first = 0; first < n; first += 4096)
          builder.Add(first, store.Points.data() + first, std::min(4096, n - first));
        Print((name + ": cells from the records as they pass").c_str(), building);
        TClock rendering;
        const TMapPicture picture = RenderMap(builder, {}, threads);
        Print((name + ": picture").c_str(), rendering);
        const double cells = static_cast<double>(frame.CellCount());
        std::printf(
            "  %s: cells and picture (%d x %d pixels) hold %.1f MB more of memory: %.2f "
            "bytes per cell\n",
            name.c_str(), picture.Image.Width, picture.Image.Height,
            (ResidentBytes() - before) / 1e6, (ResidentBytes() - before) / cells);
      }
      // The desktop program's way: the whole store at once, then the index for hovering.
      TClock filling;
      TMapBuilder cells(scan, frame, value);
      cells.AddAll(store, threads);
      Print((name + ": cells from the whole store").c_str(), filling);
      total += filling.WallSeconds();
      TClock rendering;
      const TMapPicture picture = RenderMap(cells, {}, threads);
      Print((name + ": picture").c_str(), rendering);
      total += rendering.WallSeconds();
      TClock indexing;
      const TMapIndex index(std::move(cells), store, threads);
      Print((name + ": cells turned into the records they show").c_str(), indexing);
      total += indexing.WallSeconds();
      std::printf("  %s: frame, cells, picture and index together: %.3f s wall\n", name.c_str(),
                  total);
      if (threads == 2) {
        for (int level : {1, 6}) {
          const std::string path = (work / ("bench_map_" + name + ".png")).string();
          TClock writing;
          WritePng(path, picture.Image, level);
          char what[80];
          std::snprintf(what, sizeof what, "%s: PNG at zlib level %d, %.1f MB", name.c_str(), level,
                        static_cast<double>(std::filesystem::file_size(path)) / 1e6);
          Print(what, writing);
          std::filesystem::remove(path);
        }
      }
    }
  }
  return 0;
}
