/*
 * Reads a PFF archive and the loose mission files beside it: the header, the directory records in
 * large runs, the bytes of single entries (copied to a descriptor or a string), the briefing text
 * dictionary, and the fixed mission header block, which can also be rewritten. Each operation
 * opens its own PFFFileHandle, which closes when the operation ends. ForEachEntry publishes its
 * handle in walking_, so a CopyEntryTo made from its callback reuses that handle instead of
 * opening the file again. Loose missions are offered under upper-cased or generated 8.3 short
 * names, and ResolveLooseMission maps those names back to the real file. An entry with Offset 0 is
 * read as a loose file.
 */
#include "shared/unitPFFFileObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

namespace fs = std::filesystem;

// An open file that is closed on every way out of an operation.
class PFFFileHandle {
 public:
  // O_CLOEXEC keeps the descriptor out of child processes. A failed open throws at once, and a
  // directory is refused with EISDIR.
  PFFFileHandle(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) Fail(path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      // When fstat itself fails, st stays zeroed, so S_ISDIR is false and the fstat errno is the
      // one reported.
      int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd_);
      // The descriptor is closed by hand because a constructor that throws never runs its
      // destructor.
      Fail(path, err);
    }
    // The size is taken once, at open. Every later range check in this file compares against this
    // value.
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~PFFFileHandle() { ::close(fd_); }
  PFFFileHandle(const PFFFileHandle&) = delete;
  PFFFileHandle& operator=(const PFFFileHandle&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

  // Reads up to len bytes at the offset; fewer at the end of the file.
  size_t ReadAt(uint64_t offset, void* buffer, size_t len) const {
    size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < len) {
      ssize_t n = ::pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EPFFFileError("Read error in file: " + std::string(std::strerror(errno)));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  // A pwrite that returns 0 is treated as an error, so the loop cannot spin forever on a
  // destination that takes no bytes.
  void WriteAt(uint64_t offset, const void* buffer, size_t len) const {
    size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < len) {
      ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EPFFFileError("Write error in file: " + std::string(std::strerror(errno)));
      done += static_cast<size_t>(n);
    }
  }

 private:
  [[noreturn]] static void Fail(const std::string& path, int err) {
    throw EPFFFileError("Cannot open file \"" + path + "\". " + std::strerror(err));
  }
  int fd_;
  uint64_t size_ = 0;
};

namespace {

using FileHandle = PFFFileHandle;

// Writes at the descriptor's current position and advances it, which is what the fallback copy in
// CopyEntryTo relies on.
void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EPFFFileError("Write error: " + std::string(std::strerror(errno)));
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Checks that the entry's bytes lie inside the archive.
void CheckEntryRange(const FileHandle& file, const TPFFEntry& entry, const std::string& archive) {
  // The sum is done in 64 bits. For example, Offset 100 with Size 50 in a 140-byte archive ends at
  // 150, which is more than 140, so it throws.
  if (uint64_t(entry.Offset) + entry.Size > file.size()) {
    throw EPFFFormatError("Entry \"" + PFFEntryName(entry) + "\" runs past the end of \"" +
                          archive + "\"");
  }
}

// A loose mission file lies beside the archive: its name is a plain file name. Names come from
// callers (and from archive records), so one with a path part is refused rather than followed.
std::string LooseMissionPath(const std::string& directory, const std::string& name) {
  // This refuses "a/b.bms", "..\x.bms", "." and "". The directory is joined by plain
  // concatenation.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    throw EPFFFormatError("Invalid mission file name \"" + name + "\"");
  return directory + name;
}

}  // namespace

// ---------------------------------------------------------------- TResourceTextDictionary

TResourceTextDictionary::TResourceTextDictionary(std::string_view stream) { LoadFromStream(stream); }

void TResourceTextDictionary::Clear() {
  pool_.clear();
  entries_.clear();
}

