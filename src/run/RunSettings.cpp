/*
 * Checks the user's settings and names the fields for the messages. Issues come in a fixed order,
 * the two steps, then the distance diff, then the distance corr; an empty list means nothing to
 * report.
 */
#include "run/RunSettings.h"

const char* FieldName(TSettingField field) {
  switch (field) {
    case TSettingField::VerticalStep:
      return "vertical angle step";
    case TSettingField::HorizontalStep:
      return "horizontal angle step";
    case TSettingField::MaxDistDiff:
      return "maximal distance diff";
    case TSettingField::MaxDistCorr:
      return "maximal distance corr";
  }
  return "";
}

std::vector<TSettingIssue> CheckSettings(const TUserSettings& s) {
  std::vector<TSettingIssue> issues;
  auto partnerLimit = [&](TSettingField field, Extended value) {
    // Written as a negation so that a NaN is reported too; `value <= 0` would let it pass.
    if (!(value > 0))
      issues.push_back({field, false,
                        std::string("The ") + FieldName(field) +
                            " is not greater than 0: no point will find a partner."});
  };
  partnerLimit(TSettingField::VerticalStep, s.VerticalStep);
  partnerLimit(TSettingField::HorizontalStep, s.HorizontalStep);
  partnerLimit(TSettingField::MaxDistDiff, s.MaxDistDiff);
  // Zero is accepted here, unlike for the three limits above.
  if (s.MaxDistCorr < 0)
    issues.push_back(
        {TSettingField::MaxDistCorr, true,
         std::string("The ") + FieldName(TSettingField::MaxDistCorr) + " must not be negative."});
  return issues;
}
