/*
 * Keeps a per-game XML favorites file that holds one settings element and named server lists,
 * whose server elements are identified by their nk attribute. Every method loads the whole file
 * again, works on the document and, when it changes something, saves the whole file back. Changes
 * run under a lock file, and reads take no lock. Adding a server takes a key, a lobby link or an
 * address and reduces it to key text. The server is queried and the user is asked before the lock
 * is taken, and then the server is written by nk.
 */
#include "favorites/favorites_store.h"

#include <cctype>
#include <stdexcept>

#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

using platform::SameText;
using platform::StrToIntDef;
using platform::Trim;

namespace {

// Relative XPath steps. ListPath matches the name exactly, including case, while ListExists
// compares without regard to case, so a list "default" can be refused as a duplicate of "Default"
// yet not be found under that spelling.
std::string ListPath(const std::string& name) { return "serverlist[@name=" + XPathLiteral(name) + "]"; }
std::string ServerPath(const std::string& nk) { return "server[@nk=" + XPathLiteral(nk) + "]"; }
// Booleans are stored as "1"/"0"; the readers compare with "1", so any other stored text reads as
// false.
std::string Bool(bool b) { return b ? "1" : "0"; }


// The document owns every node, so root is valid only while doc lives; both are kept in one object
// for that reason.
struct Loaded {
  TXmlDocument doc;
  xmlNodePtr root = nullptr;
};

// The first server of the list with exactly this nk, or null; callers use the null to append a new
// element instead.
xmlNodePtr FindServer(xmlNodePtr list, const std::string& nk) { return XPathSelectSingle(list, ServerPath(nk)); }

// A server list by name; when there is none the error says so and names the lists there are.
xmlNodePtr ListNode(const TXmlDocument& doc, const std::string& name) {
  try {
    return FavoritesNode(doc, ListPath(name));
  } catch (const std::runtime_error& e) {
    // Lists every serverlist name in document order, for example: No list is named "X"; the lists
    // are "Default", "Clan".
    std::string names;
    for (xmlNodePtr list : ChildElements(doc.Root(), "serverlist"))
      names += (names.empty() ? "\"" : ", \"") + GetAttr(list, "name") + "\"";
    throw ECaused(e.what(), "No list is named \"" + name + "\"; the lists are " + (names.empty() ? "none" : names) + ".");
  }
}

// Every read-change-write of the file holds this lock, so a refresh, a second window or linkgate
// cannot save over a change made in between. Questions to the user are asked before taking it.
std::string LockPathOf(const std::string& favoritesPath) { return favoritesPath + ".lock"; }

std::string HostOf(const std::string& url) {
  size_t s = url.find("//");
  if (s == std::string::npos) return {};
  s += 2;
  size_t e = url.find('/', s);
  return Trim(url.substr(s, e == std::string::npos ? std::string::npos : e - s));
}

template <size_t N>
void ReplaceHost(ShortString<N>& field, const std::string& oldHost, const std::string& newHost) {
  // Only the first occurrence of the old host is replaced; a field that does not contain it stays
  // as it is.
  std::string text = field.str();
  size_t at = text.find(oldHost);
  if (at == std::string::npos) return;
  text.replace(at, oldHost.size(), newHost);
  field.assign(text);  // truncated to the field's length
}

// The file name without folder and extension.
std::string BaseName(const std::string& path) {
  // Only '/' counts as a separator. With none, npos + 1 wraps to 0 and the whole text is kept, so
  // "/d/Clan.list.xml" gives "Clan.list".
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// --- Entries ----------------------------------------------------------------------------------

void ReadServerEntry(xmlNodePtr server, TRallypointStats& entry, int32_t gameIndex) {
  // Fills an entry from stored attributes without any query. The address comes from decoding the
  // nk for this game. Missing numbers read as 0, and an absent password attribute means no
  // password. Both query times are set to now, and enabled is set to true.
  entry.data = nullptr;
  entry.gameIndex = gameIndex;
  entry.nk = GetAttr(server, "nk");
  entry.ck = GetAttr(server, "ck");
  entry.address = DecodeGridmoorKey(entry.nk, gameIndex);
  if (!entry.nk.empty()) NormalizeAddress(entry.address);  // an nk that is no address stops the list
  entry.serverName = GetAttr(server, "server-name");
  entry.alternateName = GetAttr(server, "alternate-server-name");
  entry.enabled = true;
  entry.current = GetAttr(server, "stats-current") == "1";
  entry.queryTime = entry.previousQueryTime = NowAsDateTime();
  entry.ping = StrToIntDef(GetAttr(server, "ping-milliseconds"), 0);
  entry.gameType = StrToIntDef(GetAttr(server, "game-type"), 0);
  entry.playerCount = StrToIntDef(GetAttr(server, "player-count"), 0);
  entry.playerMaximum = StrToIntDef(GetAttr(server, "player-maximum"), 0);
  entry.dedicated = GetAttr(server, "dedicated-server") == "1";
  entry.version = GetAttr(server, "zarn2-version");
  std::string password = HasAttr(server, "password") ? GetAttr(server, "password") : "0";
  entry.password = password == "1";
}

// Overwrites only the stats attributes, so rid, game-password, squad-password and squad-color of
// an existing element survive a refresh.
void WriteServerStatsTo(xmlNodePtr s, const TRallypointStats& e) {
  SetAttr(s, "nk", e.nk);
  SetAttr(s, "ck", e.ck);
  SetAttr(s, "server-name", e.serverName);
  SetAttr(s, "alternate-server-name", e.alternateName);
  SetAttr(s, "player-count", std::to_string(e.playerCount));
  SetAttr(s, "player-maximum", std::to_string(e.playerMaximum));
  SetAttr(s, "game-type", std::to_string(e.gameType));
  SetAttr(s, "dedicated-server", Bool(e.dedicated));
  SetAttr(s, "ping-milliseconds", std::to_string(e.ping));
  SetAttr(s, "zarn2-version", e.version);
  SetAttr(s, "stats-current", Bool(e.current));
  SetAttr(s, "password", Bool(e.password));
}

// Upsert by nk: updates the list's first element with the entry's nk, or appends one.
void WriteServerStats(xmlNodePtr serverList, const TRallypointStats& entry) {
  xmlNodePtr s = FindServer(serverList, entry.nk);
  if (!s) s = AppendElement(serverList, "server");
  WriteServerStatsTo(s, entry);
}

// Changes the shared game table in place. When the configured lobby URL differs from the table's
// public lobby, ignoring case, its host replaces the old host in the five URL fields. For example,
// old host "a" and new host "b" turn the first "a" in each field into "b". If either host is
// empty, nothing changes.
void ApplyLobbyHostOverride(int32_t gameIndex, const std::string& gridmoorUrl) {
  GameRow(gameIndex);  // asserts the index
  TGameDefinition& row = GameTable()[static_cast<size_t>(gameIndex)];
  if (SameText(gridmoorUrl, row.lobbyPublic.str())) return;
  std::string newHost = HostOf(gridmoorUrl), oldHost = HostOf(row.lobbyPublic.str());
  if (newHost.empty() || oldHost.empty()) return;
  ReplaceHost(row.lobbyPublic, oldHost, newHost);
  ReplaceHost(row.lobbyPrivate, oldHost, newHost);
  ReplaceHost(row.joinPublic, oldHost, newHost);
  ReplaceHost(row.joinPrivate, oldHost, newHost);
  ReplaceHost(row.startPage, oldHost, newHost);
}

// '+' becomes a space and %XX with two hex digits becomes that byte. A '%' without two hex digits
// after it is kept as it is, so "a%20b+c" gives "a b c" and a trailing "%2" stays "%2".
std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// --- Store ------------------------------------------------------------------------------------

TFavoritesStore::TFavoritesStore(int32_t gameIndex, std::string path, IPrompt& prompt)
    : gameIndex_(gameIndex), path_(std::move(path)), prompt_(prompt) {
  GameRow(gameIndex_);  // an index outside the table is a programming error
  // An empty path means the game's file in the data folder. The file's folder is also where
  // downloaded lists are looked up.
  if (path_.empty()) path_ = DefaultPath(gameIndex_);
  downloadDir_ = platform::DirectoryOf(path_);
}

std::string TFavoritesStore::DefaultPath(int32_t gameIndex) {
  return platform::DataFolder() + GameFavoritesFileName(gameIndex);
}

std::string TFavoritesStore::NewFileText(int32_t gameIndex) {
  const std::string lobby = platform::XmlEscape(GameRow(gameIndex).lobbyPublic.str());
  std::string root = "rallypoint", settings;
  // Games 1 to 3 get the root rallypoint3, and Duskrotor gets its own join keystrokes and start
  // delay. New files store auto-refresh as off, although ReadSettings takes an absent attribute as
  // on.
  switch (gameIndex) {
    case 1:
    case 2:
    case 3:
      root = "rallypoint3";
      settings = std::string("fast-server=\"250\" slow-server=\"500\" auto-refresh-enabled=\"0\" auto-refresh-rate=\"8\" ") +
                 "gridmoor=\"" + lobby + "\" game-password=\"\" squad-password=\"\" join-keystrokes=\"" +
                 (gameIndex == kGameDuskrotor ? "MJ" : "NA") + "\" join-start-delay=\"" + (gameIndex == kGameDuskrotor ? "8" : "7") +
                 "\" join-key-delay=\"4\" join-close-delay=\"15\" squad-color=\"0\"";
      break;
    default:
      settings = "fast-server=\"250\" slow-server=\"500\" gridmoor=\"" + lobby +
                 "\" game-password=\"\" squad-password=\"\" join-keystrokes=\"AN\" join-start-delay=\"7\" "
                 "join-key-delay=\"4\" join-close-delay=\"15\" auto-refresh-enabled=\"0\" auto-refresh-rate=\"8\" "
                 "squad-color=\"0\"";
  }
  return platform::JoinLinesCrLf({"<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
                                  "<" + root + ">", "  <settings " + settings + "/>",
                                  "  <serverlist name=\"Default\"/>", "</" + root + ">"});
}

// Loads the file named by path_. The argument is an XPath for FavoritesNode, and callers pass ""
// to use the result as the document root.
xmlNodePtr TFavoritesStore::FavoritesDocument(TXmlDocument& doc, const std::string& path) const {
  LoadFavoritesFile(path_, doc);
  return FavoritesNode(doc, path);
}

// The file holds the passwords the game needs in clear: only its owner may read it.
void TFavoritesStore::SaveFavorites(const TXmlDocument& doc) const {
  doc.SaveFile(path_, kFavoritesFileMode);
}

bool TFavoritesStore::EnsureFile() {
  // Held across the check and the write, so two starters cannot both create the file. A file with
  // any content is left alone; only a missing or zero-byte file is written.
  platform::FileLock lock(LockPathOf(path_));
  std::string bytes;
  if (platform::FileExists(path_)) {
    bytes = platform::ReadFileBytes(path_);
    if (!bytes.empty()) return false;
  }
  platform::WriteFileAtomic(path_, NewFileText(gameIndex_), kFavoritesFileMode);
  return true;
}

// Reads without the lock. A missing or non-numeric value keeps the struct's default or the default
// given here.
TFavoritesSettings TFavoritesStore::ReadSettings() const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, "settings");
  TFavoritesSettings r;
  auto integer = [&](const char* name, int32_t def) { return StrToIntDef(GetAttr(s, name), def); };
  r.fastServer = integer("fast-server", r.fastServer);
  r.slowServer = integer("slow-server", r.slowServer);
  r.autoRefreshEnabled = HasAttr(s, "auto-refresh-enabled") ? GetAttr(s, "auto-refresh-enabled") == "1" : true;
  r.autoRefreshRate = integer("auto-refresh-rate", 10);
  // Out-of-range values fall back instead of failing: a rate of 1 or 301 becomes 10, and a squad
  // colour outside 0 to 4 becomes 0.
  if (r.autoRefreshRate < 2 || r.autoRefreshRate > 300) r.autoRefreshRate = 10;
  // Without a gridmoor attribute, the table's public lobby for this game is used.
  r.gridmoor = HasAttr(s, "gridmoor") ? GetAttr(s, "gridmoor") : GameRow(gameIndex_).lobbyPublic.str();
  r.gamePassword = GetAttr(s, "game-password");
  r.squadPassword = GetAttr(s, "squad-password");
  r.squadColor = integer("squad-color", 0);
  if (r.squadColor < 0 || r.squadColor > 4) r.squadColor = 0;
  r.joinKeystrokes = GetAttr(s, "join-keystrokes");
  r.joinStartDelay = integer("join-start-delay", 7);
  r.joinKeyDelay = integer("join-key-delay", 4);
  r.joinCloseDelay = integer("join-close-delay", 15);
  r.branding = GetAttr(s, "branding");
  return r;
}

