// The texts the windows read and write at the program's edge: numbers in
// the user's regional format, the decimal separator handed to the core, the
// hours:minutes:seconds of the progress window and the export file name.
#pragma once

#include <QLocale>
#include <QString>

#include "common/Extended.h"

// A number in the regional format: optional sign, digits with the regional decimal
// separator, optional exponent; blanks around it are allowed, digit grouping is not.
// False for any other text and for a value beyond the range of Extended.
bool ReadRegionalNumber(const QString& text, const QLocale& locale, Extended& value);

// The regional decimal separator as the core's one character; '.' when the region
// uses a separator that is not a single ASCII character.
char RegionalSeparator(const QLocale& locale);

// `plain` written with a point ("0.0050") in the regional format ("0,0050").
QString RegionalText(const QString& plain, const QLocale& locale);

// The first character of a separator field as the core's character; "." when the
// field is empty or holds a character outside ASCII.
char FieldSeparator(const QString& field);

// A duration in days as hours:minutes:seconds of the day ("0:03:27"); whole days are
// dropped. False when the value is no finite number.
bool DurationText(Extended days, QString& text);

// The save dialog's name with its extension replaced by the format's (".txt" for the
// text layouts; appended when the name has none).
QString ExportFileName(const QString& chosen, const QString& extension = QStringLiteral(".txt"));
