/*
 * Keeps the program's texts as one list in which the position of a text is its id. The list starts
 * in English; a language pack, a file with one text per line in the same order, can replace it
 * from the front, and whatever the pack lacks stays English. A file that does not qualify as a
 * pack brings back the full English list, so the list has the same length after either outcome.
 * The active texts can be written out again in the line format that loading reads, and
 * placeholders are filled in only when a text is asked for.
 */
#include "lang/LanguagePack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/FileError.h"
#include "common/InputFile.h"
#include "common/ReplacingFile.h"

namespace {

// A table of a few hundred short texts is some kilobytes; anything far larger is no pack,
// and reading it whole could exhaust memory.
constexpr uint64_t MaxPackBytes = 16 * 1024 * 1024;
// The texts of version 2.4.1, whose packs end after them.
constexpr size_t FirstTextCount = static_cast<size_t>(TextId::ContinuedHeader);
// How many texts of a later version a pack may hold beyond those known here.
constexpr size_t MaxUnknownTexts = 4096;

// The order is a file format: an entry's index is its TextId and its line in a pack. A text
// inserted in the middle would shift every later line of the packs already in use, so new ones go
// to the end, together with their id. Neighbouring literals without a comma join into one text; a
// comma forgotten between two entries therefore makes the list one short, which the constructor
// notices. No entry may contain a line end, as it would fill two lines of an exported pack.
const std::vector<std::string> BuiltIn = {
    "Trastelvinor 2.4.1 LangPack",
    "[ver EN]",
    "--- 2026-12-16 The Trastelvinor developers ---",
    "Select Datafiles",
    "Load Data",
    "Protocol",
    "Settings:",
    "Loaded Scans",
    "Vertical Angle Step /gons",
    "Horizontal Angle Step /gons",
    "Decimal Separator",
    "Maximal Distance diff /m",
    "Maximal Distance corr /m",
    "Angle Steps Point Number",
    "Calc Angle Steps",
    "Calculate",
    "Results",
    "Calculation Progress",
    "Estimated Time:",
    "Remaining Time:",
    "Elapsed Time:",
    "Use Minimal Number of avg Points",
    "Save Points",
    "Close",
    "Angle Steps Calculation",
    "Angle Step in Vertical Direction (in gons):",
    "Angle Step in Horizontal Direction (in gons):",
    "Use",
    "No files selected.",
    "Wrong Defined Settings!",
    "Scan : ",
    "File : ",
    "Calculating Angle Steps...",
    "Loading file no. ",
    "Load complete.",
    "Loaded Files:",
    "   count : ",
    "   point count     : ",
    "   not used points : ",
    "    .. not exists .. ",
    "Angle Step Calculation:",
    "Pointcloud Stats:",
    "Scan           = ",
    "Test Points    = ",
    "Min Point #    = ",
    "Max Point #    = ",
    "Points in scan = ",
    "Statistics of the Results (in gons):",
    "    max     min     mean    hmean",
    "Accuracy characteristics:",
    "(Maximal, minimal and average values",
    "of standard deviations and pnum)",
    "Maximal",
    "Minimal",
    "Average",
    "HarMean",
    "Accuracy characteristics of the results:",
    "Maximal, minimal and average values of standard deviations and pnum:",
    "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum",
    "Minimal Number of Avg Points Incorrectly defined!",
    "pnum",
    "Point Count : ",
    "Done ...",
    "Not Used Lines : ",
    "Statistics of the averaged point number:",
    "  Trastelvinor v2.4.1; 2011. MultiCore version. Core(s): ",
    "Used Processor Count",
    // Packs of version 2.4.1 end here; the texts after the second header came later.
    "Trastelvinor LangPack continued",
    "Cancel",
    "Loading cancelled; the scans loaded before stay.",
    "Calculation cancelled; the results before stay.",
    "Angle step calculation cancelled.",
    "The file list differs from the loaded scans. Load the listed files first? (No: go on with the "
    "scans loaded now.)",
    "Loaded: %1",
    "Loaded: nothing yet",
    "Results of: %1",
    "Results: none yet",
    "The list is not loaded yet: Load Data reads it.",
    "Scan files",
    "Text X Y Z [I]",
    "All files",
    "&File",
    "&Help",
    "Quit",
    "Short Guide",
    "About",
    "Save",
    "Copy",
    "Trastelvinor %1 averages repeated terrestrial laser scans taken from one station.",
    "Copyright 2026 The Trastelvinor developers. All rights reserved.",
    "Built with Qt %1, running on Qt %2 (Qt is used under the GNU LGPL version 3).",
    "1. Select Datafiles (Ctrl+O) chooses the scans of one station, or drop the files on the main "
    "window. The first file is the reference scan.",
    "2. Load Data XYZ (Ctrl+L) reads text lines \"X Y Z\", Load Data XYZI (Ctrl+Shift+L) lines \"X "
    "Y Z I\" (metres, the station at the origin); PTS, PTX, E57 and LAS files are recognised by "
    "their content or extension. The tree shows what was read, the protocol the load summary.",
    "3. The angle steps are the scanner's angles between neighbouring points, in gon: 6 mm at 10 m "
    "is about 0.038 gon. Calc Angle Steps estimates them from the reference scan; Use takes them "
    "over.",
    "4. Maximal distance diff (m): how far a partner's distance may differ from the reference "
    "point's. Maximal distance corr (m): how far a distance may lie from the mean before it is "
    "left out as an outlier.",
    "5. Calculate (Ctrl+R) averages every reference point with its partners in the other scans. "
    "Cancel or Esc stops loading or a calculation; the scans loaded before stay, the results "
    "before a calculation are given up for it.",
    "6. Save Points (Ctrl+S) writes the averaged points in one of eight text layouts, as PLY or as "
    "E57, if wished only those averaged from at least a minimal number of points (pnum).",
    "7. Protocol (Ctrl+P) shows the reports of loading, of the calculation and of the angle steps "
    "(its row \"HarMean\" is the quadratic mean); save or copy them there. Settings, language, "
    "folders and window places are kept for the next start.",
    "Choose the scan files of one station (Ctrl+O); the first is the reference scan. Files dropped "
    "on this window join the list.",
    "Reads the listed files (Ctrl+L); text lines hold X Y Z in metres, the station at the origin; "
    "PTS, PTX, E57 and LAS files are read as they are.",
    "Reads the listed files (Ctrl+Shift+L); text lines hold X Y Z I, I the intensity; PTS, PTX, "
    "E57 and LAS files are read as they are.",
    "Shows the protocol: the load summary, the calculation's statistics, the angle-step report "
    "(Ctrl+P).",
    "The language of the windows: built-in English or a *.pck pack beside the program. Right "
    "click: export the active texts as act_lang.pck.",
    "The files to load, the reference scan first. Delete or the right mouse button takes files out "
    "of the list.",
    "The scanner's vertical angle step in gon: the zenith angle between neighbouring points. 6 mm "
    "at 10 m is about 0.038 gon; Calc Angle Steps estimates it.",
    "The scanner's horizontal angle step in gon: the direction angle between neighbouring points. "
    "6 mm at 10 m is about 0.038 gon; Calc Angle Steps estimates it.",
    "The decimal separator of the scan files and of the export: . or ,",
    "In metres: the largest difference between a partner's distance and the reference point's "
    "distance; a point farther off is no partner. Default 10 m.",
    "In metres: the largest deviation of a distance from the mean distance; a larger one is left "
    "out as an outlier. Typically 2 to 3 times the range noise, e.g. 0.020 m.",
    "How many random points of the reference scan Calc Angle Steps examines: more points give a "
    "steadier estimate and take longer.",
    "How many processors the calculation uses; the results are the same for every number.",
    "Estimates the angle steps from the nearest neighbours of random reference points and tests "
    "them as a calculation would.",
    "Averages every point of the reference scan with the points of the other scans measured in the "
    "same direction (Ctrl+R).",
    "Shows the export panel of the last calculation again.",
    "Stops the work in progress (Esc); the scans loaded before stay, a stopped calculation leaves "
    "no results.",
    "The format of the export: one of eight text layouts (which values, in which order, with which "
    "separator), PLY or E57.",
    "Export only the points averaged from at least this many points (pnum), e.g. 2.",
    "Writes the averaged points to a file in the chosen format: a text layout, PLY or E57 "
    "(Ctrl+S).",
    "Back to the main window; Results shows these results again.",
    "Copies the estimated steps into the main window's step fields.",
    "Writes the protocol to a text file.",
    "Copies the protocol, or its selected part, to the clipboard.",
    "%1: the reference scan holds no usable point.",
    "%1: holds no usable point; no reference point finds a partner in it.",
    "1 line",
    "%1 lines",
    "%1 hold numbers in exponent form (first: line %2); the exponent is read as a number of its "
    "own: write the numbers without one",
    "%1 hold numbers with \"%3\" inside (first: line %2); they are split there: choose \"%3\" as "
    "the decimal separator",
    "%1 hold letters between the numbers (first: line %2) (a header, \"nan\", a unit); the digits "
    "around them are read as numbers",
    "%1 hold fewer numbers than the format reads (first: line %2); they are not used: are these X "
    "Y Z lines read as X Y Z I?",
    "%1 hold more numbers than the format reads (first: line %2); the rest of each is dropped: are "
    "these X Y Z I lines read as X Y Z?",
    "%4 carriage returns end no line (first: line %2); the lines they separate run together: "
    "convert the line ends to LF or CR LF",
    "the data ends at a Ctrl-Z (first: line %2), but more follows it; that rest is not read",
    "The vertical angle step is not greater than 0: no point will find a partner.",
    "The horizontal angle step is not greater than 0: no point will find a partner.",
    "The maximal distance diff is not greater than 0: no point will find a partner.",
    "%1 is the scan file %2: the export would replace it.",
    "%1 exists. Replace it?",
    "Fewer than 1 % of the reference points found a partner: the angle steps or the distance "
    "limits are probably wrong for these scans.",
    "Map of the averaged scan",
    "Map",
    "Shown value:",
    "Fit to Window",
    "Save as PNG",
    "Wheel: zoom. Drag: move. The point under the cursor is shown here.",
    "W %1 gon   Ze %2 gon   D %3 m   pnum %4",
    "sD %5 m   sW %6 gon   sZe %7 gon   sI %8   I %9",
    "W %1 gon   Ze %2 gon   no point",
    "Cells per colour:",
    "(%1 cells without a point)",
    "The loaded scans are not those of the last run: no map to show.",
    "Cannot write %1: %2",
    "PNG images (*.png)",
    "pnum: points averaged",
    "sD: deviation of the distance",
    "sW: deviation of the direction",
    "sZe: deviation of the zenith angle",
    "sI: deviation of the intensity",
    "intensity: averaged intensity",
    "distance: averaged distance",
    "dD: averaged minus reference distance",
    "Shows the averaged scan as a picture over direction and zenith angle: where the points found "
    "partners and where the noise is high.",
    "Points in the reference scan's pose",
    "Writes the points moved by the reference scan's pose (E57 pose, PTX matrix) into the common "
    "frame; without it they stay in the scanner's own frame.",
    "Steps of the scanner's grid (in gons):",
    "The grid's steps and the estimate differ more than twofold:",
    "the nearest points lie along one axis; use the grid's.",
    "   intensity       : ",
    "Station X Y Z (LAS) ",
    "For files without a station (LAS): the station's X Y Z in metres, subtracted before the "
    "directions are taken and added back in the export; empty: the origin.",
    "The station needs three numbers X Y Z, or nothing.",
    "Scale from, to (empty: 1st to 99th percentile)",
    "The scale needs two numbers, the first less than the second, or neither.",
    "Calculation complete.",
    "Calculation cancelled; the results before it were given up for it: Calculate again for "
    "results.",
    "File %1 corrupted.",
    "%1: \"%2\" is not a number.",
    "The maximal distance corr must not be negative.",
    "Remove from List",
    "Clear List",
    "The reports of loading, of the calculation and of the angle steps. In the angle-step report "
    "the row \"HarMean\" is the quadratic mean (the root of the mean of the squares).",
    "One pixel per step",
    "One picture cell per angular step on each axis, as the command line draws; off: the cells are "
    "square in angle, the finer step deciding.",
    "%1 hold fewer numbers than the format reads (first: line %2); they are not used",
    "%1 hold more numbers than the format reads (first: line %2); the rest of each is dropped",
    ", fixed scale",
    ", least to most",
    ", 1st to 99th percentile",
    "no values",
    "all %1",
    "no point",
    "no number",
    "W all round from %1 gon across, Ze %2 to %3 gon down",
    "W %1 to %2 gon across, Ze %3 to %4 gon down",
    "1 pixel: %1 x %2 gon",
    "Loaded. The scans need about %1 in one piece, more than the %2 the program may use: they "
    "are averaged in sectors, with work files in %3.",
    "Loaded. The scans are averaged in sectors, as asked, with work files in %1.",
    "Calc Angle Steps needs the scans in memory, and these were put on disk for a run in "
    "sectors. Load the reference scan alone (or give the program more memory with --memory) "
    "to estimate its steps.",
    "Loaded; in sectors (%1 needed, %2 allowed).",
    "Loaded; in sectors, as asked.",
};

// Splits bytes into lines at CR LF, a lone LF or a lone CR; the line end after the last
// line adds no line. Stops once more than maxLines lines were found.
std::vector<std::string> SplitLines(const std::string& bytes, size_t maxLines) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = bytes.size();
  size_t i = 0;
  // The limit is tested before each step, so at most maxLines + 1 lines come back. That one extra
  // line tells the caller that the file is too long, without splitting the rest of it.
  while (i < n && lines.size() <= maxLines) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      // The line end itself is left out. Two line ends in a row give an empty line, which must be
      // kept: dropping it would move all later texts to the wrong ids.
      lines.emplace_back(bytes, start, i - start);
      // CR LF counts as one line end: in "a\r\nb" the CR at 1 moves i to 3, the start of "b". The
      // bounds test comes first, so that a CR as the last byte is not followed by a read past the
      // data.
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // A last line without a line end still counts: "a\nb" and "a\nb\n" both give two lines, because
  // in the second start has reached n. Nothing is added when the loop stopped at the limit.
  if (start < n && lines.size() <= maxLines) lines.emplace_back(bytes, start, n - start);
  return lines;
}

}  // namespace