// Layout: the word at 4 is the section table offset and the word at 12 is the text count. 16-byte
// text records follow from byte 16, then the text pool up to the section table. Clear runs first,
// so a load that throws leaves the dictionary empty.
void TResourceTextDictionary::LoadFromStream(std::string_view s) {
  Clear();
  auto bad = [](const std::string& why) { return EPFFFormatError("Invalid briefing text file: " + why); };
  auto word = [&](uint64_t at) -> uint32_t {
    if (at + 4 > s.size()) throw bad("truncated");
    return ReadLE32(reinterpret_cast<const unsigned char*>(s.data() + at));
  };

  // 1. header and text records
  const uint64_t sectionTable = word(4);
  const int32_t textCount = static_cast<int32_t>(word(12));
  // With 3 texts, the records take bytes 16 to 63 and the pool starts at 64.
  if (textCount < 0 || 16 + 16 * uint64_t(textCount) > s.size()) throw bad("text count out of range");
  const uint64_t poolStart = 16 + 16 * uint64_t(textCount);
  // The section table must not lie before the pool, so the pool length sectionTable - poolStart
  // cannot go negative.
  if (sectionTable < poolStart || sectionTable > s.size()) throw bad("section table offset out of range");

  // 2. text pool
  std::string pool(s.substr(poolStart, sectionTable - poolStart));

  // 3. section table; key-list offsets re-based to just behind the pairs
  const int32_t sectionCount = static_cast<int32_t>(word(sectionTable));
  // The section table is a count word followed by one 8-byte pair per section: a key-list offset
  // and a key count.
  if (sectionCount < 0 || sectionTable + 4 + 8 * uint64_t(sectionCount) > s.size())
    throw bad("section count out of range");
  const uint64_t behindPairs = sectionTable + 4 + 8 * uint64_t(sectionCount);
  struct Section {
    std::string name;
    int64_t keyListOffset;
    uint32_t keyCount;
    std::vector<uint32_t> texts;
  };
  std::vector<Section> sections(static_cast<size_t>(sectionCount));
  for (int32_t i = 0; i < sectionCount; ++i) {
    uint64_t pair = sectionTable + 4 + 8 * uint64_t(i);
    // Stored offsets count from just after the count word. Subtracting the pair bytes makes them
    // count from behindPairs. With 2 sections, a stored 16 becomes 0. A result below zero survives
    // in int64 and is refused at step 6.
    sections[i].keyListOffset = int64_t(word(pair)) - 8 * int64_t(sectionCount);
    sections[i].keyCount = word(pair + 4);
  }

  // 4. text records to their sections, in file order
  for (int32_t t = 0; t < textCount; ++t) {
    // Only the pool offset (at +0) and the section index (at +8) of each record are read.
    uint64_t rec = 16 + 16 * uint64_t(t);
    uint32_t poolOffset = word(rec);
    uint32_t section = word(rec + 8);
    if (section >= uint32_t(sectionCount))
      throw bad("text " + std::to_string(t) + " names section " + std::to_string(section) + " of " +
                std::to_string(sectionCount));
    // The one offset allowed outside the pool is 0 when the pool is empty. Lookup then yields an
    // empty text.
    if (poolOffset >= pool.size() && !(poolOffset == 0 && pool.empty()))
      throw bad("text " + std::to_string(t) + " lies outside the text pool");
    // Texts are appended in file order, so a section's nth text record pairs with its nth key.
    sections[section].texts.push_back(poolOffset);
  }

  // 5. section names, then everything behind the pairs as the key block
  uint64_t pos = behindPairs;
  // Section names are zero-terminated, one per section, starting at behindPairs. The keys view
  // also starts there, so key-list offsets count from the start of the names.
  for (auto& sec : sections) {
    size_t end = s.find('\0', pos);
    if (end == std::string_view::npos) throw bad("section names truncated");
    sec.name = std::string(s.substr(pos, end - pos));
    pos = end + 1;
  }
  std::string_view keys = s.substr(behindPairs);

  // 6. pair keys and texts by order
  std::vector<Entry> entries;
  for (const auto& sec : sections) {
    if (sec.keyListOffset < 0 || uint64_t(sec.keyListOffset) > keys.size())
      throw bad("key list of section \"" + sec.name + "\" out of range");
    size_t at = static_cast<size_t>(sec.keyListOffset);
    size_t keysRead = 0;
    // A list stops after keyCount names, at the end of the data, or at an empty name. The last key
    // may lack its zero byte.
    while (keysRead < sec.keyCount && at < keys.size()) {
      size_t end = keys.find('\0', at);
      if (end == std::string_view::npos) end = keys.size();
      if (end == at) break;  // an empty name ends the list
      // A key beyond the section's texts is consumed but yields no entry.
      if (keysRead < sec.texts.size()) {
        // Stored upper-cased whole, so lookups ignore case.
        entries.push_back({platform::UpperCase(sec.name + ":" + std::string(keys.substr(at, end - at))),
                           sec.texts[keysRead]});
      }
      ++keysRead;
      at = end + 1;
    }
    // The limit is the key count; a list that ends early at an empty name leaves the texts
    // behind it without a key.
    if (sec.texts.size() > sec.keyCount)
      throw bad("section \"" + sec.name + "\" has more texts than keys");
  }

  // 7. sorted for lookup; of equal keys the first added wins
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Key < b.Key; });
  // The members are replaced only after every check has passed.
  pool_ = std::move(pool);
  entries_ = std::move(entries);
}

