/*
 * Holds the window-free rules of the favorites list: picking the game from the command line, the
 * captions for each game, turning a query entry into a list row, sorting rows, keeping the watch
 * list, and recognising links in typed text, shortcut files and dropped data. The watch list's
 * Check and AfterReload share one set of watched nks. LinkFromDrop tries the drop formats in a
 * fixed order and returns the first link it finds, using the text helpers below.
 */
#include "favorites/rallypoint_rules.h"

#include <algorithm>

#include "platform/text.h"

namespace rp {

using platform::LowerCase;
using platform::SameText;
using platform::Trim;

// --- Start --------------------------------------------------------------------------------------

int32_t GameIndexFromArgs(const std::vector<std::string>& args) {
  // Later words win: with arguments naming game 2 and then game 1 the result is 1. With no
  // matching word the index stays 0.
  int32_t index = 0;
  for (const std::string& a : args)
    if (int32_t i = GameIndexOfWord(a); i >= 0) index = i;
  return index;
}

TWindowCaptions WindowCaptions(int32_t gameIndex, const std::string& fileVersion) {
  switch (gameIndex) {
    case 1: return {"Rallypoint 3 v" + fileVersion + " - Ironveil", "Rallypoint 3", "Start IV"};
    case 2: return {"Rallypoint 4 v" + fileVersion + " - Redknife", "Rallypoint 4", "Start RKN"};
    case 3: return {"Rallypoint 5 v" + fileVersion + " - Duskrotor", "Rallypoint 5", "Start DSR"};
    default:
      // Index 0, and any index other than 1 to 3, gets the Rallypoint 2 captions, with GameTitle
      // supplying the game's name.
      return {"Rallypoint 2 v" + fileVersion + " - " + GameTitle(gameIndex), "Rallypoint 2", "Start Zarn2"};
  }
}

// --- The list -----------------------------------------------------------------------------------

TServerRow MakeServerRow(const TRallypointStats& e, const TFavoritesSettings& settings) {
  TServerRow row;
  row.caption = e.alternateName;
  row.subItems[siServerName] = e.serverName;
  row.subItems[siPlayers] = std::to_string(e.playerCount) + "/" + std::to_string(e.playerMaximum);
  row.subItems[siType] = GameTypeName(e.gameType);
  row.subItems[siDedicated] = e.dedicated ? "Yes" : "No";
  row.subItems[siPing] = std::to_string(e.ping);
  row.subItems[siPassword] = e.password ? "Yes" : "No";
  row.subItems[siNk] = e.nk;
  row.subItems[siCk] = e.ck;
  row.subItems[siAddress] = e.address;
  row.subItems[siRid] = std::to_string(e.rid);
  row.playerCount = e.playerCount;
  row.playerMaximum = e.playerMaximum;
  // An entry that is not current gets no status whatever its ping. For example, with fastServer
  // 100 and slowServer 300, a ping of 100 is fast, 300 is medium and 301 is slow.
  if (!e.current)
    row.icon = riNoStatus;
  else if (e.ping <= settings.fastServer)
    row.icon = riFast;
  else if (e.ping > settings.slowServer)
    row.icon = riSlow;
  else
    row.icon = riMedium;
  return row;
}

namespace {

int CompareText(const std::string& a, const std::string& b) {
  // Both copies are lowered first, so the order ignores case and is otherwise plain byte order.
  std::string la = LowerCase(a), lb = LowerCase(b);
  return la < lb ? -1 : la > lb ? 1 : 0;
}

int CompareInt(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int64_t LeadingNumber(const std::string& text) {
  // Only the text before the first '/' counts, so "12/32" gives 12; text with no number gives 0.
  std::string head = text.substr(0, text.find('/'));
  return platform::StrToIntDef(Trim(head), 0);
}

}  // namespace

int CompareRows(const TServerRow& a, const TServerRow& b, int column) {
  switch (column) {
    case 0: return CompareText(a.caption, b.caption);
    // The players and ping columns compare as numbers, so "9/32" sorts before "10/32"; the other
    // columns compare as text.
    case 2: return CompareInt(LeadingNumber(a.subItems[siPlayers]), LeadingNumber(b.subItems[siPlayers]));
    case 5: return CompareInt(LeadingNumber(a.subItems[siPing]), LeadingNumber(b.subItems[siPing]));
    default:
      // Column n above 0 reads subItems[n-1]; a column out of range makes every pair compare
      // equal.
      if (column < 1 || column >= kListColumnCount) return 0;
      return CompareText(a.subItems[static_cast<size_t>(column - 1)], b.subItems[static_cast<size_t>(column - 1)]);
  }
}

void SortRows(std::vector<TServerRow>& rows, int column, bool descending) {
  // A stable sort keeps the current order among equal rows, so ties and an unknown column leave
  // the list as it was.
  std::stable_sort(rows.begin(), rows.end(), [&](const TServerRow& a, const TServerRow& b) {
    int c = CompareRows(a, b, column);
    return descending ? c > 0 : c < 0;
  });
}

// --- The watch list -----------------------------------------------------------------------------

bool TWatchList::Check(const TServerRow& row) {
  // A row that is not full is dropped from the set and reported false; any full row is added.
  if (!row.Full()) {
    nks_.erase(row.Nk());
    return false;
  }
  nks_.insert(row.Nk());
  return true;
}

std::optional<std::string> TWatchList::AfterReload(const std::vector<TServerRow>& rows) {
  std::set<std::string> present;
  std::optional<std::string> fired;
  for (const TServerRow& row : rows) {
    // Watched nks missing from the new rows are forgotten, because only the nks seen here survive
    // the swap below.
    if (!nks_.count(row.Nk())) continue;
    present.insert(row.Nk());
    // At most one watched server fires per reload: the first in row order that now has room. It is
    // then unwatched, so it fires once.
    if (!fired && !row.Full()) fired = row.Nk();
  }
  nks_ = std::move(present);
  if (fired) nks_.erase(*fired);
  return fired;
}

// --- Links --------------------------------------------------------------------------------------

bool IsJoinLinkUrl(const std::string& url) {
  // The markers match case-sensitively; failing them, a query part containing "RID" or "rid" also
  // counts as a join link.
  for (const char* marker : {"zarn2:", "zarn3:", "zarn4:", "zarn5:", "ip4zarn2.asp", "NK=", "servletSimpleJoinGame"})
    if (url.find(marker) != std::string::npos) return true;
  size_t query = url.find('?');
  if (query == std::string::npos) return false;
  std::string_view q(url);
  q.remove_prefix(query + 1);
  return q.find("RID") != std::string_view::npos || q.find("rid") != std::string_view::npos;
}

TLinkAction ClassifyLink(const std::string& text) {
  TLinkAction a;
  size_t colon = text.find(':');
  // Text without a colon returns the action as default-constructed, with an empty scheme.
  if (colon == std::string::npos) return a;
  a.scheme = LowerCase(Trim(text.substr(0, colon)));
  if (a.scheme == "http" || a.scheme == "https") {
    a.kind = TLinkKind::WebAddress;
    a.text = text;
  } else if (a.scheme == "zarn2" || a.scheme == "zarn3" || a.scheme == "zarn4" || a.scheme == "zarn5") {
    a.kind = TLinkKind::JoinLink;
    // A join link keeps only what follows the first colon, e.g. "zarn3:abc" gives "abc"; other
    // schemes set only the scheme.
    a.text = text.substr(colon + 1);
  }
  return a;
}

namespace {

std::string FirstLine(const std::string& text) {
  size_t lf = text.find('\n');
  std::string line = text.substr(0, lf);
  // Dropping a trailing CR makes CRLF text give the same line as LF text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The first entry of a text/uri-list (lines starting with '#' are comments).
std::string FirstUri(const std::string& list) {
  for (const std::string& line : platform::SplitLines(list)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] != '#') return t;
  }
  return {};
}

bool StartsWithText(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() >= n && SameText(text.substr(0, n), prefix);
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a complete %XX pair is decoded; a '%' without two hex digits after it is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string LinkOfShortcut(const std::string& contents) {
  // Only the first kDroppedFileLimit bytes are searched. The value runs to the end of its line,
  // e.g. "URL=zarn2:x\r\n" gives "zarn2:x".
  std::string text = contents.substr(0, kDroppedFileLimit);
  size_t at = text.find("URL=");
  if (at == std::string::npos) return {};
  std::string rest = text.substr(at + 4);
  size_t end = rest.find_first_of("\r\n");
  return rest.substr(0, end);
}

std::string ShortcutPathOfUriList(const std::string& uriList) {
  std::string uri = FirstUri(uriList);
  if (!StartsWithText(uri, "file://")) return {};
  std::string path = PercentDecode(uri.substr(7));
  if (path.empty() || path[0] != '/') {
    // file://host/path: only this machine's files
    size_t slash = path.find('/');
    if (slash == std::string::npos) return {};
    std::string host = path.substr(0, slash);
    if (!host.empty() && !SameText(host, "localhost")) return {};
    path = path.substr(slash);
  }
  std::string lower = LowerCase(path);
  auto endsWith = [&](const char* ext) {
    size_t n = std::char_traits<char>::length(ext);
    // The length must exceed the extension's, so a bare ".url" is rejected.
    return lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0;
  };
  return endsWith(".url") || endsWith(".desktop") ? path : std::string();
}

TDropResult LinkFromDrop(const TDropData& data) {
  // File URIs are skipped here and left to the shortcut contents. The second field names the
  // format that supplied the link; an empty result means no format held one.
  if (data.uriList) {
    std::string uri = FirstUri(*data.uriList);
    if (!uri.empty() && !StartsWithText(uri, "file:")) return {FirstLine(uri), "Importing by cf_url"};
  }
  if (data.mozUrl && !Trim(*data.mozUrl).empty()) return {FirstLine(*data.mozUrl), "Importing by cf_NetscapeBookmark"};
  if (data.shortcutFile) {
    std::string link = LinkOfShortcut(*data.shortcutFile);
    if (!link.empty()) return {link, "Importing by cf_FileContents"};
  }
  if (data.plainText) {
    std::string t = Trim(*data.plainText);
    for (const char* prefix : {"http", "zarn2", "zarn3", "zarn4", "zarn5"})
      if (StartsWithText(t, prefix)) return {t, "Importing by cf_Text"};
  }
  return {};
}

}  // namespace rp
