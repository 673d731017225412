/*
 * Holds a plan as keys with lists of text values, and turns a run's facts into such entries and
 * back. The typed setters all end in Set, and the typed getters go through Get, so conversion and
 * damage checks sit in one layer. Serialize is the one text form: Write stores it and Hash digests
 * it, while Read rebuilds the same keys in the same order. The Put and Get functions at the end
 * must agree on key names and on the order of values within a key.
 */
#include "sector/SectorPlan.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/FileError.h"

namespace fs = std::filesystem;

namespace {

// Tabs, line ends and backslashes of a value are escaped; values are separated by tabs.
std::string Escape(const std::string& v) {
  // One pass over the input, so a backslash added here is not escaped again. A tab becomes a
  // backslash and the letter t, which leaves real tabs and line feeds free to act as separators in
  // Read.
  std::string out;
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Undoes Escape. A lone backslash at the very end has nothing to pair with and is kept as it is.
std::string Unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char c = v[++i];
    // Any character other than t, n or r stands for itself, which is how a doubled backslash
    // becomes one.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Read compares the whole line with this text, and Hash covers it, so changing it makes earlier
// plans unreadable and alters every hash.
constexpr const char* kFirstLine = "trastelvinor sector plan 1";

}  // namespace

void TPlanFile::Set(const std::string& key, std::vector<std::string> values) {
  // Setting a key again replaces its values but keeps its first place in Order; a second entry
  // there would make Serialize write the key twice.
  if (!Values.count(key)) Order.push_back(key);
  Values[key] = std::move(values);
}

void TPlanFile::SetNumber(const std::string& key, uint64_t value) {
  SetText(key, std::to_string(value));
}

std::string TPlanFile::ExtendedText(Extended v) {
  unsigned char bytes[10];
  std::memcpy(bytes, &v, 10);
  char text[21];
  // The highest byte goes first, so on x87 the value 1 reads 3fff8000000000000000. Each call
  // writes two digits and a terminator that the next call overwrites; the last one fills the 21st
  // character.
  for (int i = 0; i < 10; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[9 - i]);
  return text;
}

Extended TPlanFile::ExtendedOf(const std::string& text, bool& ok) {
  Extended v = 0;
  // Exactly 20 lower-case digits are accepted, as ExtendedText writes them, so std::stoul below
  // meets no text it could throw on.
  ok = text.size() == 20 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!ok) return 0;
  unsigned char bytes[10];
  for (int i = 0; i < 10; ++i)
    bytes[9 - i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  std::memcpy(&v, bytes, 10);
  return v;
}

void TPlanFile::SetExtended(const std::string& key, Extended value) {
  SetText(key, ExtendedText(value));
}

void TPlanFile::SetDouble(const std::string& key, double value) {
  char text[40];
  // The hexadecimal form holds every bit of a finite double, and std::strtod in Double reads it
  // back without rounding.
  std::snprintf(text, sizeof text, "%a", value);
  SetText(key, text);
}

const std::vector<std::string>& TPlanFile::Get(const std::string& key) const {
  const auto it = Values.find(key);
  if (it == Values.end())
    throw TFileError(Source, "the plan has no '" + key + "': it is damaged or of another version");
  return it->second;
}

std::string TPlanFile::Text(const std::string& key) const {
  const std::vector<std::string>& v = Get(key);
  if (v.size() != 1) throw TFileError(Source, "the plan's '" + key + "' is damaged");
  return v[0];
}

uint64_t TPlanFile::Number(const std::string& key) const {
  const std::string text = Text(key);
  char* end = nullptr;
  // std::strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number look damaged.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // The end pointer must have reached the terminator: "12x" stops at the x and is refused.
  if (text.empty() || *end != 0 || errno != 0)
    throw TFileError(Source, "the plan's '" + key + "' is damaged");
  return v;
}

Extended TPlanFile::ExtendedValue(const std::string& key) const {
  bool ok = false;
  const Extended v = ExtendedOf(Text(key), ok);
  if (!ok) throw TFileError(Source, "the plan's '" + key + "' is damaged");
  return v;
}

double TPlanFile::Double(const std::string& key) const {
  const std::string text = Text(key);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != 0) throw TFileError(Source, "the plan's '" + key + "' is damaged");
  return v;
}

