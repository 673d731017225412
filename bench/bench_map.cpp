// The map of a run over 10 million reference points (a raster of 4000 x 2500 steps of
// 0.005 gon across W = 0, with dropouts): the frame, the cells filled from the records
// as a run hands them on (blocks of 4096 on the consumer's thread, the command line) or
// from a whole result store (the desktop program, which then turns the cells into the
// records they show), the picture, and the PNG file; on one and on two threads, for pnum,
// sD and dD (a square root per record). Prints wall and processor time of every stage and
// the memory that the cells and the picture take.
//
// Environment: BENCH_MAP_COLUMNS / BENCH_MAP_ROWS change the raster, BENCH_MAP_VALUE picks
// one value (pnum, sD or dD), BENCH_MAP_REPEATS the runs of which each stage prints the
// fastest (default 3), BENCH_WORK_DIR where the PNG files go (default: the system's
// temporary folder).
#include <unistd.h>

#include <algorithm>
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

// The fastest of several runs of a stage: on a shared machine the others are slowed by
// whatever else runs.
struct TStage {
  double Wall = 1e30, Cpu = 0, Bytes = 0;
  void Take(const TClock& t) {
    const double wall = t.WallSeconds(), cpu = t.CpuSeconds();
    if (wall < Wall) Wall = wall, Cpu = cpu;
  }
  void Print(const char* what) const {
    std::printf("  %-46s %7.3f s wall %7.3f s cpu\n", what, Wall, Cpu);
  }
};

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
  const int repeats = std::max(1, EnvInt("BENCH_MAP_REPEATS", 3));
  std::printf("each stage the fastest of %d runs\n", repeats);
  for (int threads : {1, 2}) {
    std::printf("%d thread(s):\n", threads);
    TStage frameStage;
    TMapFrame frame;
    for (int k = 0; k < repeats; ++k) {
      TClock clock;
      frame = MapFrameOf(scan, settings, threads);
      frameStage.Take(clock);
    }
    frameStage.Print("frame of the reference scan");
    if (threads == 1)
      std::printf("  map of %d x %d cells (factor %d)\n", frame.Width, frame.Height, frame.Factor);
    for (TMapValue value : {TMapValue::Pnum, TMapValue::sD, TMapValue::DistanceChange}) {
      const std::string name = MapValueInfo(value).Name;
      if (std::getenv("BENCH_MAP_VALUE") && name != std::getenv("BENCH_MAP_VALUE")) continue;
      if (threads == 1) {
        // The command line's way: blocks on the consumer's thread, as the run hands them on.
        TStage passing, drawing;
        for (int k = 0; k < repeats; ++k) {
          const double before = ResidentBytes();
          TClock building;
          TMapBuilder builder(scan, frame, value);
          for (int32_t first = 0; first < n; first += 4096)
            builder.Add(first, store.Points.data() + first, std::min(4096, n - first));
          passing.Take(building);
          TClock rendering;
          const TMapPicture picture = RenderMap(builder, {}, threads);
          drawing.Take(rendering);
          if (k > 0) continue;
          const double grown = ResidentBytes() - before;
          std::printf(
              "  %s: cells and picture (%d x %d pixels) hold %.1f MB: %.2f bytes per cell\n",
              name.c_str(), picture.Image.Width, picture.Image.Height, grown / 1e6,
              grown / static_cast<double>(frame.CellCount()));
        }
        passing.Print((name + ": cells from the records as they pass").c_str());
        drawing.Print((name + ": picture").c_str());
        std::printf("  %s: frame, cells and picture together: %.3f s wall\n", name.c_str(),
                    frameStage.Wall + passing.Wall + drawing.Wall);
      }
      // The desktop program's way: the whole store at once, then the index for hovering.
      TStage filling, drawing, indexing, png[2];
      for (int k = 0; k < repeats; ++k) {
        TClock clock;
        TMapBuilder cells(scan, frame, value);
        cells.AddAll(store, threads);
        filling.Take(clock);
        clock = TClock();
        const TMapPicture picture = RenderMap(cells, {}, threads);
        drawing.Take(clock);
        clock = TClock();
        const TMapIndex index(std::move(cells), store, threads);
        indexing.Take(clock);
        if (threads == 1) continue;
        for (int level : {1, 6}) {
          const std::string path = (work / ("bench_map_" + name + ".png")).string();
          clock = TClock();
          WritePng(path, picture.Image, level);
          png[level == 6].Take(clock);
          png[level == 6].Bytes = static_cast<double>(std::filesystem::file_size(path));
          std::filesystem::remove(path);
        }
      }
      filling.Print((name + ": cells from the whole store").c_str());
      drawing.Print((name + ": picture").c_str());
      indexing.Print((name + ": cells turned into the records they show").c_str());
      std::printf("  %s: frame, cells, picture and index together: %.3f s wall\n", name.c_str(),
                  frameStage.Wall + filling.Wall + drawing.Wall + indexing.Wall);
      for (int level : {1, 6}) {
        if (threads == 1) break;
        char what[80];
        std::snprintf(what, sizeof what, "%s: PNG at zlib level %d, %.1f MB", name.c_str(), level,
                      png[level == 6].Bytes / 1e6);
        png[level == 6].Print(what);
      }
    }
  }
  return 0;
}