// The key is upper-cased like the stored keys. lower_bound finds the first of equal keys, which is
// the one step 7 keeps. An unknown key and an empty text both return "".
std::string TResourceTextDictionary::Lookup(std::string_view key) const {
  const std::string k = platform::UpperCase(key);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                             [](const Entry& e, const std::string& v) { return e.Key < v; });
  if (it == entries_.end() || it->Key != k) return "";
  size_t end = pool_.find('\0', it->PoolOffset);
  if (end == std::string::npos) end = pool_.size();
  std::string text = pool_.substr(it->PoolOffset, end - it->PoolOffset);
  // Bare CR line ends become CR LF, so "a\rb" becomes "a\r\nb". A text that already holds any CR
  // LF is returned unchanged.
  if (text.find('\r') != std::string::npos && text.find("\r\n") == std::string::npos) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      out += c;
      if (c == '\r') out += '\n';
    }
    text = std::move(out);
  }
  return text;
}

// ---------------------------------------------------------------- TPFFFileTool2

TPFFFileTool2::TPFFFileTool2(const std::string& fileName) {
  // The path is made absolute and normalized. If that fails, the name is kept as given. ReadHeader
  // opens the file here, so a missing archive throws from the constructor.
  std::error_code ec;
  fs::path full = fs::absolute(fs::path(fileName), ec);
  fileName_ = ec ? fileName : full.lexically_normal().string();
  directory_ = platform::DirectoryOf(fileName_);
  ReadHeader();
}

void TPFFFileTool2::ReadHeader() {
  FileHandle file(fileName_, O_RDONLY);
  header_ = TPFFHeader{};
  // The header is zeroed first and the read count is ignored, so a file shorter than the header
  // leaves the rest of the fields zero.
  file.ReadAt(0, &header_, sizeof(header_));
}

void TPFFFileTool2::ForEachEntry(const EntryCallback& callback) {
  FileHandle file(fileName_, O_RDONLY);
  // The file is opened before this test, so a missing archive throws even when it has no entries.
  if (header_.EntryCount <= 0) return;
  const uint32_t recordSize = header_.RecordSize;
  if (recordSize == 0 || recordSize > kPFFMaxRecordSize)
    throw EPFFFormatError("Unsupported directory record size " + std::to_string(recordSize) +
                          " in \"" + fileName_ + "\"");
  const uint64_t dirBytes = uint64_t(header_.EntryCount) * recordSize;
  // The whole directory is checked against the file size before the first callback runs.
  if (uint64_t(header_.DirectoryOffset) + dirBytes > file.size())
    throw EPFFFormatError("The directory of \"" + fileName_ + "\" runs past the end of the file");

  // Copies asked for by the callback read through this same open archive.
  struct WalkScope {
    const PFFFileHandle*& slot;
    const PFFFileHandle* previous;
    // The previous value is restored on every exit, exceptions included. Nested walks therefore
    // work, and walking_ never outlives the handle it points to.
    ~WalkScope() { slot = previous; }
  } scope{walking_, walking_};
  walking_ = &file;

  TPFFEntry entry{};
  // The directory is read in large runs; each record is then copied into the one buffer.
  const size_t perRun = 8192;
  // Buffers 8192 records per run; with 64-byte records that is 512 KiB.
  std::vector<char> run(perRun * recordSize);
  uint64_t offset = header_.DirectoryOffset;
  for (int32_t done = 0; done < header_.EntryCount;) {
    // The last run is shorter. For example, 20000 entries are read as runs of 8192, 8192 and 3616.
    size_t n = std::min<size_t>(perRun, size_t(header_.EntryCount - done));
    file.ReadAt(offset, run.data(), n * recordSize);
    for (size_t i = 0; i < n; ++i) {
      // Only recordSize bytes are copied into entry, so any fields of TPFFEntry beyond the record
      // keep the zero from its initialization.
      std::memcpy(&entry, run.data() + i * recordSize, recordSize);
      callback(*this, entry);
    }
    offset += n * recordSize;
    done += static_cast<int32_t>(n);
  }
}