std::string TPlanFile::Serialize() const {
  std::string out = std::string(kFirstLine) + "\n";
  for (const std::string& key : Order) {
    out += Escape(key);
    for (const std::string& v : Values.at(key)) {
      out += '\t';
      out += Escape(v);
    }
    out += "\n";
  }
  return out;
}

// Key order counts too: the same entries set in another order give another hash.
uint64_t TPlanFile::Hash() const {
  // FNV-1a over the plan's text.
  uint64_t h = 0xcbf29ce484222325ull;
  // Taken as unsigned char so that bytes above 127 are not sign-extended before the exclusive or.
  for (unsigned char c : Serialize()) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void TPlanFile::Write(const fs::path& path) const {
  // The temporary file lies beside the target, so the rename stays within one folder and a failed
  // write leaves an earlier plan untouched.
  const std::string part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << Serialize();
    // Pushes out buffered text so that a full disk shows in the stream's state before the check.
    // The block then closes the file ahead of the rename.
    out.flush();
    if (!out) {
      std::remove(part.c_str());
      throw TFileError(part, "cannot write the plan");
    }
  }
  if (::rename(part.c_str(), path.string().c_str()) != 0) {
    // The error is captured first because std::remove may change errno.
    const TFileError error = TFileError::FromErrno(path.string());
    std::remove(part.c_str());
    throw error;
  }
}

TPlanFile TPlanFile::Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TFileError(path.string(), "there is no plan: run 'plan' first");
  TPlanFile plan;
  plan.Source = path.string();
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine)
    throw TFileError(path.string(), "this is no plan of this program's version");
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      // Splitting comes before unescaping, since only separators are still real tabs. For the last
      // field tab is npos, and the oversized length makes substr run to the line's end.
      fields.push_back(Unescape(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    const std::string key = fields[0];
    fields.erase(fields.begin());
    plan.Set(key, std::move(fields));
  }
  return plan;
}

void PutShards(TPlanFile& plan, const TSectorShards& shards,
               const std::vector<TSectorRange>& sectors) {
  plan.SetNumber("shard-scans", shards.ScanCount());
  for (size_t j = 0; j < shards.ScanCount(); ++j) {
    std::vector<std::string> columns, poles;
    for (int32_t c = 0; c < kSectorColumns; ++c) {
      columns.push_back(std::to_string(shards.Columns(j)[static_cast<size_t>(c)]));
      poles.push_back(std::to_string(shards.Poles(j)[static_cast<size_t>(c)]));
    }
    plan.Set("columns-" + std::to_string(j), columns);
    plan.Set("poles-" + std::to_string(j), poles);
  }
  plan.SetNumber("structured", shards.ReferenceStructured() ? 1 : 0);
  // Without a grid the key is left out altogether, and GetShards tells the two cases apart with
  // Has.
  if (const auto& g = shards.ReferenceGrid())
    plan.Set("grid", {std::to_string(g->RowMin), std::to_string(g->RowMax),
                      std::to_string(g->ColumnMin), std::to_string(g->ColumnMax)});
  std::vector<std::string> ranges;
  // End is exclusive: columns 0 to 11 are written as "0-12".
  for (const TSectorRange& r : sectors)
    ranges.push_back(std::to_string(r.First) + "-" + std::to_string(r.End));
  plan.Set("sector-columns", ranges);
  plan.SetNumber("sectors", sectors.size());
}

