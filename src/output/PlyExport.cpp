/*
 * Streams averaged points into a binary PLY file whose header is settled last. The constructor
 * fixes the comments and the header's length, the first record offered opens the file with a
 * provisional header, and Append packs records into a buffer that Flush writes behind it. A pnum
 * outside 0..255 makes Widen rewrite what is already there, once, and switches the record size for
 * the rest. Commit flushes, writes the final header over the first and commits the file. Buffered,
 * Written and Wide together give each record's place, so they must change in step.
 */
#include "output/PlyExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/FileError.h"
#include "common/NumberText.h"
#include "common/ReplacingFile.h"

static_assert(std::endian::native == std::endian::little,
              "PLY records are written as the machine holds its numbers");

namespace {

// 85 bytes: three coordinates, the int intensity, seven deviations and the pnum byte, with no
// alignment gaps. The wide record only swaps that last byte for an int, 88 bytes, so its first 84
// bytes are the same. Header's property list must keep this order.
constexpr size_t kNarrowRecord = 3 * 8 + 4 + 7 * 8 + 1;
constexpr size_t kWideRecord = kNarrowRecord - 1 + 4;
constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr size_t kWidenBlock = 65536;  // records moved at a time when pnum grows wide

// A setting's value as short as it reads: 18 significant digits, trailing zeros dropped.
std::string ValueText(Extended v) {
  std::string text = FixedText(v, 18, 18, '.');
  // Zeros are dropped only behind a decimal point: "2.500" becomes "2.5" and "2.000" becomes "2",
  // while "100" has to keep its zeros, and so has an exponent such as the one in "1.5E10".
  if (text.find('.') != std::string::npos && text.find('E') == std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// A header line must stay one line of printable text.
std::string CommentText(const std::string& text) {
  std::string out = text;
  // A line break in a file name would end the comment and leave the rest as a header line of its
  // own. The unsigned comparison lets bytes from 0x80 up, as in UTF-8 names, pass unchanged.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

inline char* PutDouble(char* p, Extended v) {
  const double d = static_cast<double>(v);
  std::memcpy(p, &d, 8);
  return p + 8;
}

// Whether the doubles at these offsets of a record are all finite, read back as bits (an
// exponent of all ones is an infinity or not a number): cheaper than testing each value
// as it is converted.
template <size_t N>
inline bool AllFiniteAt(const char* record, const size_t (&offsets)[N]) {
  constexpr uint64_t kExponent = 0x7ff0000000000000ULL;
  bool finite = true;
  for (size_t k = 0; k < N; ++k) {
    uint64_t bits;
    // Copied out, since offsets such as 28 are not aligned for an eight-byte read.
    std::memcpy(&bits, record + offsets[k], 8);
    finite &= (bits & kExponent) != kExponent;
  }
  return finite;
}

inline char* PutInt(char* p, int32_t v) {
  std::memcpy(p, &v, 4);
  return p + 4;
}

}  // namespace

TPlyExport::TPlyExport(const std::string& path, const TExportContext& context)
    : Path(path), Context(context), MinPnum(context.MinPnum) {
  const TUserSettings& s = context.Settings;
  Comments.push_back(std::string(FieldName(TSettingField::VerticalStep)) + " " +
                     ValueText(s.VerticalStep) + " gon");
  Comments.push_back(std::string(FieldName(TSettingField::HorizontalStep)) + " " +
                     ValueText(s.HorizontalStep) + " gon");
  Comments.push_back(std::string(FieldName(TSettingField::MaxDistDiff)) + " " +
                     ValueText(s.MaxDistDiff) + " m");
  Comments.push_back(std::string(FieldName(TSettingField::MaxDistCorr)) + " " +
                     ValueText(s.MaxDistCorr) + " m");
  Comments.push_back("minimal pnum " + std::to_string(MinPnum));
  if (context.ApplyPose && context.Reference && context.Reference->Pose) {
    Comments.push_back("points in the pose of the reference scan");
  }
  for (const std::string& file : context.SourceFiles)
    Comments.push_back("source " + CommentText(file));
  // The longest header: the most digits a count can have, the longer type name.
  HeaderLength =
      Header(std::numeric_limits<uint64_t>::max(), false, 0).size() + std::strlen("comment \n");
}

// Defined here, where TReplacingFile is a complete type; the header only declares it, and the
// unique_ptr needs the whole type to delete it.
TPlyExport::~TPlyExport() = default;

std::string TPlyExport::Header(uint64_t vertices, bool widePnum, size_t length) const {
  std::string h = "ply\nformat binary_little_endian 1.0\n";
  for (const std::string& c : Comments) h += "comment " + c + "\n";
  h += "element vertex " + std::to_string(vertices) + "\n";
  h += "property double x\nproperty double y\nproperty double z\nproperty int intensity\n"
       "property double sX\nproperty double sY\nproperty double sZ\nproperty double sD\n"
       "property double sW\nproperty double sZe\nproperty double sI\n";
  h += widePnum ? "property int pnum\n" : "property uchar pnum\n";
  const std::string end = "end_header\n";
  if (length > 0) {
    // HeaderLength leaves room for 20 digits, "uchar" and one space, so the padding is at least 1.
    // A count of 0 gives 20 spaces, and with "int" 22. A `length` other than 0 must be no shorter
    // than the header it is to hold, or this unsigned subtraction wraps round.
    const size_t padding = length - h.size() - end.size() - std::strlen("comment\n");
    h += "comment" + std::string(padding, ' ') + "\n";
  }
  return h + end;
}

void TPlyExport::Open() {
  // Asked before File, which stays set after Commit: a late record must fail here and not be
  // buffered for a file already finished.
  if (Committed) throw std::logic_error("export '" + Path + "' is already written");
  if (File) return;
  File = std::make_unique<TReplacingFile>(Path, Context.Outputs);
  Buffer.resize(kBufferBytes);
  const std::string header = Header(0, false, HeaderLength);
  File->WriteAt(0, header.data(), header.size());
}

void TPlyExport::Flush() {
  if (Buffered == 0) return;
  const size_t record = Wide ? kWideRecord : kNarrowRecord;
  // The buffer holds whole records of one size, so the offset follows from the count alone. It is
  // only right while every record in the file has the size Wide stands for.
  File->WriteAt(HeaderLength + Written * record, Buffer.data(), Buffered);
  Written += Buffered / record;
  Buffered = 0;
}

void TPlyExport::Widen() {
  // The buffered records are still narrow and must go out while Wide is false; the loop then finds
  // all of them in the file.
  Flush();
  std::vector<char> in(kWidenBlock * kNarrowRecord), out(kWidenBlock * kWideRecord);
  // With 100000 records written, the first round moves 34464 to 99999 and the second 0 to 34463.
  // When the very first record is the one that does not fit, Written is 0 and nothing is moved.
  for (uint64_t end = Written; end > 0;) {
    const uint64_t begin = end > kWidenBlock ? end - kWidenBlock : 0;
    const size_t n = static_cast<size_t>(end - begin);
    const uint64_t from = HeaderLength + begin * kNarrowRecord;
    if (File->ReadAt(from, in.data(), n * kNarrowRecord) != n * kNarrowRecord) {
      errno = EIO;
      throw TFileError::FromErrno(Path);
    }
    for (size_t i = 0; i < n; ++i) {
      const char* a = in.data() + i * kNarrowRecord;
      char* b = out.data() + i * kWideRecord;
      std::memcpy(b, a, kNarrowRecord - 1);
      // Through unsigned char, or a stored count of 200 would come back as -56 where char is
      // signed.
      PutInt(b + kNarrowRecord - 1, static_cast<unsigned char>(a[kNarrowRecord - 1]));
    }
    // Going backwards, the wider records land on bytes already read.
    File->WriteAt(HeaderLength + begin * kWideRecord, out.data(), n * kWideRecord);
    end = begin;
  }
  Wide = true;
}

void TPlyExport::RefuseRecord(int64_t index, const TAveragedPoint& r) const {
  static constexpr const char* kFields[] = {"x",  "y",  "z",  "sX",  "sY",
                                            "sZ", "sD", "sW", "sZe", "sI"};
  // Worked out again in Extended, so that the message can show the value itself and not the
  // infinity it became as a double. The values must stand in the order of kFields.
  const TVector3 position = ExportedPosition(r, Context);
  RefuseBeyondDouble(Path, index, kFields,
                     {position.X, position.Y, position.Z, r.sX.Value(), r.sY.Value(), r.sZ.Value(),
                      r.sD.Value(), r.sW.Value(), r.sZe.Value(), r.sI.Value()});
}

void TPlyExport::Append(int64_t index, const TAveragedPoint& r) {
  if (r.pnum < MinPnum) return;
  // Before the size is taken, as widening changes it and empties the buffer. Once Wide is set, it
  // stays so for all later records.
  if (!Wide && (r.pnum < 0 || r.pnum > 255)) Widen();
  const size_t size = Wide ? kWideRecord : kNarrowRecord;
  if (Buffered + size > Buffer.size()) Flush();
  const TVector3 position = ExportedPosition(r, Context);
  // Converted straight into the buffer and counted only when all are finite: a copy of
  // the values in 80 bits first made the export a third slower.
  char* const start = Buffer.data() + Buffered;
  char* p = start;
  p = PutDouble(p, position.X);
  p = PutDouble(p, position.Y);
  p = PutDouble(p, position.Z);
  p = PutInt(p, r.I);
  p = PutDouble(p, r.sX.Value());
  p = PutDouble(p, r.sY.Value());
  p = PutDouble(p, r.sZ.Value());
  p = PutDouble(p, r.sD.Value());
  p = PutDouble(p, r.sW.Value());
  p = PutDouble(p, r.sZe.Value());
  p = PutDouble(p, r.sI.Value());
  if (Wide)
    PutInt(p, r.pnum);
  else
    *p = static_cast<char>(static_cast<unsigned char>(r.pnum));
  static constexpr size_t kDoubles[] = {0, 8, 16, 28, 36, 44, 52, 60, 68, 76};
  // Buffered has not moved yet, so the refused record is not part of what a Flush would write. The
  // offsets skip the intensity at 24 and pnum at 84.
  if (!AllFiniteAt(start, kDoubles)) RefuseRecord(index, r);
  Buffered += size;
}

void TPlyExport::Add(int64_t index, const TAveragedPoint& record) {
  // The file is opened before Append looks at pnum, so a run whose records are all below MinPnum
  // still yields a PLY file, with zero vertices.
  Open();
  Append(index, record);
}

void TPlyExport::AddAll(const TAveragedPoint* records, size_t count) {
  if (count == 0) return;
  Open();
  for (size_t i = 0; i < count; ++i) Append(static_cast<int64_t>(i), records[i]);
}

void TPlyExport::Commit() {
  // No File means that no record was offered, and then no file is made. A second call does
  // nothing.
  if (!File || Committed) return;
  Flush();
  // Only after Flush is Written the full count. The same HeaderLength as in Open makes this header
  // end exactly where the records begin.
  const std::string header = Header(Written, Wide, HeaderLength);
  File->WriteAt(0, header.data(), header.size());
  File->Commit();
  Committed = true;
}
