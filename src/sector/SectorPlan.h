// The plan of a run in sector jobs: what `plan` learnt from the scans (their shards'
// counts, the reference scan's facts, the load summary) and what the user asked for, in a
// text file in the work folder, so that each sector and the merge can run as a job of its
// own, on any machine that sees the folder. Every value is kept exactly: Extended values by
// their ten bytes, doubles in hexadecimal. Its hash goes into every sector's result, so
// that a merge never takes a result of another plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Extended.h"
#include "sector/SectorRun.h"

class TPlanFile {
 public:
  // Values under a key, in order; a key may be given once.
  void Set(const std::string& key, std::vector<std::string> values);
  void SetText(const std::string& key, const std::string& value) { Set(key, {value}); }
  void SetNumber(const std::string& key, uint64_t value);
  void SetExtended(const std::string& key, Extended value);
  void SetDouble(const std::string& key, double value);

  bool Has(const std::string& key) const { return Values.count(key) > 0; }
  // Throw TFileError naming the plan when the key is missing or its value is no such value.
  const std::vector<std::string>& Get(const std::string& key) const;
  std::string Text(const std::string& key) const;
  uint64_t Number(const std::string& key) const;
  Extended ExtendedValue(const std::string& key) const;
  double Double(const std::string& key) const;
  static std::string ExtendedText(Extended v);
  static Extended ExtendedOf(const std::string& text, bool& ok);

  // Written under a temporary name and renamed; read back whole. Throw TFileError.
  void Write(const std::filesystem::path& path) const;
  static TPlanFile Read(const std::filesystem::path& path);
  // Of the text as written.
  uint64_t Hash() const;
  // The file it was read from, for messages.
  const std::string& Path() const { return Source; }

 private:
  std::string Serialize() const;
  std::vector<std::string> Order;
  std::map<std::string, std::vector<std::string>> Values;
  std::string Source;  // the file read, for messages
};

// The shards' facts in a plan and back: the counts per column, the reference's grid and
// the sectors.
void PutShards(TPlanFile& plan, const TSectorShards& shards,
               const std::vector<TSectorRange>& sectors);
std::vector<TSectorRange> GetShards(const TPlanFile& plan, TSectorShards& shards);

// The map's frame under the plan's steps, and back: nothing when the steps of `settings`
// are not those it was made under.
void PutMapFrame(TPlanFile& plan, const TMapFrame& frame, const TRunSettings& settings);
std::optional<TMapFrame> GetMapFrame(const TPlanFile& plan, const TRunSettings& settings);
