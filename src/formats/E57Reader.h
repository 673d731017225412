// The E57 reader: every data3D of the file is one scan, in file order. Opening checks
// the header and parses the XML section; reading a scan decodes its points' binary
// section (E57BitPack.h), with the checksum of every page checked on the way.
//
// Numbers: a stored float or double converts to Extended exactly; a ScaledInteger is
// raw * scale + offset computed in Extended in that order. Spherical coordinates become
// x = r cos(el) cos(az), y = r cos(el) sin(az), z = r sin(el) in Extended.
//
// What becomes of a record:
// - Cartesian coordinates when the prototype has cartesianX/Y/Z, else spherical ones;
//   a record whose invalid state (cartesianInvalidState or sphericalInvalidState, of
//   the coordinates read) is not 0, or whose coordinates are not finite, is not a
//   point and counts as not used, as does a point on the vertical through the station.
//   Finite coordinates beyond kMaxCoordinate refuse the file, naming the record: only a
//   broken value, scale or offset gives them.
// - Intensity: an Integer field's values as they are; a ScaledInteger or Float field's
//   values as a fraction of 0..65535 (round(v * 65535), halves to even) when the
//   intensity range lies within 0..1 (with 1e-9 to spare for a limit such as
//   32767 * (1 / 32767)), else rounded to integers. The range is intensityLimits when it
//   gives a maximum above its minimum, else the field's own. isIntensityInvalid = 1
//   gives 0; no intensity field gives 0. TScan::IntensityRule says which rule applied.
// - rowIndex and columnIndex (both Integer) are kept in TScan::GridIndex when the
//   prototype has both.
// - The pose (rotation quaternion, normalised; a missing rotation is the identity, a
//   missing translation zero) goes to TScan::Pose and is never applied to the points.
// Colour, time stamps, return indexes and extension fields are not decoded;
// pointGroupingSchemes and images2D are not read.
//
// The records are decoded on the calling thread (the decoder alone is several times
// faster than the polar conversion); the polar conversion then runs on up to
// TReadOptions::Threads threads. The scan is the same whatever the number of threads.
// A streaming read decodes up to 256 Ki records, converts them and hands them on, then
// goes on: the binary section is read a packet at a time, never as a whole.
#pragma once

#include <memory>
#include <string>

#include "formats/ScanReader.h"

std::unique_ptr<IScanFileReader> MakeE57ScanReader(const std::string& path,
                                                   const TReadOptions& options);
