/*
 * Keeps the process-wide game table and the helpers built on it. The table starts as the six
 * built-in rows, which pair fixed per-game texts with lobby URLs from a separate host list.
 * LoadGameTableAtStartup can write those rows out with /genbin, and then replaces them with the
 * rows read from the table file. Every per-game lookup goes through GameRow, which aborts on an
 * index outside the live table. Install folders come from the registry's App Paths key and are
 * cached for one game index at a time under a mutex. Address helpers turn "a.b.c.d:port" into a
 * fixed-width text, which the scramble functions shift byte by byte with the row's key.
 */
#include "shared/unitZarnToolsBasic.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shared/unitGameWords.h"

namespace rp {
namespace {

using platform::Hive;
using platform::Registry;

// Copied into each row's scrambleKey: the first key goes to rows 0 to 3, the second to rows 4 and
// 5.
constexpr const char* kKeyA = "71206:940152:816:2097";
constexpr const char* kKeyB = "5120946:2068:1409:762";

// The fixed texts and numbers of one built-in row, in the order MakeRow copies them into
// TGameDefinition. The five URL fields stay empty here because BuiltInGameTable fills them
// afterwards from its urls list.
struct RowText {
  const char* key;
  const char* title;
  const char* exeName;
  const char* appPathName;
  const char* playerFile;
  const char* configFile;
  const char* favoritesFile;
  const char* lobbyPublic;
  const char* lobbyPrivate;
  const char* joinPublic;
  const char* joinPrivate;
  const char* startPage;
  int32_t port;
  const char* switches;
  uint8_t hasAcpStatus;
  uint8_t usesStub;
  int32_t queryLength;
  int32_t replyLength;
  int32_t unpackLowBits;
  std::vector<uint8_t> query;
  const char* scrambleKey;
};

std::string Url(const char* host, const char* path) { return std::string("http://") + host + path; }

// Copied into queryPacket by MakeRow; each of these three is 24 bytes, the queryLength of the rows
// that use it.
const std::vector<uint8_t> kQueryZarn2 = {0xe0, 0x69, 0x88, 0xcf, 0x10, 0x10, 0x14, 0x00, 0x00, 0xfc, 0x43, 0xe2,
                                          0x35, 0x6b, 0xd1, 0x11, 0x87, 0x87, 0x00, 0xc0, 0xf0, 0x16, 0xaf, 0x25};
const std::vector<uint8_t> kQueryIronveil = {0x0c, 0x8f, 0xd7, 0x58, 0x10, 0x10, 0x14, 0x00, 0x5f, 0x5b, 0xd3, 0x06,
                                             0x3e, 0x78, 0x88, 0x48, 0x83, 0xac, 0xb4, 0x4b, 0xb4, 0xbf, 0xe9, 0x92};
const std::vector<uint8_t> kQueryRedknife = {0x9c, 0x91, 0x03, 0xcb, 0x10, 0x10, 0x14, 0x00, 0x0d, 0x9c, 0x9a, 0x85,
                                             0x42, 0x58, 0x29, 0x44, 0xb7, 0xe1, 0xac, 0x2b, 0x59, 0x08, 0x28, 0xbe};
// Built as 8 leading bytes, 16 zeros and 4 trailing bytes, 28 in all, which is the queryLength of
// the row that uses it.
const std::vector<uint8_t> kQueryDuskrotor = [] {
  std::vector<uint8_t> q = {0xa0, 0xf1, 0x88, 0xce, 0x10, 0x10, 0x18, 0x00};
  q.insert(q.end(), 16, 0x00);
  q.insert(q.end(), {0x04, 0x00, 0x01, 0x00});
  return q;
}();

TGameDefinition MakeRow(int32_t index, const RowText& r) {
  TGameDefinition d;
  // Zeroing the whole packed record first leaves reserved, padding and the unused tails of
  // queryPacket and scrambleKey as zeros, so every byte later written to the table file is
  // defined.
  std::memset(&d, 0, sizeof d);
  d.index = index;
  d.key.assign(r.key);
  d.title.assign(r.title);
  d.exeName.assign(r.exeName);
  d.appPathName.assign(r.appPathName);
  d.playerFile.assign(r.playerFile);
  d.configFile.assign(r.configFile);
  d.favoritesFile.assign(r.favoritesFile);
  d.lobbyPublic.assign(r.lobbyPublic);
  d.lobbyPrivate.assign(r.lobbyPrivate);
  d.joinPublic.assign(r.joinPublic);
  d.joinPrivate.assign(r.joinPrivate);
  d.startPage.assign(r.startPage);
  d.port = r.port;
  d.switches.assign(r.switches);
  d.hasAcpStatus = r.hasAcpStatus;
  d.usesStub = r.usesStub;
  d.queryLength = r.queryLength;
  d.replyLength = r.replyLength;
  d.unpackLowBits = r.unpackLowBits;
  // query.size() must stay within the 40 bytes of queryPacket; the built-in queries are 24 and 28
  // bytes.
  std::memcpy(d.queryPacket, r.query.data(), r.query.size());
  // At most 23 characters are copied, and the last byte keeps the zero from the memset, so the key
  // is always terminated.
  std::strncpy(d.scrambleKey, r.scrambleKey, sizeof d.scrambleKey - 1);
  return d;
}

// Taken only around the replacement in LoadGameTableFile; every other access to the table goes
// without it.
std::mutex g_tableMutex;
// A function-local static, so the built-in rows exist on first use from any unit, before any table
// file is loaded.
std::vector<TGameDefinition>& Table() {
  static std::vector<TGameDefinition> table = BuiltInGameTable();
  return table;
}

// Remembers the install folder of one game index; guarded by g_pathMutex and emptied by
// ResetInstallDirCache.
std::mutex g_pathMutex;
TPathInfo g_pathInfo;

// Delphi's TStrings.CommaText split: commas or runs of blanks separate items, blanks next to a
// comma belong to it, a trailing comma adds an empty item, double quotes group.
std::vector<std::string> CommaSplit(const std::string& s) {
  std::vector<std::string> items;
  // the text ends at a zero byte; past it the item scan would make no progress
  size_t i = 0, n = std::min(s.size(), s.find('\0'));
  // Bytes 1 to 32 count as blanks. The k < n test makes every blank scan stop at the end of the
  // text or at the zero byte.
  auto blank = [&](size_t k) { return k < n && s[k] >= 1 && static_cast<unsigned char>(s[k]) <= ' '; };
  while (blank(i)) ++i;
  while (i < n) {
    std::string item;
    // Inside quotes a doubled quote stands for one quote, so "x""y" gives x"y. A quote that is
    // never closed runs to the end of the text.
    if (s[i] == '"') {
      ++i;
      while (i < n) {
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += s[i++];
      }
    } else {
      while (i < n && static_cast<unsigned char>(s[i]) > ' ' && s[i] != ',') item += s[i++];
    }
    items.push_back(item);
    while (blank(i)) ++i;
    // Only one comma is used up per item, so a comma right after it starts an empty item. Traced:
    // "a, b,,c" gives a, b, empty, c, and "a," gives a and one empty item.
    if (i < n && s[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      do {
        ++i;
      } while (blank(i));
    }
  }
  return items;
}

// Pads with spaces up to width; a longer text comes back unchanged, never cut.
std::string PadRight(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Positions past the 24-byte key, or at a zero byte in it, shift by 0, so only the first 24
// characters of a text can change. GameRow aborts on a bad index.
uint8_t KeyByte(int32_t index, size_t pos) {
  const TGameDefinition& row = GameRow(index);
  return pos < sizeof row.scrambleKey ? static_cast<uint8_t>(row.scrambleKey[pos]) : 0;
}

}  // namespace

std::vector<TGameDefinition> BuiltInGameTable() {
  // The row index is the position in this list, and row i takes row i of urls below, so both lists
  // must keep the same order and length.
  const std::vector<RowText> rows = {
      {"zarn2", "Stormline 2", "zarn2.exe", "zarn2.exe", "zarn2plyrs.sav", "zarn2.cfg", "zarn2fav.xml",
       "", "", "", "", "", 3568, "/S", 1, 1, 24, 264, 1, kQueryZarn2, kKeyA},
      {"zarn3", "Stormline Ironveil", "zarniv.exe", "zarniv.exe", "zarnivplyr.sav", "zarniv.cfg", "zarn3fav.xml",
       "", "", "", "", "", 17478, "/S /NOSKINS", 1, 1, 24, 264, 1, kQueryIronveil, kKeyA},
      {"zarn4", "Stormline Redknife", "zarnrkn.exe", "zarnrkn.exe", "plyr.sav", "game.cfg", "zarn4fav.xml",
       "", "", "", "", "", 17478, "/S /NOSKINS", 1, 1, 24, 264, 1, kQueryRedknife, kKeyA},
      {"zarn5", "Stormline Duskrotor", "zarndsr.exe", "zarndsr.exe", "zarnvplr.sav", "zarnv.cfg", "zarn5fav.xml",
       "", "", "", "", "", 17479, "/S /NOSKINS", 0, 0, 28, 288, 0, kQueryDuskrotor, kKeyA},
      {"zarn2demo", "Stormline 2 (Demo)", "zarn2dem.exe", "zarn2dem.exe", "zarn2plyrs.sav", "zarn2.cfg",
       "zarn2demofav.xml", "", "", "", "", "", 3568, "", 0, 0, 24, 264, 1, kQueryZarn2, kKeyB},
      {"zarn210426", "Stormline 2 (1.04.26)", "zarn2.exe", "zarn2104.exe", "zarn2plyrs.sav", "zarn2.cfg",
       "zarn2104fav.xml", "", "", "", "", "", 3568, "", 0, 0, 24, 264, 1, kQueryZarn2, kKeyB},
  };
  // URLs by host kind; kept apart from the rows above so the hosts read as one table.
  const std::string L = kLobbyHostL, N3 = kLobbyHostN3, N4 = kLobbyHostN4, N5 = kLobbyHostN5, W = kWebHostW;
  // Each inner list holds, in order, the public lobby, private lobby, public join, private join
  // and start page URLs, matching the assignments below. The join URLs keep a %s placeholder.
  const std::vector<std::vector<std::string>> urls = {
      {Url(L.c_str(), "/ZARN2QQLOBBY8Q.HTM"), Url(L.c_str(), "/ZARN2QQLOBBY8P.HTM"),
       Url(L.c_str(), "/ZARN2QQJOIN8Q.HTM?RID=%s"), Url(L.c_str(), "/ZARN2QQJOIN8P.HTM?RID=%s"), ""},
      {Url(N3.c_str(), "/zarniv_9_lobbyx_pub.lob"), Url(N3.c_str(), "/zarniv_9_lobbyx_pri.lob"),
       Url(N3.c_str(), "/zarniv_9_joinx_pub.joi?rid=%s"), Url(N3.c_str(), "/zarniv_9_joinx_pri.joi?rid=%s"),
       Url(N3.c_str(), "/zarn3start9.htm")},
      {Url(N4.c_str(), "/rknlobbyq2x.htm"), Url(N4.c_str(), "/rknlobbyp2x.htm"),
       Url(N4.c_str(), "/rknjoinq2x.htm?RID=%s"), Url(N4.c_str(), "/rknjoinp2x.htm?RID=%s"),
       Url(N4.c_str(), "/rknstart2.htm")},
      {Url(N5.c_str(), "/dsrlobby2.htm"), "", "", "", Url(W.c_str(), "/dsrqqstart2.htm")},
      {Url(L.c_str(), "/zarn2dlobby1_cus.htm"), Url(L.c_str(), "/zarn2dlobby1_pvt.htm"), "", "", ""},
      {Url(L.c_str(), "/ZARN2QQLOBBY6Q.HTM"), Url(L.c_str(), "/ZARN2QQLOBBY6P.HTM"),
       Url(L.c_str(), "/ZARN2QQJOIN6Q.HTM?RID=%s"), Url(L.c_str(), "/ZARN2QQJOIN6Q.HTM?RID=%s"), ""},
  };
  std::vector<TGameDefinition> table;
  for (size_t i = 0; i < rows.size(); ++i) {
    TGameDefinition d = MakeRow(static_cast<int32_t>(i), rows[i]);
    // These overwrite the empty texts MakeRow copied. ShortString::assign cuts each one to its
    // field size of 128 or 196 characters.
    d.lobbyPublic.assign(urls[i][0]);
    d.lobbyPrivate.assign(urls[i][1]);
    d.joinPublic.assign(urls[i][2]);
    d.joinPrivate.assign(urls[i][3]);
    d.startPage.assign(urls[i][4]);
    table.push_back(d);
  }
  return table;
}

std::vector<TGameDefinition>& GameTable() { return Table(); }

int32_t GameCount() { return static_cast<int32_t>(Table().size()); }

// Checks against the live table size, so after loading a file with fewer rows, the higher indexes
// abort here.
const TGameDefinition& GameRow(int32_t index) {
  if (index < 0 || index >= GameCount()) {
    std::fprintf(stderr, "Assertion failed: game index %d out of range (shared/unitZarnToolsBasic)\n", index);
    std::abort();
  }
  return Table()[static_cast<size_t>(index)];
}

// Writes 2 signature bytes, then the count and the record size as 4-byte integers in machine byte
// order, then each packed record as it sits in memory. With six rows the file is 2 + 4 + 4 + 6 ×
// 1228 = 7378 bytes. LoadGameTableFile reads the same order back.
void WriteGameTableFile(const std::string& path) {
  std::string out = "VT";
  int32_t count = GameCount(), size = sizeof(TGameDefinition);
  out.append(reinterpret_cast<const char*>(&count), 4);
  out.append(reinterpret_cast<const char*>(&size), 4);
  for (const auto& row : Table()) out.append(reinterpret_cast<const char*>(&row), sizeof row);
  platform::WriteFileAtomic(path, out);
}

void LoadGameTableFile(const std::string& path) {
  std::string bytes = platform::ReadFileBytes(path);
  size_t pos = 0;
  // Every read checks the remaining length first, so a truncated file throws "Stream read error"
  // rather than reading past the buffer.
  auto read = [&](void* dst, size_t n) {
    if (pos + n > bytes.size()) throw EGameTableError("Stream read error");
    std::memcpy(dst, bytes.data() + pos, n);
    pos += n;
  };
  char sig[2];
  read(sig, 2);
  if (sig[0] != 'V' || sig[1] != 'T') throw EGameTableError("File data signature is not correct.");
  int32_t count = 0, size = 0;
  read(&count, 4);
  read(&size, 4);
  // A record size other than this build's 1228 means a different layout, so the file is refused
  // before any row is read.
  if (size != static_cast<int32_t>(sizeof(TGameDefinition)))
    throw EGameTableError("Configuration file does not match software version.");
  // Counts outside 1 to 10 are refused. Bytes after the last record are never checked.
  if (count <= 0 || count > 10) throw EGameTableError("Configuration file appears to be corrupt.");
  std::vector<TGameDefinition> rows(static_cast<size_t>(count));
  for (auto& r : rows) read(&r, sizeof r);
  // All rows are read before the lock is taken, so a failure at any point leaves the table in use
  // untouched.
  std::lock_guard lock(g_tableMutex);
  Table() = std::move(rows);
}

// The built-in rows are restored first, so /genbin always writes them and never a table loaded
// earlier. Each /genbin argument rewrites the file, and the file just written is then loaded like
// any other. A write failure and a load failure give the same message with the exception text
// added.
int LoadGameTableAtStartup(const std::vector<std::string>& args, const std::string& programDir,
                           std::string& message) {
  Table() = BuiltInGameTable();
  std::string file = programDir + kTableFileName;
  try {
    for (const auto& a : args) {
      if (platform::SameText(a, "/genbin")) WriteGameTableFile(file);
    }
  } catch (const std::exception& e) {
    message = std::string("Installation does not appear to be complete.\r\n\r\nUnable to load ZARNPADCFG.BIN "
                          "configuration.\r\nReason:\r\n") + e.what();
    return 1;
  }
  // A missing file fails the start-up even though the built-in rows are already in place.
  if (!platform::FileExists(file)) {
    message = "Installation does not appear to be complete.\r\n\r\nUnable to locate ZARNPADCFG.BIN configuration.";
    return 1;
  }
  try {
    LoadGameTableFile(file);
  } catch (const std::exception& e) {
    message = std::string("Installation does not appear to be complete.\r\n\r\nUnable to load ZARNPADCFG.BIN "
                          "configuration.\r\nReason:\r\n") + e.what();
    return 1;
  }
  return 0;
}

// Each field accessor goes through GameRow, so it aborts on an index outside the table.
std::string GameKey(int32_t index) { return GameRow(index).key.str(); }
std::string GameTitle(int32_t index) { return GameRow(index).title.str(); }
std::string GameExeName(int32_t index) { return GameRow(index).exeName.str(); }
std::string GameAppPathName(int32_t index) { return GameRow(index).appPathName.str(); }
std::string GameFavoritesFileName(int32_t index) { return GameRow(index).favoritesFile.str(); }
std::string GameLobbyUrl(int32_t index, bool privateLobby) {
  return privateLobby ? GameRow(index).lobbyPrivate.str() : GameRow(index).lobbyPublic.str();
}
int32_t GamePort(int32_t index) { return GameRow(index).port; }

// Compares against the keys of the live table, so the answer follows a loaded file;
// GameIndexOfWord below uses a fixed word list instead.
int32_t GameIndexOfKey(const std::string& word) {
  for (int32_t i = 0; i < GameCount(); ++i) {
    if (platform::SameText(GameKey(i), word)) return i;
  }
  return -1;
}

std::string GameWord(int32_t index) {
  // The words are fixed in code and do not follow the loaded table; any index outside the list
  // gives an empty text.
  static const char* const words[kGameWordCount] = {"zarn2", "zarn3", "zarn4", "zarn5", "zarn2demo", "zarn2104"};
  return index >= 0 && index < kGameWordCount ? words[index] : "";
}

int32_t GameIndexOfWord(const std::string& word) {
  for (int32_t i = 0; i < kGameWordCount; ++i)
    if (platform::SameText(word, GameWord(i))) return i;
  return -1;
}

// The cache holds one game at a time, so asking for another index reads the registry again and
// replaces the entry. An empty directory is never served from the cache. The key's default value
// is the executable's path, and its directory is returned. A missing key throws EZarn2NotInstalled
// and caches nothing. The lock is released during the registry read, so concurrent callers may
// each read it, and the last one to finish sets the cache.
std::string GameInstallDir(int32_t index) {
  std::string appPath = GameAppPathName(index);
  {
    std::lock_guard lock(g_pathMutex);
    if (g_pathInfo.index == index && !g_pathInfo.directory.empty()) return g_pathInfo.directory;
  }
  Registry reg(Hive::LocalMachine);
  if (!reg.OpenKeyReadOnly(std::string(kAppPathsKey) + appPath)) throw EZarn2NotInstalled();
  std::string exe = platform::Trim(reg.ReadString(""));
  std::string dir = platform::DirectoryOf(exe);
  std::lock_guard lock(g_pathMutex);
  g_pathInfo.index = index;
  g_pathInfo.directory = dir;
  return dir;
}

std::string GameExePath(int32_t index) { return GameInstallDir(index) + GameExeName(index); }
std::string GamePlayerFilePath(int32_t index) { return GameInstallDir(index) + GameRow(index).playerFile.str(); }
std::string GameConfigFilePath(int32_t index) { return GameInstallDir(index) + GameRow(index).configFile.str(); }

// Reads the registry on each call and neither uses nor fills the cache. A game counts as installed
// only when the recorded executable exists on disk.
bool IsGameInstalled(int32_t index) {
  Registry reg(Hive::LocalMachine);
  if (!reg.OpenKeyReadOnly(std::string(kAppPathsKey) + GameAppPathName(index))) return false;
  std::string exe;
  try {
    exe = platform::Trim(reg.ReadString(""));
  } catch (const std::exception&) {
    return false;
  }
  return !exe.empty() && platform::FileExists(exe);
}

// The default value becomes the folder with a trailing delimiter plus the app path name, and
// "Path" becomes the folder without one. Dropping the cache afterwards makes the next
// GameInstallDir read the new value.
void SetGameInstallDir(int32_t index, const std::string& dir) {
  std::string appPath = GameAppPathName(index);
  Registry reg(Hive::LocalMachine);
  reg.OpenKey(std::string(kAppPathsKey) + appPath, true);
  reg.WriteString("", platform::IncludeTrailingDelimiter(dir) + appPath);
  reg.WriteString("Path", platform::ExcludeTrailingDelimiter(dir));
  ResetInstallDirCache();
}

void ResetInstallDirCache() {
  std::lock_guard lock(g_pathMutex);
  g_pathInfo = TPathInfo{};
}

// Deletes only regular files directly inside the cache folder. The "." and ".." entries,
// subfolders and, off Windows, symbolic links (which lstat reports as links) are left alone. A
// missing cache folder is no error, but GameInstallDir may throw EZarn2NotInstalled first.
void ClearGameCache(int32_t index) {
  std::string dir = GameInstallDir(index);
  if (dir.empty()) return;  // never turn an unknown folder into the root's cache
  std::string cache = dir + "cache/";
  DIR* d = ::opendir(cache.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string path = cache + e->d_name;
    struct stat st{};
#ifdef _WIN32
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());  // no links there
#else
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
#endif
  }
  ::closedir(d);
}

std::string NormalizeAddress(const std::string& text) {
  std::string t = text;
  if (t.find(':') == std::string::npos) t += ":3568";
  for (char& c : t) {
    if (c == '.' || c == ':') c = ',';
  }
  std::vector<std::string> parts = CommaSplit(t);
  if (parts.size() != 5) throw std::runtime_error("Not a valid IP:Port number.");
  int32_t v[5];
  for (int i = 0; i < 5; ++i) {
    // A segment for which StrToIntDef gives -1 throws with its 1-based position; no other number
    // is range-checked.
    v[i] = platform::StrToIntDef(platform::Trim(parts[static_cast<size_t>(i)]), -1);
    if (v[i] == -1) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "Not a valid IP:Port number [segment %d].", i + 1);
      throw std::runtime_error(msg);
    }
  }
  char host[64];
  std::snprintf(host, sizeof host, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return PadRight(PadRight(host, 15) + ":" + std::to_string(v[4]), 21);
}

void SplitAddress(const std::string& text, std::string& host, std::string& port) {
  std::string n = NormalizeAddress(text);
  size_t colon = n.find(':');
  host = platform::Trim(n.substr(0, colon));
  port = platform::Trim(n.substr(colon + 1));
}

// Each byte of the 21-character normalized address is raised by the key byte at the same position,
// keeping the low 8 bits. DecodeGridmoorKey subtracts the same bytes.
std::string EncodeGridmoorKey(const std::string& address, int32_t index) {
  std::string n = NormalizeAddress(address);
  for (size_t i = 0; i < n.size(); ++i) {
    n[i] = static_cast<char>(static_cast<uint8_t>(n[i]) + KeyByte(index, i));
  }
  return n;
}

// Every "NK=" is removed and the text ends at the first '&'. The rest is shifted back from its
// first byte, so the value must start right after the removed prefix for the key bytes to line up.
// The result keeps the padding of the encoded form.
std::string DecodeGridmoorKey(const std::string& nk, int32_t index) {
  std::string t = nk;
  for (size_t p; (p = t.find("NK=")) != std::string::npos;) t.erase(p, 3);
  size_t amp = t.find('&');
  if (amp != std::string::npos) t.resize(amp);
  for (size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<char>(static_cast<uint8_t>(t[i]) - KeyByte(index, i));
  }
  return t;
}

// Takes the text after the first "CK=" up to the next '&', trimmed on both sides; with no "CK="
// the result is empty.
std::string ExtractConnectKey(const std::string& text) {
  size_t p = text.find("CK=");
  if (p == std::string::npos) return {};
  std::string rest = platform::Trim(text.substr(p + 3));
  size_t amp = rest.find('&');
  if (amp != std::string::npos) rest.resize(amp);
  return platform::Trim(rest);
}

// Stops at the first zero byte. Control bytes and the listed single codes are dropped, and every
// other byte, including other high bytes, is kept.
std::string FilterServerName(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (c < 32 || c == 127 || c == 129 || c == 141 || c == 143 || c == 144 || c == 157) continue;
    out += ch;
  }
  return out;
}

