/*
 * Writes averaged points as an E57 file with one scan: a zeroed header area, binary data packets,
 * the XML that describes them, and last the real headers. The constructor fixes the field widths
 * and the packet size; Add or AddWithCell then stage records column by column, and a full stage
 * goes out as a packet through the page writer into the replacing file. Counts and bounds gathered
 * on the way feed the XML, so that can be made only after the last packet. Commit must end the
 * sequence; once it has succeeded, Open and adding throw.
 */
#include "output/E57Export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/FileError.h"
#include "common/PathNames.h"
#include "common/ReplacingFile.h"
#include "formats/E57BitPack.h"
#include "formats/E57Pages.h"
#include "formats/E57Xml.h"
#include "scan/Scan.h"

namespace {

// Prototype order.
enum : size_t { kX, kY, kZ, kIntensity, kRow, kColumn, kSD, kSW, kSZe, kPnum, kFieldCount };

// Intensities are stored as their distance from the declared minimum -2147483648, so intensity 0
// is stored as 2147483648 and the lowest one as 0.
constexpr uint64_t kIntensityBase = uint64_t{1} << 31;  // -minimum of the int32 range
// The format allows packets of 64 KiB; the reference implementation's writers stay near
// 48 KiB, and so do we, so that no reader meets a packet larger than it has seen.
constexpr size_t kPacketLimit = 48 * 1024;
constexpr size_t kSectionHeaderSize = 32;
// The section begins inside the first page, ahead of any page checksum, which is why one number
// serves as both offsets.
constexpr uint64_t kSectionStart = kE57HeaderSize;  // logical and physical

void PutLe16(unsigned char* p, uint64_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The page writer's output callback: context is the TReplacingFile that Open passes along with it.
void ToFile(void* context, const unsigned char* pages, size_t bytes) {
  static_cast<TReplacingFile*>(context)->Write(reinterpret_cast<const char*>(pages), bytes);
}

// to_chars gives the shortest text that reads back as the same double, with a decimal point
// whatever the locale; 32 characters hold any double in that form.
std::string Number(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}
std::string Number(int64_t v) { return std::to_string(v); }

// Text for a CDATA section: valid UTF-8 without the control characters XML forbids
// (others become '?'), and "]]>" split across two sections.
std::string Cdata(const std::string& text) {
  std::string clean;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte; a stray continuation byte or a byte from 0xF8 up gives
    // 0 and is rejected.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') ok = false;
    // Only one byte is skipped, so reading resumes at the very next byte and a broken sequence
    // costs no valid text after it: the bytes 'a', 0xFF, 'b' become "a?b".
    if (!ok) {
      clean += '?';
      ++i;
      continue;
    }
    clean.append(text, i, len);
    i += len;
  }
  std::string out = "<![CDATA[";
  for (size_t at = 0;;) {
    const size_t end = clean.find("]]>", at);
    if (end == std::string::npos) {
      out.append(clean, at);
      break;
    }
    // The cut falls after "]]", and the search goes on at the ">", so neither section holds the
    // full terminator: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
    out.append(clean, at, end + 2 - at);
    out += "]]><![CDATA[";
    at = end + 2;
  }
  return out + "]]>";
}

// A GUID made from the content, so that the same export gives the same file.
std::string GuidOf(uint64_t a, uint64_t b) {
  b = (b & ~(uint64_t{0xF} << 60)) | (uint64_t{5} << 60);  // name-based version
  a = (a & ~(uint64_t{3} << 62)) | (uint64_t{2} << 62);    // the usual variant
  char text[48];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(b >> 32),
                static_cast<unsigned>((b >> 16) & 0xFFFF), static_cast<unsigned>(b & 0xFFFF),
                static_cast<unsigned>(a >> 48),
                static_cast<unsigned long long>(a & 0xFFFFFFFFFFFFull));
  return text;
}

// Folds v into the running hash h. The result depends on the order of the calls, so a changed
// order changes the GUIDs of every export.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xBF58476D1CE4E5B9ull;
}

}  // namespace

