/*
 * Turns a setting problem or a file error from the core into a sentence of the given language
 * pack, filling in the path and the system's reason for a file.
 */
#include "desktop/OutcomeTexts.h"

#include <QFile>

#include "common/FileError.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"

namespace {

QString Text(const TLanguagePack& lang, TextId id, const QStringList& args = {}) {
  return FillIn(QString::fromStdString(lang.Text(id)), args);
}

}  // namespace

QString SettingIssueText(const TSettingIssue& issue, const TLanguagePack& lang) {
  switch (issue.Field) {
    case TSettingField::VerticalStep:
      return Text(lang, TextId::WarnVerticalStep);
    case TSettingField::HorizontalStep:
      return Text(lang, TextId::WarnHorizontalStep);
    case TSettingField::MaxDistDiff:
      return Text(lang, TextId::WarnMaxDistDiff);
    case TSettingField::MaxDistCorr:
      return Text(lang, TextId::MaxDistCorrNegative);
  }
  // A field without a case above falls through to the issue's own message, untranslated, so it
  // still reaches the user with some text.
  return QString::fromStdString(issue.Message);
}

QString WriteOrReadFailedText(const TFileError& error, const TLanguagePack& lang) {
  return Text(lang, TextId::MapSaveFailed,
              {QFile::decodeName(QByteArray::fromStdString(error.Path)),
               QString::fromStdString(error.SystemMessage)});
}