// The border between the two parts of a pack must lie inside the list of ids, or it could not
// serve as an index into it.
static_assert(static_cast<size_t>(TextId::TextCount) > FirstTextCount);

// Needs BuiltIn to be initialised already. An object with static lifetime in another source file
// could be constructed before it, find the list empty and end the program here.
TLanguagePack::TLanguagePack() {
  // Every text id has its English text.
  if (BuiltIn.size() != static_cast<size_t>(TextId::TextCount)) std::abort();
  LoadBuiltIn();
}

// The reference stays valid until the program ends and shows the English texts whatever pack is
// loaded.
const std::vector<std::string>& TLanguagePack::BuiltInTexts() { return BuiltIn; }

// The way back to English, for a new object as well as after a pack was refused.
void TLanguagePack::LoadBuiltIn() {
  Texts = BuiltIn;
  // Set at construction through this call; a successful LoadPack leaves it alone, which fits
  // because Texts keeps the same length there.
  BuiltInCount = static_cast<int32_t>(Texts.size());
}

// True means the pack's texts are now active; false means the file is no pack and English is
// active, even if another pack was loaded before. A TFileError is thrown before Texts is touched,
// so the language in use then stays.
bool TLanguagePack::LoadPack(const std::string& path) {
  std::string bytes;
  bool usable = true;
  try {
    // Only a regular file is a pack: a FIFO named like one is not waited for.
    const TInputFile file(path);
    // The size is checked before the buffer is made, so an oversized file costs no memory; one of
    // exactly 16 MiB is still read.
    if (file.Size() > static_cast<uint64_t>(MaxPackBytes)) {
      usable = false;
    } else {
      bytes.resize(static_cast<size_t>(file.Size()));
      // The count ReadAt returns becomes the length. If it is less than the size asked for, the
      // zero bytes left by the first resize are cut off instead of being taken for text.
      bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0));
    }
  } catch (const TReadError& error) {
    // These two failures are reported to the caller, since the file may well be a proper pack that
    // could not be read. The other ones are treated like a file with wrong content and lead to
    // English.
    if (error.Failure == TReadFailure::Unreadable || error.Failure == TReadFailure::OutOfMemory)
      throw TFileError(path,
                       error.Detail.empty() ? TReadError::ReasonText(error.Failure) : error.Detail);
    usable = false;  // missing, a folder, a device or a pipe: no pack
  }
  if (usable) {
    // A pack of a later version may hold texts this one does not know; they are skipped.
    const std::vector<std::string> lines = SplitLines(bytes, BuiltIn.size() + MaxUnknownTexts);
    // The test for an empty list must stand first: an empty file gives no lines, and lines[0]
    // would not exist.
    const bool first = !lines.empty() && lines[0] == Header;
    // Exactly this many lines, not at least: with one missing or one too many, there is no telling
    // which texts have moved to a wrong id.
    const bool complete = lines.size() == FirstTextCount;
    // The first comparison makes the index in the last one valid. The second refuses overlong
    // files: SplitLines stops at one line above the same bound, and that surplus line fails here.
    // The second header at its fixed position shows that no line before it was lost or added.
    const bool continued = lines.size() > FirstTextCount &&
                           lines.size() <= BuiltIn.size() + MaxUnknownTexts &&
                           lines[FirstTextCount] == ContinuedHeader;
    if (first && (complete || continued)) {
      // Texts the pack does not have yet stay English.
      Texts = BuiltIn;
      // The smaller count keeps the copy inside both lists. If 300 texts were known, a pack of 280
      // lines would leave the last 20 in English, and one of 310 would have its last 10 ignored.
      // An empty line in the pack is copied too and gives an empty text.
      std::copy_n(lines.begin(), std::min(lines.size(), BuiltIn.size()), Texts.begin());
      return true;
    }
  }
  // Reached for a file that could not serve as a pack and for one whose lines did not fit.
  LoadBuiltIn();
  return false;
}

