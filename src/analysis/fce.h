// fce (statistics part): maximum, minimum, mean and quadratic mean of the standard
// deviations and pnum over averaged points, and the protocol lines that show them.
#pragma once

#include <string>

#include "analysis/MeanerDiff.h"
#include "average/resultor.h"
#include "common/Extended.h"

class ITextLines;
class TLangPack;

struct TAccuracyBlock {
  Extended sD = 0;
  Extended sW = 0;
  Extended sZe = 0;
  Extended sX = 0;
  Extended sY = 0;
  Extended sZ = 0;
  Extended pnum = 0;
};

// With an empty array the average and quadratic mean give zeros, the maximum and
// minimum leave `block` as it was.
void ResMaximum(const TPoleRes& results, TAccuracyBlock& block);
void ResMinimum(const TPoleRes& results, TAccuracyBlock& block);
void ResAverage(const TPoleRes& results, TAccuracyBlock& block);
void ResQuadMean(const TPoleRes& results, TAccuracyBlock& block);

void DiffMaximum(const TPoleResD& results, TPoleResDRec& block);
void DiffMinimum(const TPoleResD& results, TPoleResDRec& block);
void DiffAverage(const TPoleResD& results, TPoleResDRec& block);
void DiffQuadMean(const TPoleResD& results, TPoleResDRec& block);

// `sep` is the decimal separator of the user's regional number format.
std::string FormatAccuracyLine(const TAccuracyBlock& block, const std::string& caption, char sep);
std::string FormatDeviationLine(const TPoleResDRec& block, const std::string& caption, char sep);
// Replaces the protocol's lines with the accuracy block of the results.
void WriteAccuracyLines(ITextLines& protocol, const TPoleRes& results, const TLangPack& lang,
                        char sep);
