#pragma once
// Reading the games' PFF archives: the directory walk, loose mission files beside an archive,
// copying entries out, the briefing text dictionary and the two mission-header words that the
// command server rewrites in place. No file handle stays open between operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/unitPFFFormats.h"

namespace rp {

// A file that cannot be opened or created; the text names the file.
class EPFFFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Content outside the format's limits (record size, section index, key count, offsets).
class EPFFFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMissionSummary {
  std::string Title;
  std::string SecondText;
  uint32_t TypeWordA = 0;
  uint32_t TypeWordB = 0;
};

// The briefing text table: keys "SECTION:KEY" (key name upper-cased) to texts.
class TResourceTextDictionary {
 public:
  TResourceTextDictionary() = default;
  // Loads from the bytes of a briefing text file, as a stream rewound to its start.
  explicit TResourceTextDictionary(std::string_view stream);

  // Throws EPFFFormatError when the file lies outside the format's limits; the dictionary is
  // then empty.
  void LoadFromStream(std::string_view stream);
  // Case is ignored; a missing key gives an empty text. A lone CR becomes CR LF.
  std::string Lookup(std::string_view key) const;
  void Clear();
  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string Key;
    uint32_t PoolOffset;
  };
  std::string pool_;
  std::vector<Entry> entries_;  // sorted by key
};

// One object serves one thread at a time; threads that read the same archive each make their own.
class TPFFFileTool2 {
 public:
  // Called once per directory record; the entry is the tool's one buffer, overwritten by the
  // next record, so copy what you keep. Values the caller needs go in the lambda's captures.
  using EntryCallback = std::function<void(TPFFFileTool2& tool, const TPFFEntry& entry)>;

  // Stores the full name and its folder and reads the header; throws EPFFFileError when the
  // file cannot be opened.
  explicit TPFFFileTool2(const std::string& fileName);

  void ReadHeader();
  const TPFFHeader& Header() const { return header_; }
  const std::string& FileName() const { return fileName_; }
  // The archive's folder with a trailing '/'.
  const std::string& Directory() const { return directory_; }

  // Walks the directory in order. A record size above 36 (or 0 with entries), or a directory
  // that runs past the end of the file, is rejected with EPFFFormatError before any callback.
  void ForEachEntry(const EntryCallback& callback);
  // Calls back once per "*.bms" file beside the archive (case ignored) with a zeroed entry
  // holding only the upper-cased name; names longer than 16 characters use their 8.3 short name.
  void ForEachLooseMission(const EntryCallback& callback);

  // Appends the entry's bytes to the file descriptor at its current position. A size-0 entry
  // copies nothing. An entry that runs past the end of the archive is an EPFFFormatError.
  // Called from inside ForEachEntry, it reads through the walk's open archive.
  void CopyEntryTo(const TPFFEntry& entry, int destinationFd);
  // Appends the entry's bytes to a memory buffer.
  void CopyEntryTo(const TPFFEntry& entry, std::string& destination);

  // The briefing dictionary of the game mode; empty when the archive has no such entry.
  std::unique_ptr<TResourceTextDictionary> LoadTextDictionary(int gameMode);

  TMissionSummary ReadMissionSummary(const TPFFEntry& entry, int gameMode);
  // Rewrites the magic and both type words of a mission header in place; no other byte changes.
  // A header shorter than its block is refused with EPFFFormatError and the file is untouched.
  void WriteMissionSummary(const std::string& missionName, int gameMode, uint32_t typeWordB,
                           uint32_t typeWordA, uint32_t entryOffset);

 private:
  std::string fileName_;
  std::string directory_;
  TPFFHeader header_{};
  const class PFFFileHandle* walking_ = nullptr;  // the archive while ForEachEntry runs
};

// The Windows-style 8.3 short name for a long file name, upper-cased: the first six usable
// characters of the base, "~N" and up to three characters of the extension; from the fifth
// clash on, two characters, four hex digits of a checksum of the long name and "~N". `taken`
// holds the upper-cased names already in use in the folder.
std::string ShortFileName(const std::string& longName, const std::set<std::string>& taken);
// True when the name already is a valid 8.3 name (ignoring case).
bool IsShortFileName(const std::string& name);

}  // namespace rp