// Collects file names without their folder, so a caller must join the two before loading. Only the
// extension is looked at; whether the content is a pack is decided by LoadPack.
void TLanguagePack::FindPacks(const std::string& folder) {
  PackFiles.clear();
  std::error_code ec;
  // The error_code forms report failure in ec instead of throwing. A folder that is missing or
  // cannot be opened gives an empty list, and an error on the way ends the loop with the names
  // found until then.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Without this test size() - 4 would wrap around for a short name such as "a.b", and substr
    // would throw.
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    // The lower-case copy serves the comparison only: "DE.PCK" is found and listed in its own
    // spelling. The unsigned char matters because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be in a signed char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".pck") PackFiles.push_back(name);
  }
  // A directory is read in no particular order; sorting makes the list the same each time. The
  // comparison is by byte, so "Z.pck" comes before "a.pck".
  std::sort(PackFiles.begin(), PackFiles.end());
}

// A pack beside the program takes precedence: the shared folder is looked at only when the
// program's own holds none.
std::string TLanguagePack::PackFolder(const std::string& programFolder) {
  TLanguagePack probe;
  probe.FindPacks(programFolder);
  if (!probe.PackFiles.empty()) return programFolder;
  // The parts are simply joined, so programFolder must end with a separator: "/opt/bin/" becomes
  // "/opt/bin/../share/trastelvinor/".
  const std::string installed = programFolder + "../share/trastelvinor/";
  probe.FindPacks(installed);
  // With no pack in either place the program folder is returned, so the result is not an empty
  // path unless programFolder was one.
  return probe.PackFiles.empty() ? programFolder : installed;
}