// A base of 1 to 8 characters and an optional extension of 1 to 3 characters after the first dot.
// "README.TXT" passes. "A.B.C" fails because its extension holds a dot. "ABC." fails. Lower-case
// letters pass, and bytes from 0x80 up are refused whatever isalnum says.
bool IsShortFileName(const std::string& name) {
  auto valid = [](const std::string& part) {
    for (unsigned char c : part)
      if (!(std::isalnum(c) || std::strchr("!#$%&'()-@^_`{}~", c)) || c >= 0x80 || c == 0) return false;
    return true;
  };
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  return valid(base) && valid(ext);
}

namespace {

// Upper-cases and keeps only characters a short name may hold: blanks and periods go, the
// characters "+,;=[]" and anything outside ASCII become '_'.
std::string ShortNamePart(std::string_view s) {
  // For example, "my file+1" becomes "MYFILE_1".
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ' || c == '.') continue;
    if (c < 0x80 && (std::isalnum(c) || std::strchr("!#$%&'()-@^_`{}~", c)) && c != 0)
      out += static_cast<char>(std::toupper(c));
    else
      out += '_';
  }
  return out;
}

// A 16-bit rolling hash of the name is mixed into a 32-bit value and reduced. The low 16 bits are
// then returned with their nibbles reversed, so 0x1234 becomes 0x4321.
uint16_t ShortNameChecksum(const std::string& longName) {
  uint16_t checksum = 0;
  for (unsigned char c : longName) checksum = static_cast<uint16_t>(checksum * 0x25 + c);
  int32_t temp = static_cast<int32_t>(uint32_t(checksum) * 314159269u);
  if (temp < 0) temp = -temp;
  temp -= static_cast<int32_t>(((uint64_t(uint32_t(temp)) * 1152921497ull) >> 60) * 1000000007ull);
  checksum = static_cast<uint16_t>(temp);
  return static_cast<uint16_t>((checksum & 0xf000) >> 12 | (checksum & 0x0f00) >> 4 |
                               (checksum & 0x00f0) << 4 | (checksum & 0x000f) << 12);
}

}  // namespace

std::string ShortFileName(const std::string& longName, const std::set<std::string>& taken) {
  std::string name = longName;
  // Leading dots are dropped. A name made only of dots becomes empty and later gets the base "_".
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
  size_t dot = name.rfind('.');
  std::string base = ShortNamePart(std::string_view(name).substr(0, dot));
  std::string ext = dot == std::string::npos ? "" : ShortNamePart(std::string_view(name).substr(dot + 1));
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) base = "_";
  const std::string suffix = ext.empty() ? "" : "." + ext;

  // "Long Mission Name.bms" first tries "LONGMI~1.BMS" and goes up to "~4". The taken set is
  // compared exactly, so callers pass upper-case names.
  for (int n = 1; n <= 4; ++n) {
    std::string candidate = base.substr(0, 6) + "~" + std::to_string(n) + suffix;
    if (!taken.count(candidate)) return candidate;
  }
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", ShortNameChecksum(longName));
  // After "~4", two base characters plus four hex digits of the checksum of the untouched long
  // name are used. For example, "LOABCD~1.BMS". From "~10" the prefix is cut to five characters to
  // stay within eight.
  const std::string prefix = base.substr(0, 2) + hex;
  for (int n = 1;; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string candidate = prefix.substr(0, 8 - tail.size()) + tail + suffix;
    if (!taken.count(candidate)) return candidate;
  }
}