// Drops each '~' that is followed by a digit, together with the digit, e.g. "~3Red~1Base" gives
// "RedBase". A '~' before anything else, or at the end, stays.
std::string StripColorCodes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '~' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return platform::Trim(out);
}

// Reads exactly the per-row file size and takes the 16 bytes at offset 12 (the 8-byte header plus
// the record's name offset of 4), up to the first zero. A short or missing file gives "Unknown",
// and so does an uninstalled game, through the catch. Rows without a size here also give
// "Unknown".
std::string PlayerNameOf(int32_t index) {
  size_t size = 0;
  switch (index) {
    case 0:
    case 3:
    case 4: size = 8848; break;
    case 1: size = 10336; break;
    case 2: size = 10556; break;
    default: return "Unknown";
  }
  try {
    std::ifstream in(GamePlayerFilePath(index), std::ios::binary);
    std::string buf(size, '\0');
    if (!in || !in.read(buf.data(), static_cast<std::streamsize>(size))) return "Unknown";
    std::string name = buf.substr(12, 16);
    size_t z = name.find('\0');
    if (z != std::string::npos) name.resize(z);
    return name;
  } catch (const std::exception&) {
    return "Unknown";
  }
}

// Codes 0 to 8 index the names; any other code gives "UNK".
std::string GameTypeName(int32_t code) {
  static const char* names[] = {"COOP", "DM", "TDM", "KOTH", "TKOTH", "CTF", "S&D", "A&D", "FB"};
  if (code >= 0 && code <= 8) return names[code];
  return "UNK";
}

