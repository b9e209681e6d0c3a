/*
 * Builds in-memory byte images for tests. BuildArchive lays out a PFF archive as header, entry
 * data and directory. BuildBriefing lays out a briefing file as header, text records, text pool
 * and section table, with every number written little-endian.
 */
#pragma once
// Builds small PFF archives and briefing text files for tests and benchmarks.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/unitPFFFormats.h"

namespace rp::testing {

struct ArchiveItem {
  std::string name;
  std::string data;
  bool loose = false;  // directory record with offset 0
};

// Header, then the entries' bytes, then the directory (records of recordSize bytes).
inline std::string BuildArchive(const std::vector<ArchiveItem>& items, uint32_t recordSize = 36) {
  // Zero-filled placeholder for the header. It is overwritten at the end, once the directory
  // offset is known, so entry data starts right after it.
  std::string out(sizeof(TPFFHeader), '\0');
  std::vector<TPFFEntry> dir;
  for (const auto& it : items) {
    TPFFEntry e{};
    SetPFFEntryName(e, it.name);
    // A loose item keeps its Size and its place in EntryCount but stores no data. Example: items
    // of 3 and 5 bytes after an H-byte header get offsets H and H+3, and the directory starts at
    // H+8.
    e.Offset = it.loose ? 0 : static_cast<uint32_t>(out.size());
    e.Size = static_cast<uint32_t>(it.data.size());
    e.Reserved0 = 0x11111111;
    e.Reserved12 = 0x22222222;
    e.Extra = 0x33333333;
    if (!it.loose) out += it.data;
    dir.push_back(e);
  }
  TPFFHeader h{};
  h.Reserved0 = 0x46465003;
  h.EntryCount = static_cast<int32_t>(items.size());
  h.RecordSize = recordSize;
  h.DirectoryOffset = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &h, sizeof h);
  // Each record is the entry's first recordSize bytes, so recordSize is the stride between
  // records.
  for (const auto& e : dir) out.append(reinterpret_cast<const char*>(&e), recordSize);
  return out;
}

// A briefing text file: sections of (key, text) pairs. Texts are stored section by section, in
// the order given.
inline std::string BuildBriefing(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& sections) {
  auto le = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string records, pool;
  uint32_t textCount = 0;
  for (uint32_t si = 0; si < sections.size(); ++si) {
    for (const auto& kv : sections[si].second) {
      // Each 16-byte record holds the text's offset within the pool and its section index; the
      // other two words are zero.
      le(records, static_cast<uint32_t>(pool.size()));
      le(records, 0);
      le(records, si);
      le(records, 0);
      pool += kv.second;
      pool += '\0';
      ++textCount;
    }
  }
  const uint32_t S = static_cast<uint32_t>(sections.size());
  std::string names, keyLists;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& sec : sections) names += sec.first + '\0';
  for (const auto& sec : sections) {
    // Key-list offsets count from the start of the pairs array. Example: section A with keys k1
    // and k2 and section B with key x give S=2 and 4 bytes of names, so A's list starts at 16+4=20
    // and B's at 20+6=26.
    pairs.emplace_back(8 * S + static_cast<uint32_t>(names.size() + keyLists.size()),
                       static_cast<uint32_t>(sec.second.size()));
    for (const auto& kv : sec.second) keyLists += kv.first + '\0';
  }
  std::string out;
  // Header words are zero, the offset of the section table (just past records and pool), zero, and
  // the text count.
  const uint32_t tableOffset = 16 + static_cast<uint32_t>(records.size() + pool.size());
  le(out, 0);
  le(out, tableOffset);
  le(out, 0);
  le(out, textCount);
  out += records;
  out += pool;
  le(out, S);
  for (const auto& p : pairs) {
    le(out, p.first);
    le(out, p.second);
  }
  out += names;
  out += keyLists;
  return out;
}

}  // namespace rp::testing
