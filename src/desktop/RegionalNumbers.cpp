/*
 * Converts between the user's regional number texts and the program's plain ones. Reading checks
 * the text against a pattern built from the locale, rewrites it with a point and parses it under
 * the C locale; writing goes the other way by swapping the point. The other functions give a
 * one-character separator with '.' as the fallback, format a duration and set a file extension.
 */
#include "desktop/RegionalNumbers.h"

#include <locale.h>

#include <QRegularExpression>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "common/CLocale.h"

bool ReadRegionalNumber(const QString& text, const QLocale& locale, Extended& value) {
  const QString trimmed = text.trimmed();
  const QString point = locale.decimalPoint();
  QString sign = QStringLiteral("[+-]");
  if (locale.negativeSign() != QLatin1String("-") || locale.positiveSign() != QLatin1String("+"))
    sign = QStringLiteral("(?:[+-]|%1|%2)")
               .arg(QRegularExpression::escape(locale.negativeSign()),
                    QRegularExpression::escape(locale.positiveSign()));
  // Group 1 is the sign, 2 the digits, 3 the exponent. With a comma as separator "5," and ",5"
  // match, a lone "," does not.
  const QRegularExpression pattern(
      QStringLiteral("^(%1)?([0-9]+(?:%2[0-9]*)?|%2[0-9]+)([eE][+-]?[0-9]+)?$")
          .arg(sign, QRegularExpression::escape(point)));
  const QRegularExpressionMatch match = pattern.match(trimmed);
  if (!match.hasMatch()) return false;
  const bool negative = !match.captured(1).isEmpty() && match.captured(1) != QLatin1String("+") &&
                        match.captured(1) != locale.positiveSign();
  QString plain = match.captured(2);
  plain.replace(point, QStringLiteral("."));
  const QByteArray c =
      ((negative ? QStringLiteral("-") : QString()) + plain + match.captured(3)).toLatin1();
  char* end = nullptr;
  const Extended v = strtold_l(c.constData(), &end, CLocale());
  // An overflow comes back infinite and is refused; value is written only on success.
  if (end != c.constData() + c.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

char RegionalSeparator(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  if (point.size() == 1 && point.at(0).unicode() > 32 && point.at(0).unicode() < 127)
    return static_cast<char>(point.at(0).unicode());
  return '.';
}

QString RegionalText(const QString& plain, const QLocale& locale) {
  QString text = plain;
  text.replace(QLatin1Char('.'), locale.decimalPoint());
  return text;
}

char FieldSeparator(const QString& field) {
  if (field.isEmpty()) return '.';
  const char16_t c = field.at(0).unicode();
  return c > 0 && c < 128 ? static_cast<char>(c) : '.';
}

bool DurationText(Extended days, QString& text) {
  if (!std::isfinite(days)) return false;
  const Extended fraction = std::fabs(days - std::trunc(days));
  // Rounding can reach a full day, which the remainder turns into 0 instead of 24:00:00. For 0.75
  // days this gives 64800000 ms, shown as "18:00:00".
  long long ms = std::llround(fraction * 86400000.0L) % 86400000LL;
  const long long seconds = ms / 1000;
  text = QStringLiteral("%1:%2:%3")
             .arg(seconds / 3600)
             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return true;
}

QString ExportFileName(const QString& chosen, const QString& extension) {
  const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = chosen.lastIndexOf(QLatin1Char('.'));
  // A dot before the last slash belongs to a folder: "v1.2/scan" becomes "v1.2/scan.txt", not
  // "v1.txt".
  const QString stem = dot > slash ? chosen.left(dot) : chosen;
  return stem + extension;
}