std::vector<TSectorRange> GetShards(const TPlanFile& plan, TSectorShards& shards) {
  auto number = [&](const std::string& key, const std::string& text) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != 0)
      throw TFileError(plan.Path(), "the plan's '" + key + "' is damaged");
    return v;
  };
  const uint64_t scans = plan.Number("shard-scans");
  std::vector<TColumnCounts> columns(static_cast<size_t>(scans)), poles(static_cast<size_t>(scans));
  for (size_t j = 0; j < scans; ++j) {
    const std::string ck = "columns-" + std::to_string(j), pk = "poles-" + std::to_string(j);
    const std::vector<std::string>& c = plan.Get(ck);
    const std::vector<std::string>& p = plan.Get(pk);
    // The loop below indexes both lists up to kSectorColumns, so a shorter one must be refused
    // here.
    if (c.size() != kSectorColumns || p.size() != kSectorColumns)
      throw TFileError(plan.Path(), "the plan's counts are damaged");
    for (size_t k = 0; k < kSectorColumns; ++k) {
      columns[j][k] = static_cast<uint64_t>(number(ck, c[k]));
      poles[j][k] = static_cast<uint64_t>(number(pk, p[k]));
    }
  }
  std::optional<TGridBounds> grid;
  if (plan.Has("grid")) {
    const std::vector<std::string>& g = plan.Get("grid");
    if (g.size() != 4) throw TFileError(plan.Path(), "the plan's grid is damaged");
    grid = TGridBounds{
        static_cast<int32_t>(number("grid", g[0])), static_cast<int32_t>(number("grid", g[1])),
        static_cast<int32_t>(number("grid", g[2])), static_cast<int32_t>(number("grid", g[3]))};
  }
  // Restore resets FirstIndex, which the plan does not carry. The sectors are therefore read from
  // the plan below, not planned afresh.
  shards.Restore(std::move(columns), std::move(poles), plan.Number("structured") != 0, grid);
  std::vector<TSectorRange> sectors;
  for (const std::string& r : plan.Get("sector-columns")) {
    // Splits at the first dash, so a negative start such as "-3-5" leaves an empty first part,
    // which number refuses.
    const size_t dash = r.find('-');
    if (dash == std::string::npos) throw TFileError(plan.Path(), "the plan is damaged");
    sectors.push_back({static_cast<int32_t>(number("sector-columns", r.substr(0, dash))),
                       static_cast<int32_t>(number("sector-columns", r.substr(dash + 1)))});
  }
  if (sectors.size() != plan.Number("sectors"))
    throw TFileError(plan.Path(), "the plan's sectors are damaged");
  return sectors;
}

// The two half steps are stored with the frame as the conditions it was made under; GetMapFrame
// compares them with its own settings.
void PutMapFrame(TPlanFile& plan, const TMapFrame& frame, const TRunSettings& settings) {
  plan.SetExtended("frame-half-step-hz", settings.HalfStepHz);
  plan.SetExtended("frame-half-step-v", settings.HalfStepV);
  plan.SetDouble("frame-cut", frame.Cut);
  plan.SetDouble("frame-u-start", frame.UStart);
  plan.SetDouble("frame-ze-start", frame.ZeStart);
  plan.SetDouble("frame-step-w", frame.StepW);
  plan.SetDouble("frame-step-ze", frame.StepZe);
  plan.SetDouble("frame-inv-step-w", frame.InvStepW);
  plan.SetDouble("frame-inv-step-ze", frame.InvStepZe);
  plan.Set("frame-size", {std::to_string(frame.Factor), std::to_string(frame.Width),
                          std::to_string(frame.Height)});
}

std::optional<TMapFrame> GetMapFrame(const TPlanFile& plan, const TRunSettings& settings) {
  TMapFrame frame;
  frame.Cut = plan.Double("frame-cut");
  frame.UStart = plan.Double("frame-u-start");
  frame.ZeStart = plan.Double("frame-ze-start");
  frame.StepW = plan.Double("frame-step-w");
  frame.StepZe = plan.Double("frame-step-ze");
  frame.InvStepW = plan.Double("frame-inv-step-w");
  frame.InvStepZe = plan.Double("frame-inv-step-ze");
  const std::vector<std::string>& size = plan.Get("frame-size");
  // Same order as PutMapFrame writes "frame-size": Factor, Width, Height.
  int32_t* const parts[] = {&frame.Factor, &frame.Width, &frame.Height};
  if (size.size() != 3) throw TFileError(plan.Path(), "the plan's map frame is damaged");
  for (size_t i = 0; i < 3; ++i) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(size[i].c_str(), &end, 10);
    // The range is checked while the value is still a long, before the cast to int32_t could cut
    // it.
    if (size[i].empty() || *end != 0 || errno != 0 || v < 0 || v > INT32_MAX)
      throw TFileError(plan.Path(), "the plan's map frame is damaged");
    *parts[i] = static_cast<int32_t>(v);
  }
  // Exact comparison works because the stored ten bytes restore the same value. It comes after the
  // parsing, so a damaged frame throws even when the steps differ.
  if (plan.ExtendedValue("frame-half-step-hz") != settings.HalfStepHz ||
      plan.ExtendedValue("frame-half-step-v") != settings.HalfStepV)
    return std::nullopt;
  return frame;
}
