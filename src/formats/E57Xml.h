// What the XML section of an E57 file tells about its scans: for every data3D, in file
// order, the points' binary section (offset, record count), the prototype's fields in
// the order of their bytestreams, the pose and the intensity limits. A data3D whose
// description cannot be used keeps the reason, so that the file's other scans can
// still be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Extended.h"
#include "common/ReadError.h"
#include "scan/Scan.h"

// The namespace of the format's own elements.
inline constexpr const char* kE57Namespace = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0";

enum class TE57FieldType { Integer, ScaledInteger, Float };

// One terminal field of a prototype. A ScaledInteger's value is raw * Scale + Offset,
// computed in Extended in that order.
struct TE57Field {
  std::string Name;  // its path below the prototype: "cartesianX", "nor:normalX", "a/b"
  TE57FieldType Type = TE57FieldType::Integer;
  int64_t Minimum = 0;  // Integer and ScaledInteger: the raw range
  int64_t Maximum = 0;
  double Scale = 1;
  double Offset = 0;
  bool Single = false;      // Float of 32 bits
  double FloatMinimum = 0;  // Float: the declared range (the type's own by default)
  double FloatMaximum = 0;
  unsigned Bits = 0;  // stored per record: ceil(log2(max - min + 1)), or 32 / 64
  // The range of the field's values: [Minimum, Maximum] scaled, or the Float range.
  Extended LowestValue() const;
  Extended HighestValue() const;
};

struct TE57Data3D {
  std::string Name;
  // Empty when the data3D can be read; else why not, as a TReadError detail.
  std::string Problem;
  TReadFailure ProblemKind = TReadFailure::Corrupt;

  uint64_t FileOffset = 0;  // physical offset of the binary section
  uint64_t RecordCount = 0;
  // Every terminal field of the prototype, in bytestream order.
  std::vector<TE57Field> Fields;
  std::optional<TPose> Pose;
  // intensityLimits, when both are given and the maximum lies above the minimum.
  std::optional<Extended> IntensityMinimum;
  std::optional<Extended> IntensityMaximum;

  // Index into Fields of the field of that name, -1 when absent.
  int Find(std::string_view name) const;
};

// Parses the XML section; a section that is not XML, has no e57Root or no data3D is
// Corrupt (no data3D or an empty one: Unsupported, there is nothing to read), naming
// `path`. At least one data3D is returned.
std::vector<TE57Data3D> ParseE57Xml(const std::string& xml, const std::string& path);

// The rotation matrix of the quaternion (w, x, y, z), normalised first; false for a
// quaternion that is zero or not finite.
bool RotationOfQuaternion(Extended w, Extended x, Extended y, Extended z, Extended r[3][3]);
// The unit quaternion (w >= 0) of a rotation matrix.
void QuaternionOfRotation(const Extended r[3][3], Extended& w, Extended& x, Extended& y,
                          Extended& z);