// Settles all that must not change between packets: grid, bounds, bit widths and records per
// packet. The reference scan is read again by Add for the cells and by Xml for the pose, so it has
// to live until Commit.
TE57Export::TE57Export(const std::string& path, const TExportContext& context)
    : Path(path), Context(context) {
  const TScan* ref = Context.Reference;
  Grid = Context.GridBounds || (ref && !ref->GridIndex.empty());
  // An E57 pose is a rotation and a translation: a matrix that is not rigid cannot be one.
  WritePose = ref && ref->Pose && ref->Pose->Rigid && !Context.ApplyPose;
  // Bounds given by the caller win over those of the reference scan. Each cell added later must
  // lie inside them, because AddWithCell subtracts the minimum without a check.
  if (Context.GridBounds) {
    RowMin = Context.GridBounds->RowMin;
    RowMax = Context.GridBounds->RowMax;
    ColumnMin = Context.GridBounds->ColumnMin;
    ColumnMax = Context.GridBounds->ColumnMax;
  } else if (Grid) {
    // These bounds span the whole reference scan, including cells whose records are later dropped
    // for a low pnum.
    RowMin = RowMax = ref->GridIndex[0].Row;
    ColumnMin = ColumnMax = ref->GridIndex[0].Column;
    for (const TGridIndex& g : ref->GridIndex) {
      RowMin = std::min(RowMin, g.Row);
      RowMax = std::max(RowMax, g.Row);
      ColumnMin = std::min(ColumnMin, g.Column);
      ColumnMax = std::max(ColumnMax, g.Column);
    }
  }
  // An index field of one value would take no bits; one bit more keeps every field in
  // its bytestream, which every reader reads the same way.
  auto bitsOf = [](int32_t lo, int32_t hi) {
    // The width needed for hi - lo, taken in 64 bits as the difference of two int32 values can
    // overflow: 0..1000 needs 10 bits, 0..1024 needs 11, and 7..7 is raised from 0 to 1.
    return std::max(1u, static_cast<unsigned>(
                            std::bit_width(static_cast<uint64_t>(static_cast<int64_t>(hi) - lo))));
  };
  // In the order of the field enum. A width of 0 means the field is left out of the packets; 31
  // bits hold a pnum from 0 to the int32 maximum.
  Bits = {64, 64, 64, 32, 0, 0, 64, 64, 64, 31};
  if (Grid) {
    Bits[kRow] = bitsOf(RowMin, RowMax);
    Bits[kColumn] = bitsOf(ColumnMin, ColumnMax);
  }
  size_t bitsPerRecord = 0;
  size_t fields = 0;
  for (unsigned b : Bits) {
    bitsPerRecord += b;
    if (b > 0) ++fields;
  }
  // Room for the bytestreams once the 6-byte packet header, a 2-byte length per field and up to 3
  // bytes of padding are taken off.
  const size_t room = kPacketLimit - 6 - 2 * fields - 3;
  // Rounded down to a multiple of 8 so that each field of a full packet ends on a whole byte.
  // Without a grid: 8 fields and 447 bits a record leave 49127 bytes, enough for 879 records,
  // rounded to 872.
  PerPacket = room * 8 / bitsPerRecord / 8 * 8;
  // One staging array per field, sized for a full packet; the arrays of fields left out stay empty
  // and must not be written.
  Columns.resize(kFieldCount);
  for (size_t f = 0; f < kFieldCount; ++f)
    if (Bits[f] > 0) Columns[f].resize(PerPacket);
}

// Defined here, where the types of File and Pages are complete.
TE57Export::~TE57Export() = default;

// Creates the file on first use and does nothing when it is already open. Pages writes through a
// bare pointer to File, so File must stay alive as long as Pages is in use.
void TE57Export::Open() {
  if (Committed) throw std::logic_error("export '" + Path + "' is already written");
  if (File) return;
  File = std::make_unique<TReplacingFile>(Path, Context.Outputs);
  Pages = std::make_unique<TE57PageWriter>(&ToFile, File.get());
  Packet.resize(kPacketLimit + 16);
  // The header and the binary section's header, written over at the end.
  const unsigned char zeros[kE57HeaderSize + kSectionHeaderSize] = {};
  Pages->Write(zeros, sizeof zeros);
}

// Finds the grid cell by the record's index in the reference scan. Without a grid the index serves
// only for error messages; with one, an index outside GridIndex throws, even for a record that the
// pnum limit would drop.
void TE57Export::Add(int64_t index, const TAveragedPoint& record) {
  const TGridIndex* cell = nullptr;
  if (Grid) {
    const TScan* ref = Context.Reference;
    if (!ref || index < 0 || static_cast<uint64_t>(index) >= ref->GridIndex.size())
      throw std::out_of_range("E57 export: record " + std::to_string(index) +
                              " has no reference point");
    cell = &ref->GridIndex[static_cast<size_t>(index)];
  }
  AddWithCell(index, record, cell);
}

