#pragma once
// The favorites file of one game: settings and named server lists. Every operation loads the
// file, changes it and saves it whole at once; a failed operation leaves the file as it was.
#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

#include "favorites/prompt.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

struct TFavoritesSettings {
  int32_t fastServer = 250;
  int32_t slowServer = 500;
  bool autoRefreshEnabled = true;
  int32_t autoRefreshRate = 10;
  std::string gridmoor;
  std::string gamePassword;
  std::string squadPassword;
  int32_t squadColor = 0;
  std::string joinKeystrokes;
  int32_t joinStartDelay = 0;
  int32_t joinKeyDelay = 0;
  int32_t joinCloseDelay = 0;
  std::string branding;
};

// What the properties dialog shows and edits.
struct TServerProperties {
  std::string nk;
  std::string serverName;
  std::string version;
  std::string alternateName;
  std::string gamePassword;
  std::string squadPassword;
  int32_t squadColor = 0;  // 0 Any, 1 Blue, 2 Red, 3 Yellow, 4 Violet
  // The read-only name line: server name, " (", version, ")".
  std::string NameLine() const { return serverName + " (" + version + ")"; }
};

// Per-server settings read before a join.
struct TServerOverrides {
  std::string gamePassword;
  std::string squadPassword;
  int32_t squadColor = -1;  // -1: none
  bool Any() const { return !gamePassword.empty() || !squadPassword.empty() || squadColor != -1; }
};

inline constexpr const char* kSquadColorNames[5] = {"Any", "Blue", "Red", "Yellow", "Violet"};

// Fills an entry from a server element.
void ReadServerEntry(xmlNodePtr server, TRallypointStats& entry, int32_t gameIndex);
// Writes an entry's identity and status into a server element.
void WriteServerStatsTo(xmlNodePtr server, const TRallypointStats& entry);
// Finds the list's server element with the entry's nk (or appends one) and writes the entry.
void WriteServerStats(xmlNodePtr serverList, const TRallypointStats& entry);
// Moves the host named in the settings' lobby URL into the game row's lobby, join and start URLs.
void ApplyLobbyHostOverride(int32_t gameIndex, const std::string& gridmoorUrl);
// "%XX" and "+" decoding of a query value.
std::string UrlDecode(const std::string& text);

// Permissions of the favorites file: it holds game and squad passwords in clear.
inline constexpr unsigned kFavoritesFileMode = 0600;

class TFavoritesStore {
 public:
  TFavoritesStore(int32_t gameIndex, std::string path, IPrompt& prompt);

  // The favorites file beside the program.
  static std::string DefaultPath(int32_t gameIndex);
  // The text of a new favorites file for a game row.
  static std::string NewFileText(int32_t gameIndex);
  // Writes the new-file text when the file is missing or empty; true when it did.
  bool EnsureFile();

  int32_t GameIndex() const { return gameIndex_; }
  const std::string& Path() const { return path_; }

  // Loads the file into doc; returns the root (empty path) or the node the path selects
  // relative to it. "Unable to load configuration." / "Unable to load configuration node: %s".
  xmlNodePtr FavoritesDocument(TXmlDocument& doc, const std::string& path) const;
  // Saves the document whole with the standard declaration.
  void SaveFavorites(const TXmlDocument& doc) const;

  TFavoritesSettings ReadSettings() const;
  // Sets one attribute of the settings element ("game-password" after the join's question).
  void WriteSetting(const std::string& attribute, const std::string& value);
  std::vector<std::string> ListNames() const;
  std::vector<TRallypointStats> ReadList(const std::string& list) const;
  // Queries every server of the list together and stores what they answered; returns the entries.
  std::vector<TRallypointStats> RefreshListStats(const std::string& list);

  // Add operations return the nk of the added server, or empty when the user cancelled.
  std::string AddServerByKey(const std::string& list, const std::string& text, const std::string& name, int32_t rid);
  std::string AddServerByLink(const std::string& list, const std::string& text);
  // The add dialog: a key text or an address, and a name.
  std::string AddServer(const std::string& list, const std::string& keyOrAddress, const std::string& name);

  void DeleteServer(const std::string& list, const std::string& nk);
  // Asks for the new name; false when cancelled or left empty.
  bool RenameServer(const std::string& list, const std::string& nk);
  void CopyServer(const std::string& fromList, const std::string& nk, const std::string& toList);
  void MoveServer(const std::string& fromList, const std::string& nk, const std::string& toList);
  TServerProperties ReadServerProperties(const std::string& list, const std::string& nk) const;
  void WriteServerProperties(const std::string& list, const TServerProperties& properties);
  TServerOverrides ReadServerOverrides(const std::string& list, const std::string& nk) const;

  // Asks for the name; returns it, or empty when cancelled.
  std::string AddList();
  void AddList(const std::string& name);
  void DeleteList(const std::string& name);
  void ExportList(const std::string& list, const std::string& file) const;
  // Returns the name of the imported list, or empty when the file was ignored or the user cancelled.
  std::string ImportList(const std::string& file);

  // Where the downloaded server list of row 3 lives and the join prefix found with it.
  void SetDownloadedServers(std::string directory, std::string joinUrlPrefix) {
    downloadDir_ = std::move(directory), joinUrlPrefix_ = std::move(joinUrlPrefix);
  }

 private:
  bool ListExists(xmlNodePtr root, const std::string& name) const;
  void TransferServer(const std::string& fromList, const std::string& nk, const std::string& toList,
                      bool removeSource);

  int32_t gameIndex_;
  std::string path_;
  IPrompt& prompt_;
  std::string downloadDir_;
  std::string joinUrlPrefix_;
};

}  // namespace rp
