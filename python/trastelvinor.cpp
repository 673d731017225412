// The Python module `trastelvinor`: the session of the core for scripts, with the scans and
// the results as numpy arrays. Every command runs on a thread of its own while the calling
// thread waits without the interpreter lock, polling the progress, the callback and the
// signals (Ctrl-C) a few times a second; a callback that raises, or a KeyboardInterrupt,
// cancels the work, which then leaves everything as it was.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "anglesteps/GridSteps.h"
#include "common/CLocale.h"
#include "common/FileError.h"
#include "common/FpuState.h"
#include "common/InputFile.h"
#include "common/IntensityRounding.h"
#include "common/NumberText.h"
#include "common/Parallel.h"
#include "common/ProcessorCount.h"
#include "common/ReadError.h"
#include "common/ReplacingFile.h"
#include "formats/ReadWarnings.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/Map.h"
#include "output/MapRender.h"
#include "output/PngWriter.h"
#include "scan/ScanSet.h"
#include "session/Session.h"
#include "session/SessionTexts.h"
#include "statistics/RunSummary.h"

namespace py = pybind11;

namespace {

// Binds the engine's session to Python. A call turns its arguments into session settings, loads
// scans from paths or Scan objects, runs the long engine work through RunReleased, and raises or
// warns according to the outcome. average() returns a Result that shares ownership of the session,
// so points, maps and exports are made later from the records held there. Engine failures travel
// as C++ exceptions until the translator registered with the module turns them into Python ones.
// Loops that run without the interpreter lock work on raw array memory, and the 16-byte size
// asserted here is what their field copies rely on.
static_assert(sizeof(long double) == 16, "numpy's longdouble is the 80-bit type in 16 bytes");

// --- errors ------------------------------------------------------------------------------

// A file that cannot be read or written: an OSError with the file and the reason apart.
struct FileFailure : std::runtime_error {
  // The base class is initialised first, so the message is built from path and reason before they
  // are moved into the members.
  FileFailure(std::string path, std::string reason, bool reading)
      : std::runtime_error("'" + path + "': " + reason),
        Path(std::move(path)),
        Reason(std::move(reason)),
        Reading(reading) {}
  std::string Path, Reason;
  // Chooses the Python class: true raises ScanReadError, false FileError.
  bool Reading;
};

// Returns a reference because the holder starts empty and the module's initialisation assigns the
// class to it. A function-local static creates no Python object while the library is being loaded.
py::object& FileErrorType() {
  static py::object type;
  return type;
}
py::object& ScanReadErrorType() {
  static py::object type;
  return type;
}
py::object& ScanWarningType() {
  static py::object type;
  return type;
}

// Sets Python's error indicator and returns without throwing, which is what an exception
// translator has to do. OSError made from a single argument leaves its filename empty, so that
// attribute is filled by hand next to path and reason.
void RaiseFileFailure(const FileFailure& failure) {
  py::object type = failure.Reading ? ScanReadErrorType() : FileErrorType();
  py::object error = type(failure.what());
  error.attr("path") = failure.Path;
  error.attr("reason") = failure.Reason;
  error.attr("filename") = failure.Path;
  PyErr_SetObject(type.ptr(), error.ptr());
}

// A non-zero result means that the script's warning filter turned the warning into an exception.
// That exception is already set in Python and must travel on as error_already_set.
void Warn(const std::string& text) {
  if (PyErr_WarnEx(ScanWarningType().ptr(), text.c_str(), 2) != 0) throw py::error_already_set();
}

// --- running the work off the interpreter lock ---------------------------------------------

// Runs work(progress) on a thread of its own and waits for it without the interpreter lock.
// Every 50 ms the waiting thread takes the lock briefly: it runs Python's signal handlers
// (Ctrl-C raises KeyboardInterrupt) and hands a changed status or per cent to `callback`
// as callback(fraction or None, status). Either raising cancels the work; once its thread
// has ended, the Python error is raised. The work's own exceptions pass through.
template <class Work>
auto RunReleased(const py::object& callback, Work work) {
  // Shared by both threads: the work writes its status and per cent here, and the polling loop
  // reads them and asks for the cancel.
  TProgress progress;
  using Result = decltype(work(&progress));
  // The optional lets the worker construct the result in place, so the type needs no default
  // constructor. It cannot hold void, which is why work without a result, such as an export,
  // returns true.
  std::optional<Result> result;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  // Guarded by mutex. result and failure need no guard of their own, because they are read only
  // after the join.
  bool done = false;
  const TFpuState fpu = TFpuState::OfThisThread();
  std::thread worker([&] {
    fpu.Apply();  // the caller's floating-point settings (a new thread may start with others)
    // An exception that left the thread's function would end the process through std::terminate,
    // so it is stored and thrown again on the calling thread.
    try {
      result.emplace(work(&progress));
    } catch (...) {
      failure = std::current_exception();
    }
    // done changes under the mutex so that the waiting thread cannot miss the notification between
    // testing done and going to sleep.
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  });

  std::optional<py::error_already_set> pythonError;
  std::string shownStatus;
  // Lies outside 0 to 100, so a first poll at 0 per cent with an empty status still counts as a
  // change and reaches the callback.
  int shownPercent = -2;
  for (;;) {
    bool ended = false;
    {
      // Declared before the mutex lock, so it is undone after it: the mutex is free again before
      // this thread queues for the interpreter lock, and the worker can set done in the meantime.
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested before sleeping, so work that has already ended returns at once.
      // Work that ends within the first 50 ms never calls the callback.
      ended = finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
    if (ended) break;
    // The wait has to go on after a cancel, because the worker still uses the local variables of
    // this frame by reference. Neither signals nor the callback are served any more.
    if (pythonError) continue;  // cancelled: wait for the work to end
    try {
      // Python runs signal handlers on its main thread only, so a call made from another Python
      // thread does not notice Ctrl-C here.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!callback.is_none()) {
        const std::string status = progress.Status();
        const int percent = progress.Percent();
        if (status != shownStatus || percent != shownPercent) {
          shownStatus = status;
          shownPercent = percent;
          // A negative per cent means that the fraction is unknown and is passed as None; 37 is
          // passed as 0.37.
          callback(percent < 0 ? py::object(py::none()) : py::float_(percent / 100.0), status);
        }
      }
    } catch (py::error_already_set& e) {
      // The error is kept rather than thrown, since leaving this function with the thread unjoined
      // would terminate the process.
      pythonError.emplace(std::move(e));
      progress.RequestCancel();
    }
  }
  worker.join();
  // Comes before failure: a cancel can make the work throw as well, and that exception would hide
  // the callback's error or the KeyboardInterrupt that caused it. It is raised even if the work
  // still managed to finish.
  if (pythonError) throw std::move(*pythonError);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// --- settings ------------------------------------------------------------------------------

struct ReadOptions {
  // Callers fill this struct by position as {xyzi, separator, station}, so the order of the fields
  // matters.
  bool Xyzi = false;
  std::string DecimalSeparator = ".";
  py::object Station = py::none();
};

// A setting as the command line would read it: a text or a Python float (by its shortest
// text, so 0.05 means the 0.05 of the command line, not the double nearest to it) is read
// into the 80-bit type; an np.longdouble or an integer is taken as it is.
long double ToExtended(py::handle value, const char* what) {
  py::module_ np = py::module_::import("numpy");
  long double v = 0;
  // np.float64 derives from Python's float and needs no test of its own, but float32 and float16
  // do not. The text of np.float32(0.05) is "0.05", while widening its value would give about
  // 0.0500000007.
  if (py::isinstance<py::str>(value) || py::isinstance<py::float_>(value) ||
      py::isinstance(value, np.attr("float32")) || py::isinstance(value, np.attr("float16"))) {
    const std::string text = py::str(value).cast<std::string>();
    char* end = nullptr;
    // The C locale keeps '.' as the decimal point whatever locale the host program has set.
    v = strtold_l(text.c_str(), &end, CLocale());
    // An empty text is tested separately, because there the end pointer equals the end of the text
    // as well. Trailing characters, even a blank, are refused.
    if (text.empty() || end != text.c_str() + text.size())
      throw py::value_error(std::string(what) + ": '" + text + "' is not a number");
  } else {
    v = np.attr("longdouble")(value).cast<long double>();
  }
  // Also catches the texts "nan" and "inf", and a number too large for the 80-bit type such as
  // "1e5000", which strtold turns into infinity.
  if (!std::isfinite(v)) throw py::value_error(std::string(what) + " must be a finite number");
  return v;
}

// None gives an empty optional, which is not the same as a station of (0, 0, 0): it means that no
// station was given.
std::optional<TVector3> StationOf(const py::object& station) {
  if (station.is_none()) return std::nullopt;
  // The cast does not check the type. An object without a length fails in the next line with
  // Python's own TypeError.
  const py::sequence xyz = py::reinterpret_borrow<py::sequence>(station);
  if (py::len(xyz) != 3) throw py::value_error("station must hold three numbers X, Y, Z");
  return TVector3{ToExtended(xyz[0], "station"), ToExtended(xyz[1], "station"),
                  ToExtended(xyz[2], "station")};
}

// Once the test has passed, the text is exactly one character long, so its first character is all
// of it.
char SeparatorOf(const std::string& separator) {
  if (separator != "." && separator != ",")
    throw py::value_error("decimal_separator must be \".\" or \",\", not '" + separator + "'");
  return separator[0];
}

// The default is capped at 256, the same upper limit that a given number is checked against.
int ThreadsOf(const py::object& threads) {
  if (threads.is_none()) return std::min(DefaultThreadCount(), 256);
  const int n = threads.cast<int>();
  if (n < 1 || n > 256) throw py::value_error("threads must be a whole number from 1 to 256");
  return n;
}

// Has to run before the scans are loaded, as the load request itself carries none of these
// settings.
void ApplyReadOptions(TSessionSettings& settings, const ReadOptions& o) {
  settings.DecimalSeparator = SeparatorOf(o.DecimalSeparator);
  settings.WithIntensity = o.Xyzi;
  settings.Station = StationOf(o.Station);
}

// ToExtended refuses what is not a finite number; the ranges are left to the engine's
// CheckSettings, whose issues are translated into the names of the Python arguments.
TUserSettings UserSettings(const py::object& stepHz, const py::object& stepV,
                           const py::object& maxDistDiff, const py::object& maxDistCorr) {
  TUserSettings s;
  s.HorizontalStep = ToExtended(stepHz, "step_hz");
  s.VerticalStep = ToExtended(stepV, "step_v");
  s.MaxDistDiff = ToExtended(maxDistDiff, "max_dist_diff");
  s.MaxDistCorr = ToExtended(maxDistCorr, "max_dist_corr");
  // The first issue raises, so a call with several bad settings names just one. An issue for a
  // field without a case would pass unnoticed, so a new field in the engine needs a case here.
  for (const TSettingIssue& issue : CheckSettings(s)) {
    switch (issue.Field) {
      case TSettingField::VerticalStep:
        throw py::value_error("step_v must be greater than 0");
      case TSettingField::HorizontalStep:
        throw py::value_error("step_hz must be greater than 0");
      case TSettingField::MaxDistDiff:
        throw py::value_error("max_dist_diff must be greater than 0");
      case TSettingField::MaxDistCorr:
        throw py::value_error("max_dist_corr must not be negative");
    }
  }
  return s;
}

// --- scans -------------------------------------------------------------------------------

// A scan read from a file or made from arrays. Its points stay in the engine's packed
// form; `points` gives them as a numpy array.
struct Scan {
  // Shared and const: a command can hold on to the points while it copies them, even if the script
  // drops its Scan object meanwhile.
  std::shared_ptr<const TScan> Data;
  std::string Source;  // the file ("#k" for one scan of several), or "array"
};

// These names are what scripts see as the first item of each entry in Scan.warnings, so renaming
// one breaks scripts that compare them. A kind without a case comes out as "unknown".
const char* WarningKindName(TReadWarningKind kind) {
  switch (kind) {
    case TReadWarningKind::ExponentNumbers:
      return "exponent_numbers";
    case TReadWarningKind::OtherDecimalSeparator:
      return "other_decimal_separator";
    case TReadWarningKind::Letters:
      return "letters";
    case TReadWarningKind::FewerNumbers:
      return "fewer_numbers";
    case TReadWarningKind::MoreNumbers:
      return "more_numbers";
    case TReadWarningKind::LoneCarriageReturns:
      return "lone_carriage_returns";
    case TReadWarningKind::DataAfterCtrlZ:
      return "data_after_ctrl_z";
    case TReadWarningKind::MalformedNumbers:
      return "malformed_numbers";
    case TReadWarningKind::NonAsciiBeforeNumbers:
      return "non_ascii_before_numbers";
    case TReadWarningKind::FarCoordinates:
      return "far_coordinates";
    case TReadWarningKind::PtsCountDiffers:
      return "pts_count_differs";
    case TReadWarningKind::PtsFieldCount:
      return "pts_field_count";
    case TReadWarningKind::PtxFieldCount:
      return "ptx_field_count";
  }
  return "unknown";
}

// A scan file that does not exist or cannot be opened fails before anything is read.
void CheckReadable(const std::string& path) {
  try {
    // Constructing the object is the whole test: it throws when the file cannot be opened, and
    // otherwise the file is closed again at the end of the block.
    const TInputFile file(ScanFileOf(path));
  } catch (const TReadError& e) {
    std::string reason = TReadError::ReasonText(e.Failure);
    if (!e.Detail.empty()) reason += " (" + e.Detail + ")";
    throw FileFailure(e.Path, reason, true);
  }
}

// The reader's reason without the file it names first.
std::string ReasonOf(const std::string& error, const std::string& file) {
  // FileFailure puts the file name in front again, so leaving it here would show it twice. For the
  // file a.txt, "'a.txt': no points" becomes "no points"; a text without that beginning is
  // returned unchanged.
  const std::string prefix = "'" + file + "': ";
  if (error.compare(0, prefix.size(), prefix) == 0) return error.substr(prefix.size());
  return error;
}

// The outcome of a load: an unreadable scan raises, warnings go to Python's warnings.
void TellLoadOutcome(const TLoadOutcome& outcome, const TScanSet& set, char separator) {
  // A separate pass before the warnings, so that an unreadable scan raises at once, wherever it
  // stands in the list, and no warning about the others comes out first.
  for (const TLoadProblem& problem : outcome.Problems)
    if (problem.Kind == TLoadProblemKind::Unreadable)
      throw FileFailure(ScanFileOf(problem.Source),
                        ReasonOf(problem.Reason, ScanFileOf(problem.Source)), true);
  for (const TLoadProblem& problem : outcome.Problems) Warn(LoadProblemText(problem, separator));
  (void)set;
}

// os.fspath takes a str or a pathlib.Path and raises TypeError for something like an int, which
// str() alone would turn into a file name.
std::string PathText(const py::object& path) {
  return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

// Reads through a session of its own that serves only as the loader: the scan is moved out at the
// end and the session goes. The result must be exactly one scan, so none and several both raise.
Scan ReadScan(const py::object& pathObject, bool xyzi, const std::string& separator,
              const py::object& station, const py::object& scanNumber) {
  std::string path = PathText(pathObject);
  // The number becomes part of the name, so path "a.e57" with scan=2 is loaded as "a.e57#2", the
  // same as if the caller had written it that way.
  if (!scanNumber.is_none()) {
    const int k = scanNumber.cast<int>();
    if (k < 1) throw py::value_error("scan must be 1 or more");
    path += "#" + std::to_string(k);
  }
  auto session = std::make_shared<TSession>();
  ApplyReadOptions(session->Settings, {xyzi, separator, station});
  CheckReadable(path);
  TLoadRequest request;
  request.Files = {path};
  // Only the points leave this function, so the grids would be built for nothing.
  request.BuildGrids = false;
  // No callback is passed, but the wait still serves Ctrl-C.
  const TLoadOutcome outcome = RunReleased(
      py::none(), [&](TProgress* progress) { return session->Load(request, progress); });
  // Takes the set out of the session, so the scan can be moved from it below without a copy.
  std::unique_ptr<TScanSet> set = session->TakeScans();
  // Comes before the count is looked at, so a file that could not be read gives its own reason
  // instead of "no such scan".
  TellLoadOutcome(outcome, *set, session->Settings.DecimalSeparator);
  if (set->Count() == 0 || !set->Scan(0).Exists)
    throw FileFailure(ScanFileOf(path), "no such scan in the file", true);
  // Several scans are refused rather than taking the first one silently; the message shows both
  // ways to choose.
  if (set->Count() > 1)
    throw py::value_error("'" + path + "' holds " + std::to_string(set->Count()) +
                          " scans: choose one with scan=K or the name '" + path + "#K'");
  Scan scan;
  scan.Source = set->Sources()[0];
  scan.Data = std::shared_ptr<const TScan>(std::move(set->Scans[0]));
  return scan;
}

// A numpy array of the wanted kind, C-ordered.
py::array Contiguous(const py::object& array, const py::dtype& dtype) {
  // A transposed or strided view is copied into plain row order, so callers can step through the
  // data with a pointer. With copy=False an array that already fits is passed on as it is, so the
  // result may share memory with the caller's array and must only be read.
  return py::array::ensure(array, py::array::c_style | py::array::forcecast)
      .attr("astype")(dtype, py::arg("copy") = false)
      .cast<py::array>();
}

// Checks and converts all the arguments while it holds the interpreter lock, then fills the scan
// from raw memory without it. Input rows that cannot be used are counted, so positions in the
// finished scan may differ from row numbers in the array.
Scan ScanFromArray(const py::object& arrayObject, const py::object& intensity,
                   const py::object& station, const py::object& cells, const std::string& name) {
  py::module_ np = py::module_::import("numpy");
  py::array given = np.attr("asarray")(arrayObject);
  const py::dtype kind = given.dtype();
  const char code = kind.kind();
  // numpy's kind codes: f is floating point, i and u are signed and unsigned integers. Booleans,
  // complex numbers and objects are refused here instead of being converted by force below.
  if (code != 'f' && code != 'i' && code != 'u')
    throw py::type_error("the points must be a float array (float32, float64 or longdouble), not " +
                         py::str(py::handle(kind)).cast<std::string>());
  if (given.ndim() != 2 || (given.shape(1) != 3 && given.shape(1) != 4))
    throw py::value_error(
        "the points must be an array of shape (n, 3) or (n, 4) (X Y Z [I]), not " +
        py::str(py::tuple(given.attr("shape"))).cast<std::string>());
  const py::ssize_t n = given.shape(0);
  if (n >= 2147483647) throw py::value_error("a scan holds at most 2147483646 points");
  const bool withColumn = given.shape(1) == 4;
  if (withColumn && !intensity.is_none())
    throw py::value_error("intensity given twice: as the fourth column and as intensity=");
  py::array_t<long double, py::array::c_style> xyz =
      Contiguous(given, py::dtype::of<long double>());
  std::optional<py::array_t<long double, py::array::c_style>> intensities;
  if (!intensity.is_none()) {
    py::array i = np.attr("asarray")(intensity);
    // Needs one value for each input row, including rows that are skipped later, because the loop
    // looks it up by the row number k.
    if (i.ndim() != 1 || i.shape(0) != n)
      throw py::value_error("intensity must be an array of shape (" + std::to_string(n) +
                            ",), one per point");
    intensities = Contiguous(i, py::dtype::of<long double>());
  }
  std::optional<py::array_t<int32_t, py::array::c_style>> cellIndex;
  if (!cells.is_none()) {
    py::array c = np.attr("asarray")(cells);
    // Checked against the input rows for the same reason as the intensities: cell k belongs to row
    // k, also when earlier rows were skipped.
    if (c.ndim() != 2 || c.shape(0) != n || c.shape(1) != 2)
      throw py::value_error("cells must be an array of shape (" + std::to_string(n) +
                            ", 2): the row and column of every point");
    cellIndex = Contiguous(c, py::dtype::of<int32_t>());
  }
  // Read before the interpreter lock is released, since it handles Python objects.
  const std::optional<TVector3> origin = StationOf(station);

  auto scan = std::make_unique<TScan>();
  // The scan's own name keeps at most 25 bytes; the full text stays available as Source.
  scan->FileName = name.substr(0, 25);
  scan->Exists = true;
  scan->Station = origin;
  // xyz stays in scope until the function returns, which keeps this memory alive throughout the
  // loop.
  const long double* p = xyz.data();
  const py::ssize_t stride = given.shape(1);
  {
    // Nothing below may create or change a Python object until the end of this block.
    py::gil_scoped_release release;
    scan->Points.reserve(static_cast<size_t>(n));
    if (cellIndex) scan->GridIndex.reserve(static_cast<size_t>(n));
    for (py::ssize_t k = 0; k < n; ++k) {
      const long double* row = p + k * stride;
      Extended x = row[0], y = row[1], z = row[2];
      // A row with a NaN or an infinity adds neither a point nor a cell, only one to NotUsed.
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        ++scan->NotUsed;
        continue;
      }
      // Points are stored relative to the station: with the station at X = 1000, a given X of 1005
      // is kept as 5.
      if (origin) {
        x -= origin->X;
        y -= origin->Y;
        z -= origin->Z;
      }
      // Taken from the fourth column, else from intensity=, else 0. The two sources cannot both be
      // present, as that was refused above.
      const Extended m = withColumn ? row[3] : intensities ? intensities->data()[k] : 0;
      const int32_t i = RoundIntensity(m);
      // The cells lie row by row in pairs, so point k has its row at 2k and its column at 2k + 1.
      if (cellIndex)
        scan->Add(x, y, z, i, {cellIndex->data()[2 * k], cellIndex->data()[2 * k + 1]});
      else
        scan->Add(x, y, z, i);
    }
  }
  Scan result;
  result.Source = name;
  result.Data = std::move(scan);
  return result;
}

py::dtype ScanPointType() {
  py::list fields;
  for (const char* name : {"X", "Y", "Z"}) fields.append(py::make_tuple(name, "g"));
  fields.append(py::make_tuple("I", "<i4"));
  for (const char* name : {"D", "W", "Ze"}) fields.append(py::make_tuple(name, "g"));
  return py::module_::import("numpy").attr("dtype")(fields, py::arg("align") = true);
}

py::dtype AveragedPointType() {
  py::list fields;
  for (const char* name : {"X", "Y", "Z", "sD", "sW", "sZe", "sX", "sY", "sZ", "sI"})
    fields.append(py::make_tuple(name, "g"));
  fields.append(py::make_tuple("I", "<i4"));
  fields.append(py::make_tuple("pnum", "<i4"));
  return py::module_::import("numpy").attr("dtype")(fields, py::arg("align") = true);
}

// The offset of every field of a numpy structured type, by name.
size_t OffsetOf(const py::dtype& type, const char* field) {
  // In numpy's fields mapping the value for a name is a tuple of type and offset, so item 1 is the
  // offset in bytes.
  return type.attr("fields")[field][py::int_(1)].cast<size_t>();
}

py::array ScanPoints(const TScan& scan) {
  const py::dtype type = ScanPointType();
  py::array out(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(scan.Points.size())});
  const size_t size = type.itemsize();
  // The offsets are looked up before the lock is released, because every lookup goes through
  // Python objects.
  const size_t x = OffsetOf(type, "X"), y = OffsetOf(type, "Y"), z = OffsetOf(type, "Z"),
               i = OffsetOf(type, "I"), d = OffsetOf(type, "D"), w = OffsetOf(type, "W"),
               ze = OffsetOf(type, "Ze");
  char* base = static_cast<char*>(out.mutable_data());
  {
    py::gil_scoped_release release;
    std::memset(base, 0, size * scan.Points.size());
    for (size_t k = 0; k < scan.Points.size(); ++k) {
      const TScanPoint& p = scan.Points[k];
      char* r = base + k * size;
      // The order must match that of offsets in the next line, as the two are paired by index. D
      // is computed for each point, while the other values are stored.
      const long double values[] = {p.X, p.Y, p.Z, p.D(), p.W, p.Ze};
      const size_t offsets[] = {x, y, z, d, w, ze};
      // The 80-bit value occupies the first 10 bytes of its 16-byte slot.
      for (int f = 0; f < 6; ++f) std::memcpy(r + offsets[f], &values[f], 10);
      const int32_t intensity = p.I;
      std::memcpy(r + i, &intensity, 4);
    }
  }
  return out;
}

// The vertical step comes first, as in the (step_v, step_hz) that the properties promise. Missing
// steps become None.
py::object AnglePair(const std::optional<TAngleSteps>& steps) {
  if (!steps) return py::none();
  return py::make_tuple(py::module_::import("numpy").attr("longdouble")(steps->dZe),
                        py::module_::import("numpy").attr("longdouble")(steps->dW));
}

// Returns new arrays at each call, so changing them does not change the scan. The rotation is
// indexed by row, then column.
py::object ScanPose(const TScan& scan) {
  if (!scan.Pose) return py::none();
  py::array_t<long double> rotation({3, 3});
  py::array_t<long double> translation(3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.mutable_at(r, c) = scan.Pose->Rotation[r][c];
  translation.mutable_at(0) = scan.Pose->Translation.X;
  translation.mutable_at(1) = scan.Pose->Translation.Y;
  translation.mutable_at(2) = scan.Pose->Translation.Z;
  return py::make_tuple(rotation, translation);
}

py::list ScanWarnings(const TScan& scan) {
  py::list warnings;
  for (const TReadWarning& w : scan.Warnings)
    warnings.append(py::make_tuple(WarningKindName(w.Kind), w.Count, w.FirstLine));
  return warnings;
}

// --- the scans of a command ----------------------------------------------------------------

// The scans of a command, given as paths (read by the session like the command line reads
// them) or as Scan objects (copied into the session's set: the session owns its scans).
TLoadOutcome LoadInto(TSession& session, const py::sequence& scans, const py::object& callback) {
  // An empty list has to be refused first: it would leave both flags below true, and there would
  // be no reference scan.
  if (py::len(scans) == 0) throw py::value_error("no scans given");
  // Both flags end up false only for a mix. Whatever is not a Scan counts as a path here, and
  // PathText raises if it is not one.
  bool allPaths = true, allScans = true;
  for (py::handle item : scans) {
    const bool isScan = py::isinstance<Scan>(item);
    allScans = allScans && isScan;
    allPaths = allPaths && !isScan;
  }
  if (!allPaths && !allScans)
    throw py::type_error("scans must be all paths or all Scan objects, not a mix");
  TLoadOutcome outcome;
  if (allPaths) {
    TLoadRequest request;
    for (py::handle item : scans)
      request.Files.push_back(PathText(py::reinterpret_borrow<py::object>(item)));
    // Opens every file before the first is read, so a misspelt last name fails at once and not
    // after the long reading of the others.
    for (const std::string& path : request.Files) CheckReadable(path);
    outcome =
        RunReleased(callback, [&](TProgress* progress) { return session.Load(request, progress); });
  } else {
    // Gathered while the lock is held, because the worker thread must not touch Python objects.
    // The shared pointers also keep the points alive if the script lets go of its scans during the
    // work.
    std::vector<std::shared_ptr<const TScan>> data;
    std::vector<std::string> sources;
    for (py::handle item : scans) {
      const Scan& scan = item.cast<const Scan&>();
      data.push_back(scan.Data);
      sources.push_back(scan.Source);
    }
    outcome = RunReleased(callback, [&](TProgress* progress) {
      // The full copies are made on the worker, so the script's Scan objects stay usable
      // afterwards. For that time the points are in memory twice, and a scan listed twice is
      // copied twice.
      auto set = std::make_unique<TScanSet>(sources);
      for (size_t k = 0; k < data.size(); ++k)
        set->AddScan(std::make_unique<TScan>(*data[k]), sources[k]);
      return session.Adopt(std::move(set), true, progress);
    });
  }
  // Raises or warns about single scans first, so an unreadable reference scan is reported with its
  // own reason before the general check below.
  TellLoadOutcome(outcome, *session.Scans(), session.Settings.DecimalSeparator);
  if (!outcome.ReferenceUsable)
    throw py::value_error("the reference scan '" + session.Scans()->Sources()[0] +
                          "' holds no usable point");
  return outcome;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- results -------------------------------------------------------------------------------

py::dict BlockOf(const TAccuracyBlock& block) {
  // All seven values are given as np.longdouble, pnum too, since an average of counts need not be
  // whole.
  py::object ld = py::module_::import("numpy").attr("longdouble");
  py::dict d;
  d["sD"] = ld(block.sD);
  d["sW"] = ld(block.sW);
  d["sZe"] = ld(block.sZe);
  d["sX"] = ld(block.sX);
  d["sY"] = ld(block.sY);
  d["sZ"] = ld(block.sZ);
  d["pnum"] = ld(block.pnum);
  return d;
}

// An unknown name raises with the list of valid ones, so callers run this before any costly work.
TMapValue MapValueOfName(const std::string& name) {
  const std::optional<TMapValue> value = MapValueNamed(name);
  if (!value)
    throw py::value_error("unknown map value '" + name + "'; valid: " + MapValueNameList());
  return *value;
}

TMapScaleOptions ScaleOf(const py::object& range) {
  TMapScaleOptions scale;
  // With None the Range stays unset, and the scale is left to the engine.
  if (range.is_none()) return scale;
  const py::sequence ends = py::reinterpret_borrow<py::sequence>(range);
  if (py::len(ends) != 2) throw py::value_error("range must be (MIN, MAX)");
  const double low = ends[0].cast<double>(), high = ends[1].cast<double>();
  if (!std::isfinite(low) || !std::isfinite(high))
    throw py::value_error("range: MIN and MAX must be finite");
  // Equal ends are refused too: (5, 5) would give a scale without any width.
  if (!(low < high)) throw py::value_error("range: MIN must be less than MAX");
  scale.Range = std::pair<double, double>(low, high);
  return scale;
}

int ExportFormatOf(const py::object& layout, const std::string& path) {
  // A negative answer from the name lookup means that no format was recognised and becomes layout
  // 0.
  if (layout.is_none()) return std::max(0, ExportFormatOfName(path));
  if (py::isinstance<py::str>(layout)) {
    std::string name = layout.cast<std::string>();
    // tolower is undefined for negative values, which a plain char can hold for bytes beyond
    // ASCII, hence the unsigned char.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "ply") return kPlyExport;
    if (name == "e57") return kE57Export;
    throw py::value_error("layout must be 0..7, \"ply\" or \"e57\", not '" + name + "'");
  }
  // Numbers given as text never get here: layout="3" has already raised above.
  const int n = layout.cast<int>();
  if (n < 0 || n > 7) throw py::value_error("layout must be 0..7, \"ply\" or \"e57\"");
  return n;
}

// The result of `average`: the session that made it keeps the scans and the records.
class Result {
 public:
  Result(std::shared_ptr<TSession> session, TAverageOutcome outcome, std::string protocol)
      : Session(std::move(session)), Outcome(std::move(outcome)), Protocol(std::move(protocol)) {}

  std::string ProtocolText() const { return Protocol; }

  // The kept records; a run with keep_points=False kept none.
  const TResultStore& Store() const {
    // Every method that needs the records goes through this check, so after keep_points=False they
    // raise the same ValueError. Summary and ProtocolText do without it and still work.
    if (!Session->Result())
      throw py::value_error("the points of this run were not kept (keep_points=False)");
    return *Session->Result();
  }

  // The first access copies the records into a numpy array, and later ones return that same array.
  // Changes a script makes to it are therefore seen at the next access, while the session's
  // records, and so exports and maps, stay as they were.
  py::object Points() {
    if (Cached) return *Cached;
    const TResultStore& store = Store();
    const py::dtype type = AveragedPointType();
    py::array out(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(store.Points.size())});
    const size_t size = type.itemsize();
    // Tied by index to values[] in the loop below: entry f here names the field that receives
    // values[f], so both lists must change together.
    static const char* names[] = {"X", "Y", "Z", "sD", "sW", "sZe", "sX", "sY", "sZ", "sI"};
    size_t offsets[10];
    for (int f = 0; f < 10; ++f) offsets[f] = OffsetOf(type, names[f]);
    const size_t i = OffsetOf(type, "I"), pnum = OffsetOf(type, "pnum");
    char* base = static_cast<char*>(out.mutable_data());
    const int threads = std::max(1, Session->Settings.Threads);
    {
      py::gil_scoped_release release;
      const int64_t n = static_cast<int64_t>(store.Points.size());
      // The points are split into blocks, with the count rounded up: 100000 points give (100000 +
      // 65535) / 65536 = 2 blocks, the second running from 65536 to 99999. No points give no
      // blocks.
      constexpr int64_t block = 65536;
      ParallelFor(static_cast<size_t>((n + block - 1) / block), threads, [&](size_t b, int) {
        const int64_t first = static_cast<int64_t>(b) * block;
        const int64_t last = std::min(n, first + block);
        // Each block clears and fills only its own records, so the threads never write to the same
        // bytes and need no lock. Clearing covers the padding that the 10-byte copies leave out.
        std::memset(base + first * size, 0, (last - first) * size);
        for (int64_t k = first; k < last; ++k) {
          const TAveragedPoint& p = store.Points[k];
          // The records hold these values as 10-byte numbers, so they are copied byte for byte
          // without any conversion.
          const TExt10* values[] = {&p.X,   &p.Y,  &p.Z,  &p.sD, &p.sW,
                                    &p.sZe, &p.sX, &p.sY, &p.sZ, &p.sI};
          char* r = base + k * size;
          for (int f = 0; f < 10; ++f) std::memcpy(r + offsets[f], values[f], 10);
          const int32_t intensity = p.I, count = p.pnum;
          std::memcpy(r + i, &intensity, 4);
          std::memcpy(r + pnum, &count, 4);
        }
      });
    }
    // Kept only once it is completely filled, so an exception on the way leaves no half-made array
    // behind.
    Cached = out;
    return out;
  }

  // Works from the statistics in the outcome rather than from the records, so it is available
  // after keep_points=False as well.
  py::dict Summary() const {
    const TRunSummary& summary = *Outcome.Summary;
    TAccuracyBlock maximum, minimum, average, quadMean;
    summary.Tally().Finish(maximum, minimum, average, quadMean);
    py::dict d;
    d["points"] = summary.Count();
    d["maximum"] = BlockOf(maximum);
    d["minimum"] = BlockOf(minimum);
    d["average"] = BlockOf(average);
    d["quadratic_mean"] = BlockOf(quadMean);
    const std::vector<int32_t>& h = summary.Histogram();
    py::array_t<int64_t> histogram(static_cast<py::ssize_t>(h.size()));
    // Entry 0 is always reported as 0, whatever the engine's table holds there. It stays in the
    // array so that index k is the number of scans averaged.
    for (size_t k = 0; k < h.size(); ++k) histogram.mutable_at(k) = k == 0 ? 0 : h[k];
    d["pnum_histogram"] = histogram;
    d["few_partners"] = Outcome.FewPartners;
    return d;
  }

  // Checks every argument before the work starts, so a wrong value costs no time and touches no
  // file.
  void Export(const py::object& pathObject, const py::object& layout, int minPnum, bool applyPose,
              const py::object& callback) {
    const std::string path = PathText(pathObject);
    const int format = ExportFormatOf(layout, path);
    // Store() also serves as the test that the points were kept.
    const int scans = static_cast<int>(Store().SourceFiles.size());
    if (minPnum < 0 || minPnum > scans)
      throw py::value_error("min_pnum must be a whole number from 0 to " + std::to_string(scans));
    // An empty text means that the path is none of the session's scan files. Otherwise the export
    // would overwrite its own input.
    const std::string scan = Session->ScanFileAt(path);
    if (!scan.empty())
      throw py::value_error("'" + path + "' is the scan file '" + scan +
                            "': the export would replace it; choose another output file");
    RunReleased(callback, [&](TProgress* progress) {
      Session->Export({format, path, minPnum, applyPose}, progress);
      return true;
    });
  }

  py::array MapArray(const std::string& valueName) {
    const TMapValue value = MapValueOfName(valueName);
    // Called only for its check, which raises if the points were not kept.
    Store();
    std::unique_ptr<TMapBuilder> cells = RunReleased(
        py::none(), [&](TProgress* progress) { return Session->MapCells(value, progress); });
    const int32_t width = cells->Frame.Width, height = cells->Frame.Height;
    // Rows come first in numpy's shape, so the height stands before the width and the tile can be
    // written straight into the array.
    py::array_t<float> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    float* values = out.mutable_data();
    {
      py::gil_scoped_release release;
      cells->Tile(0, 0, width, height, values);
      // The product is formed in 64 bits: a map of 50000 by 50000 has 2500000000 cells, more than
      // a 32-bit int can hold.
      for (int64_t k = 0; k < int64_t{width} * height; ++k)
        if (IsMapEmpty(values[k])) values[k] = std::nanf("");
    }
    return out;
  }

  void Map(const py::object& pathObject, const std::string& valueName, const py::object& range,
           const py::object& callback) {
    const std::string path = PathText(pathObject);
    const TMapValue value = MapValueOfName(valueName);
    const TMapScaleOptions scale = ScaleOf(range);
    Store();
    const std::string scan = Session->ScanFileAt(path);
    if (!scan.empty())
      throw py::value_error("'" + path + "' is the scan file '" + scan + "': choose another file");
    RunReleased(callback, [&](TProgress* progress) {
      // Drawing and writing the file both happen on the worker, so the interpreter lock stays free
      // during both.
      WritePng(path, Session->Map({value, scale}, progress).Picture.Image);
      return true;
    });
  }

  py::tuple MapFrame(const std::string& valueName) {
    // The directions of the map's corners: W of the left edge, Ze of the top, the steps.
    const TMapValue value = MapValueOfName(valueName);
    Store();
    // Runs on the calling thread with the interpreter lock held and without progress, so unlike
    // MapArray it cannot be cancelled. The cells are built only to learn their frame.
    std::unique_ptr<TMapBuilder> cells = Session->MapCells(value, nullptr);
    const TMapFrame& f = cells->Frame;
    // One map cell spans Factor raster steps: with a StepW of 0.05 gon and a Factor of 4, a column
    // is 0.2 gon wide.
    return py::make_tuple(f.WAt(0), f.ZeAt(0), f.StepW * f.Factor, f.StepZe * f.Factor);
  }

 private:
  // Holds the scans and records that points, maps and exports are drawn from, so their memory
  // stays in use as long as the Python object lives.
  std::shared_ptr<TSession> Session;
  TAverageOutcome Outcome;
  std::string Protocol;
  std::optional<py::array> Cached;
};

// Validates the settings, the memory limit and the output before it loads anything, because
// loading and averaging are the long steps. The session is shared with the returned Result, which
// can then serve points and maps without a second run.
Result Average(const py::sequence& scans, const py::object& stepHz, const py::object& stepV,
               const py::object& maxDistDiff, const py::object& maxDistCorr,
               const py::object& threads, const py::object& progress, bool xyzi,
               const std::string& separator, const py::object& station, const py::object& output,
               const py::object& layout, int minPnum, bool applyPose, bool keepPoints,
               const py::object& memory, const py::object& workDir) {
  auto session = std::make_shared<TSession>();
  session->Settings.User = UserSettings(stepHz, stepV, maxDistDiff, maxDistCorr);
  session->Settings.Threads = ThreadsOf(threads);
  ApplyReadOptions(session->Settings, {xyzi, separator, station});
  if (!memory.is_none()) {
    // Scans given by their paths that do not fit are read into the work folder and
    // averaged in sectors, as the command line's --memory does.
    uint64_t bytes = 0;
    if (py::isinstance<py::int_>(memory)) {
      // Zero and negative numbers become 0, as does an argument of another type, so that a single
      // check below refuses them all.
      const long long given = memory.cast<long long>();
      bytes = given > 0 ? static_cast<uint64_t>(given) : 0;
    } else if (py::isinstance<py::str>(memory)) {
      bytes = ParseMemorySize(memory.cast<std::string>());
    }
    if (bytes == 0)
      throw py::value_error("memory must be a size such as '4G' or '800M', or a number of bytes");
    // Sectors are allowed only when memory= was given. work_dir= is read only in this branch and
    // has no effect without it.
    session->Settings.MayUseSectors = true;
    session->Settings.Memory.Limit = bytes;
    if (!workDir.is_none()) session->Settings.Memory.WorkDir = PathText(workDir);
  }
  TAverageRequest request;
  request.KeepResult = keepPoints;
  if (!output.is_none()) {
    // Written as the run goes, as the command line does; checked before the scans are read.
    const std::string path = PathText(output);
    const int scanCount = static_cast<int>(py::len(scans));
    // A point cannot be averaged from more scans than were given, so the number of scans is the
    // upper limit.
    if (minPnum < 0 || minPnum > scanCount)
      throw py::value_error("min_pnum must be a whole number from 0 to " +
                            std::to_string(scanCount));
    std::vector<std::string> files;
    for (py::handle item : scans)
      if (!py::isinstance<Scan>(item))
        files.push_back(PathText(py::reinterpret_borrow<py::object>(item)));
    // The session has loaded nothing yet, so the paths are handed over explicitly. Scan objects
    // are left out of this list.
    const std::string scan = session->ScanFileAt(path, files);
    if (!scan.empty())
      throw py::value_error("'" + path + "' is the scan file '" + scan +
                            "': the export would replace it; choose another output file");
    // Raises before the run if the output cannot be put in place, so hours of averaging are not
    // lost to an unwritable folder.
    CheckReplaceable(path);
    request.StreamExport = TExportRequest{ExportFormatOf(layout, path), path, minPnum, applyPose};
  } else if (!keepPoints) {
    // Without a file and without kept records the averaged points would end up nowhere.
    throw py::value_error("keep_points=False needs an output= to write the points to");
  }
  const TLoadOutcome loaded = LoadInto(*session, scans, progress);
  // Whether the run needs sectors is known only after loading, so this conflict cannot be refused
  // earlier with the other arguments.
  if (loaded.Memory.Sectors && request.KeepResult)
    throw py::value_error(
        "the run needs about " + MemorySizeText(loaded.Memory.Need) +
        ", more than memory=" + MemorySizeText(loaded.Memory.Limit) +
        ": it is done in sectors, which keep no points; give output= and keep_points=False");
  const TAverageOutcome outcome = RunReleased(progress, [&](TProgress* p) {
    p->SetStatus("Averaging");
    return session->Average(request, p);
  });
  if (outcome.FewPartners)
    Warn(FewPartnersText(PatternText(session->Settings.User.VerticalStep, 5, '.'),
                         PatternText(session->Settings.User.HorizontalStep, 5, '.')));
  // The protocol is the load's lines followed by those of the averaging.
  std::vector<std::string> lines = loaded.Summary;
  const std::vector<std::string> summary = outcome.Summary->Lines(session->Language(), '.');
  lines.insert(lines.end(), summary.begin(), summary.end());
  // A run in sectors kept no points: its work files go now, not with the result.
  if (loaded.Memory.Sectors) session->Clear();
  return Result(session, outcome, JoinLines(lines));
}

// Steps, Estimate and GridSteps are each a tuple (step_v, step_hz) made by AnglePair, or None.
struct AngleSteps {
  py::object Steps, Estimate, GridSteps;
  std::string Report;
};

// Loads the scans into a session of its own, which is dropped on return: only the steps and the
// report survive, so a later average() has to load the scans again.
AngleSteps AnalyseAngleSteps(const py::sequence& scans, int points, const py::object& stepHz,
                             const py::object& stepV, const py::object& maxDistDiff,
                             const py::object& maxDistCorr, const py::object& threads,
                             const py::object& progress, bool xyzi, const std::string& separator,
                             const py::object& station) {
  if (points != 10 && points != 100 && points != 500 && points != 1000)
    throw py::value_error("points must be 10, 100, 500 or 1000");
  auto session = std::make_shared<TSession>();
  session->Settings.User = UserSettings(stepHz, stepV, maxDistDiff, maxDistCorr);
  session->Settings.Threads = ThreadsOf(threads);
  ApplyReadOptions(session->Settings, {xyzi, separator, station});
  LoadInto(*session, scans, progress);
  const TAnalysisOutcome outcome = RunReleased(progress, [&](TProgress* p) {
    p->SetStatus(session->Language().Text(TextId::CalculatingAngleSteps));
    return session->AnalyseAngleSteps({points, '.'}, p);
  });
  // Both cases mean that no estimate exists. The count of usable points only decides which
  // explanation is given: with fewer than two, no test point can be drawn.
  if (outcome.Verdict == TAnalysisOutcome::TVerdict::TooFewPoints)
    throw py::value_error(session->Scans()->Reference().PointCount() < 2
                              ? "the reference scan holds fewer than two usable points: no test "
                                "point can be drawn"
                              : "no test point could be drawn from the reference scan");
  AngleSteps result;
  result.Steps = AnglePair(outcome.Result.StepsToUse());
  result.Estimate = AnglePair(outcome.Result.StepMean);
  result.GridSteps = AnglePair(outcome.Result.GridSteps);
  result.Report = JoinLines(outcome.Result.Report);
  return result;
}

}  // namespace

// Runs once at import. The exception classes are made first, because the translator and the
// functions bound after it rely on the holders being filled.
PYBIND11_MODULE(trastelvinor, m) {
  m.doc() =
      "Averages repeated terrestrial laser scans taken from one station, with the scans and "
      "the results as numpy arrays (80-bit values as np.longdouble).";

  // Every scan and result is numpy's: imported with the module, not inside the first
  // call, whose time it would otherwise add to.
  py::module_::import("numpy");
  py::object builtins = py::module_::import("builtins");
  py::object type = builtins.attr("type");
  // Calling type(name, bases, dict) does what a class statement does in Python. With OSError as
  // the base, scripts that already catch OSError catch this too.
  FileErrorType() = type("FileError", py::make_tuple(py::handle(PyExc_OSError)),
                         py::dict(py::arg("__module__") = "trastelvinor",
                                  py::arg("__doc__") = "A file could not be read or written: "
                                                       ".path names it, .reason says why."));
  // Derives from FileError, which therefore has to exist by now. "except FileError" catches both
  // reading and writing failures.
  ScanReadErrorType() =
      type("ScanReadError", py::make_tuple(FileErrorType()),
           py::dict(py::arg("__module__") = "trastelvinor",
                    py::arg("__doc__") = "A scan file could not be read (.path, .reason)."));
  ScanWarningType() =
      type("ScanWarning", py::make_tuple(py::handle(PyExc_UserWarning)),
           py::dict(py::arg("__module__") = "trastelvinor",
                    py::arg("__doc__") = "A scan was read, but some lines oddly, or a run found "
                                         "almost no partner."));
  m.attr("FileError") = FileErrorType();
  m.attr("ScanReadError") = ScanReadErrorType();
  m.attr("ScanWarning") = ScanWarningType();

  // Called with the C++ exception that left a bound function. A type that is not caught here
  // passes on to pybind11's other translators, which is how value_error becomes ValueError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileFailure& e) {
      RaiseFileFailure(e);
    } catch (const TReadError& e) {
      std::string reason = TReadError::ReasonText(e.Failure);
      if (!e.Detail.empty()) reason += " (" + e.Detail + ")";
      RaiseFileFailure(FileFailure(e.Path, reason, true));
    } catch (const TFileError& e) {
      // Engine file errors are raised as FileError, not ScanReadError, because the flag for
      // reading is false.
      RaiseFileFailure(FileFailure(e.Path, e.SystemMessage, false));
    } catch (const TCancelled&) {
      // RunReleased raises the Python error that caused a cancel before the work's own exception,
      // so this applies when no such error was stored.
      PyErr_SetString(PyExc_KeyboardInterrupt, "cancelled");
    }
  });

  // The points, pose and warnings are built anew at every access, so a script that needs them in a
  // loop should keep them in a variable. Compare Result.points, which is made once.
  py::class_<Scan>(m, "Scan", "One scan: its points, grid steps, pose and read warnings.")
      .def_static("from_array", &ScanFromArray, py::arg("points"), py::kw_only(),
                  py::arg("intensity") = py::none(), py::arg("station") = py::none(),
                  py::arg("cells") = py::none(), py::arg("name") = "array",
                  "A scan from an (n, 3) or (n, 4) array X Y Z [I] of float32, float64 or "
                  "longdouble (the station at the origin, or at station=(X, Y, Z)); "
                  "intensity= an (n,) array; cells= an (n, 2) array of row and column "
                  "indices of a structured scan. Points without a direction are not used.")
      .def_property_readonly(
          "points", [](const Scan& s) { return ScanPoints(*s.Data); },
          "A copy of the points: a structured array X, Y, Z, I, D, W, Ze (np.longdouble, "
          "angles in gon, I as int32).")
      .def_property_readonly(
          "grid_steps", [](const Scan& s) { return AnglePair(GridSteps(*s.Data)); },
          "(step_v, step_hz) of the scanner's grid, or None.")
      .def_property_readonly(
          "pose", [](const Scan& s) { return ScanPose(*s.Data); },
          "(rotation 3x3, translation 3) of the file, or None.")
      .def_property_readonly(
          "warnings", [](const Scan& s) { return ScanWarnings(*s.Data); },
          "[(kind, count, first_line)] of lines read oddly.")
      .def_property_readonly("not_used", [](const Scan& s) { return s.Data->NotUsed; })
      .def_property_readonly("name", [](const Scan& s) { return s.Data->FileName; })
      .def_property_readonly("source", [](const Scan& s) { return s.Source; })
      .def("__len__", [](const Scan& s) { return s.Data->Points.size(); })
      .def("__repr__", [](const Scan& s) {
        return "<trastelvinor.Scan '" + s.Source + "', " + std::to_string(s.Data->Points.size()) +
               " points>";
      });

  // pybind11 matches these names to the C++ parameters by position, so their order must follow the
  // signature of ReadScan. What comes after kw_only must be named by the caller.
  m.def("read_scan", &ReadScan, py::arg("path"), py::kw_only(), py::arg("xyzi") = false,
        py::arg("decimal_separator") = ".", py::arg("station") = py::none(),
        py::arg("scan") = py::none(),
        "Reads one scan (text, PTS, PTX, E57, LAS): 'FILE#K' or scan=K picks scan K of a file "
        "holding several. Raises ScanReadError; warnings go through warnings.warn.");

  py::class_<Result>(m, "Result", "What average() made; kept until the object goes.")
      .def_property_readonly("points", &Result::Points,
                             "The averaged points: X, Y, Z, sD, sW, sZe, sX, sY, sZ, sI "
                             "(np.longdouble), I and pnum (int32), one per reference point "
                             "(one copy, made at the first access).")
      .def_property_readonly("summary", &Result::Summary,
                             "The accuracy statistics (maximum, minimum, average, "
                             "quadratic_mean) and pnum_histogram[k] = points averaged from k.")
      .def_property_readonly("protocol", &Result::ProtocolText,
                             "The protocol the command line prints.")
      .def("export", &Result::Export, py::arg("path"), py::kw_only(),
           py::arg("layout") = py::none(), py::arg("min_pnum") = 0, py::arg("apply_pose") = false,
           py::arg("progress") = py::none(),
           "Writes the points: layout 0..7, \"ply\" or \"e57\" (default by the extension).")
      .def("map_array", &Result::MapArray, py::arg("value") = "pnum",
           "The map as a float32 array (rows: Ze down, columns: W across), NaN where no point.")
      .def("map_frame", &Result::MapFrame, py::arg("value") = "pnum",
           "(W at the left edge, Ze at the top, W per column, Ze per row) of map_array, gon.")
      .def("map", &Result::Map, py::arg("path"), py::kw_only(), py::arg("value") = "pnum",
           py::arg("range") = py::none(), py::arg("progress") = py::none(),
           "Writes the map as PNG, as the command line's --map does.");

  py::class_<AngleSteps>(m, "AngleSteps", "What angle_steps() found.")
      .def_readonly("steps", &AngleSteps::Steps, "(step_v, step_hz) to use")
      .def_readonly("estimate", &AngleSteps::Estimate, "(step_v, step_hz) estimated from the data")
      .def_readonly("grid_steps", &AngleSteps::GridSteps, "(step_v, step_hz) of the grid, or None")
      .def_readonly("report", &AngleSteps::Report, "the report the command line prints");

  // The two steps have no default and must be given. The default 0.02 arrives as a Python float
  // and is read by its text, so it means the decimal 0.02 and not the nearest double.
  m.def("average", &Average, py::arg("scans"), py::kw_only(), py::arg("step_hz"), py::arg("step_v"),
        py::arg("max_dist_diff") = 10, py::arg("max_dist_corr") = 0.02,
        py::arg("threads") = py::none(), py::arg("progress") = py::none(), py::arg("xyzi") = false,
        py::arg("decimal_separator") = ".", py::arg("station") = py::none(),
        py::arg("output") = py::none(), py::arg("layout") = py::none(), py::arg("min_pnum") = 0,
        py::arg("apply_pose") = false, py::arg("keep_points") = true,
        py::arg("memory") = py::none(), py::arg("work_dir") = py::none(),
        "Averages the scans (paths or Scan objects; the first is the reference scan). "
        "memory= ('4G', or bytes) bounds the memory of scans given by their paths: a run "
        "that needs more is read into a work folder (work_dir=, default the system's "
        "temporary folder) and done in sectors, with the same results; it keeps no points, "
        "so it needs output= and keep_points=False. "
        "progress(fraction or None, status) is called a few times a second; raising in it, "
        "or Ctrl-C, cancels. output= writes the export as the run goes (as the command line "
        "does); with keep_points=False the records are then not kept (108 bytes a point "
        "less), and the result holds only the summary and the protocol.");
  // The step defaults are texts, which ToExtended reads straight into the 80-bit type.
  m.def("angle_steps", &AnalyseAngleSteps, py::arg("scans"), py::kw_only(), py::arg("points") = 100,
        py::arg("step_hz") = "0.005", py::arg("step_v") = "0.005", py::arg("max_dist_diff") = 10,
        py::arg("max_dist_corr") = 0.02, py::arg("threads") = py::none(),
        py::arg("progress") = py::none(), py::arg("xyzi") = false,
        py::arg("decimal_separator") = ".", py::arg("station") = py::none(),
        "Estimates the angle steps from the scans with test points (10, 100, 500 or 1000).");
  // The lambda is called on the spot, so the list is built once at import from the engine's own
  // table, and a value added there appears without a change here.
  m.attr("MAP_VALUES") = [] {
    py::list names;
    for (const TMapValueInfo& info : MapValues()) names.append(info.Name);
    return names;
  }();
}
