// Writing a file so that a failure never leaves a half-written or truncated file under
// the final name: the bytes go to a temporary file beside it, which is flushed to the
// disk and then replaces the target in one rename, only once everything was written.
//
// The target: a symbolic link is followed, and the file it points to is replaced; an
// existing file keeps its permissions (and, where the process may set it, its owner);
// a target that exists but is not a regular file (a folder, a device, a FIFO) is
// refused, so that an export never replaces a device node by a file.
//
// The outputs of one piece of work (an export and its map) are replaced together through
// a TReplacingGroup: each is written and flushed to its temporary file, and only once all
// are complete are they renamed, so that a failure (a full disk, a cancel) before the
// renames leaves every earlier file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TReplacingGroup;

class TReplacingFile {
 public:
  // Creates the temporary file beside the target; throws TFileError (naming `path`)
  // when it cannot. With a group, Commit leaves the renaming to the group's Commit.
  explicit TReplacingFile(const std::string& path, TReplacingGroup* group = nullptr);
  ~TReplacingFile();  // removes the temporary file unless committed
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Throws TFileError when a write fails (disk full, ...).
  void Write(const char* data, size_t size);
  void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  // At an offset of the temporary file, for a writer that fills in a header at the end
  // or rewrites what it wrote; the next Write still appends. Throws TFileError.
  void WriteAt(uint64_t offset, const char* data, size_t size);
  // Reads back what was written; fewer bytes only past the end. Throws TFileError.
  size_t ReadAt(uint64_t offset, char* data, size_t size);
  // Flushes and closes the temporary file and renames it to the target, or, for a file
  // of a group, hands it to the group complete; throws TFileError.
  void Commit();
  // Removes the temporary file now (as the destructor would); for a signal handler's
  // way out, see TempPath.
  void Discard();

  const std::string& TempPath() const { return Temp; }
  // The file that is replaced: the path, or the file a symbolic link points to.
  const std::string& TargetPath() const { return Target; }

 private:
  std::string Shown;   // the path as given, for messages
  std::string Target;  // where the rename goes
  std::string Temp;
  TReplacingGroup* Group = nullptr;
  int Fd = -1;
  // Sequential writes: the end of what was written, and where the disk writing was last
  // started, so that most of the file is on its way to the disk before the commit.
  uint64_t Written = 0;
  uint64_t Flushed = 0;
};

// Files complete on the disk under their temporary names, renamed together by Commit.
// A group that is not committed removes them: none of its targets changes.
class TReplacingGroup {
 public:
  TReplacingGroup() = default;
  ~TReplacingGroup();
  TReplacingGroup(const TReplacingGroup&) = delete;
  TReplacingGroup& operator=(const TReplacingGroup&) = delete;

  // Renames every file handed to the group to its target, in the order handed. Should a
  // rename fail (the folder made read-only meanwhile, ...), the targets renamed before it
  // are put back as they were: each existing target is kept under a hard link beside it
  // until every rename is done. On a file system without hard links, the targets
  // without such a copy are renamed last, so that only a second one of them can be left
  // replaced; the error then names what was replaced. Throws TFileError naming the file
  // whose rename failed.
  void Commit();
  // Removes the temporary files now (as the destructor would).
  void Discard();

  // The files waiting for the renames.
  size_t Size() const { return Ready.size(); }

 private:
  friend class TReplacingFile;
  // Takes a complete temporary file; two files for one target are refused (TFileError).
  void Add(const std::string& shown, const std::string& target, const std::string& temp);

  struct TReady {
    std::string Shown, Target, Temp;
  };
  std::vector<TReady> Ready;
};

// Replaces the file at path by bytes through a TReplacingFile.
void WriteFileReplacing(const std::string& path, const std::string& bytes);

// Checks, before long work, that a TReplacingFile for `path` can be made: the target,
// if it exists, is a regular file, and its folder exists and takes new files. Throws
// TFileError naming `path` and the reason.
void CheckReplaceable(const std::string& path);

// Whether the existing file at `path` (links followed) is write-protected: no write
// permission for anyone, or none for this process. Such a file was made read-only on
// purpose; a TReplacingFile would replace it all the same (keeping its mode), so a caller
// that must not asks first. False for a path that does not exist.
bool IsWriteProtected(const std::string& path);

// Whether two output paths name the same file: the same device and inode (links
// followed, hard links too), or, for files not there yet, the same name in the same
// folder. Two outputs of one run must never be the same file.
bool IsSameFile(const std::string& a, const std::string& b);

// The first of `files` that is the very file at `path` (the same device and inode, links
// followed), or "" when none is: an export must never replace one of its own scans. A
// scan's name "FILE#K" counts as FILE, as the loading reads it (see TScanName).
std::string SameFileAs(const std::string& path, const std::vector<std::string>& files);
