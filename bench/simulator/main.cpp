// scan-simulator: writes repeated scans of one static scene as point files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Scene.h"
#include "Simulator.h"

namespace {

// Turns the command line into one SimOptions, then checks it, sizes the window, generates the
// scans and prints each scan's counts on stderr. Arguments are read from left to right into the
// same struct, so a repeated option overrides its earlier value, and --help and --self-check end
// the program as soon as they are reached. CheckOptions, ResolveWindow and GenerateScans report
// failure as a text, and an empty text lets the next step run. The exit code is 2 for a bad
// argument or unusable options and 1 when generating fails.
const char kUsage[] =
    "usage: scan-simulator [options]\n"
    "Writes N repeated scans of one static scene (ground, walls, a box, a sphere, a pole)\n"
    "seen from a station at the origin, as PREFIX0.txt, PREFIX1.txt, ...\n"
    "Angles in gons: W = 0 on +X growing towards +Y, Ze = 0 straight up, 100 horizontal.\n"
    "\n"
    "  --scans N                 number of scans (3)\n"
    "  --out-prefix P            output file names P0.txt, P1.txt, ... (scan)\n"
    "  --seed S                  random seed; the same seed gives the same files (1)\n"
    "  --step-hz G, --step-v G   raster steps of direction and zenith angle, gon (0.05)\n"
    "  --w-min G --w-max G       window of directions, gon (20 .. 40)\n"
    "  --ze-min G --ze-max G     window of zenith angles, gon (90 .. 103)\n"
    "  --points N                about N points per scan: the window keeps its centre and\n"
    "                            shape and is sized for the steps\n"
    "  --noise-mm M              range noise, standard deviation in mm (3)\n"
    "  --raster-offset F         each scan's raster shifts by up to +-F of a step (0.2);\n"
    "                            below 0.25 any two scans stay within half a step\n"
    "  --dropout F               fraction of points left out (0.01)\n"
    "  --gross F                 fraction of points 1 to 5 m off in range (0.0005)\n"
    "  --xyzi | --xyz            write X Y Z I (default) or X Y Z\n"
    "  --digits D                decimals of X, Y, Z (4)\n"
    "  --intensity-digits D      decimals of I (0)\n"
    "  --decimal-separator C     '.' (default) or ','\n"
    "  --columns-separator C     ' ' (default), ';' or tab (also written 'tab' or '\\t')\n"
    "  --crlf                    end lines with CR LF instead of LF\n"
    "  --quiet                   no summary on stderr\n"
    "  --self-check              generate test scans in a temporary folder, check them, and\n"
    "                            exit 0 only if every check passes\n";

// Succeeds only when strtold used the whole text: an empty text leaves end at its start, and
// "0.05x" leaves it on the x. The range is not checked here, and out is written even on failure.
bool ParseNumber(const char* text, Extended& out) {
  char* end = nullptr;
  out = std::strtold(text, &end);
  return end != text && *end == '\0';
}

// Base 10 is fixed, so "010" is ten, not eight. "1e6" is refused, because strtoll stops at the e.
bool ParseInt(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0';
}

// Takes one byte, so a separator that needs several bytes in UTF-8 is refused. Tab has two
// spellings because a shell usually passes a typed \t on as a backslash and a letter.
bool ParseChar(const std::string& text, char& out) {
  if (text == "tab" || text == "\\t") {
    out = '\t';
    return true;
  }
  if (text.size() != 1) return false;
  out = text[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions o;
  for (int a = 1; a < argc; ++a) {
    std::string name = argv[a], value;
    bool hasValue = false;
    // Only the first '=' splits, so "--out-prefix=a=b" gives the value "a=b". The rfind with
    // position 0 tests whether the argument starts with "--".
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool flag = name == "--self-check" || name == "--xyzi" || name == "--xyz" ||
                      name == "--crlf" || name == "--quiet";
    if (flag && hasValue) {
      std::fprintf(stderr, "scan-simulator: %s takes no value\n", name.c_str());
      return 2;
    }
    // Options read before this one have no effect on the self-check, as o is not passed to it.
    if (name == "--self-check") return sim::RunSelfCheck();
    if (name == "--xyzi") {
      o.xyzi = true;
      continue;
    }
    if (name == "--xyz") {
      o.xyzi = false;
      continue;
    }
    if (name == "--crlf") {
      o.crlf = true;
      continue;
    }
    if (name == "--quiet") {
      o.quiet = true;
      continue;
    }
    // The name is checked before a value is fetched, so an unknown last option is reported as
    // unknown rather than as lacking a value. A new option needs an entry here and a branch below;
    // with the entry alone it reaches the null target and is reported as a bad value.
    static const char* const kValueOptions[] = {"--scans",
                                                "--out-prefix",
                                                "--seed",
                                                "--points",
                                                "--digits",
                                                "--intensity-digits",
                                                "--decimal-separator",
                                                "--columns-separator",
                                                "--step-hz",
                                                "--step-v",
                                                "--w-min",
                                                "--w-max",
                                                "--ze-min",
                                                "--ze-max",
                                                "--noise-mm",
                                                "--raster-offset",
                                                "--dropout",
                                                "--gross"};
    bool known = false;
    for (const char* option : kValueOptions) known = known || name == option;
    if (!known) {
      std::fprintf(stderr, "scan-simulator: unknown option %s (see --help)\n", name.c_str());
      return 2;
    }
    if (!hasValue) {
      if (a + 1 >= argc) {
        std::fprintf(stderr, "scan-simulator: %s needs a value (see --help)\n", name.c_str());
        return 2;
      }
      // The next argument is taken whatever it looks like, which lets "--w-min -5" pass a negative
      // number. The increment keeps the loop from reading it again as an option.
      value = argv[++a];
    }
    Extended x = 0;
    long long n = 0;
    bool ok = true;
    if (name == "--scans") {
      ok = ParseInt(value.c_str(), n) && n >= 1 && n <= 100000;
      o.scans = static_cast<int>(n);
    } else if (name == "--out-prefix") {
      o.outPrefix = value;
    } else if (name == "--seed") {
      ok = ParseInt(value.c_str(), n);
      // A negative seed wraps modulo 2^64: -1 becomes 18446744073709551615, a seed like the
      // others.
      o.seed = static_cast<std::uint64_t>(n);
    } else if (name == "--points") {
      ok = ParseInt(value.c_str(), n);
      o.targetPoints = n;
    } else if (name == "--digits" || name == "--intensity-digits") {
      // AppendFixed needs |value| * 10^digits below 9e18, so at the upper limit of 9 decimals it
      // can take values below 9e9.
      ok = ParseInt(value.c_str(), n) && n >= 0 && n <= 9;
      (name == "--digits" ? o.digits : o.intensityDigits) = static_cast<int>(n);
    } else if (name == "--decimal-separator") {
      ok = ParseChar(value, o.decimalSeparator);
    } else if (name == "--columns-separator") {
      ok = ParseChar(value, o.columnSeparator);
    } else {
      Extended* target = name == "--step-hz"         ? &o.stepHz
                         : name == "--step-v"        ? &o.stepV
                         : name == "--w-min"         ? &o.wMin
                         : name == "--w-max"         ? &o.wMax
                         : name == "--ze-min"        ? &o.zeMin
                         : name == "--ze-max"        ? &o.zeMax
                         : name == "--noise-mm"      ? &o.noiseMm
                         : name == "--raster-offset" ? &o.rasterOffset
                         : name == "--dropout"       ? &o.dropout
                         : name == "--gross"         ? &o.gross
                                                     : nullptr;
      // Parsed into x first, so a text that fails leaves the option's field untouched.
      ok = target && ParseNumber(value.c_str(), x);
      if (ok) *target = x;
    }
    if (!ok) {
      std::fprintf(stderr, "scan-simulator: bad value '%s' for %s\n", value.c_str(), name.c_str());
      return 2;
    }
  }

  std::string error = sim::CheckOptions(o);
  // Runs only on options that passed the check. It may replace the window inside o, so the scans
  // and the summary below both use the resolved one.
  if (error.empty()) error = sim::ResolveWindow(o);
  if (!error.empty()) {
    std::fprintf(stderr, "scan-simulator: %s\n", error.c_str());
    return 2;
  }
  std::vector<sim::ScanStats> stats;
  error = sim::GenerateScans(o, stats);
  if (!error.empty()) {
    std::fprintf(stderr, "scan-simulator: %s\n", error.c_str());
    return 1;
  }
  // The %Lf formats require Extended to be long double. The counts are cast because std::int64_t
  // is not long long on every platform, while %lld expects exactly that.
  if (!o.quiet) {
    std::fprintf(stderr,
                 "window W %.4Lf .. %.4Lf gon, Ze %.4Lf .. %.4Lf gon, steps %.4Lf x %.4Lf gon\n",
                 o.wMin, o.wMax, o.zeMin, o.zeMax, o.stepHz, o.stepV);
    for (const auto& st : stats)
      std::fprintf(stderr,
                   "%s: %lld points (%lld directions, %lld hit the scene, %lld dropped, %lld gross "
                   "errors), raster offset %+.5Lf / %+.5Lf gon\n",
                   st.fileName.c_str(), static_cast<long long>(st.written),
                   static_cast<long long>(st.rays), static_cast<long long>(st.hits),
                   static_cast<long long>(st.dropped), static_cast<long long>(st.grossErrors),
                   st.offsetHz, st.offsetV);
  }
  return 0;
}
