/*
 * Turns the XML section into one TE57Data3D per element under data3D, and converts rotations
 * between quaternion and matrix form. ParseE57Xml takes the namespace prefix from the root's name;
 * ReadData3D then fills each scan in turn: the points' attributes, the prototype flattened by
 * CollectFields, its order settled by OrderByCodecs, then the pose and intensity limits. The
 * helpers report trouble by throwing TProblem, which ParseE57Xml catches per data3D and stores in
 * that scan, so the loop goes on to the next. Faults of the document as a whole leave as
 * TReadError instead.
 */
#include "formats/E57Xml.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <pugixml.hpp>

namespace {

// A data3D that cannot be read: caught per data3D and kept as its Problem.
struct TProblem {
  TReadFailure Kind;
  std::string Detail;
};
// Knows neither the file's path nor the data3D's index; ParseE57Xml adds the index when it catches
// the problem.
[[noreturn]] void Refuse(TReadFailure kind, std::string detail) {
  throw TProblem{kind, std::move(detail)};
}

// Elements of the format's own namespace carry the prefix the root gave it (none when it
// is the default namespace, as every file we have seen).
struct TNames {
  // Includes the colon, as in "e57:", so that joining it to a local name gives the full element
  // name.
  std::string Prefix;
  pugi::xml_node Child(pugi::xml_node node, const char* name) const {
    if (Prefix.empty()) return node.child(name);
    return node.child((Prefix + name).c_str());
  }
  // Strips only the format's own prefix. An extension field such as "nor:normalX" keeps its prefix
  // and so cannot be taken for one of the format's own fields.
  std::string Local(const char* name) const {
    const std::string full = name;
    if (!Prefix.empty() && full.compare(0, Prefix.size(), Prefix) == 0)
      return full.substr(Prefix.size());
    return full;
  }
};

// The result points into the given text, so it must not outlive the document that owns it. Null or
// all-blank text gives an empty view.
std::string_view Trimmed(const char* text) {
  std::string_view s = text ? text : "";
  const char* blanks = " \t\r\n";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A number of the XML, whatever the process locale (a double correctly rounded); empty
// text is 0, as the format's writers leave a zero out.
template <typename T>
bool ParseNumber(const char* text, T& value) {
  std::string_view s = Trimmed(text);
  // Set first, so that both empty and unparsable text leave 0 behind.
  value = 0;
  if (s.empty()) return true;
  // std::from_chars does not accept a leading plus sign, though XML numbers may carry one.
  if (s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  // Parsing must use up the whole text: "12abc" stops after "12" and is refused. A double may
  // still come out as infinity or NaN, since from_chars reads those words, so callers check for
  // finiteness where it matters.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string Quoted(std::string_view s) {
  std::string q = "'";
  q.append(s.substr(0, 40));
  if (s.size() > 40) q += "...";
  q += '\'';
  return q;
}

// The fallback stands for an absent attribute only. One that is present but empty goes through
// ParseNumber and gives 0, so minimum="" means 0 and not the lowest int64.
int64_t IntAttribute(pugi::xml_node e, const char* name, int64_t fallback,
                     const std::string& what) {
  const pugi::xml_attribute a = e.attribute(name);
  if (!a) return fallback;
  int64_t v = 0;
  if (!ParseNumber(a.value(), v))
    Refuse(TReadFailure::Corrupt, what + ": " + name + " " + Quoted(a.value()) + " is no integer");
  return v;
}

double DoubleAttribute(pugi::xml_node e, const char* name, double fallback,
                       const std::string& what) {
  const pugi::xml_attribute a = e.attribute(name);
  if (!a) return fallback;
  double v = 0;
  if (!ParseNumber(a.value(), v))
    Refuse(TReadFailure::Corrupt, what + ": " + name + " " + Quoted(a.value()) + " is no number");
  return v;
}

// The value of an Integer, ScaledInteger or Float element; nullopt for another type or
// text that is no number.
std::optional<Extended> NumberOf(pugi::xml_node e) {
  if (!e) return std::nullopt;
  const std::string_view type = e.attribute("type").value();
  // An unusable scale or offset makes DoubleAttribute throw. Here that ends as nullopt, like
  // unparsable text, and the caller decides whether the value is essential: ReadPose refuses the
  // scan, the intensity limits are merely dropped.
  try {
    if (type == "Integer") {
      int64_t v = 0;
      if (!ParseNumber(e.child_value(), v)) return std::nullopt;
      return static_cast<Extended>(v);
    }
    if (type == "ScaledInteger") {
      int64_t v = 0;
      if (!ParseNumber(e.child_value(), v)) return std::nullopt;
      const double scale = DoubleAttribute(e, "scale", 1, "");
      const double offset = DoubleAttribute(e, "offset", 0, "");
      // With raw value 5, scale 0.001 and offset 10 this gives 10.005.
      return static_cast<Extended>(v) * static_cast<Extended>(scale) +
             static_cast<Extended>(offset);
    }
    if (type == "Float") {
      double v = 0;
      if (!ParseNumber(e.child_value(), v)) return std::nullopt;
      return static_cast<Extended>(v);
    }
  } catch (const TProblem&) {
  }
  return std::nullopt;
}

// Bounds the recursion of CollectFields, so that a deeply nested prototype ends in a refusal and
// not in an exhausted stack.
constexpr int kMaxDepth = 32;

// Walks the prototype depth first and appends its terminal fields in document order. Structures
// and vectors give no field of their own, only a path prefix: a field b inside a structure a is
// named "a/b".
void CollectFields(const TNames& names, pugi::xml_node node, const std::string& prefix, int depth,
                   std::vector<TE57Field>& fields) {
  if (depth > kMaxDepth)
    Refuse(TReadFailure::Unsupported,
           "the prototype nests deeper than " + std::to_string(kMaxDepth) + " levels");
  for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    const std::string name = prefix + names.Local(e.name());
    const std::string what = "field '" + name + "'";
    const std::string_view type = e.attribute("type").value();
    if (type == "Structure" || type == "Vector") {
      CollectFields(names, e, name + "/", depth + 1, fields);
      continue;
    }
    TE57Field f;
    f.Name = name;
    if (type == "Integer" || type == "ScaledInteger") {
      f.Type = type == "Integer" ? TE57FieldType::Integer : TE57FieldType::ScaledInteger;
      f.Minimum = IntAttribute(e, "minimum", std::numeric_limits<int64_t>::min(), what);
      // Without declared limits the field spans all of int64 and so takes 64 bits per record.
      f.Maximum = IntAttribute(e, "maximum", std::numeric_limits<int64_t>::max(), what);
      if (f.Minimum > f.Maximum)
        Refuse(TReadFailure::Corrupt, what + ": minimum " + std::to_string(f.Minimum) +
                                          " above maximum " + std::to_string(f.Maximum));
      // Subtracting as unsigned gives the right span even where the signed difference would
      // overflow. Limits -5 and 10 span 15, hence 4 bits; the full int64 range gives 64; equal
      // limits give 0 bits, as the value is then known without storing it.
      f.Bits = static_cast<unsigned>(
          std::bit_width(static_cast<uint64_t>(f.Maximum) - static_cast<uint64_t>(f.Minimum)));
      if (f.Type == TE57FieldType::ScaledInteger) {
        f.Scale = DoubleAttribute(e, "scale", 1, what);
        f.Offset = DoubleAttribute(e, "offset", 0, what);
        // A scale of 0 would turn every raw value into the offset.
        if (!std::isfinite(f.Scale) || f.Scale == 0 || !std::isfinite(f.Offset))
          Refuse(TReadFailure::Corrupt, what + ": scale or offset unusable");
      }
    } else if (type == "Float") {
      f.Type = TE57FieldType::Float;
      const pugi::xml_attribute precision = e.attribute("precision");
      const std::string_view p = precision ? precision.value() : "double";
      if (p == "single") {
        f.Single = true;
      } else if (p != "double") {
        Refuse(TReadFailure::Corrupt, what + ": precision " + Quoted(p));
      }
      f.Bits = f.Single ? 32 : 64;
      // The lower default is -top because numeric_limits min() is the smallest positive normal
      // number for floating types, not the lowest value.
      const double top =
          f.Single ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
      f.FloatMinimum = DoubleAttribute(e, "minimum", -top, what);
      f.FloatMaximum = DoubleAttribute(e, "maximum", top, what);
    } else if (type.empty()) {
      Refuse(TReadFailure::Corrupt, what + " has no type");
    } else {
      Refuse(TReadFailure::Corrupt,
             what + " has the type " + Quoted(type) + ", which a prototype cannot hold");
    }
    fields.push_back(std::move(f));
  }
}

// Fields named as a codec's inputs come first, in that order; the rest follow in
// prototype order. Every codec must be the bit-pack codec, the only one the format
// defines.
void OrderByCodecs(const TNames& names, pugi::xml_node codecs, std::vector<TE57Field>& fields) {
  std::vector<TE57Field> ordered;
  std::vector<bool> taken(fields.size(), false);
  for (pugi::xml_node codec = codecs.first_child(); codec; codec = codec.next_sibling()) {
    if (codec.type() != pugi::node_element) continue;
    if (!names.Child(codec, "bitPackCodec")) {
      std::string kind;
      // Looks only for a name to put in the message: the first element that is not the inputs
      // list.
      for (pugi::xml_node c = codec.first_child(); c && kind.empty(); c = c.next_sibling())
        if (c.type() == pugi::node_element && names.Local(c.name()) != "inputs") kind = c.name();
      Refuse(TReadFailure::Unsupported,
             "codec " + Quoted(kind.empty() ? "(none)" : kind) + "; only bitPackCodec is read");
    }
    const pugi::xml_node inputs = names.Child(codec, "inputs");
    // A codec without inputs gives a null node, and the loop then runs zero times.
    for (pugi::xml_node in = inputs.first_child(); in; in = in.next_sibling()) {
      if (in.type() != pugi::node_element) continue;
      std::string_view path = Trimmed(in.child_value());
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      // Leading slashes are gone by now, so an input "/cartesianX" finds the field "cartesianX".
      size_t k = 0;
      while (k < fields.size() && fields[k].Name != path) ++k;
      // Besides unknown names this refuses a field named twice, which would otherwise get two
      // bytestreams.
      if (k == fields.size() || taken[k])
        Refuse(TReadFailure::Corrupt, "codec input " + Quoted(path) + " names no field");
      taken[k] = true;
      // Copied, not moved: later inputs still search fields by name.
      ordered.push_back(fields[k]);
    }
  }
  // No input was named, so the prototype's order stands.
  if (ordered.empty()) return;
  // With fields x, y, z, i and inputs z, x the result is z, x, y, i.
  for (size_t k = 0; k < fields.size(); ++k)
    if (!taken[k]) ordered.push_back(fields[k]);
  fields = std::move(ordered);
}

void ReadPose(const TNames& names, pugi::xml_node pose, TE57Data3D& scan) {
  // Filled locally and stored at the end, so a refused pose leaves scan.Pose empty.
  TPose p;
  if (const pugi::xml_node rotation = names.Child(pose, "rotation")) {
    Extended q[4];
    const char* parts[4] = {"w", "x", "y", "z"};
    for (int k = 0; k < 4; ++k) {
      const pugi::xml_node e = names.Child(rotation, parts[k]);
      // A component left out counts as 0, while one that is present but unreadable refuses the
      // scan. A rotation giving only w is therefore valid, and one giving no component is the zero
      // quaternion refused below.
      const std::optional<Extended> v = e ? NumberOf(e) : Extended{0};
      if (!v) Refuse(TReadFailure::Corrupt, std::string("pose rotation ") + parts[k] + " unusable");
      q[k] = *v;
    }
    // Also the check for infinite or NaN components, which the loop above lets through.
    if (!RotationOfQuaternion(q[0], q[1], q[2], q[3], p.Rotation))
      Refuse(TReadFailure::Corrupt, "the pose's rotation is no rotation (a zero quaternion)");
  }
  if (const pugi::xml_node translation = names.Child(pose, "translation")) {
    Extended* t[3] = {&p.Translation.X, &p.Translation.Y, &p.Translation.Z};
    const char* parts[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
      const pugi::xml_node e = names.Child(translation, parts[k]);
      const std::optional<Extended> v = e ? NumberOf(e) : Extended{0};
      if (!v || !std::isfinite(*v))
        Refuse(TReadFailure::Corrupt, std::string("pose translation ") + parts[k] + " unusable");
      *t[k] = *v;
    }
  }
  scan.Pose = p;
}

// Stops at the first problem by throwing. The name is read first, so even a refused scan can keep
// it.
void ReadData3D(const TNames& names, pugi::xml_node node, TE57Data3D& scan) {
  scan.Name = Trimmed(names.Child(node, "name").child_value());
  const pugi::xml_node points = names.Child(node, "points");
  if (!points) Refuse(TReadFailure::Corrupt, "no points element");
  if (std::string_view(points.attribute("type").value()) != "CompressedVector")
    Refuse(TReadFailure::Corrupt, "the points element is no CompressedVector");
  const pugi::xml_attribute count = points.attribute("recordCount");
  if (!count || !ParseNumber(count.value(), scan.RecordCount))
    Refuse(TReadFailure::Corrupt, "the points have no usable recordCount");
  const pugi::xml_attribute offset = points.attribute("fileOffset");
  // A scan without records needs no offset: the absent attribute's value is empty text, which
  // ParseNumber reads as 0.
  if ((!offset && scan.RecordCount > 0) || !ParseNumber(offset.value(), scan.FileOffset))
    Refuse(TReadFailure::Corrupt, "the points have no usable fileOffset");
  const pugi::xml_node prototype = names.Child(points, "prototype");
  if (!prototype) Refuse(TReadFailure::Corrupt, "the points have no prototype");
  CollectFields(names, prototype, "", 0, scan.Fields);
  if (scan.Fields.empty()) Refuse(TReadFailure::Corrupt, "the prototype has no field");
  if (scan.Fields.size() > 65535)
    Refuse(TReadFailure::Corrupt, "the prototype has more fields than a packet can carry");
  // Has to follow CollectFields, whose names the codec inputs refer to.
  if (const pugi::xml_node codecs = names.Child(points, "codecs"))
    OrderByCodecs(names, codecs, scan.Fields);
  if (const pugi::xml_node pose = names.Child(node, "pose")) ReadPose(names, pose, scan);
  if (const pugi::xml_node limits = names.Child(node, "intensityLimits")) {
    const std::optional<Extended> lo = NumberOf(names.Child(limits, "intensityMinimum"));
    const std::optional<Extended> hi = NumberOf(names.Child(limits, "intensityMaximum"));
    // Both limits are kept or neither. Equal limits, such as 0 and 0, are dropped too, as they
    // span no range to scale by.
    if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi) && *hi > *lo) {
      scan.IntensityMinimum = lo;
      scan.IntensityMaximum = hi;
    }
  }
}

}  // namespace

