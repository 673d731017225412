// The desktop program's words for what the core reports as data beside the session's
// outcomes (whose texts SessionTexts makes): a setting the run cannot work with, a file that
// could not be written or read. One place, in the language of the current pack, so that
// every window says the same thing the same way.
#pragma once

#include <QString>

#include "run/RunSettings.h"

class TFileError;
class TLanguagePack;
// A setting the run refuses or warns about, naming the field.
QString SettingIssueText(const TSettingIssue& issue, const TLanguagePack& lang);
// "Cannot write FILE: reason", for every file the program writes or a pack it reads.
QString WriteOrReadFailedText(const TFileError& error, const TLanguagePack& lang);
