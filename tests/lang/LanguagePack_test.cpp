#include "lang/LanguagePack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/FileError.h"
#include "support/TempDir.h"

namespace {

// A valid pack: the built-in table with every shown text prefixed, joined by `eol`.
std::string PackBytes(const std::string& eol, int lines = 67, bool finalEol = true) {
  std::string bytes;
  for (int i = 0; i < lines; ++i) {
    if (i > 0) bytes += eol;
    bytes += i == 0 ? std::string(TLanguagePack::Header) : "DE " + std::to_string(i);
  }
  if (finalEol) bytes += eol;
  return bytes;
}

}  // namespace

TEST(LanguagePack, BuiltInTableHoldsTheTextsWithTheirSpaces) {
  TLanguagePack lang;
  ASSERT_EQ(lang.BuiltInCount, static_cast<int>(TextId::TextCount));
  ASSERT_EQ(lang.Texts.size(), static_cast<size_t>(TextId::TextCount));
  EXPECT_EQ(lang.LanguageCode, "EN");
  EXPECT_EQ(lang.Text(TextId::PackHeader), "Trastelvinor 2.4.1 LangPack");
  EXPECT_EQ(lang.Text(TextId::SelectFiles), "Select Datafiles");
  EXPECT_EQ(lang.Text(TextId::WrongSettings), "Wrong Defined Settings!");
  EXPECT_EQ(lang.Text(TextId::SummaryCount), "   count : ");
  EXPECT_EQ(lang.Text(TextId::SummaryMissing), "    .. not exists .. ");
  EXPECT_EQ(lang.Text(TextId::ReportPointsInScan), "Points in scan = ");
  EXPECT_EQ(lang.Text(TextId::ResultAccuracyHeader),
            "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum");
  EXPECT_EQ(lang.Text(TextId::MainTitle),
            "  Trastelvinor v2.4.1; 2011. MultiCore version. Core(s): ");
  EXPECT_EQ(lang.Text(TextId::ProcessorCount), "Used Processor Count");
  for (int i = 52; i <= 55; ++i) EXPECT_EQ(lang.Text(static_cast<TextId>(i)).size(), 7u) << i;
  // The later texts follow the second header line, each on a line of its own.
  EXPECT_EQ(lang.Text(TextId::ContinuedHeader), TLanguagePack::ContinuedHeader);
  EXPECT_EQ(lang.Text(TextId::Cancel), "Cancel");
  EXPECT_EQ(lang.Text(TextId::FewPartners).substr(0, 12), "Fewer than 1");
  for (const std::string& text : lang.Texts) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

TEST(LanguagePack, LoadPackAcceptsOnlyTheHeaderAndTheExactLineCount) {
  TempDir dir;
  std::string header(TLanguagePack::Header);
  std::string wrongCase = PackBytes("\r\n");
  wrongCase[0] = 't';
  std::string trailingSpace = PackBytes("\r\n");
  trailingSpace.insert(header.size(), " ");
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"crlf.pck", PackBytes("\r\n"), true},
      {"lf.pck", PackBytes("\n"), true},
      {"cr.pck", PackBytes("\r"), true},
      {"noeol.pck", PackBytes("\r\n", 67, false), true},
      {"empty.pck", "", false},
      {"short.pck", PackBytes("\r\n", 66), false},
      {"long.pck", PackBytes("\r\n", 68), false},
      {"extraempty.pck", PackBytes("\r\n") + "\r\n", false},
      {"case.pck", wrongCase, false},
      {"space.pck", trailingSpace, false},
      {"binary.pck", std::string("\0\x1a\xff\r\n", 5), false},
  };
  for (const auto& c : cases) {
    TLanguagePack lang;
    ASSERT_TRUE(lang.LoadPack(dir.Write("valid.pck", PackBytes("\n"))));
    EXPECT_EQ(lang.Text(TextId::SelectFiles), "DE 3");
    EXPECT_EQ(lang.LoadPack(dir.Write(c.name, c.bytes)), c.valid) << c.name;
    ASSERT_EQ(lang.Texts.size(), static_cast<size_t>(TextId::TextCount)) << c.name;
    // A rejected pack brings back the built-in table, not the pack active before.
    EXPECT_EQ(lang.Text(TextId::SelectFiles), c.valid ? "DE 3" : "Select Datafiles") << c.name;
  }
}

