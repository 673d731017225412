// Lang: the table of the user-interface texts, the built-in English one or a language
// pack read from a "*.pck" file beside the program, and the pack export. A pack holds one
// text a line: the 67 texts of version 2.4.1 (the first line the header), then, in packs
// written since, the line ContinuedHeader and the later texts; what a pack lacks stays
// English.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/TextId.h"

class TLanguagePack {
 public:
  static constexpr const char* Header = "Trastelvinor 2.4.1 LangPack";
  static constexpr const char* ContinuedHeader = "Trastelvinor LangPack continued";

  TLanguagePack();

  void LoadBuiltIn();
  // Loads a pack; when it is missing or invalid the built-in table is loaded instead
  // and false returned. Throws TFileError when the file exists but cannot be read.
  bool LoadPack(const std::string& path);
  // Lists the "*.pck" entries of the folder (a path ending in a separator) into
  // PackFiles, sorted by name.
  void FindPacks(const std::string& folder);
  // The folder whose packs a program in programFolder (ending in a separator) offers: its
  // own when a pack lies there, else the share/trastelvinor folder of an installed program
  // (programFolder/../share/trastelvinor/) when a pack lies there, else its own.
  static std::string PackFolder(const std::string& programFolder);
  const std::string& Text(TextId id) const { return Texts[static_cast<size_t>(id)]; }
  // The text with %1 .. %9 replaced by args[0] .. args[8]; a %n without its argument
  // stays as it is.
  std::string Text(TextId id, const std::vector<std::string>& args) const;
  // Writes the current table as a pack, every text (each followed by CR LF). Throws
  // TFileError when the file cannot be written.
  void ExportPack(const std::string& path) const;

  static const std::vector<std::string>& BuiltInTexts();

  std::vector<std::string> Texts;
  int32_t BuiltInCount = 0;
  std::string LanguageCode = "EN";
  std::vector<std::string> PackFiles;
};
