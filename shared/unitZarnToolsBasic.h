#pragma once
// The game table and the helpers every part of the suite shares: install folders, game files,
// server addresses and their scrambled form, server entries, and game configuration lines.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp {

#pragma pack(push, 1)
// A length-prefixed text of at most N characters (one length byte, then the characters).
template <size_t N>
struct ShortString {
  uint8_t length;
  char chars[N];

  std::string str() const { return std::string(chars, length <= N ? length : N); }
  void assign(const std::string& s) {
    size_t n = s.size() < N ? s.size() : N;
    length = static_cast<uint8_t>(n);
    for (size_t i = 0; i < N; ++i) chars[i] = i < n ? s[i] : '\0';
  }
};

// One row of the game table, exactly as stored in zarnpadcfg.bin.
struct TGameDefinition {
  int32_t index;
  ShortString<32> key;
  ShortString<32> title;
  ShortString<32> exeName;
  ShortString<32> appPathName;
  ShortString<32> playerFile;
  ShortString<32> configFile;
  ShortString<32> favoritesFile;
  ShortString<128> lobbyPublic;
  ShortString<128> lobbyPrivate;
  ShortString<196> joinPublic;
  ShortString<196> joinPrivate;
  ShortString<128> startPage;
  int32_t port;
  ShortString<127> switches;
  uint8_t reserved;
  uint8_t hasAcpStatus;
  uint8_t usesStub;
  uint8_t padding;
  int32_t queryLength;
  int32_t replyLength;
  int32_t unpackLowBits;
  uint8_t queryPacket[40];
  char scrambleKey[24];
};
#pragma pack(pop)
static_assert(sizeof(TGameDefinition) == 1228, "TGameDefinition must be 1228 bytes");

// Texts of the game table file and start-up failures.
inline constexpr const char* kTableFileName = "zarnpadcfg.bin";

class EZarn2NotInstalled : public std::runtime_error {
 public:
  EZarn2NotInstalled() : std::runtime_error("Stormline2 is not installed.") {}
};

// A game table file problem; the text is the reason shown to the user.
class EGameTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Host names of the service. Ours to choose: reserved example names, so nothing real is reached by
// default. A local world (testbed) points them elsewhere with the table file or these settings.
inline constexpr const char* kLobbyHostL = "lobby-legacy.gridmoor.example";
inline constexpr const char* kLobbyHostN3 = "ironveil.gridmoor.example";
inline constexpr const char* kLobbyHostN4 = "redknife.gridmoor.example";
inline constexpr const char* kLobbyHostN5 = "duskrotor.gridmoor.example";
inline constexpr const char* kWebHostW = "www.gridmoor.example";

// --- The table ---------------------------------------------------------------------------------

// The six built-in rows.
std::vector<TGameDefinition> BuiltInGameTable();
// The table in use by this process (the built-in rows until LoadGameTableFile replaces them).
std::vector<TGameDefinition>& GameTable();
int32_t GameCount();
// Writes the current table to a file: "VT", count, 1228, records; replaces the file whole.
void WriteGameTableFile(const std::string& path);
// Loads a table file into GameTable(); throws EGameTableError with the failure text.
void LoadGameTableFile(const std::string& path);
// The client's start-up: built-in rows, "/genbin" (any case) writes the table beside the
// program, then the table file is loaded. Returns 0, or writes the failure message to `message`
// and returns 1 (the exit code). `programDir` ends with '/'.
int LoadGameTableAtStartup(const std::vector<std::string>& args, const std::string& programDir,
                           std::string& message);

// Rows with a route of their own. Duskrotor's lobby page names a downloaded server list, and its
// joins go through the service's join page instead of a local one.
inline constexpr int32_t kGameZarn2 = 0;
inline constexpr int32_t kGameIronveil = 1;
inline constexpr int32_t kGameRedknife = 2;
inline constexpr int32_t kGameDuskrotor = 3;
inline constexpr int32_t kGameZarn2Demo = 4;
inline bool HasDownloadedServerList(int32_t index) { return index == kGameDuskrotor; }

// Aborts with an assertion naming this unit when the index is outside the table.
const TGameDefinition& GameRow(int32_t index);

// --- Row fields -----------------------------------------------------------------------------------
std::string GameKey(int32_t index);
std::string GameTitle(int32_t index);
std::string GameExeName(int32_t index);
std::string GameAppPathName(int32_t index);
std::string GameFavoritesFileName(int32_t index);
std::string GameLobbyUrl(int32_t index, bool privateLobby);
int32_t GamePort(int32_t index);
// The game index whose key equals the word (case-insensitive), or -1.
int32_t GameIndexOfKey(const std::string& word);

// --- Install folders (App Paths in the registry) ------------------------------------------------
inline constexpr const char* kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

struct TPathInfo {
  int32_t index = -1;
  std::string directory;
};

std::string GameInstallDir(int32_t index);  // with trailing '/'; EZarn2NotInstalled
std::string GameExePath(int32_t index);
std::string GamePlayerFilePath(int32_t index);
std::string GameConfigFilePath(int32_t index);
bool IsGameInstalled(int32_t index);
void SetGameInstallDir(int32_t index, const std::string& dir);
void ClearGameCache(int32_t index);
// Forgets the cached install folder (tests, and after SetGameInstallDir).
void ResetInstallDirCache();

// --- Addresses ----------------------------------------------------------------------------------
std::string NormalizeAddress(const std::string& text);
void SplitAddress(const std::string& text, std::string& host, std::string& port);
std::string EncodeGridmoorKey(const std::string& address, int32_t index);
std::string DecodeGridmoorKey(const std::string& nk, int32_t index);
std::string ExtractConnectKey(const std::string& text);
std::string FilterServerName(const std::string& bytes);
std::string StripColorCodes(const std::string& text);
std::string PlayerNameOf(int32_t index);

// --- Game types ---------------------------------------------------------------------------------
// The short name of a game-type code (0..15); codes outside the table give "UNK".
std::string GameTypeName(int32_t code);

// --- Server entry -------------------------------------------------------------------------------
class TRallypointStats {
 public:
  void* data = nullptr;
  bool dedicated = false;
  bool enabled = true;
  bool current = false;
  int32_t playerCount = 0;
  int32_t playerMaximum = 0;
  int32_t ping = 0;
  int32_t gameType = 0;
  std::string serverName;
  std::string nk;
  std::string ck;
  std::string alternateName;
  std::string version;
  std::string address;
  double queryTime = 0;  // TDateTime: days since 1899-12-30
  double previousQueryTime = 0;
  bool answered = false;
  std::string statusText;
  int32_t gameIndex = 0;
  bool password = false;
  int32_t rid = 0;
  int32_t cbState = -1;
  std::string cbVersion;
};

// --- Game configuration files -------------------------------------------------------------------
// Merges "name=value" lines into a configuration file (only when it exists), saved whole.
void MergeConfigLines(const std::string& file, const std::vector<std::string>& lines);
std::string ReadConfigValue(int32_t index, const std::string& name);
int32_t ReadConfigInteger(int32_t index, const std::string& name);

// The current time as a TDateTime (days since 1899-12-30, local time).
double NowAsDateTime();

}  // namespace rp
