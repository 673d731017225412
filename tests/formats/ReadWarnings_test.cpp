/*
 * Compares the sentences that ReadWarningText gives for read warnings with their full expected
 * wording. Each entry of the table joins a warning and the decimal separator in use with the exact
 * text, so a change of a single word shows up here. A kind stands in the table more than once
 * where singular and plural, or the separator, change the sentence.
 */
#include "formats/ReadWarnings.h"

#include <gtest/gtest.h>

TEST(ReadWarningText, SaysWhatWasReadOddlyAndWhatToDo) {
  using K = TReadWarningKind;
  struct Case {
    // Given as kind, count, first line and, for PtsCountDiffers, the stated count. What is counted
    // depends on the kind: carriage returns, characters after the Ctrl-Z, malformed numbers, and
    // lines for the others. {PtsCountDiffers, 2, 1, 1} means 2 lines with points against 1 stated;
    // its first line does not appear in the text.
    TReadWarning warning;
    // The separator the file was read with. The advice for OtherDecimalSeparator names the
    // opposite one: '.' gives the text about "," and ',' the text about ".".
    char separator;
    // With a count of 1 the verbs and pronouns change too, not only the noun: "1 line holds" and
    // "is not used" against "50000 lines hold" and "are not used".
    const char* text;
  } cases[] = {
      {{K::ExponentNumbers, 12, 3},
       '.',
       "12 lines hold numbers in exponent form (first: line 3); the exponent is read as a number "
       "of its own: write the numbers without exponent"},
      {{K::OtherDecimalSeparator, 2953, 1},
       '.',
       "2953 lines hold a \",\" inside numbers (first: line 1): choose \",\" as the decimal "
       "separator"},
      {{K::OtherDecimalSeparator, 1, 7},
       ',',
       "1 line holds a \".\" inside numbers (first: line 7): choose \".\" as the decimal "
       "separator"},
      {{K::Letters, 1, 1},
       '.',
       "1 line holds letters (first: line 1); letters only separate numbers, so a line of text "
       "gives no point and numbers among letters are read as if the letters were spaces: remove "
       "lines that are no points"},
      {{K::FewerNumbers, 50000, 1},
       '.',
       "50000 lines hold fewer numbers than the chosen format reads (first: line 1) and are not "
       "used: choose X Y Z if the file has no intensities"},
      {{K::FewerNumbers, 1, 9},
       ',',
       "1 line holds fewer numbers than the chosen format reads (first: line 9) and is not used: "
       "choose X Y Z if the file has no intensities"},
      {{K::MoreNumbers, 4, 2},
       '.',
       "4 lines hold more numbers than the chosen format reads (first: line 2); the numbers beyond "
       "its own are dropped: choose X Y Z I if the fourth number is the intensity"},
      {{K::LoneCarriageReturns, 49, 1},
       '.',
       "49 carriage returns (CR) stand without a line feed (first: line 1); a CR alone ends no "
       "line, so the lines it separates run together: save the file with LF or CR LF line ends"},
      {{K::LoneCarriageReturns, 1, 4},
       '.',
       "1 carriage return (CR) stands without a line feed (first: line 4); a CR alone ends no "
       "line, so the lines it separates run together: save the file with LF or CR LF line ends"},
      {{K::DataAfterCtrlZ, 1, 12},
       '.',
       "The data ends at the Ctrl-Z in line 12; 1 character after it is not read: remove the "
       "Ctrl-Z if it belongs to the scan"},
      {{K::DataAfterCtrlZ, 3400, 2},
       '.',
       "The data ends at the Ctrl-Z in line 2; 3400 characters after it are not read: remove the "
       "Ctrl-Z if they belong to the scan"},
      {{K::MalformedNumbers, 1, 4},
       '.',
       "1 number is not well formed (first: line 4): a number with two signs, a sign after its "
       "start, two decimal separators, no digit, or beyond any range is read as 0: correct the "
       "numbers"},
      {{K::NonAsciiBeforeNumbers, 2, 3},
       '.',
       "2 lines hold a character beyond ASCII right before a number (first: line 3), such as a "
       "Unicode minus (U+2212); it only separates numbers, so the number is read without it: "
       "write the minus sign as \"-\""},
      {{K::FarCoordinates, 1, 2},
       '.',
       "1 line holds a coordinate beyond 1E9 m (first: line 2) and is not used: no scanner "
       "measures that far, so the numbers are broken"},
      {{K::PtsCountDiffers, 2, 1, 1},
       '.',
       "The count line says 1 point, but 2 lines hold three numbers or more: the file may be cut "
       "short or have lines that are no points"},
      {{K::PtsFieldCount, 3, 2},
       ',',
       "3 lines hold other than 3, 4 or 7 numbers (first: line 2); a PTS point line is x y z, "
       "x y z i or x y z i r g b, and the fourth number is read as the intensity: check the "
       "columns"},
      {{K::PtxFieldCount, 1, 11},
       '.',
       "1 line holds other than 4 or 7 numbers (first: line 11); a PTX point line is x y z i or "
       "x y z i r g b, and a line of fewer than 4 numbers is no point: check the columns"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every text that differs. No
  // trace is needed, as the printed texts tell which entry failed.
  for (const Case& c : cases) EXPECT_EQ(ReadWarningText(c.warning, c.separator), c.text);
}