void TFavoritesStore::WriteSetting(const std::string& attribute, const std::string& value) {
  // The file is reloaded under the lock, so a change saved by another writer since the last read
  // is kept.
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  SetAttr(FavoritesNode(l.doc, "settings"), attribute, value);
  SaveFavorites(l.doc);
}

// In document order; the first name is the default list that DeleteList refuses to remove.
std::vector<std::string> TFavoritesStore::ListNames() const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  std::vector<std::string> names;
  for (xmlNodePtr list : ChildElements(l.root, "serverlist")) names.push_back(GetAttr(list, "name"));
  return names;
}

bool TFavoritesStore::ListExists(xmlNodePtr root, const std::string& name) const {
  for (xmlNodePtr list : ChildElements(root, "serverlist"))
    if (SameText(GetAttr(list, "name"), name)) return true;
  return false;
}

// The stored entries as they are, without querying any server.
std::vector<TRallypointStats> TFavoritesStore::ReadList(const std::string& list) const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  std::vector<TRallypointStats> entries;
  for (xmlNodePtr s : ChildElements(ListNode(l.doc, list), "server")) {
    entries.emplace_back();
    ReadServerEntry(s, entries.back(), gameIndex_);
  }
  return entries;
}

// First pass, read without the lock: each entry keeps the nk spelling it was stored under in
// storedNks, which is what the write-back matches on.
std::vector<TRallypointStats> TFavoritesStore::RefreshListStats(const std::string& list) {
  std::vector<std::string> storedNks;
  std::vector<TRallypointStats> entries;
  {
    Loaded l;
    l.root = FavoritesDocument(l.doc, "");
    for (xmlNodePtr element : ChildElements(ListNode(l.doc, list), "server")) {
      storedNks.push_back(GetAttr(element, "nk"));
      entries.emplace_back();
      ReadServerEntry(element, entries.back(), gameIndex_);
      TRallypointStats& e = entries.back();
      // Makes the nk canonical. The address is normalised (or decoded again) and then encoded, so
      // differently spelled keys of one address end up with one nk, which WriteServerStatsTo then
      // stores.
      e.address = e.nk.empty() ? NormalizeAddress(e.address) : DecodeGridmoorKey(e.nk, gameIndex_);
      e.nk = EncodeGridmoorKey(e.address, gameIndex_);
    }
  }
  // The queries take seconds: the file is not held meanwhile, and the results go into the file as
  // it is afterwards. Each result goes back to the element it was read from (by its stored nk, in
  // order), so an entry stored under another spelling of its address is updated and normalised
  // instead of duplicated, and an entry deleted meanwhile stays deleted.
  QueryServers(entries);
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  std::vector<xmlNodePtr> elements = ChildElements(ListNode(l.doc, list), "server");
  // Each element is claimed at most once, so two entries stored with the same nk go back to two
  // elements in their order. Entries whose enabled flag is false after the queries are not
  // written.
  std::vector<bool> used(elements.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].enabled) continue;
    for (size_t j = 0; j < elements.size(); ++j) {
      if (used[j] || GetAttr(elements[j], "nk") != storedNks[i]) continue;
      used[j] = true;
      WriteServerStatsTo(elements[j], entries[i]);
      break;
    }
  }
  SaveFavorites(l.doc);
  return entries;
}

