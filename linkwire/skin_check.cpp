// The skin scan.
#include "linkwire/skin_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "shared/unitCBOSPacketIntf.h"
#include "shared/unitPFFFileObject.h"

namespace rp::linkwire {

namespace {

// Turns one encoded table name into plain text; called once per row when the table is first built.
std::string Decoded(const char* base64) {
  std::string text;
  Base64Decode(base64, text);
  return text;
}

// Upper-cases byte by byte through uint8_t, so bytes above 127 never reach toupper as negative
// values.
std::string Upper(std::string text) {
  for (char& c : text) c = char(toupper(uint8_t(c)));
  return text;
}

bool HasSkinExtension(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".3di") == 0;
}

// The loose file whose name equals `name` without regard to case, or empty.
std::string FindLoose(const std::string& directory, const std::string& name) {
  // A missing or unreadable folder yields empty, which callers treat as not found. The result
  // joins directory with the entry's own spelling, so directory must already end with a separator.
  DIR* dir = opendir(directory.c_str());
  if (!dir) return {};
  std::string found;
  while (const dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = directory + e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Reads the whole file into memory and sums it with SkinSum. It throws when the file cannot be
// opened, and that exception leaves ScanSkins.
uint32_t FileSum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SkinSum(data);
}

}  // namespace

const std::vector<TWatchedSkin>& WatchedSkins() {
  // Built on the first call and kept for the process; C++ runs this initialiser once, even with
  // concurrent first callers.
  static const std::vector<TWatchedSkin> table = [] {
    const struct {
      uint16_t id;
      const char* name;
      int32_t size;
      uint32_t sum;
    } rows[] = {
        {8001, "Wk1BTEVfQkxVLjNESQ==", 24576, 0x6D1C04A2},      // ZMALE_BLU.3DI
        {8002, "Wk1BTEVfUkVELjNESQ==", 24576, 0x5B3E91F0},      // ZMALE_RED.3DI
        {8003, "WkZFTUFMRV9CTFUuM0RJ", 22528, 0x1E7A33C5},      // ZFEMALE_BLU.3DI
        {8004, "WkZFTUFMRV9SRUQuM0RJ", 22528, 0x2F0C6B19},      // ZFEMALE_RED.3DI
        {8005, "WkdIT1NULjNESQ==", -1, 0},                      // ZGHOST.3DI
        {8006, "WkdMT1dfQkxVLjNESQ==", -1, 0},                  // ZGLOW_BLU.3DI
        {8007, "WkdMT1dfUkVELjNESQ==", -1, 0},                  // ZGLOW_RED.3DI
        {8008, "WldJUkUuM0RJ", -1, 0},                          // ZWIRE.3DI
        {8009, "WkJSSUdIVC4zREk=", -1, 0},                      // ZBRIGHT.3DI
        {8010, "Wk5PRk9HLjNESQ==", -1, 0},                      // ZNOFOG.3DI
    };
    std::vector<TWatchedSkin> out;
    // A row with size -1 and sum 0 is reported whenever the file is present at all.
    for (const auto& r : rows) out.push_back({r.id, Decoded(r.name), r.size, r.sum});
    return out;
  }();
  return table;
}

uint32_t SkinSum(const std::string& data) {
  uint32_t sum = 0;
  // Example: the 5 bytes 01 00 00 00 02 form one zero-padded piece whose words are 1, 2 and zeros,
  // so the sum is 3. An empty string sums to 0.
  for (size_t at = 0; at < data.size(); at += 4096) {
    uint8_t piece[4096] = {};
    std::memcpy(piece, data.data() + at, std::min<size_t>(4096, data.size() - at));
    for (size_t i = 0; i < 4096; i += 4) {
      sum += uint32_t(piece[i]) | uint32_t(piece[i + 1]) << 8 | uint32_t(piece[i + 2]) << 16 |
             uint32_t(piece[i + 3]) << 24;
    }
  }
  return sum;
}

void ScanSkins(const std::string& directory, const std::vector<TWatchedSkin>& table,
               std::vector<TSkinMismatch>& found) {
  // Shared by both passes. Every report copies the sum computed last, so a size report carries the
  // sum of an earlier file, or 0 if nothing was summed yet.
  uint32_t lastSum = 0;
  auto report = [&](const TWatchedSkin& w, int32_t size, bool inArchive, bool sizeProblem) {
    found.push_back({w.id, w.fileName, w.expectedSize, size, w.expectedSum, lastSum, inArchive, sizeProblem});
  };
  for (const auto& w : table) {
    const std::string path = FindLoose(directory, w.fileName);
    struct stat st {};
    // A file that is absent, or that stat cannot read, is skipped without a report.
    if (path.empty() || stat(path.c_str(), &st) != 0) continue;
    if (w.expectedSize == -1) {
      report(w, -1, false, true);
    } else if (st.st_size == w.expectedSize) {
      lastSum = FileSum(path);
      if (lastSum != w.expectedSum) report(w, int32_t(st.st_size), false, false);
    } else {
      // The size is clamped to INT32_MAX so it fits the int32 field.
      report(w, int32_t(std::min<off_t>(st.st_size, INT32_MAX)), false, true);
    }
  }
  const std::string archivePath = FindLoose(directory, "zarn2.pff");
  // When no case-insensitive match exists, the lowercase name in the folder is used, so the
  // archive tool always gets a path.
  TPFFFileTool2 archive(archivePath.empty() ? directory + "zarn2.pff" : archivePath);
  std::vector<TPFFEntry> kept;
  archive.ForEachEntry([&](TPFFFileTool2&, const TPFFEntry& entry) {
    // Entries are only collected here and are read after the iteration ends. strnlen bounds the
    // name by its field, which need not hold a NUL.
    if (HasSkinExtension(std::string(entry.Name, strnlen(entry.Name, sizeof entry.Name)))) kept.push_back(entry);
  });
  for (const auto& entry : kept) {
    // The name is upper-cased before the comparison. The inner loop does not stop at a match, so
    // every table row with this name is checked.
    const std::string name = Upper(std::string(entry.Name, strnlen(entry.Name, sizeof entry.Name)));
    for (const auto& w : table) {
      if (w.fileName != name) continue;
      if (w.expectedSize == -1) {
        report(w, -1, true, true);
      } else if (int64_t(entry.Size) != w.expectedSize) {
        report(w, int32_t(entry.Size), true, true);
      } else {
        std::string data;
        archive.CopyEntryTo(entry, data);
        lastSum = SkinSum(data);
        if (lastSum != w.expectedSum) report(w, int32_t(entry.Size), true, false);
      }
    }
  }
}

std::string SkinLogLine(const TSkinMismatch& m) {
  char line[256];
  std::snprintf(line, sizeof line, "skin/%d/%s/%u/%u/%u/%u/%s/%s", int(m.id), m.fileName.c_str(),
                uint32_t(m.expectedSize), uint32_t(m.foundSize), m.expectedSum, m.lastSum, m.inArchive ? "yes" : "no",
                m.sizeProblem ? "yes" : "no");
  return line;
}

}  // namespace rp::linkwire
