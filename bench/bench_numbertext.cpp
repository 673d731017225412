// Numbers per second of the fixed-point number text: the fast path the export
// writers use, the exact reference formatter, and the C library's "%.*Lf" as a
// baseline, all on the same random values of the ranges an export writes.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/NumberText.h"

namespace {

struct Item {
  Extended value;
  int p, d;
};

// The mix of one export line of the fullest layout plus the protocol's formats:
// coordinates within +-1e5 m, deviations within 0..1, sI, pnum and percentages.
std::vector<Item> TypicalItems(size_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> unit(0, 1);
  auto u = [&] { return static_cast<Extended>(unit(rng)) * (1 + 0x1p-40L * (rng() & 0xffff)); };
  std::vector<Item> items;
  items.reserve(n);
  while (items.size() < n) {
    for (int k = 0; k < 3; ++k) items.push_back({(u() * 2 - 1) * 100000, 10, 5});  // X, Y, Z
    for (int k = 0; k < 6; ++k) items.push_back({u() * u() * u(), 10, 5});         // sX .. sZe
    items.push_back({u() * 50, 5, 5});                                             // sI
    items.push_back({static_cast<Extended>(1 + rng() % 12), 4, 0});                // pnum
    items.push_back({u() * u(), 6, 4});                                            // accuracy lines
    items.push_back({u() * u() * 0.01L, 7, 5});
    items.push_back({1 + u() * 11, 7, 2});
    items.push_back({u() * 100, 5, 3});  // pnum shares
  }
  items.resize(n);
  return items;
}

// CPU time of this thread: on a machine shared with other work the wall clock
// also counts the time the thread waited for a core.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Rate {
  double perCpuSecond, perWallSecond;
};

template <typename Format>
Rate NumbersPerSecond(const std::vector<Item>& items, double minSeconds, size_t& bytes,
                      Format format) {
  using Clock = std::chrono::steady_clock;
  std::string out;
  out.reserve(1 << 20);
  size_t done = 0;
  bytes = 0;
  const auto start = Clock::now();
  const double cpuStart = ThreadSeconds();
  double elapsed = 0;
  do {
    for (const Item& item : items) {
      format(out, item);
      if (out.size() > (1 << 20) - 64) {
        bytes += out.size();
        out.clear();
      }
    }
    done += items.size();
    elapsed = ThreadSeconds() - cpuStart;
  } while (elapsed < minSeconds);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  bytes += out.size();
  return {static_cast<double>(done) / elapsed, static_cast<double>(done) / wall};
}

void Print(const char* name, Rate rate, size_t bytes) {
  std::printf("%-20s %12.0f numbers per CPU second  (%12.0f per wall second; %zu bytes)\n", name,
              rate.perCpuSecond, rate.perWallSecond, bytes);
}

}  // namespace

int main() {
  const std::vector<Item> items = TypicalItems(1 << 20);
  const std::vector<Item> fewer(items.begin(), items.begin() + (1 << 16));
  size_t bytes = 0;

  const Rate fast = NumbersPerSecond(items, 1.0, bytes, [](std::string& out, const Item& it) {
    AppendFixedText(out, it.value, it.p, it.d, '.');
    out += ' ';
  });
  Print("AppendFixedText", fast, bytes);

  const Rate reference = NumbersPerSecond(fewer, 1.0, bytes, [](std::string& out, const Item& it) {
    out += FixedTextReference(it.value, it.p, it.d, '.');
    out += ' ';
  });
  Print("FixedTextReference", reference, bytes);

  const Rate libc = NumbersPerSecond(items, 1.0, bytes, [](std::string& out, const Item& it) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*Lf", it.d, it.value);
    out.append(buf, static_cast<size_t>(n));
    out += ' ';
  });
  Print("snprintf %.*Lf", libc, bytes);
  std::printf("fast / reference %.1fx, fast / snprintf %.1fx (CPU time)\n",
              fast.perCpuSecond / reference.perCpuSecond, fast.perCpuSecond / libc.perCpuSecond);
  return 0;
}
