// The desktop program's words for what the core reports as data: the problems of a load
// (files that could not be read, read warnings, scans without a point), a setting the run
// cannot work with, a file that could not be written or read. One place, in the language
// of the current pack, so that every window says the same thing the same way.
#pragma once

#include <QString>

#include "run/RunSettings.h"

class TFileError;
class TLanguagePack;
class TScanSet;
struct TReadWarning;

// A read warning; `decimalSeparator` and `withIntensity` are how the scan was read.
QString ReadWarningText(const TReadWarning& warning, const TLanguagePack& lang,
                        char decimalSeparator, bool withIntensity);
// Every problem of a loaded set, one paragraph each; empty when there is none.
QString LoadProblemsText(const TScanSet& set, const TLanguagePack& lang, char decimalSeparator,
                         bool withIntensity);
// A setting the run refuses or warns about, naming the field.
QString SettingIssueText(const TSettingIssue& issue, const TLanguagePack& lang);
// "Cannot write FILE: reason", for every file the program writes or a pack it reads.
QString WriteOrReadFailedText(const TFileError& error, const TLanguagePack& lang);