// Stages one record; cell may be null only when the export has no grid.
void TE57Export::AddWithCell(int64_t index, const TAveragedPoint& record, const TGridIndex* cell) {
  // Opened before the pnum test, so an export whose records are all dropped still yields a file,
  // with a record count of 0.
  Open();
  if (record.pnum < Context.MinPnum) return;
  const TVector3 position = ExportedPosition(record, Context);
  static constexpr const char* kFields[] = {"x", "y", "z", "sD", "sW", "sZe"};
  const double d[] = {
      static_cast<double>(position.X),        static_cast<double>(position.Y),
      static_cast<double>(position.Z),        static_cast<double>(record.sD.Value()),
      static_cast<double>(record.sW.Value()), static_cast<double>(record.sZe.Value())};
  // Tested after the narrowing to double, since a value can be finite before it and infinite
  // after. It comes before the staging, so such a value does not reach the columns or the bounds.
  if (!AllFinite(d))
    RefuseBeyondDouble(Path, index, kFields,
                       {position.X, position.Y, position.Z, record.sD.Value(), record.sW.Value(),
                        record.sZe.Value()});
  for (int k = 0; k < 3; ++k) {
    const double v = d[k];
    Columns[kX + static_cast<size_t>(k)][Staged] = std::bit_cast<uint64_t>(v);
    // The first kept record sets both limits, whatever they held before.
    if (Records == 0 || v < Low[k]) Low[k] = v;
    if (Records == 0 || v > High[k]) High[k] = v;
  }
  Columns[kIntensity][Staged] =
      static_cast<uint64_t>(static_cast<int64_t>(record.I)) + kIntensityBase;
  if (Records == 0 || record.I < IntensityLow) IntensityLow = record.I;
  if (Records == 0 || record.I > IntensityHigh) IntensityHigh = record.I;
  if (Grid) {
    if (!cell)
      throw std::out_of_range("E57 export: record " + std::to_string(index) + " has no grid cell");
    const TGridIndex& g = *cell;
    // Stored relative to the minimum that the prototype declares: row -3 with RowMin -5 is stored
    // as 2.
    Columns[kRow][Staged] = static_cast<uint64_t>(static_cast<int64_t>(g.Row) - RowMin);
    Columns[kColumn][Staged] = static_cast<uint64_t>(static_cast<int64_t>(g.Column) - ColumnMin);
  }
  Columns[kSD][Staged] = std::bit_cast<uint64_t>(d[3]);
  Columns[kSW][Staged] = std::bit_cast<uint64_t>(d[4]);
  Columns[kSZe][Staged] = std::bit_cast<uint64_t>(d[5]);
  // The prototype declares a minimum of 0, and a negative value would not fit the 31 bits.
  Columns[kPnum][Staged] = static_cast<uint64_t>(std::max(record.pnum, 0));
  ++Records;
  if (++Staged == PerPacket) WritePacket();
}

// Writes the staged records as one packet: 6 header bytes, the bytestream lengths, the bytestreams
// in field order, then zero padding. Called for a full stage and once more by Commit for the rest;
// an empty stage writes nothing.
void TE57Export::WritePacket() {
  if (Staged == 0) return;
  std::vector<size_t> sizes;
  // Bits rounded up to bytes, which matters for a last, partly filled packet: 5 records of 31 bits
  // are 155 bits, so 20 bytes.
  for (size_t f = 0; f < kFieldCount; ++f)
    if (Bits[f] > 0) sizes.push_back((Staged * Bits[f] + 7) / 8);
  unsigned char* p = Packet.data();
  size_t at = 6 + 2 * sizes.size();
  for (size_t f = 0, k = 0; f < kFieldCount; ++f) {
    if (Bits[f] == 0) continue;
    // Columns of 64 bits need no packing; the plain copy relies on a little-endian machine, as E57
    // data is little-endian.
    if (Bits[f] == 64)
      std::memcpy(p + at, Columns[f].data(), Staged * 8);
    else
      PackBits(Columns[f].data(), Staged, Bits[f], p + at);
    PutLe16(p + 6 + 2 * k, sizes[k]);
    at += sizes[k++];
  }
  // Packets must be a multiple of 4 bytes long: a full one without a grid ends at 48745 and is
  // padded to 48748.
  const size_t length = (at + 3) / 4 * 4;
  std::memset(p + at, 0, length - at);
  p[0] = 1;  // a data packet
  p[1] = 0;
  // The format stores the packet length less one, here 48747 for a packet of 48748 bytes.
  PutLe16(p + 2, length - 1);
  PutLe16(p + 4, sizes.size());
  Pages->Write(p, length);
  Staged = 0;
}