// Text must be key text longer than 12 characters, such as the "NK=...&CK=...&" built by
// AddServer. The nk is decoded and encoded again so that its spelling is canonical. The server is
// queried once, and a second time when the stats are not current. A name the server reports, with
// its colour codes stripped, wins over the name passed in. Only when neither gives a name is the
// user asked, and cancelling returns "" with the file untouched.
std::string TFavoritesStore::AddServerByKey(const std::string& list, const std::string& text, const std::string& name,
                                            int32_t rid) {
  prompt_.BringToFront();
  if (text.size() <= 12) throw std::runtime_error("Response contains an invalid Gridmoor Key.");
  TRallypointStats e;
  e.gameIndex = gameIndex_;
  e.ck = ExtractConnectKey(text);
  e.nk = EncodeGridmoorKey(DecodeGridmoorKey(text, gameIndex_), gameIndex_);
  e.address = DecodeGridmoorKey(e.nk, gameIndex_);
  e.enabled = true;
  e.alternateName = name;
  e.rid = rid;

  prompt_.Status("Getting initial server information...");
  QueryServer(e);
  if (!e.current) {
    prompt_.Status("Resending request for server information...");
    QueryServer(e);
  }
  if (!e.serverName.empty()) e.alternateName = StripColorCodes(e.serverName);
  if (e.alternateName.empty()) {
    prompt_.Status("Unable to retrieve server name information.");
    std::string answer = e.serverName;
    if (!prompt_.InputQuery("Server Name", "Enter Server Name:", answer)) return {};
    e.alternateName = answer;
  }

  // The lock is taken only after the queries and the question. The server is then upserted by nk
  // and its rid is stored, which WriteServerStatsTo does not do.
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr listNode = ListNode(l.doc, list);
  xmlNodePtr s = FindServer(listNode, e.nk);
  if (!s) s = AppendElement(listNode, "server");
  SetAttr(s, "nk", e.nk);
  SetAttr(s, "ck", e.ck);
  SetAttr(s, "server-name", "");
  SetAttr(s, "server-name", e.serverName);
  SetAttr(s, "alternate-server-name", e.alternateName);
  SetAttr(s, "player-count", std::to_string(e.playerCount));
  SetAttr(s, "player-maximum", std::to_string(e.playerMaximum));
  SetAttr(s, "game-type", std::to_string(e.gameType));
  SetAttr(s, "dedicated-server", Bool(e.dedicated));
  SetAttr(s, "ping-milliseconds", std::to_string(e.ping));
  SetAttr(s, "zarn2-version", e.version);
  SetAttr(s, "password", Bool(e.password));
  SetAttr(s, "stats-current", Bool(e.current));
  SetAttr(s, "rid", std::to_string(rid));
  SaveFavorites(l.doc);
  return e.nk;
}