// Both ends are computed because a negative scale swaps them: raw 0..100 with scale -0.5 and
// offset 10 gives 10 and -40, so the lowest value is -40 and HighestValue gives 10.
Extended TE57Field::LowestValue() const {
  switch (Type) {
    case TE57FieldType::Integer:
      return static_cast<Extended>(Minimum);
    case TE57FieldType::ScaledInteger: {
      const Extended a = static_cast<Extended>(Minimum) * Scale + Offset;
      const Extended b = static_cast<Extended>(Maximum) * Scale + Offset;
      return a < b ? a : b;
    }
    case TE57FieldType::Float:
      return FloatMinimum;
  }
  return 0;
}

Extended TE57Field::HighestValue() const {
  switch (Type) {
    case TE57FieldType::Integer:
      return static_cast<Extended>(Maximum);
    case TE57FieldType::ScaledInteger: {
      const Extended a = static_cast<Extended>(Minimum) * Scale + Offset;
      const Extended b = static_cast<Extended>(Maximum) * Scale + Offset;
      return a < b ? b : a;
    }
    case TE57FieldType::Float:
      return FloatMaximum;
  }
  return 0;
}

// The index holds only while Fields keeps its order, so look it up after parsing is done. The name
// is the full path, as in "a/b".
int TE57Data3D::Find(std::string_view name) const {
  for (size_t k = 0; k < Fields.size(); ++k)
    if (Fields[k].Name == name) return static_cast<int>(k);
  return -1;
}

