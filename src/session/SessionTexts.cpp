#include "session/SessionTexts.h"

#include "formats/ReadWarnings.h"
#include "lang/LanguagePack.h"

std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator) {
  switch (problem.Kind) {
    case TLoadProblemKind::Unreadable:
      return "scan file " + problem.Reason;
    case TLoadProblemKind::Warning:
      return "'" + problem.Source + "': " + ReadWarningText(problem.Warning, decimalSeparator);
    case TLoadProblemKind::NoPoint:
      if (problem.Scan == 0)
        return "the reference scan '" + problem.Source + "' holds no usable point";
      return "'" + problem.Source +
             "' holds no usable point: no reference point finds a partner in it";
  }
  return {};
}

std::string ReadWarningText(const TReadWarning& w, char decimalSeparator,
                            const TLanguagePack& lang) {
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
      id = TextId::WarnFewerNumbers;
      break;
    case TReadWarningKind::MoreNumbers:
      id = TextId::WarnMoreNumbers;
      break;
    case TReadWarningKind::LoneCarriageReturns:
      id = TextId::WarnLoneCarriageReturns;
      break;
    case TReadWarningKind::DataAfterCtrlZ:
      id = TextId::WarnDataAfterCtrlZ;
      break;
  }
  const std::string count = std::to_string(w.Count);
  const std::string lines =
      w.Count == 1 ? lang.Text(TextId::OneLine) : lang.Text(TextId::ManyLines, {count});
  // The separator the numbers seem to have: the other one than the scan was read with.
  const std::string other = decimalSeparator == ',' ? "." : ",";
  return lang.Text(id, {lines, std::to_string(w.FirstLine), other, count});
}

std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator,
                            const TLanguagePack& lang) {
  switch (problem.Kind) {
    case TLoadProblemKind::Unreadable:
      return problem.Reason;
    case TLoadProblemKind::Warning:
      return problem.Source + ": " + ReadWarningText(problem.Warning, decimalSeparator, lang);
    case TLoadProblemKind::NoPoint:
      return lang.Text(problem.Scan == 0 ? TextId::ReferenceHoldsNoPoint : TextId::ScanHoldsNoPoint,
                       {problem.Source});
  }
  return {};
}

std::string FewPartnersText(const std::string& stepV, const std::string& stepHz) {
  return "fewer than 1 % of the reference points found a partner: the steps (" + stepV + ", " +
         stepHz + " gon) or the distance limits are probably wrong for these scans";
}

std::string FewPartnersText(const TLanguagePack& lang) { return lang.Text(TextId::FewPartners); }