// Writes the active texts, with English ones where the loaded pack had none, so the result can
// serve as a complete template for a translation. Lines of a later pack that were skipped on
// loading are not in Texts and do not appear in the export.
void TLanguagePack::ExportPack(const std::string& path) const {
  std::string bytes;
  for (const std::string& text : Texts) {
    bytes += text;
    // Each text is closed by CR LF, the last one too; SplitLines adds no line for that final end,
    // so the line count equals the number of texts.
    bytes += "\r\n";
  }
  WriteFileReplacing(path, bytes);
}

// Replaces %1 to %9 by the arguments in a single pass over the text. Inserted arguments are not
// searched again, so a file name containing "%2" stays as it is: "%1 of %2" with "%2" and "5"
// gives "%2 of 5". Numbers may come in a different order or repeat, as a translation may need.
std::string TLanguagePack::Text(TextId id, const std::vector<std::string>& args) const {
  const std::string& text = Text(id);
  std::string filled;
  filled.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only one digit is read, so "%12" is the first argument followed by a 2. A percent sign at
    // the end or before another character, as in "1 % of", is ordinary text.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      // A placeholder without an argument is left visible: its percent sign is copied below and
      // its digit in the next round.
      if (n < args.size()) {
        filled += args[n];
        // Steps over the digit; the loop's own increment then moves past the placeholder.
        ++i;
        continue;
      }
    }
    filled += text[i];
  }
  return filled;
}