// Builds the XML from the final counts and bounds. It needs an open file, and the last packet must
// be written, since Records and the logical position go into the GUIDs.
std::string TE57Export::Xml() const {
  uint64_t h = Mix(Records, Pages->LogicalPosition());
  for (int k = 0; k < 3; ++k)
    h = Mix(Mix(h, std::bit_cast<uint64_t>(Low[k])), std::bit_cast<uint64_t>(High[k]));
  for (const std::string& s : Context.SourceFiles)
    for (char c : s) h = Mix(h, static_cast<unsigned char>(c));
  const std::string fileGuid = GuidOf(Mix(h, 1), Mix(h, 2));
  const std::string scanGuid = GuidOf(Mix(h, 3), Mix(h, 4));

  std::string x;
  auto floatElement = [&](const char* name, double v, const char* indent) {
    x += std::string(indent) + "<" + name + " type=\"Float\">" + Number(v) + "</" + name + ">\n";
  };
  auto integerElement = [&](const char* name, int64_t v, const char* indent) {
    x += std::string(indent) + "<" + name + " type=\"Integer\">" + Number(v) + "</" + name + ">\n";
  };
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<e57Root type=\"Structure\" xmlns=\"" + std::string(kE57Namespace) + "\" xmlns:trv=\"" +
       kTrastelvinorE57Namespace + "\">\n";
  x +=
      "  <formatName type=\"String\">" + Cdata("ASTM E57 3D Imaging Data File") + "</formatName>\n";
  x += "  <guid type=\"String\">" + Cdata(fileGuid) + "</guid>\n";
  integerElement("versionMajor", 1, "  ");
  integerElement("versionMinor", 0, "  ");
  x += "  <e57LibraryVersion type=\"String\">" + Cdata("Trastelvinor 2.4.1") +
       "</e57LibraryVersion>\n";
  x += "  <data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
  x += "    <vectorChild type=\"Structure\">\n";
  x += "      <guid type=\"String\">" + Cdata(scanGuid) + "</guid>\n";
  x += "      <name type=\"String\">" + Cdata("Averaged points") + "</name>\n";
  std::string description = "Averaged by Trastelvinor";
  for (size_t k = 0; k < Context.SourceFiles.size(); ++k)
    description += (k == 0 ? " from " : ", ") + FileNameOf(Context.SourceFiles[k]);
  x += "      <description type=\"String\">" + Cdata(description) + "</description>\n";
  if (WritePose) {
    const TPose& pose = *Context.Reference->Pose;
    Extended w, qx, qy, qz;
    QuaternionOfRotation(pose.Rotation, w, qx, qy, qz);
    x += "      <pose type=\"Structure\">\n";
    x += "        <rotation type=\"Structure\">\n";
    floatElement("w", static_cast<double>(w), "          ");
    floatElement("x", static_cast<double>(qx), "          ");
    floatElement("y", static_cast<double>(qy), "          ");
    floatElement("z", static_cast<double>(qz), "          ");
    x += "        </rotation>\n";
    x += "        <translation type=\"Structure\">\n";
    floatElement("x", static_cast<double>(pose.Translation.X), "          ");
    floatElement("y", static_cast<double>(pose.Translation.Y), "          ");
    floatElement("z", static_cast<double>(pose.Translation.Z), "          ");
    x += "        </translation>\n";
    x += "      </pose>\n";
  }
  // Without records there are no limits to state, so both elements are left out.
  if (Records > 0) {
    x += "      <cartesianBounds type=\"Structure\">\n";
    const char* names[3][2] = {
        {"xMinimum", "xMaximum"}, {"yMinimum", "yMaximum"}, {"zMinimum", "zMaximum"}};
    for (int k = 0; k < 3; ++k) {
      floatElement(names[k][0], Low[k], "        ");
      floatElement(names[k][1], High[k], "        ");
    }
    x += "      </cartesianBounds>\n";
    x += "      <intensityLimits type=\"Structure\">\n";
    integerElement("intensityMinimum", IntensityLow, "        ");
    integerElement("intensityMaximum", IntensityHigh, "        ");
    x += "      </intensityLimits>\n";
  }
  if (Grid) {
    x += "      <indexBounds type=\"Structure\">\n";
    integerElement("rowMinimum", RowMin, "        ");
    integerElement("rowMaximum", RowMax, "        ");
    integerElement("columnMinimum", ColumnMin, "        ");
    integerElement("columnMaximum", ColumnMax, "        ");
    integerElement("returnMinimum", 0, "        ");
    integerElement("returnMaximum", 0, "        ");
    x += "      </indexBounds>\n";
  }
  // The offset in the XML is a physical one.
  x += "      <points type=\"CompressedVector\" fileOffset=\"" + Number(int64_t{kSectionStart}) +
       "\" recordCount=\"" + std::to_string(Records) + "\">\n";
  x += "        <prototype type=\"Structure\">\n";
  auto floatField = [&](const char* name) {
    x += std::string("          <") + name + " type=\"Float\" precision=\"double\"/>\n";
  };
  auto integerField = [&](const char* name, int64_t lo, int64_t hi) {
    x += std::string("          <") + name + " type=\"Integer\" minimum=\"" + Number(lo) +
         "\" maximum=\"" + Number(hi) + "\"/>\n";
  };
  // The order of the prototype tells a reader which bytestream belongs to which field, so these
  // calls must follow the field enum, and the same fields must be left out as in Bits.
  floatField("cartesianX");
  floatField("cartesianY");
  floatField("cartesianZ");
  // The full int32 range, not the limits found, because readers derive the width of 32 bits from
  // it and the packets are written before the limits are known.
  integerField("intensity", std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  if (Grid) {
    // The maximum is the largest value the bits can hold, so that a reader derives the same width:
    // a single row 10 is declared as 10..11 for its 1 bit, rows 0..1000 as 0..1023. The true
    // bounds stand in indexBounds.
    integerField("rowIndex", RowMin, RowMin + (int64_t{1} << Bits[kRow]) - 1);
    integerField("columnIndex", ColumnMin, ColumnMin + (int64_t{1} << Bits[kColumn]) - 1);
  }
  // The trv prefix is bound to its namespace on the root element; these fields are an extension to
  // the standard ones.
  floatField("trv:sD");
  floatField("trv:sW");
  floatField("trv:sZe");
  integerField("trv:pnum", 0, std::numeric_limits<int32_t>::max());
  x += "        </prototype>\n";
  x += "        <codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n";
  x += "      </points>\n";
  x += "    </vectorChild>\n";
  x += "  </data3D>\n";
  x += "  <images2D type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n";
  x += "</e57Root>\n";
  return x;
}

// Finishes the file and puts it in place. It does nothing when no file was opened or when it has
// already succeeded.
void TE57Export::Commit() {
  if (!File || Committed) return;
  WritePacket();
  // Taken before the XML is written, as the section ends with its last packet.
  const uint64_t sectionEnd = Pages->LogicalPosition();
  const std::string xml = Xml();
  TE57Header header;
  // Must be read before the write below moves the position on.
  header.XmlOffset = Pages->PhysicalPosition();
  header.XmlLength = xml.size();
  Pages->Write(xml.data(), xml.size());
  header.FileLength = Pages->Finish();

  unsigned char head[kE57HeaderSize];
  EncodeE57Header(header, head);
  Pages->PatchFirstPage(0, head, sizeof head);
  unsigned char section[kSectionHeaderSize] = {};
  section[0] = 1;  // a compressed vector section
  // The section length counts logical bytes, its own 32-byte header included, while the data
  // offset below is physical.
  PutLe64(section + 8, sectionEnd - kSectionStart);
  PutLe64(section + 16, E57PhysicalOf(kSectionStart + kSectionHeaderSize));
  PutLe64(section + 24, 0);  // no index packet
  Pages->PatchFirstPage(kSectionStart, section, sizeof section);

  // The first page was written as zeros: its bytes go over them in the temporary file.
  File->WriteAt(0, reinterpret_cast<const char*>(Pages->FirstPage()), kE57PageSize);
  // Comes last, after every byte is written; Committed is set only when it returns, so a failure
  // does not mark the export as done.
  File->Commit();
  Committed = true;
}