std::string TFavoritesStore::AddServerByLink(const std::string& list, const std::string& text) {
  // A zarn2 to zarn5 scheme carries the key after its colon and must belong to this store's game,
  // otherwise the import is refused.
  size_t colon = text.find(':');
  std::string scheme = colon == std::string::npos ? "" : platform::LowerCase(text.substr(0, colon));
  if (scheme == "zarn2" || scheme == "zarn3" || scheme == "zarn4" || scheme == "zarn5") {
    if (scheme == "zarn2" && gameIndex_ != kGameZarn2 && gameIndex_ != kGameZarn2Demo)
      throw std::runtime_error("Unable to import non-Zarn3 link into Rallypoint 3.");
    if (scheme == "zarn3" && gameIndex_ != kGameIronveil)
      throw std::runtime_error("Unable to import non-Zarn2 link into Rallypoint 2.");
    if (scheme == "zarn4" && gameIndex_ != kGameRedknife)
      throw std::runtime_error("Unable to import non-Zarn4 link into Rallypoint 4.");
    if (scheme == "zarn5" && gameIndex_ != kGameDuskrotor)
      throw std::runtime_error("Unable to import non-Zarn5 link into Rallypoint 5.");
    return AddServerByKey(list, text.substr(colon + 1), "", 0);
  }

  std::string url = text;
  if (text.find("success") != std::string::npos) {
    // A lobby redirect: rebuild the join address from its success, DATA and rid values.
    size_t q = text.find('?');
    std::string path = text.substr(0, q);
    std::string base = path.substr(0, path.rfind('/'));
    std::string success, data, rid;
    bool hasData = false;
    std::string query = q == std::string::npos ? "" : text.substr(q + 1);
    size_t start = 0;
    // Using <= lets an empty query run once as one empty pair. Each pair is split at its first
    // '=', and a pair without '=' has an empty value.
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      size_t eq = pair.find('=');
      std::string name = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (name == "success") success = value;
      if (name == "DATA") data = value, hasData = true;
      if (name == "rid") rid = value;
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    url = base + "/" + success + (hasData ? "?" + UrlDecode(data) : "?rid=" + UrlDecode(rid));
  }

  prompt_.Status("Creating loader");
  prompt_.Status("Opening page " + url);
  prompt_.Status("Sending request...");
  THttpResponse r = HttpGet(url);
  if (r.status != 200) {
    prompt_.Status(r.statusText);
    throw ECaused("Unable to read from server.", HttpFailureText(r, url));
  }
  // The key is the text between "[NK=" and the next ']'. A missing opening or closing bracket
  // throws before any substring is taken.
  size_t open = r.body.find("[NK=");
  size_t close = open == std::string::npos ? open : r.body.find(']', open + 4);
  if (close == std::string::npos) throw std::runtime_error("Response from server is invalid.");
  std::string key = r.body.substr(open + 4, close - open - 4);
  int32_t rid = 0;
  // For games 1 to 3 only, the rid is the run of digits after "RID=" or "rid=" in the address that
  // was opened, for example 12 from "...rid=12&x". It is 0 when there is none.
  if (gameIndex_ >= 1 && gameIndex_ <= 3) {
    size_t at = url.find("RID=");
    if (at == std::string::npos) at = url.find("rid=");
    if (at != std::string::npos) {
      std::string digits;
      for (size_t i = at + 4; i < url.size() && std::isdigit(static_cast<unsigned char>(url[i])); ++i) digits += url[i];
      rid = StrToIntDef(digits, 0);
    }
  }
  return AddServerByKey(list, key, "", rid);
}

