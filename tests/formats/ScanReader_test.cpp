// Format detection: the signature decides first, then the extension; a name that
// promises a binary format without its signature is refused unless plain text is named.
#include "formats/ScanReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace {

struct DetectionCase {
  const char* Name;
  std::string Bytes;
  bool PlainText;
  // The format read, or nothing when the file is refused with Refusal in its message.
  std::optional<TScanFormat> Format;
  const char* Refusal = "";
};

}  // namespace

TEST(ScanFormatDetection, TheSignatureDecidesAndAMislabelledBinaryNameIsRefused) {
  const std::string lines = "1 2 3\n4 5 6\n";
  const DetectionCase cases[] = {
      {"scan.e57", lines, false, std::nullopt,
       "not an E57 file: the signature ASTM-E57 is missing"},
      {"damaged.E57", "ASTM-E58" + std::string(40, '\0'), false, std::nullopt,
       "the signature ASTM-E57 is missing"},
      {"short.e57", "ASTM", false, std::nullopt, "the signature ASTM-E57 is missing"},
      {"empty.e57", "", false, std::nullopt, "the signature ASTM-E57 is missing"},
      {"scan.las", lines, false, std::nullopt, "not a LAS file: the signature LASF is missing"},
      {"scan.laz", "LASG" + lines, false, std::nullopt, "the signature LASF is missing"},
      // Named plain text, the same files are text lines.
      {"scan.e57", lines, true, TScanFormat::Text},
      {"scan.las", lines, true, TScanFormat::Text},
      {"scan.ptx", lines, true, TScanFormat::Text},
      {"scan.pts", lines, true, TScanFormat::Text},
      // Without a binary name the extension decides as before.
      {"scan.ptx", lines, false, TScanFormat::Ptx},
      {"scan.pts", lines, false, TScanFormat::Pts},
      {"scan.txt", lines, false, TScanFormat::Text},
      {"scan", lines, false, TScanFormat::Text},
      {"dir.e57/scan.xyz", lines, false, TScanFormat::Text},
      // A signature wins over the name and over plain text.
      {"scan.txt", "ASTM-E57" + lines, false, TScanFormat::E57},
      {"scan.txt", "ASTM-E57" + lines, true, TScanFormat::E57},
      {"scan.e57", "LASF" + lines, true, TScanFormat::Las},
  };
  TempDir dir;
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.PlainText ? " named plain text" : ""));
    const std::string name = c.Name;
    if (name.find('/') != std::string::npos)
      std::filesystem::create_directories(dir.Path() / name.substr(0, name.find('/')));
    const std::string path = dir.Write(name, c.Bytes);
    if (c.Format) {
      EXPECT_EQ(DetectScanFormat(path, c.PlainText), *c.Format);
      continue;
    }
    try {
      DetectScanFormat(path, c.PlainText);
      ADD_FAILURE() << "read as a scan file";
    } catch (const TReadError& e) {
      EXPECT_EQ(e.Failure, TReadFailure::WrongFormat);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << e.what();
    }
  }
}

// The refusal reaches the reader's caller; named plain text, the lines are read as points.
TEST(ScanFormatDetection, AMislabelledTextFileIsReadOnlyWhenPlainTextIsNamed) {
  TempDir dir;
  const std::string path = dir.Write("scan.e57", "1 2 3\n4 5 6\n");
  EXPECT_THROW(OpenScanFile(path, TReadOptions{}), TReadError);
  TReadOptions text;
  text.PlainText = true;
  const auto reader = OpenScanFile(path, text);
  ASSERT_EQ(reader->Format(), TScanFormat::Text);
  TScan scan;
  reader->ReadScan(0, scan);
  EXPECT_EQ(scan.PointCount(), 2);
}