std::vector<TE57Data3D> ParseE57Xml(const std::string& xml, const std::string& path) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    throw TReadError(path, TReadFailure::Corrupt,
                     std::string("XML section: ") + parsed.description() + " at byte " +
                         std::to_string(parsed.offset));
  TNames names;
  pugi::xml_node root = doc.document_element();
  const std::string rootName = root.name();
  const size_t colon = rootName.find(':');
  // A root named "e57:e57Root" gives the prefix "e57:"; without a colon the prefix stays empty.
  if (colon != std::string::npos) names.Prefix = rootName.substr(0, colon + 1);
  if (names.Local(root.name()) != "e57Root")
    throw TReadError(path, TReadFailure::Corrupt, "XML section: no e57Root element");
  const pugi::xml_node data3D = names.Child(root, "data3D");
  std::vector<TE57Data3D> scans;
  for (pugi::xml_node child = data3D.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // Added before it is read, so that a data3D that fails still takes its place and the later
    // ones keep their index.
    TE57Data3D& scan = scans.emplace_back();
    try {
      ReadData3D(names, child, scan);
    } catch (const TProblem& problem) {
      scan.Problem = "data3D " + std::to_string(scans.size() - 1) + ": " + problem.Detail;
      scan.ProblemKind = problem.Kind;
      // Drops a field list that may be half built or not yet in bytestream order.
      scan.Fields.clear();
    }
  }
  // The loop above runs zero times on a missing data3D, so checking here is early enough. Scans
  // with a Problem count as present and do not lead to either refusal.
  if (!data3D)
    throw TReadError(path, TReadFailure::Unsupported, "no data3D: the file holds no scan");
  if (scans.empty())
    throw TReadError(path, TReadFailure::Unsupported, "data3D is empty: the file holds no scan");
  return scans;
}