std::string TFavoritesStore::AddServer(const std::string& list, const std::string& keyOrAddress,
                                       const std::string& name) {
  // Text with a '.' is taken as an address, and one without ':' gets the game's port appended. Any
  // other text is taken as a key, whose ck is kept. Either way the nk is canonical.
  std::string first = Trim(keyOrAddress);
  if (first.empty()) throw std::runtime_error("You must provider either a Gridmoor Key or an IP adress.");
  std::string alt = name.empty() ? "Untitled" : name;
  std::string nk, ck;
  if (first.find('.') != std::string::npos) {
    if (first.find(':') == std::string::npos) first += ":" + std::to_string(GamePort(gameIndex_));
    nk = EncodeGridmoorKey(first, gameIndex_);
  } else {
    ck = ExtractConnectKey(first);
    nk = EncodeGridmoorKey(DecodeGridmoorKey(first, gameIndex_), gameIndex_);
  }
  // For games with a downloaded list, a server without a ck is looked up there and added through
  // its join link. A lookup failure counts as not found, and the server is then added by key with
  // an empty CK.
  if (HasDownloadedServerList(gameIndex_) && ck.empty()) {
    std::string link;
    try {
      // Without the join prefix of a download the rid alone would be no address to open.
      if (!joinUrlPrefix_.empty()) link = FindDownloadedServer(nk, gameIndex_, downloadDir_, joinUrlPrefix_);
    } catch (const std::exception&) {
      link.clear();
    }
    if (link.empty()) {
      prompt_.ShowMessage("Unable to locate server in Gridmoor lobby\rAdding manually.");
      return AddServerByKey(list, "NK=" + nk + "&CK=&", alt, 0);
    }
    return AddServerByLink(list, link);
  }
  return AddServerByKey(list, "NK=" + nk + "&CK=" + ck + "&", alt, 0);
}

