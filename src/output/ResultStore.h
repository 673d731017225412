// savepoints: the result store (one averaged point per reference point of the last
// run), its run summary with the pnum histogram, and the eight export layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "statistics/AccuracyStatistics.h"

class ITextLines;
class TLanguagePack;

class TResultStore {
 public:
  // n >= 0: length n, kept records unchanged, new ones zero; n < 0 is ignored.
  // threads: how many threads may share the clearing of new memory.
  void SetCount(int32_t n, int threads = 1);
  void Clear() { Points.clear(); }
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }

  // histogram[0] = n, histogram[k] = records with pnum k (1..n); histogram gets n + 1
  // elements. Records whose pnum lies outside 1..n are counted nowhere; n < 0 counts
  // as 0.
  void CountByPnum(int32_t n, std::vector<int32_t>& histogram) const;
  // `sep` is the regional decimal separator of the protocol.
  void WriteSummary(ITextLines& protocol, int32_t n, const TLanguagePack& lang, char sep) const;
  // Shares are element * 100 / Count; an empty store prints 0 as every share.
  void WritePnumLines(ITextLines& protocol, const std::vector<int32_t>& histogram,
                      const TLanguagePack& lang, char sep) const;

  // Export writers. They write nothing for an empty store and throw TFileError when
  // the file cannot be created or written; lines already written stay in the file.
  void SaveXYZ(const std::string& fileName, char fieldSeparator, char decimalSeparator,
               int32_t minPnum) const;
  void SaveXYZI(const std::string& fileName, char fieldSeparator, char decimalSeparator,
                int32_t minPnum) const;
  void SaveNumberedXYZ(const std::string& fileName, char fieldSeparator, char decimalSeparator,
                       int32_t minPnum) const;
  void SaveNumberedXYZI(const std::string& fileName, char fieldSeparator, char decimalSeparator,
                        int32_t minPnum) const;
  void SaveNumberedXYZDev(const std::string& fileName, char fieldSeparator, char decimalSeparator,
                          int32_t minPnum) const;
  void SaveNumberedXYZIDev(const std::string& fileName, char fieldSeparator, char decimalSeparator,
                           int32_t minPnum) const;
  // Layout 0..7 of the export list: the writer and field separator of that layout.
  // Throws std::out_of_range for any other layout number.
  void SaveLayout(int layout, const std::string& fileName, char decimalSeparator,
                  int32_t minPnum) const;

  TAveragedPoints Points;
  // Threads that format an export (the lines are written in order whatever the
  // number); 0 takes two on a machine with more than one processor.
  int ExportThreads = 0;
};

// WriteSummary for records that are never held all at once: added in index order, they
// give the same lines as a store holding them.
class TRunSummary {
 public:
  explicit TRunSummary(int32_t n);  // n as WriteSummary takes it
  void Add(const TAveragedPoint& r);
  void Add(const TAveragedPoint* records, std::size_t count);  // records in index order
  void Write(ITextLines& protocol, const TLanguagePack& lang, char sep) const;

 private:
  TAccuracyTally Accuracy;
  std::vector<int32_t> Histogram;
  int64_t Count = 0;
};

// SaveLayout for records that are never held all at once: added in index order, they
// give the same file byte for byte as a store holding them. The file is created with
// the first record (none, no file); Close writes the rest. Both throw TFileError when
// the file cannot be created or written; the constructor throws std::out_of_range for
// a layout that does not exist.
class TExportStream {
 public:
  TExportStream(int layout, std::string fileName, char decimalSeparator, int32_t minPnum);
  ~TExportStream();
  TExportStream(const TExportStream&) = delete;
  TExportStream& operator=(const TExportStream&) = delete;
  void Add(int64_t index, const TAveragedPoint& r);  // std::logic_error after Close
  void Close();                                      // once; later calls do nothing

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

// The texts of the eight export layouts, in list order.
const std::vector<std::string>& ExportLayoutNames();
