#pragma once
// Pages that make a game join a server or show the favorites inside the game's own browser:
// one join page per server, one page per favorites list, and the game's startup.htm.
#include <cstdint>
#include <string>
#include <vector>

namespace rp {

class TZarn2PageBuilder {
 public:
  // baseDir: the folder pages and the favorites file are in (empty: the program's folder);
  // installDir: the game's folder (empty: the registered install folder, on first use).
  // Reads the lobby URL from the favorites settings.
  TZarn2PageBuilder(int32_t gameIndex, std::string joinUrlPrefix, std::string baseDir = {},
                    std::string installDir = {});

  std::string BuildJoinPage(const std::string& nk, const std::string& ck, int32_t rid, const std::string& name);
  // Nothing is written when the list holds no server with that nk.
  void BuildStartupForServer(const std::string& listName, const std::string& nk);
  void BuildListPages();
  void BuildStartupForList(const std::string& listName);
  void BuildStartupForStartPage(const std::string& pagePath);
  // From a join link's key text (NK and CK): a join page without name or rid, and a startup page
  // leading to it.
  void BuildStartupFromLink(const std::string& linkText);
  // Deletes this game's pages (files of the base folder named N*.htm).
  void ClearPages();

  std::string JoinPagePath(const std::string& nk) const;
  std::string ListPagePath(const std::string& listName) const;
  const std::string& BaseDir() const { return baseDir_; }
  const std::string& FavoritesPath() const { return favoritesPath_; }
  const std::string& LobbyUrl() const { return lobbyUrl_; }
  std::string InstallDir();

 private:
  void WriteStartup(const std::vector<std::string>& redirect, const std::string& bodyLine);
  void WritePage(const std::string& path, const std::vector<std::string>& lines);

  int32_t gameIndex_;
  std::string joinUrlPrefix_;
  std::string baseDir_;
  std::string installDir_;
  std::string favoritesPath_;
  std::string lobbyUrl_;
};

inline constexpr const char* kGlbStylesheetName = "dsrpage.xsl";

// The local pages of a downloaded server list (dsrpage0.htm, dsrpage1<type>.htm, dsrpage2.htm)
// made with the stylesheet from the same folder.
void BuildGlbPages(const std::string& directory, const std::string& xmlName, const std::string& joinUrlPrefix,
                   const std::string& stylesheetName);

// HTML text escaping for names shown in pages (& < > "), and for URLs and paths placed in
// attributes (" < >, which never occur in a valid one).
std::string HtmlText(const std::string& text);
std::string HtmlUrl(const std::string& url);

}  // namespace rp
