/*
 * Builds and reads Windows version-information blocks. A block is a tree of nodes, each holding a
 * 16-bit length, value length and type, a zero-terminated UTF-16LE key padded to 32 bits, a value,
 * and aligned children. BuildVersionBlock lays out a fixed-info root with a StringFileInfo table
 * and a VarFileInfo translation. Because Node pads against absolute offsets, every child is built
 * knowing where it will sit in the block. ReadVersionBlock takes the block from a named ELF
 * section or from a PE file's resource directory. QueryVersionValue then walks it by key path
 * using ParseNode.
 */
#include "platform/version_resource.h"

#include <cstring>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::platform {
namespace {

// Little-endian 16-, 32- and 64-bit writers and readers at byte offsets, with no bounds checks of
// their own.
void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16); }
uint64_t Get64(const std::string& b, size_t at) { return Get32(b, at) | (static_cast<uint64_t>(Get32(b, at + 4)) << 32); }

// Windows-1252 text to UTF-16LE with a terminating zero.
std::string ToUtf16(const std::string& cp1252) {
  // Goes through UTF-8 and decodes one- to three-byte sequences. Cp1252ToUtf8 never emits four
  // bytes, so each character becomes one UTF-16 unit. For example, 0xE9 becomes C3 A9, then
  // 0x00E9, written as E9 00.
  std::string utf8 = Cp1252ToUtf8(cp1252);
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    Put16(out, static_cast<uint16_t>(cp));
    i += len;
  }
  Put16(out, 0);
  return out;
}