// FavoritesNode throws when the list or the server is missing, so nothing is saved then. The list
// name must match exactly.
void TFavoritesStore::DeleteServer(const std::string& list, const std::string& nk) {
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(nk));
  RemoveElement(s);
  SaveFavorites(l.doc);
}

// The current name is read without the lock, the user is asked, and then the file is read again
// under the lock. Cancel or a blank answer returns false and leaves the file untouched. A server
// deleted meanwhile makes FavoritesNode throw.
bool TFavoritesStore::RenameServer(const std::string& list, const std::string& nk) {
  std::string answer;
  {
    Loaded l;
    l.root = FavoritesDocument(l.doc, "");
    answer = GetAttr(FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(nk)), "alternate-server-name");
  }
  if (!prompt_.InputQuery("Rename Server", "Enter Server Name:", answer)) return false;
  answer = Trim(answer);
  if (answer.empty()) return false;
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(nk));
  SetAttr(s, "alternate-server-name", answer);
  SaveFavorites(l.doc);
  return true;
}

void TFavoritesStore::CopyServer(const std::string& fromList, const std::string& nk, const std::string& toList) {
  TransferServer(fromList, nk, toList, false);
}

void TFavoritesStore::MoveServer(const std::string& fromList, const std::string& nk, const std::string& toList) {
  TransferServer(fromList, nk, toList, true);
}

