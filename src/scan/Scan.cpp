/*
 * Runs each point through the polar conversion first, so a rejected one changes only NotUsed.
 */
#include "scan/Scan.h"

#include "scan/PolarConversion.h"

bool TScan::Add(Extended x, Extended y, Extended z, int32_t intensity) {
  Extended d, w, ze;
  if (!XYZToPolar(x, y, z, d, w, ze)) {
    ++NotUsed;
    return false;
  }
  TScanPoint& p = Points.emplace_back();
  SetPosition(p, x, y, z, w, ze);
  p.I = intensity;
  return true;
}

bool TScan::Add(Extended x, Extended y, Extended z, int32_t intensity, TGridIndex cell) {
  // A rejected point adds no cell, keeping GridIndex parallel to Points.
  if (!Add(x, y, z, intensity)) return false;
  GridIndex.push_back(cell);
  return true;
}
