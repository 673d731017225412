/*
 * Works out the coordinates that exports write, and refuses values a double cannot hold.
 * MovesPositions repeats the conditions of ExportedPosition, so the two must be changed together.
 */
#include "output/PointExport.h"

#include <cmath>
#include <cstdio>

#include "common/FileError.h"

bool MovesPositions(const TExportContext& context) {
  const TScan* ref = context.Reference;
  return ref && (ref->Station || (ref->Pose && context.ApplyPose));
}

TVector3 ExportedPosition(const TAveragedPoint& record, const TExportContext& context) {
  TVector3 p{record.X, record.Y, record.Z};
  const TScan* ref = context.Reference;
  if (ref && ref->Station) {
    p.X += ref->Station->X;
    p.Y += ref->Station->Y;
    p.Z += ref->Station->Z;
  }
  // The station has to be in p already: with a quarter turn about Z, (1, 0, 0) and the station
  // (100, 0, 0) give (0, 101, 0), the other order (100, 1, 0).
  if (ref && ref->Pose && context.ApplyPose) {
    const auto& m = ref->Pose->Rotation;
    const TVector3& t = ref->Pose->Translation;
    p = TVector3{m[0][0] * p.X + m[0][1] * p.Y + m[0][2] * p.Z + t.X,
                 m[1][0] * p.X + m[1][1] * p.Y + m[1][2] * p.Z + t.Y,
                 m[2][0] * p.X + m[2][1] * p.Y + m[2][2] * p.Z + t.Z};
  }
  return p;
}

void RequireFiniteDouble(const std::string& path, int64_t index, const char* field, Extended v) {
  // Tests the converted value: 1e400 is finite in Extended but an infinity as a double. Values too
  // small for a double become 0 and pass.
  if (std::isfinite(static_cast<double>(v))) return;
  char value[64];
  std::snprintf(value, sizeof value, "%.6Lg", v);
  throw TFileError(path, "reference point " + std::to_string(index + 1) + ": " + field + " = " +
                             value + " is beyond the range of a double; nothing was written");
}
