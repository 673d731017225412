#include "desktop/OutcomeTexts.h"

#include <QFile>

#include "common/FileError.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "scan/ScanSet.h"

namespace {

QString Text(const TLanguagePack& lang, TextId id, const QStringList& args = {}) {
  return FillIn(QString::fromStdString(lang.Text(id)), args);
}

}  // namespace

QString ReadWarningText(const TReadWarning& w, const TLanguagePack& lang, char decimalSeparator,
                        bool withIntensity) {
  TextId id = TextId::WarnExponentNumbers;
  switch (w.Kind) {
    case TReadWarningKind::ExponentNumbers:
      id = TextId::WarnExponentNumbers;
      break;
    case TReadWarningKind::OtherDecimalSeparator:
      id = TextId::WarnOtherDecimalSeparator;
      break;
    case TReadWarningKind::Letters:
      id = TextId::WarnLetters;
      break;
    case TReadWarningKind::FewerNumbers:
      // Only a line read for four numbers can be an X Y Z line read the wrong way.
      id = withIntensity ? TextId::WarnFewerNumbers : TextId::WarnFewerNumbersXyz;
      break;
    case TReadWarningKind::MoreNumbers:
      id = withIntensity ? TextId::WarnMoreNumbersXyzi : TextId::WarnMoreNumbers;
      break;
    case TReadWarningKind::LoneCarriageReturns:
      id = TextId::WarnLoneCarriageReturns;
      break;
    case TReadWarningKind::DataAfterCtrlZ:
      id = TextId::WarnDataAfterCtrlZ;
      break;
  }
  const QString count = QString::number(w.Count);
  const QString lines =
      w.Count == 1 ? Text(lang, TextId::OneLine) : Text(lang, TextId::ManyLines, {count});
  // The separator the numbers seem to have: the other one than the scan was read with.
  const QString other = decimalSeparator == ',' ? QStringLiteral(".") : QStringLiteral(",");
  return Text(lang, id, {lines, QString::number(w.FirstLine), other, count});
}

QString LoadProblemsText(const TScanSet& set, const TLanguagePack& lang, char decimalSeparator,
                         bool withIntensity) {
  // Every scan counts: what could not be read, what was read oddly and what holds no
  // point is told, beside the load summary, which stays as it is.
  QStringList problems;
  for (size_t i = 0; i < set.Count(); ++i) {
    const QString file = QFile::decodeName(QByteArray::fromStdString(set.Sources()[i]));
    if (!set.ReadErrors[i].empty()) {
      problems << QString::fromStdString(set.ReadErrors[i]);
      continue;
    }
    const TScan& scan = set.Scan(i);
    for (const TReadWarning& w : scan.Warnings)
      problems << file + QStringLiteral(": ") +
                      ReadWarningText(w, lang, decimalSeparator, withIntensity);
    if (scan.Exists && scan.PointCount() == 0)
      problems << Text(lang, i == 0 ? TextId::ReferenceHoldsNoPoint : TextId::ScanHoldsNoPoint,
                       {file});
  }
  return problems.join(QStringLiteral("\n\n"));
}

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
  return QString::fromStdString(issue.Message);
}

QString WriteOrReadFailedText(const TFileError& error, const TLanguagePack& lang) {
  return Text(lang, TextId::MapSaveFailed,
              {QFile::decodeName(QByteArray::fromStdString(error.Path)),
               QString::fromStdString(error.SystemMessage)});
}
