/*
 * Turns the outcomes of the session's commands into words: load problems, read warnings, the
 * few-partners verdict and the map legend. Overloads without a language pack build English
 * sentences from literals, while those taking one look the words up by TextId and hand over the
 * values to fill in. In both families LoadProblemText picks the sentence by the problem's kind and
 * passes a warning on to the ReadWarningText of the same family. The functions keep no state, so
 * they can be called in any order.
 */
#include "session/SessionTexts.h"

#include "formats/ReadWarnings.h"
#include "lang/LanguagePack.h"
#include "output/Map.h"

std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator) {
  switch (problem.Kind) {
    case TLoadProblemKind::Unreadable:
      // Source is not added here, because the reader's reason already names the file.
      return "scan file " + problem.Reason;
    case TLoadProblemKind::Warning:
      return "'" + problem.Source +
             "': " + ReadWarningText(problem.Warning, decimalSeparator, problem.ReadWithIntensity);
    case TLoadProblemKind::NoPoint:
      if (problem.Scan == 0)
        return "the reference scan '" + problem.Source + "' holds no usable point";
      return "'" + problem.Source +
             "' holds no usable point: no reference point finds a partner in it";
  }
  // Reached only by a Kind outside the enumerators, since each case returns.
  return {};
}

namespace {

// Maps a map value to its entry in the pack's value list. The switch has no default, so a value
// without a case gets the Pnum text from the last line.
TextId MapValueTextId(TMapValue value) {
  switch (value) {
    case TMapValue::Pnum:
      return TextId::MapValuePnum;
    case TMapValue::sD:
      return TextId::MapValueSD;
    case TMapValue::sW:
      return TextId::MapValueSW;
    case TMapValue::sZe:
      return TextId::MapValueSZe;
    case TMapValue::sI:
      return TextId::MapValueSI;
    case TMapValue::Intensity:
      return TextId::MapValueIntensity;
    case TMapValue::Distance:
      return TextId::MapValueDistance;
    case TMapValue::DistanceChange:
      return TextId::MapValueDistanceChange;
  }
  return TextId::MapValuePnum;
}

}  // namespace

std::string ReadWarningText(const TReadWarning& w, char decimalSeparator, bool readWithIntensity,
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
    // The question of the other layout, only where that layout would read the lines.
    case TReadWarningKind::FewerNumbers:
      id = readWithIntensity ? TextId::WarnFewerNumbers : TextId::WarnFewerNumbersNoQuestion;
      break;
    case TReadWarningKind::MoreNumbers:
      id = readWithIntensity ? TextId::WarnMoreNumbersNoQuestion : TextId::WarnMoreNumbers;
      break;
    case TReadWarningKind::LoneCarriageReturns:
      id = TextId::WarnLoneCarriageReturns;
      break;
    case TReadWarningKind::DataAfterCtrlZ:
      id = TextId::WarnDataAfterCtrlZ;
      break;
    // These kinds leave through the overload without a pack, so their text stays English whatever
    // pack is loaded.
    case TReadWarningKind::MalformedNumbers:
    case TReadWarningKind::NonAsciiBeforeNumbers:
    case TReadWarningKind::FarCoordinates:
    case TReadWarningKind::PtsCountDiffers:
    case TReadWarningKind::PtsFieldCount:
    case TReadWarningKind::PtxFieldCount:
      // No pack text yet: the English one.
      return ReadWarningText(w, decimalSeparator, readWithIntensity);
  }
  const std::string count = std::to_string(w.Count);
  // Only a count of exactly 1 takes the singular text.
  const std::string lines =
      w.Count == 1 ? lang.Text(TextId::OneLine) : lang.Text(TextId::ManyLines, {count});
  // The separator the numbers seem to have: the other one than the scan was read with.
  const std::string other = decimalSeparator == ',' ? "." : ",";
  // The order of the values must match what the pack's texts expect. With Count 3, FirstLine 12
  // and a scan read with ',', they are the ManyLines text for 3, "12", "." and "3".
  return lang.Text(id, {lines, std::to_string(w.FirstLine), other, count});
}

std::string LoadProblemText(const TLoadProblem& problem, char decimalSeparator,
                            const TLanguagePack& lang) {
  switch (problem.Kind) {
    case TLoadProblemKind::Unreadable:
      return problem.Reason;
    case TLoadProblemKind::Warning:
      return problem.Source + ": " +
             ReadWarningText(problem.Warning, decimalSeparator, problem.ReadWithIntensity, lang);
    case TLoadProblemKind::NoPoint:
      return lang.Text(problem.Scan == 0 ? TextId::ReferenceHoldsNoPoint : TextId::ScanHoldsNoPoint,
                       {problem.Source});
  }
  return {};
}

std::string FewPartnersText(const std::string& stepV, const std::string& stepHz) {
  // The steps go in as given and the unit is added here, so they must come without one.
  return "fewer than 1 % of the reference points found a partner: the steps (" + stepV + ", " +
         stepHz + " gon) or the distance limits are probably wrong for these scans";
}

std::string FewPartnersText(const TLanguagePack& lang) { return lang.Text(TextId::FewPartners); }

TMapLegendTexts MapLegendTexts(const TLanguagePack& lang) {
  TMapLegendTexts texts;
  for (const TMapValueInfo& info : MapValues()) {
    // The value list's text, "sD: deviation of the distance", without its name: the
    // legend puts the unit between them.
    const std::string listed = lang.Text(MapValueTextId(info.Value));
    const std::string name = std::string(info.Name) + ": ";
    // For "sD: deviation of the distance" the name is "sD: ", and "deviation of the distance"
    // remains. A pack text that lacks this exact beginning is kept whole.
    texts.About.push_back(listed.starts_with(name) ? listed.substr(name.size()) : listed);
  }
  texts.FixedScale = lang.Text(TextId::MapLegendFixedScale);
  texts.LeastToMost = lang.Text(TextId::MapLegendLeastToMost);
  texts.Percentiles = lang.Text(TextId::MapLegendPercentiles);
  texts.NoValues = lang.Text(TextId::MapLegendNoValues);
  texts.All = lang.Text(TextId::MapLegendAll);
  texts.NoPoint = lang.Text(TextId::MapLegendNoPoint);
  texts.NoNumber = lang.Text(TextId::MapLegendNoNumber);
  texts.AllRound = lang.Text(TextId::MapLegendAllRound);
  texts.Range = lang.Text(TextId::MapLegendRange);
  texts.Pixel = lang.Text(TextId::MapLegendPixel);
  return texts;
}