bool RotationOfQuaternion(Extended w, Extended x, Extended y, Extended z, Extended r[3][3]) {
  const Extended n2 = w * w + x * x + y * y + z * z;
  // Written as a negation so that NaN fails as well. On false, r is left untouched.
  if (!(n2 > 0) || !std::isfinite(n2)) return false;
  const Extended n = std::sqrt(n2);
  w /= n;
  x /= n;
  y /= n;
  z /= n;
  // The quaternion (2, 0, 0, 2) is normalised to w = z = 0.7071, which gives r[0][0] = 0, r[0][1]
  // = -1 and r[1][0] = 1: a quarter turn about z.
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y - w * z);
  r[0][2] = 2 * (x * z + w * y);
  r[1][0] = 2 * (x * y + w * z);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z - w * x);
  r[2][0] = 2 * (x * z - w * y);
  r[2][1] = 2 * (y * z + w * x);
  r[2][2] = 1 - 2 * (x * x + y * y);
  return true;
}

void QuaternionOfRotation(const Extended r[3][3], Extended& w, Extended& x, Extended& y,
                          Extended& z) {
  // The largest of the four diagonal sums gives the best-conditioned square root.
  const Extended trace = r[0][0] + r[1][1] + r[2][2];
  // A half turn about x has the diagonal 1, -1, -1 and the trace -1; this branch would then take
  // the root of 0 and divide by it. The next branch handles it with s = 4 and x = 1.
  if (trace >= r[0][0] && trace >= r[1][1] && trace >= r[2][2]) {
    // For a rotation matrix 1 + trace is 4w², so s is 4w, and the differences of opposite
    // elements, 4wx and its like, divide by it. The other branches do the same with their own
    // largest component.
    const Extended s = std::sqrt(1 + trace) * 2;
    w = s / 4;
    x = (r[2][1] - r[1][2]) / s;
    y = (r[0][2] - r[2][0]) / s;
    z = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
    const Extended s = std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2;
    w = (r[2][1] - r[1][2]) / s;
    x = s / 4;
    y = (r[0][1] + r[1][0]) / s;
    z = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] >= r[2][2]) {
    const Extended s = std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2;
    w = (r[0][2] - r[2][0]) / s;
    x = (r[0][1] + r[1][0]) / s;
    y = s / 4;
    z = (r[1][2] + r[2][1]) / s;
  } else {
    const Extended s = std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2;
    w = (r[1][0] - r[0][1]) / s;
    x = (r[0][2] + r[2][0]) / s;
    y = (r[1][2] + r[2][1]) / s;
    z = s / 4;
  }
  // A quaternion and its negative are the same rotation; flipping all four signs together picks
  // the one with w >= 0.
  if (w < 0) {
    w = -w;
    x = -x;
    y = -y;
    z = -z;
  }
}