void TFavoritesStore::TransferServer(const std::string& fromList, const std::string& nk, const std::string& toList,
                                     bool removeSource) {
  // Same list, compared exactly, does nothing. The copy is deep, so it carries rid and the
  // per-server passwords and colour.
  if (fromList == toList) return;
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(fromList) + "/" + ServerPath(nk));
  xmlNodePtr target = ListNode(l.doc, toList);
  xmlNodePtr copy = xmlDocCopyNode(s, l.doc.Doc(), 1);
  // The nk is the identity within a list: the copy replaces the target's entry of the same server.
  if (xmlNodePtr existing = FindServer(target, nk)) {
    xmlReplaceNode(existing, copy);
    xmlFreeNode(existing);
  } else {
    xmlAddChild(target, copy);
  }
  // The source is removed only after its copy is placed, and both happen in one save.
  if (removeSource) RemoveElement(s);
  SaveFavorites(l.doc);
}

TServerProperties TFavoritesStore::ReadServerProperties(const std::string& list, const std::string& nk) const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(nk));
  TServerProperties p;
  p.nk = GetAttr(s, "nk");
  p.serverName = GetAttr(s, "server-name");
  p.version = GetAttr(s, "zarn2-version");
  p.alternateName = GetAttr(s, "alternate-server-name");
  p.gamePassword = GetAttr(s, "game-password");
  p.squadPassword = GetAttr(s, "squad-password");
  // Clamped to 0 to 4 here, whereas ReadServerOverrides below keeps -1 for an absent or
  // non-numeric colour and does no range check.
  p.squadColor = StrToIntDef(GetAttr(s, "squad-color"), 0);
  if (p.squadColor < 0 || p.squadColor > 4) p.squadColor = 0;
  return p;
}

void TFavoritesStore::WriteServerProperties(const std::string& list, const TServerProperties& p) {
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(p.nk));
  // Writes only these four attributes. The nk only finds the element and is never changed.
  SetAttr(s, "alternate-server-name", p.alternateName);
  SetAttr(s, "game-password", p.gamePassword);
  SetAttr(s, "squad-password", p.squadPassword);
  SetAttr(s, "squad-color", std::to_string(p.squadColor));
  SaveFavorites(l.doc);
}

TServerOverrides TFavoritesStore::ReadServerOverrides(const std::string& list, const std::string& nk) const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  xmlNodePtr s = FavoritesNode(l.doc, ListPath(list) + "/" + ServerPath(nk));
  TServerOverrides o;
  o.gamePassword = GetAttr(s, "game-password");
  o.squadPassword = GetAttr(s, "squad-password");
  o.squadColor = StrToIntDef(GetAttr(s, "squad-color"), -1);
  return o;
}

std::string TFavoritesStore::AddList() {
  std::string answer;
  // Cancel or a blank name returns "" and writes nothing. A name that already exists, compared
  // without regard to case, throws in AddList(name).
  if (!prompt_.InputQuery("Add Server List", "Enter Server List Name:", answer)) return {};
  answer = Trim(answer);
  if (answer.empty()) return {};
  AddList(answer);
  return answer;
}