namespace {

struct LooseFile {
  std::string name;     // as it lies in the folder
  std::string offered;  // upper-cased, or the 8.3 short name for names longer than 16 characters
};

// The files of a folder (not directories) in name order, each with the name a loose mission is
// offered under.
std::vector<LooseFile> LooseFolderFiles(const std::string& directory) {
  // An entry whose type cannot be read counts as a file. If the folder cannot be opened, the loop
  // does not run and ec makes it throw.
  std::vector<std::string> all;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(directory, ec)) {
    std::error_code tec;
    if (de.is_directory(tec)) continue;
    all.push_back(de.path().filename().string());
  }
  if (ec) throw EPFFFileError("Cannot list folder \"" + directory + "\". " + ec.message());
  std::sort(all.begin(), all.end());

  // Short names as the folder would hand them out: valid 8.3 names keep theirs, the others get
  // the first free "~N" in name order.
  std::set<std::string> taken;
  // Valid 8.3 names are reserved first, so a generated name never equals an existing one.
  for (const auto& n : all)
    if (IsShortFileName(n)) taken.insert(platform::UpperCase(n));
  std::vector<LooseFile> files;
  for (const auto& n : all) {
    std::string offered = platform::UpperCase(n);
    if (!IsShortFileName(n)) {
      std::string s = ShortFileName(n, taken);
      taken.insert(s);
      // A non-8.3 name of up to 16 characters is still offered upper-cased, but it uses up a short
      // name so that later names are numbered in folder order.
      if (n.size() > 16) offered = s;
    }
    files.push_back({n, offered});
  }
  return files;
}

// The path of a loose mission named as the folder offers it (upper-cased or by its short name):
// the names of this file system keep their case, so the offered name is looked up in the folder.
std::string ResolveLooseMission(const std::string& directory, const std::string& name) {
  // The name is validated before anything else. The exact path wins if it exists, and only then is
  // the folder scanned for a case-insensitive match on the offered or the real name.
  const std::string path = LooseMissionPath(directory, name);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  try {
    for (const auto& f : LooseFolderFiles(directory))
      if (platform::SameText(f.offered, name) || platform::SameText(f.name, name)) return directory + f.name;
  } catch (const EPFFFileError&) {
    // an unreadable folder: the open below reports the name asked for
  }
  return path;
}

}  // namespace

// Only files ending in ".BMS" in any case are reported. The entry is otherwise zeroed, and its
// Offset 0 is what makes ReadMissionSummary treat it as loose.
void TPFFFileTool2::ForEachLooseMission(const EntryCallback& callback) {
  for (const auto& f : LooseFolderFiles(directory_)) {
    const std::string upper = platform::UpperCase(f.name);
    if (upper.size() < 4 || upper.compare(upper.size() - 4, 4, ".BMS") != 0) continue;
    TPFFEntry entry{};
    SetPFFEntryName(entry, f.offered);
    callback(*this, entry);
  }
}

