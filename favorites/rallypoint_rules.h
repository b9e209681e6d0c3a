#pragma once
// The rules of the favorites window that need no window: which game a command line serves, the
// captions, how a server becomes a list row (texts, icon, full), sorting, which browser addresses
// are join links, what a received or dropped link is, and the watch list. The window, the
// terminal mode and the tests drive these alike.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "favorites/favorites_store.h"
#include "shared/unitGameWords.h"

namespace rp {

// --- Start --------------------------------------------------------------------------------------
// GameIndexOfWord (unitZarnToolsBasic) reads one game word.
// The last game word of the command line wins; 0 when there is none.
int32_t GameIndexFromArgs(const std::vector<std::string>& args);

struct TWindowCaptions {
  std::string caption;      // the window's caption
  std::string title;        // the application's title
  std::string startAction;  // the start-game action's caption
};
TWindowCaptions WindowCaptions(int32_t gameIndex, const std::string& fileVersion);

// --- The list -----------------------------------------------------------------------------------
inline constexpr int kListColumnCount = 8;
inline constexpr const char* kListColumns[kListColumnCount] = {"Alt Name", "Name", "Players", "Type",
                                                               "Server",   "Ping", "Pwd",     "NK"};
// Sub-items of a row: the seven shown after the caption and three hidden ones.
enum TSubItem { siServerName, siPlayers, siType, siDedicated, siPing, siPassword, siNk, siCk, siAddress, siRid,
                kSubItemCount };
enum TRowIcon { riNoStatus = 0, riFast = 1, riMedium = 2, riSlow = 3 };

struct TServerRow {
  std::string caption;  // the alternate name
  std::array<std::string, kSubItemCount> subItems;
  int icon = riNoStatus;
  int32_t playerCount = 0;
  int32_t playerMaximum = 0;
  const std::string& Nk() const { return subItems[siNk]; }
  bool Current() const { return icon != riNoStatus; }
  // Full: it has a status, a positive maximum and at least that many players.
  bool Full() const { return icon != riNoStatus && playerMaximum > 0 && playerCount >= playerMaximum; }
  bool PasswordProtected() const { return subItems[siPassword] == "Yes"; }
};

TServerRow MakeServerRow(const TRallypointStats& entry, const TFavoritesSettings& settings);
// Column 0 by caption, "Players" by the count before "/", "Ping" as a number, others by text;
// every text comparison ignores case. Negative, 0 or positive.
int CompareRows(const TServerRow& a, const TServerRow& b, int column);
void SortRows(std::vector<TServerRow>& rows, int column, bool descending);

// --- The watch list -----------------------------------------------------------------------------
// Rows the user checked to be told when a slot frees. A row may only stay checked while it is
// full. After each reload the first watched row that is no longer full fires once and leaves the
// list, so a join that leaves the client open does not start the game again at every refresh.
class TWatchList {
 public:
  // Checking a row that is not full unchecks it at once: false then.
  bool Check(const TServerRow& row);
  void Uncheck(const std::string& nk) { nks_.erase(nk); }
  bool Watched(const std::string& nk) const { return nks_.count(nk) != 0; }
  bool Empty() const { return nks_.empty(); }
  const std::set<std::string>& Nks() const { return nks_; }
  // After a reload: the nk of the first watched row (in row order) that is no longer full, which
  // leaves the list; rows no longer in the list are forgotten.
  std::optional<std::string> AfterReload(const std::vector<TServerRow>& rows);

 private:
  std::set<std::string> nks_;
};

// --- Links --------------------------------------------------------------------------------------
// A browser address that is a join link: it is not opened but added to the favorites. "RID" and
// "rid" count only in the query (after "?"), so the service's own host names do not match.
bool IsJoinLinkUrl(const std::string& url);
inline constexpr const char* kJoinLinkHint = "Click on game link to add to favorites";

// What a received link text asks for: the text before the first ":" (trimmed, lower case).
enum class TLinkKind { None, WebAddress, JoinLink };
struct TLinkAction {
  TLinkKind kind = TLinkKind::None;
  std::string text;  // the whole text for a web address; the text after the ":" for a join link
  std::string scheme;
};
TLinkAction ClassifyLink(const std::string& text);

// Data dropped on the window, in the order they are taken: a URL, a Netscape bookmark, a dropped
// shortcut or .desktop file, plain text. Each has its status text.
struct TDropData {
  std::optional<std::string> uriList;        // text/uri-list
  std::optional<std::string> mozUrl;         // text/x-moz-url (UTF-16: the URL, a line feed, the title)
  std::optional<std::string> shortcutFile;   // the contents of a dropped .url or .desktop file (first 4 KiB)
  std::optional<std::string> plainText;
};
struct TDropResult {
  std::string link;    // empty when nothing acceptable was dropped
  std::string status;  // "Importing by cf_..."
};
TDropResult LinkFromDrop(const TDropData& data);
// The link of an Internet shortcut or a .desktop file: the text after "URL=" up to the line end.
std::string LinkOfShortcut(const std::string& contents);
// The local path of the first entry of a text/uri-list when it is a dropped shortcut (a file:// URI
// of a .url or .desktop file); empty otherwise.
std::string ShortcutPathOfUriList(const std::string& uriList);
inline constexpr size_t kDroppedFileLimit = 4096;

}  // namespace rp
