// The texts a front end shows for the outcomes of the session's commands, made in one
// place for each language source: in English (the command line, a script), or in the
// session's language pack (the desktop program).
#pragma once

#include <string>

#include "session/Session.h"

class TLanguagePack;

// English: "scan file '<file>': <reason>", "'<file>': <the warning>", "'<file>' holds no
// usable point: ...", "the reference scan '<file>' holds no usable point". The decimal
// separator is the one the scans were read with.
std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator);
// The language pack's: the reason as the reader gave it, "<file>: <the warning>", and the
// pack's texts of a scan or reference scan without a point.
std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator,
                            const TLanguagePack& lang);
// A read warning in the pack's words (the English ones are ReadWarningText's), of a text
// file read as X Y Z I (readWithIntensity) or X Y Z.
std::string ReadWarningText(const TReadWarning& warning, char decimalSeparator,
                            bool readWithIntensity, const TLanguagePack& lang);

// The few-partners verdict: in English, with the steps as the user gave them, and the pack's.
std::string FewPartnersText(const std::string& stepV, const std::string& stepHz);
std::string FewPartnersText(const TLanguagePack& lang);

// The map legend's words in the pack's language (English: TMapLegendTexts as it is made).
TMapLegendTexts MapLegendTexts(const TLanguagePack& lang);