void TPFFFileTool2::CopyEntryTo(const TPFFEntry& entry, int destinationFd) {
  std::optional<FileHandle> opened;
  // Inside a ForEachEntry callback the walk's handle is reused. Otherwise a handle is opened in
  // the optional and closed on return.
  const FileHandle& file = walking_ ? *walking_ : opened.emplace(fileName_, O_RDONLY);
  CheckEntryRange(file, entry, fileName_);
  loff_t in = entry.Offset;
  size_t left = entry.Size;
  // In-kernel copy first; plain reads and writes where the destination does not allow it.
  while (left > 0) {
    // copy_file_range advances in. A null destination offset uses and advances the descriptor's
    // own position. An error or a zero return falls through to the read and write loop, which
    // resumes from in.
    ssize_t n = ::copy_file_range(file.fd(), &in, destinationFd, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<size_t>(n);
  }
  std::vector<char> buffer;
  while (left > 0) {
    // The 1 MiB buffer is allocated only when the fallback is needed.
    if (buffer.empty()) buffer.resize(1 << 20);
    size_t want = std::min(left, buffer.size());
    size_t got = file.ReadAt(static_cast<uint64_t>(in), buffer.data(), want);
    // The file ended before the range checked against the size taken at open.
    if (got == 0) throw EPFFFormatError("Archive \"" + fileName_ + "\" ended while copying");
    WriteAll(destinationFd, buffer.data(), got);
    in += static_cast<loff_t>(got);
    left -= got;
  }
}

// Appends to destination. It is then shrunk to the bytes actually read, so a short read leaves a
// shorter result rather than zero padding.
void TPFFFileTool2::CopyEntryTo(const TPFFEntry& entry, std::string& destination) {
  std::optional<FileHandle> opened;
  const FileHandle& file = walking_ ? *walking_ : opened.emplace(fileName_, O_RDONLY);
  CheckEntryRange(file, entry, fileName_);
  size_t start = destination.size();
  destination.resize(start + entry.Size);
  size_t got = file.ReadAt(entry.Offset, destination.data() + start, entry.Size);
  destination.resize(start + got);
}

std::unique_ptr<TResourceTextDictionary> TPFFFileTool2::LoadTextDictionary(int gameMode) {
  const std::string wanted = BriefingEntryName(gameMode);
  TPFFEntry found{};
  // An empty wanted name skips the scan. When several entries match, the last one is kept.
  if (!wanted.empty()) {
    ForEachEntry([&](TPFFFileTool2&, const TPFFEntry& e) {
      if (platform::UpperCase(PFFEntryName(e)) == wanted) found = e;
    });
  }
  auto dictionary = std::make_unique<TResourceTextDictionary>();
  if (!PFFEntryName(found).empty()) {
    std::string bytes;
    CopyEntryTo(found, bytes);
    dictionary->LoadFromStream(bytes);
  }
  return dictionary;
}

namespace {

// Reads a fixed-width field up to its first zero byte. A field filled to the full width has no
// zero and is cut at width.
std::string FieldText(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

TMissionSummary TPFFFileTool2::ReadMissionSummary(const TPFFEntry& entry, int gameMode) {
  const TMissionBlockLayout layout = MissionBlockLayout(header_.RecordSize, gameMode);
  // The block size depends on the record size and the game mode. The block is zero-filled, so a
  // short file leaves its tail as zeros.
  std::vector<unsigned char> block(layout.BlockSize, 0);
  if (entry.Offset != 0) {
    FileHandle file(fileName_, O_RDONLY);
    file.ReadAt(entry.Offset, block.data(), block.size());
  } else {
    FileHandle file(ResolveLooseMission(directory_, PFFEntryName(entry)), O_RDONLY);
    file.ReadAt(0, block.data(), block.size());
  }
  TMissionSummary summary;
  summary.Title = FieldText(&block[kMissionTitleOffset], kMissionTextWidth);
  summary.SecondText = FieldText(&block[kMissionSecondTextOffset], kMissionTextWidth);
  summary.TypeWordA = ReadLE32(&block[layout.TypeWordAOffset]);
  summary.TypeWordB = ReadLE32(&block[layout.TypeWordBOffset]);
  return summary;
}

void TPFFFileTool2::WriteMissionSummary(const std::string& missionName, int gameMode,
                                        uint32_t typeWordB, uint32_t typeWordA,
                                        uint32_t entryOffset) {
  const TMissionBlockLayout layout = MissionBlockLayout(header_.RecordSize, gameMode);
  // Offset 0 means a loose file, written from its start. Otherwise the block is rewritten inside
  // the archive at the entry offset.
  const std::string path = entryOffset != 0 ? fileName_ : ResolveLooseMission(directory_, missionName);
  FileHandle file(path, O_RDWR);
  std::vector<unsigned char> block(layout.BlockSize, 0);
  // The whole block is read first and must be complete, so writing it back changes only the magic
  // and the two type words. Note that the arguments come as B then A.
  if (file.ReadAt(entryOffset, block.data(), block.size()) != block.size())
    throw EPFFFormatError("The mission header of \"" + missionName + "\" is shorter than " +
                          std::to_string(block.size()) + " bytes");
  // The three magic bytes are "BMS" when typeWordA is nonzero and "FwO" otherwise.
  std::memcpy(&block[kMissionMagicOffset], typeWordA != 0 ? "BMS" : "FwO", 3);
  WriteLE32(&block[layout.TypeWordAOffset], typeWordA);
  WriteLE32(&block[layout.TypeWordBOffset], typeWordB);
  file.WriteAt(entryOffset, block.data(), block.size());
}

}  // namespace rp