// Lines are taken last to first. Each replaces the first setting line in the file whose key
// matches without case, or is appended. A setting line has an '=' and is neither blank nor a '//'
// comment. Because of the reverse order, appended keys end up reversed, and for a key given twice
// the earlier line's value is what remains. E.g. "fov=90" is written as "fov" padded to 16, then "
// = 90". The file is saved whole with CR LF line ends.
void MergeConfigLines(const std::string& file, const std::vector<std::string>& lines) {
  if (!platform::FileExists(file)) return;
  std::vector<std::string> content = platform::SplitLines(platform::ReadFileBytes(file));
  auto isSetting = [](const std::string& line) {
    std::string t = platform::Trim(line);
    return !t.empty() && t.rfind("//", 0) != 0 && t.find('=') != std::string::npos;
  };
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!isSetting(*it)) continue;
    size_t eq = it->find('=');
    std::string key = platform::Trim(it->substr(0, eq));
    std::string value = platform::Trim(it->substr(eq + 1));
    // "%-16s = %s", built without a fixed buffer so a long value is never cut
    std::string buf = PadRight(key, 16) + " = " + value;
    bool replaced = false;
    for (auto& line : content) {
      if (!isSetting(line)) continue;
      std::string lineKey = platform::Trim(line.substr(0, line.find('=')));
      if (platform::SameText(lineKey, key)) {
        line = buf;
        replaced = true;
        break;
      }
    }
    if (!replaced) content.emplace_back(buf);
  }
  platform::WriteFileAtomic(file, platform::JoinLinesCrLf(content));
}

