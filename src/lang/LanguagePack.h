// Lang: the table of the 67 user-interface texts, the built-in English one or a
// language pack read from a "*.pck" file beside the program, and the pack export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/TextId.h"

class TLanguagePack {
 public:
  static constexpr const char* Header = "Trastelvinor 2.4.1 LangPack";

  TLanguagePack();

  void LoadBuiltIn();
  // Loads a pack; when it is missing or invalid the built-in table is loaded instead
  // and false returned. Throws TFileError when the file exists but cannot be read.
  bool LoadPack(const std::string& path);
  // Lists the "*.pck" entries of the folder (a path ending in a separator) into
  // PackFiles, sorted by name.
  void FindPacks(const std::string& folder);
  const std::string& Text(TextId id) const { return Texts[static_cast<size_t>(id)]; }
  // Writes the current table as a pack (each text followed by CR LF). Throws
  // TFileError when the file cannot be written.
  void ExportPack(const std::string& path) const;

  static const std::vector<std::string>& BuiltInTexts();

  std::vector<std::string> Texts;
  int32_t BuiltInCount = 0;
  std::string LanguageCode = "EN";
  std::vector<std::string> PackFiles;
};