// What is not a regular file is no pack, and a FIFO named like one is not waited for (a
// reader that waits for its writer would hang the program when that language is chosen).
TEST(LanguagePack, MissingFileFolderOrFifoIsAnInvalidPack) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "folder.pck");
  std::vector<std::string> paths = {dir.File("missing.pck"), dir.File("folder.pck")};
#ifdef _WIN32
  paths.push_back("NUL");  // no FIFOs here: the device that reads as nothing
#else
  ASSERT_EQ(mkfifo(dir.File("fifo.pck").c_str(), 0600), 0);
  paths.push_back(dir.File("fifo.pck"));
#endif
  TLanguagePack lang;
  for (const std::string& path : paths) {
    ASSERT_TRUE(lang.LoadPack(dir.Write("de.pck", PackBytes("\n"))));
    EXPECT_FALSE(lang.LoadPack(path)) << path;
    EXPECT_EQ(lang.Text(TextId::SelectFiles), "Select Datafiles") << path;
  }
}

TEST(LanguagePack, UnreadablePackThrowsAndKeepsTheTable) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits that make them unreadable";
#endif
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  TempDir dir;
  TLanguagePack lang;
  ASSERT_TRUE(lang.LoadPack(dir.Write("de.pck", PackBytes("\n"))));
  const std::string locked = dir.Write("locked.pck", PackBytes("\n"));
  chmod(locked.c_str(), 0);
  EXPECT_THROW(lang.LoadPack(locked), TFileError);
  EXPECT_EQ(lang.Text(TextId::SelectFiles), "DE 3");
}

TEST(LanguagePack, ExportWritesTheActiveTableThatReadsBackUnchanged) {
  TempDir dir;
  TLanguagePack lang;
  // Bytes beyond ASCII pass through unchanged.
  std::string bytes = PackBytes("\n");
  bytes.replace(bytes.find("DE 2"), 4, "--- \xc3\xa4\xc3\xb6 ---");
  ASSERT_TRUE(lang.LoadPack(dir.Write("de.pck", bytes)));
  const std::string out = dir.File("act_lang.pck");
  dir.Write("act_lang.pck", "old contents");
  lang.ExportPack(out);
  const std::string written = ReadFileBytes(out);
  const std::string head = std::string(TLanguagePack::Header) + "\r\nDE 1\r\n";
  EXPECT_EQ(written.substr(0, head.size()), head);
  // Every text, the later ones too (here English, as the pack had none of them).
  const std::string tail =
      "DE 66\r\n" + std::string(TLanguagePack::ContinuedHeader) + "\r\nCancel\r\n";
  EXPECT_NE(written.find(tail), std::string::npos);
  EXPECT_EQ(written.substr(written.size() - lang.Texts.back().size() - 2),
            lang.Texts.back() + "\r\n");
  TLanguagePack again;
  ASSERT_TRUE(again.LoadPack(out));
  EXPECT_EQ(again.Texts, lang.Texts);

  TLanguagePack builtIn;
  builtIn.ExportPack(out);
  ASSERT_TRUE(again.LoadPack(out));
  EXPECT_EQ(again.Texts, TLanguagePack::BuiltInTexts());
}