// Returns the trimmed text after the first '=' of the first line that has an '=' and contains the
// name. The name is matched as a case-sensitive substring anywhere in the line, not as a whole
// key.
std::string ReadConfigValue(int32_t index, const std::string& name) {
  std::string path = GameConfigFilePath(index);
  if (path.empty()) return {};
  for (const auto& line : platform::SplitLines(platform::ReadFileBytes(path))) {
    std::string t = platform::Trim(line);
    if (t.find('=') != std::string::npos && t.find(name) != std::string::npos) {
      return platform::Trim(t.substr(t.find('=') + 1));
    }
  }
  return {};
}

int32_t ReadConfigInteger(int32_t index, const std::string& name) {
  // A missing or non-numeric value gives 0.
  return platform::StrToIntDef(ReadConfigValue(index, name), 0);
}

double NowAsDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // days from 1899-12-30 to the Unix epoch, then local seconds
#ifdef _WIN32
  _tzset();
  // On Windows the local offset is rebuilt from the standard-time bias, plus an hour when daylight
  // saving is in effect; elsewhere tm_gmtoff already includes both.
  long bias = _timezone;  // seconds west of UTC, without daylight saving
  double secs = static_cast<double>(now) - static_cast<double>(bias) + (local.tm_isdst > 0 ? 3600.0 : 0.0);
#else
  double secs = static_cast<double>(now) + static_cast<double>(local.tm_gmtoff);
#endif
  return 25569.0 + secs / 86400.0;
}

}  // namespace rp