void TFavoritesStore::AddList(const std::string& name) {
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  if (ListExists(l.root, name)) throw std::runtime_error("List name already exists.");
  SetAttr(AppendElement(l.root, "serverlist"), "name", name);
  SaveFavorites(l.doc);
}

void TFavoritesStore::DeleteList(const std::string& name) {
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  std::vector<xmlNodePtr> lists = ChildElements(l.root, "serverlist");
  // The first list in document order counts as the default, compared exactly. A missing name
  // throws from ListNode with the existing names.
  if (!lists.empty() && GetAttr(lists.front(), "name") == name)
    throw std::runtime_error("Default list cannot be removed.");
  RemoveElement(ListNode(l.doc, name));
  SaveFavorites(l.doc);
}

void TFavoritesStore::ExportList(const std::string& list, const std::string& file) const {
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  TXmlDocument out;
  // The exported root is a copy of the list element, tagged with this game's index so that
  // ImportList can check it.
  out.CreateFromCopy(ListNode(l.doc, list));
  SetAttr(out.Root(), "game-type", std::to_string(gameIndex_));
  out.SaveFile(file);
}

std::string TFavoritesStore::ImportList(const std::string& file) {
  // A file name not ending in ".xml", ignoring case, returns "" without reading the file.
  if (file.size() < 4 || !SameText(file.substr(file.size() - 4), ".xml")) return {};
  TXmlDocument in;
  if (!in.LoadFile(file)) throw ECaused("Unable to load export file.", in.LoadError());
  xmlNodePtr imported = in.Root();
  if (NodeName(imported) != "serverlist") throw std::runtime_error("Not a valid Rallypoint 2 export file.");
  // An absent game-type reads as 0, so such files are accepted only by game 0. A negative or
  // non-numeric value is refused.
  std::string gameType = HasAttr(imported, "game-type") ? GetAttr(imported, "game-type") : "0";
  int32_t exportedGame = -1;
  if (!platform::TryStrToInt(gameType, exportedGame) || exportedGame < 0)
    throw std::runtime_error("Not a valid Rallypoint 2 export file.");
  if (exportedGame != gameIndex_) {
    std::string owner = exportedGame < GameCount() ? GameTitle(exportedGame) + " (game-type " + gameType + ")"
                                                  : "game-type " + gameType + ", which no game of the table has";
    throw ECaused(gameIndex_ == 0 ? "Unable to import non-Zarn2 list into Rallypoint 2."
                                  : "Unable to import non-Zarn3 list into Rallypoint 3.",
                  file + " holds a list of " + owner + "; this is " + GameTitle(gameIndex_) + ".");
  }

  std::string name = GetAttr(imported, "name");
  bool asked = false;
  {
    Loaded l;
    l.root = FavoritesDocument(l.doc, "");
    // Name order: the list's own name, then the file's base name when that is blank or taken, then
    // the user's answer. For example, importing Clan.xml whose list is named "Default", while
    // Default exists, gives "Clan", and the user is asked only if "Clan" is taken too.
    if (Trim(name).empty() || ListExists(l.root, name)) {
      name = BaseName(file);
      if (ListExists(l.root, name)) {
        std::string answer;
        if (!prompt_.InputQuery("Import Favorites", "Enter Favorite List Name:", answer)) return {};
        answer = Trim(answer);
        if (answer.empty()) throw std::runtime_error("Name not provided, import canceled.");
        name = answer;
        asked = true;
      }
    }
  }
  platform::FileLock lock(LockPathOf(path_));
  Loaded l;
  l.root = FavoritesDocument(l.doc, "");
  // Checked again under the lock: the name may have been taken while the user was asked.
  if (ListExists(l.root, name))
    throw std::runtime_error(asked ? "Server list already exists." : "List name already exists.");
  // The list is deep-copied into the favorites document. The game-type attribute, which only
  // export files carry, is dropped, and the resolved name is set.
  xmlNodePtr copy = xmlDocCopyNode(imported, l.doc.Doc(), 1);
  RemoveAttr(copy, "game-type");
  SetAttr(copy, "name", name);
  xmlAddChild(l.root, copy);
  SaveFavorites(l.doc);
  return name;
}

}  // namespace rp