// Reads at most maxChars units and stops at a zero unit or at the end of b. The units are
// re-encoded as UTF-8 and passed through Utf8ToCp1252, so units outside the code page become '?'.
std::string FromUtf16(const std::string& b, size_t at, size_t maxChars) {
  std::string utf8;
  for (size_t i = 0; i < maxChars && at + 2 * i + 1 < b.size(); ++i) {
    uint16_t cp = Get16(b, at + 2 * i);
    if (cp == 0) break;
    if (cp < 0x80) utf8 += static_cast<char>(cp);
    else if (cp < 0x800) utf8 += static_cast<char>(0xC0 | (cp >> 6)), utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    else
      utf8 += static_cast<char>(0xE0 | (cp >> 12)), utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return Utf8ToCp1252(utf8);
}

// One node: header, key, value, children. Offsets are relative to the block start, so the
// 32-bit padding holds as long as the node begins aligned.
std::string Node(const std::string& key, uint16_t type, const std::string& value, uint16_t valueLength,
                 const std::vector<std::string>& children, size_t base) {
  // The length starts as a placeholder that Set16 fills once the children are appended. base is
  // the node's final offset in the block, so padding matches its real position. For example, at
  // base 92 a nine-character key ends 26 bytes in, at 118, so two pad bytes put the value at 120.
  std::string b;
  Put16(b, 0);
  Put16(b, valueLength);
  Put16(b, type);
  b += ToUtf16(key);
  while ((base + b.size()) % 4) b += '\0';
  b += value;
  for (const auto& c : children) {
    while ((base + b.size()) % 4) b += '\0';
    b += c;
  }
  // The length covers header, key, padding, value and children, but not any padding that follows
  // the node.
  Set16(b, 0, static_cast<uint16_t>(b.size()));
  return b;
}

// All offsets are absolute within the block, and end is the offset just past the node.
struct Parsed {
  std::string key;
  size_t valueAt = 0, valueBytes = 0;
  uint16_t type = 0;
  size_t childrenAt = 0, end = 0;
};

// The key is scanned up to a zero unit or the node end. Its terminator is skipped and the value
// offset aligned. For text nodes (type 1) the value length counts UTF-16 units and is doubled. A
// value that overruns the node is clipped to its end, and children start at the next aligned
// offset after the value.
bool ParseNode(const std::string& b, size_t at, Parsed& p) {
  if (at + 6 > b.size()) return false;
  uint16_t len = Get16(b, at), vlen = Get16(b, at + 2);
  p.type = Get16(b, at + 4);
  if (len < 6 || at + len > b.size()) return false;
  p.end = at + len;
  size_t k = at + 6;
  p.key.clear();
  size_t chars = 0;
  while (k + 1 < p.end && Get16(b, k) != 0) k += 2, ++chars;
  p.key = FromUtf16(b, at + 6, chars);
  k += 2;
  while (k % 4) ++k;
  p.valueAt = k;
  p.valueBytes = p.type == 1 ? vlen * 2u : vlen;
  if (p.valueAt + p.valueBytes > p.end) p.valueBytes = p.end > p.valueAt ? p.end - p.valueAt : 0;
  size_t c = p.valueAt + p.valueBytes;
  while (c % 4) ++c;
  p.childrenAt = c;
  return true;
}

// Requires the ELF magic and data byte 1. Class byte 2 selects the 64-bit field offsets. The whole
// section header table must lie inside f. Each header's first word is its name offset in the
// section-name string table, and a match returns a copy of that section's bytes.
std::optional<std::string> ElfSection(const std::string& f, const char* name) {
  if (f.size() < 0x40 || f.compare(0, 4, "\x7f" "ELF") != 0 || f[5] != 1) return std::nullopt;
  bool is64 = f[4] == 2;
  uint64_t shoff = is64 ? Get64(f, 0x28) : Get32(f, 0x20);
  uint16_t shentsize = Get16(f, is64 ? 0x3A : 0x2E);
  uint16_t shnum = Get16(f, is64 ? 0x3C : 0x30);
  uint16_t shstrndx = Get16(f, is64 ? 0x3E : 0x32);
  if (shoff == 0 || shstrndx >= shnum || shoff + uint64_t(shnum) * shentsize > f.size()) return std::nullopt;
  auto secOff = [&](size_t i) -> uint64_t {
    size_t h = shoff + i * shentsize;
    return is64 ? Get64(f, h + 0x18) : Get32(f, h + 0x10);
  };
  auto secSize = [&](size_t i) -> uint64_t {
    size_t h = shoff + i * shentsize;
    return is64 ? Get64(f, h + 0x20) : Get32(f, h + 0x14);
  };
  uint64_t strOff = secOff(shstrndx);
  for (size_t i = 0; i < shnum; ++i) {
    uint32_t nameOff = Get32(f, shoff + i * shentsize);
    // Names whose offset falls outside the file are skipped. strcmp stops at the terminator that
    // c_str guarantees at the end.
    if (strOff + nameOff >= f.size()) continue;
    if (std::strcmp(f.c_str() + strOff + nameOff, name) == 0) {
      uint64_t o = secOff(i), s = secSize(i);
      if (o + s > f.size()) return std::nullopt;
      return f.substr(o, s);
    }
  }
  return std::nullopt;
}

// The word at 0x3C locates the PE signature. The section count sits at +6 and the optional header
// size at +20. Data directories begin 96 or 112 bytes into the optional header, depending on magic
// 0x20b. The test at 841 requires at least three of them, because the third holds the resource
// table.
std::optional<std::string> PeVersionResource(const std::string& f) {
  if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return std::nullopt;
  uint32_t pe = Get32(f, 0x3C);
  if (pe + 24 > f.size() || f.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  uint16_t nsec = Get16(f, pe + 6), optSize = Get16(f, pe + 20);
  size_t opt = pe + 24;
  if (opt + optSize > f.size() || optSize < 2) return std::nullopt;
  uint16_t magic = Get16(f, opt);
  size_t dirs = opt + (magic == 0x20b ? 112 : 96);
  if (dirs + 3 * 8 > opt + optSize) return std::nullopt;
  uint32_t resRva = Get32(f, dirs + 2 * 8);
  if (resRva == 0) return std::nullopt;
  size_t secTable = opt + optSize;
  // Maps an RVA to a file offset through the 40-byte section entries. Each section spans the
  // larger of its virtual and raw sizes.
  auto rvaToOffset = [&](uint32_t rva) -> std::optional<size_t> {
    for (size_t i = 0; i < nsec; ++i) {
      size_t s = secTable + i * 40;
      if (s + 40 > f.size()) return std::nullopt;
      uint32_t vsize = Get32(f, s + 8), va = Get32(f, s + 12), rawSize = Get32(f, s + 16), raw = Get32(f, s + 20);
      uint32_t span = vsize > rawSize ? vsize : rawSize;
      if (rva >= va && rva < va + span) return raw + (rva - va);
    }
    return std::nullopt;
  };
  auto root = rvaToOffset(resRva);
  if (!root) return std::nullopt;
  // Finds an entry by id (or the first entry when id < 0) in a resource directory.
  auto entry = [&](size_t dir, int id) -> std::optional<uint32_t> {
    if (dir + 16 > f.size()) return std::nullopt;
    // Named and id entries are both counted. A named entry has the high bit set in its name word
    // and never matches an id.
    size_t n = Get16(f, dir + 12) + Get16(f, dir + 14);
    for (size_t i = 0; i < n; ++i) {
      size_t e = dir + 16 + i * 8;
      if (e + 8 > f.size()) return std::nullopt;
      uint32_t name = Get32(f, e), off = Get32(f, e + 4);
      if (id < 0 || (!(name & 0x80000000u) && name == static_cast<uint32_t>(id))) return off;
    }
    return std::nullopt;
  };
  auto lvl1 = entry(*root, 16);  // RT_VERSION
  // Three levels follow: type, then name, then language. The first two must point to
  // subdirectories (high bit set), and the third must be a data entry. Every offset is relative to
  // the root directory.
  if (!lvl1 || !(*lvl1 & 0x80000000u)) return std::nullopt;
  auto lvl2 = entry(*root + (*lvl1 & 0x7FFFFFFFu), -1);
  if (!lvl2 || !(*lvl2 & 0x80000000u)) return std::nullopt;
  auto lvl3 = entry(*root + (*lvl2 & 0x7FFFFFFFu), -1);
  if (!lvl3 || (*lvl3 & 0x80000000u)) return std::nullopt;
  // The data entry holds the block's RVA and then its size.
  size_t data = *root + *lvl3;
  if (data + 16 > f.size()) return std::nullopt;
  auto off = rvaToOffset(Get32(f, data));
  uint32_t size = Get32(f, data + 4);
  if (!off || *off + size > f.size()) return std::nullopt;
  return f.substr(*off, size);
}

}  // namespace

std::string BuildVersionBlock(const VersionBlockContent& content) {
  // Children are built with their final offsets, so padding is computed from the block start.
  std::string fixed;
  Put32(fixed, 0xFEEF04BD);
  Put32(fixed, 0x00010000);
  // For example, fileVersion {1,2,3,4} gives ms 0x00010002 and ls 0x00030004. The product version
  // repeats them, and the fixed part totals 13 words, or 52 bytes.
  uint32_t ms = (uint32_t(content.fileVersion[0]) << 16) | content.fileVersion[1];
  uint32_t ls = (uint32_t(content.fileVersion[2]) << 16) | content.fileVersion[3];
  Put32(fixed, ms), Put32(fixed, ls), Put32(fixed, ms), Put32(fixed, ls);
  Put32(fixed, 0x3F), Put32(fixed, 0), Put32(fixed, 0x40004), Put32(fixed, 1), Put32(fixed, 0);
  Put32(fixed, 0), Put32(fixed, 0);

  char trans[16];
  // Eight hex digits, language first, such as 0x0409 and 0x04E4 giving "040904E4". This is the
  // StringTable key that query paths name.
  std::snprintf(trans, sizeof trans, "%.4X%.4X", content.language, content.codePage);

  // Layout pass: header of the root is 6 + "VS_VERSION_INFO" (16 chars * 2) = 38, padded to 40.
  size_t rootChildren = 40 + fixed.size();
  // StringFileInfo header: 6 + 15*2 = 36 (aligned); StringTable header: 6 + 9*2 = 24 (aligned).
  size_t tableAt = rootChildren + 36;
  std::vector<std::string> strings;
  // at tracks each string node's absolute offset, so its inner padding is right. It advances the
  // same way Node pads the table's children.
  size_t at = tableAt + 24;
  for (const auto& [name, value] : content.strings) {
    while (at % 4) ++at;
    std::string v = ToUtf16(value);
    // The value length counts UTF-16 units including the terminator, so "abc" gives 4.
    std::string s = Node(name, 1, v, static_cast<uint16_t>(v.size() / 2), {}, at);
    at += s.size();
    strings.push_back(s);
  }
  std::string table = Node(trans, 1, "", 0, strings, tableAt);
  std::string sfi = Node("StringFileInfo", 1, "", 0, {table}, rootChildren);
  // VarFileInfo follows StringFileInfo at the next aligned offset.
  size_t varAt = rootChildren + sfi.size();
  while (varAt % 4) ++varAt;
  std::string tv;
  Put16(tv, content.language);
  Put16(tv, content.codePage);
  // VarFileInfo header: 6 + 12*2 = 30, padded to 32; Var "Translation": 6 + 12*2 = 30 -> 32.
  std::string var = Node("Translation", 0, tv, 4, {}, varAt + 32);
  std::string vfi = Node("VarFileInfo", 1, "", 0, {var}, varAt);
  return Node("VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), {sfi, vfi}, 0);
}

std::optional<std::string> ReadVersionBlock(const std::string& path) {
  std::string f = ReadFileBytes(path);
  // The ELF section is tried first, then the PE resource. A file that is neither gives nullopt.
  if (auto s = ElfSection(f, kVersionSectionName)) return s;
  return PeVersionResource(f);
}

std::optional<std::string> QueryVersionValue(const std::string& block, const std::string& path) {
  // Splits at backslashes and drops empty segments, so leading or doubled separators are harmless.
  // An empty path returns the root's value, which is the fixed part.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);

  Parsed node;
  if (!ParseNode(block, 0, node)) return std::nullopt;
  for (const auto& want : parts) {
    bool found = false;
    size_t c = node.childrenAt;
    // Siblings are visited at aligned offsets, and the first key matching case-insensitively wins.
    // An unparsable child ends the search at that level.
    while (c + 6 <= node.end) {
      Parsed child;
      if (!ParseNode(block, c, child)) break;
      if (SameText(child.key, want)) {
        node = child;
        found = true;
        break;
      }
      c = child.end;
      while (c % 4) ++c;
    }
    if (!found) return std::nullopt;
  }
  // Text values come back as Windows-1252 up to their terminator. Binary values, such as
  // Translation's 4 bytes, are returned raw.
  if (node.type == 1) return FromUtf16(block, node.valueAt, node.valueBytes / 2);
  return block.substr(node.valueAt, node.valueBytes);
}

}  // namespace rp::platform