// Version 2.4.1 wrote packs of 67 lines; they load as they are, with the later texts
// in English, and what a pack of a later version adds beyond the known texts is skipped.
TEST(LanguagePack, PacksOfEarlierAndLaterVersionsLoad) {
  TempDir dir;
  TLanguagePack lang;
  ASSERT_TRUE(lang.LoadPack(TEST_DATA_DIR "/lang/Deutsch-2.4.1.pck"));
  EXPECT_EQ(lang.Text(TextId::SelectFiles), "Datendateien ausw\xc3\xa4hlen");
  EXPECT_EQ(lang.Text(TextId::ProcessorCount), "Verwendete Prozessoranzahl");
  EXPECT_EQ(lang.Text(TextId::Cancel), "Cancel");
  EXPECT_EQ(lang.Text(TextId::ContinuedHeader), TLanguagePack::ContinuedHeader);

  // The shipped pack holds every text, each translated but the header.
  ASSERT_TRUE(lang.LoadPack(LANG_DIR "/Deutsch.pck"));
  EXPECT_EQ(lang.Text(TextId::SelectFiles), "Datendateien ausw\xc3\xa4hlen");
  EXPECT_EQ(lang.Text(TextId::Cancel), "Abbrechen");
  const std::vector<std::string>& english = TLanguagePack::BuiltInTexts();
  for (int id = static_cast<int>(TextId::Cancel); id < static_cast<int>(TextId::TextCount); ++id) {
    if (english[id].find("Qt") == std::string::npos &&
        id != static_cast<int>(TextId::TextFilesFilter)) {
      EXPECT_NE(lang.Texts[id], english[id]) << "text " << id << " is not translated";
    }
  }

  std::string bytes = PackBytes("\r\n") + TLanguagePack::ContinuedHeader + "\r\nDE 68\r\n";
  ASSERT_TRUE(lang.LoadPack(dir.Write("part.pck", bytes)));
  EXPECT_EQ(lang.Text(TextId::Cancel), "DE 68");
  EXPECT_EQ(lang.Text(TextId::LoadCancelled), english[static_cast<int>(TextId::LoadCancelled)]);
  for (size_t i = 69; i < english.size() + 3; ++i) bytes += "DE " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(lang.LoadPack(dir.Write("later.pck", bytes)));
  ASSERT_EQ(lang.Texts.size(), english.size());
  EXPECT_EQ(lang.Texts.back(), "DE " + std::to_string(english.size() - 1));
  // Without the second header line the 68th line is no text.
  EXPECT_FALSE(lang.LoadPack(dir.Write("nohead.pck", PackBytes("\r\n") + "DE 67\r\n")));
}

TEST(LanguagePack, ExportIntoAMissingFolderThrowsAndLeavesNoFile) {
  TempDir dir;
  TLanguagePack lang;
  EXPECT_THROW(lang.ExportPack(dir.File("no/such/act_lang.pck")), TFileError);
  EXPECT_EQ(lang.Texts, TLanguagePack::BuiltInTexts());
}

TEST(LanguagePack, FindPacksListsPckEntriesByName) {
  TempDir dir;
  TLanguagePack lang;
  lang.FindPacks(dir.Path().string() + "/");
  EXPECT_TRUE(lang.PackFiles.empty());
  dir.Write("b.pck", "");
  dir.Write("a.pck", "");
  dir.Write("notes.txt", "");
  dir.Write("pck", "");
  lang.FindPacks(dir.Path().string() + "/");
  EXPECT_EQ(lang.PackFiles, (std::vector<std::string>{"a.pck", "b.pck"}));
  lang.FindPacks(dir.File("missing") + "/");
  EXPECT_TRUE(lang.PackFiles.empty());
}

TEST(LanguagePack, PackFolderPrefersPacksBesideTheProgramThenTheInstalledShareFolder) {
  TempDir dir;
  const std::string root = dir.Path().string() + "/";
  std::filesystem::create_directories(dir.Path() / "bin");
  std::filesystem::create_directories(dir.Path() / "share" / "trastelvinor");
  const std::string bin = root + "bin/";
  const std::string share = bin + "../share/trastelvinor/";
  // No pack anywhere: the program's own folder.
  EXPECT_EQ(TLanguagePack::PackFolder(bin), bin);
  dir.Write("share/trastelvinor/Deutsch.pck", "");
  EXPECT_EQ(TLanguagePack::PackFolder(bin), share);
  TLanguagePack lang;
  lang.FindPacks(TLanguagePack::PackFolder(bin));
  EXPECT_EQ(lang.PackFiles, std::vector<std::string>{"Deutsch.pck"});
  // A pack beside the program wins: a build tree or an unpacked Windows folder.
  dir.Write("bin/Mine.pck", "");
  EXPECT_EQ(TLanguagePack::PackFolder(bin), bin);
}
