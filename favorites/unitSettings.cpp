/*
 * Holds the settings dialog's logic apart from its window. LoadSettingsDialog makes sure the
 * favorites file exists and has a `settings` element, then reads its attributes together with
 * registry values and the current query and lobby time-outs into text fields. ValidateSettings
 * replaces bad fields with defaults. SaveSettingsDialog writes them back to the file and the
 * registry. The expected order is load, validate, save: SaveSettingsDialog does not create the
 * file, and its values are saved exactly as given. DownloadConfig fetches a new game table and
 * replaces the table file only after the new body has loaded.
 */
#include "favorites/unitSettings.h"

#include <stdexcept>

#include "favorites/favorites_store.h"
#include "favorites/lobby_fetch.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shared/unitCausedError.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

using platform::Hive;
using platform::Trim;

namespace {

// Games 0 and 2 use the "rallypoint" root and "AN" join keystrokes; every other index uses
// "rallypoint3" and "NA".
bool RowUsesAN(int32_t gameIndex) { return gameIndex == 0 || gameIndex == 2; }

// Whitespace around the number is ignored, e.g. " 42 " gives 42 and true.
bool IsNumber(const std::string& s, int32_t& n) { return platform::TryStrToInt(Trim(s), n); }

std::string RegString(const char* name) {
  return platform::RegistryReadString(Hive::CurrentUser, kClientRegistryKey, name, "");
}

}  // namespace

std::string SettingsTemplateText(int32_t gameIndex) {
  const bool an = RowUsesAN(gameIndex);
  const std::string root = an ? "rallypoint" : "rallypoint3";
  // The lines are joined with CR LF. The public lobby address is XML-escaped because it is pasted
  // into an attribute as raw text.
  return platform::JoinLinesCrLf({
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
      "<" + root + ">",
      "  <settings fast-server=\"250\"",
      "    slow-server=\"500\"",
      "    auto-refresh-enabled=\"1\"",
      "    auto-refresh-rate=\"10\"",
      "    gridmoor=\"" + platform::XmlEscape(GameRow(gameIndex).lobbyPublic.str()) + "\"",
      "    game-password=\"\"",
      "    squad-password=\"\"",
      "    squad-color=\"0\"",
      std::string("    join-keystrokes=\"") + (an ? "AN" : "NA") + "\"",
      "    join-start-delay=\"6\"",
      "    join-key-delay=\"3\"",
      "    join-close-delay=\"15\"/>",
      "  <serverlist name=\"Default\"/>",
      "</" + root + ">",
  });
}

TSettingsValues LoadSettingsDialog(int32_t gameIndex, const std::string& path) {
  // A missing file and a zero-byte file both get the template, so the load below always has a root
  // to parse.
  if (!platform::FileExists(path) || platform::ReadFileBytes(path).empty())
    platform::WriteFileAtomic(path, SettingsTemplateText(gameIndex), kFavoritesFileMode);
  TXmlDocument doc;
  // A file that cannot be read or parsed throws with the loader's error text. A parse that yields
  // no root element throws kUnableToParseConfiguration instead.
  if (!doc.LoadFile(path)) throw ECaused(kUnableToLoadConfiguration, doc.LoadError());
  if (!doc.Root()) throw std::runtime_error(kUnableToParseConfiguration);
  auto settingsList = ChildElements(doc.Root(), "settings");
  xmlNodePtr s;
  // When the root has no `settings` element, one is appended with the defaults and saved at once,
  // so the fields below read those defaults.
  if (settingsList.empty()) {
    s = AppendElement(doc.Root(), "settings");
    const std::pair<const char*, std::string> defaults[] = {
        {"fast-server", "250"}, {"slow-server", "500"}, {"auto-refresh-enabled", "1"}, {"auto-refresh-rate", "10"},
        {"gridmoor", GameRow(gameIndex).lobbyPublic.str()}, {"game-password", ""}, {"squad-password", ""},
        {"squad-color", "0"}, {"join-keystrokes", RowUsesAN(gameIndex) ? "AN" : "NA"}, {"join-start-delay", "6"},
        {"join-key-delay", "3"}, {"join-close-delay", "10"}};
    for (const auto& [name, value] : defaults) SetAttr(s, name, value);
    doc.SaveFile(path, kFavoritesFileMode);
  } else {
    s = settingsList.front();
  }
  TSettingsValues v;
  v.gridmoor = GetAttr(s, "gridmoor");
  v.gamePassword = GetAttr(s, "game-password");
  v.squadPassword = GetAttr(s, "squad-password");
  // A missing or non-numeric squad-color becomes 0, and so does any value outside 0 to 4, e.g. -1
  // or 7.
  v.squadColor = HasAttr(s, "squad-color") ? platform::StrToIntDef(GetAttr(s, "squad-color"), 0) : 0;
  if (v.squadColor < 0 || v.squadColor > 4) v.squadColor = 0;
  v.fastServer = GetAttr(s, "fast-server");
  v.slowServer = GetAttr(s, "slow-server");
  // Auto-refresh counts as on when the attribute is missing; any value other than "1" turns it
  // off.
  v.autoRefresh = !HasAttr(s, "auto-refresh-enabled") || GetAttr(s, "auto-refresh-enabled") == "1";
  v.autoRefreshRate = HasAttr(s, "auto-refresh-rate") ? GetAttr(s, "auto-refresh-rate") : "10";
  v.keypresses = GetAttr(s, "join-keystrokes");
  v.startDelay = GetAttr(s, "join-start-delay");
  v.keyDelay = GetAttr(s, "join-key-delay");
  v.closeDelay = GetAttr(s, "join-close-delay");
  v.brandingUrl = GetAttr(s, "branding");
  v.locatorUrl = RegString("LocatorURL");
  v.serverEnabled = platform::RegistryReadInteger(Hive::CurrentUser, kClientRegistryKey, "FavoritesServerEnabled", 0) == 1;
  // The time-outs shown are the ones in effect now, as read by the query and lobby settings,
  // turned into text for the edit fields.
  TQuerySettings q = ReadQuerySettings();
  TLobbySettings w = ReadLobbySettings();
  v.udpSendTimeout = std::to_string(q.sendTimeoutMs);
  v.udpRecvTimeout = std::to_string(q.recvTimeoutMs);
  v.webConnectTimeout = std::to_string(w.connectTimeoutMs);
  v.webTransferTimeout = std::to_string(w.transferTimeoutMs);
  return v;
}

void ValidateSettings(int32_t gameIndex, TSettingsValues& v) {
  int32_t n = 0;
  // Ping rates accept any integer except -1, e.g. "0" is kept while "abc" or "-1" becomes "250".
  if (!IsNumber(v.fastServer, n) || n == -1) v.fastServer = "250";
  if (!IsNumber(v.slowServer, n) || n == -1) v.slowServer = "500";
  // The refresh rate must be from 2 to 300, e.g. "1" or "301" becomes "10".
  if (!IsNumber(v.autoRefreshRate, n) || n < 2 || n > 300) v.autoRefreshRate = "10";
  if (Trim(v.gridmoor).empty()) v.gridmoor = GameRow(gameIndex).lobbyPublic.str();
  if (Trim(v.keypresses).empty()) v.keypresses = RowUsesAN(gameIndex) ? "AN" : "NA";
  if (!IsNumber(v.startDelay, n)) v.startDelay = "6";
  if (!IsNumber(v.keyDelay, n)) v.keyDelay = "3";
  if (!IsNumber(v.closeDelay, n)) v.closeDelay = "15";
  if (v.squadColor < 0 || v.squadColor > 4) v.squadColor = 0;
  // UDP time-outs need at least 1 ms and web time-outs at least 100 ms, e.g. a web connect
  // time-out of "50" becomes "15000".
  if (!IsNumber(v.udpSendTimeout, n) || n < 1) v.udpSendTimeout = "1000";
  if (!IsNumber(v.udpRecvTimeout, n) || n < 1) v.udpRecvTimeout = "1750";
  if (!IsNumber(v.webConnectTimeout, n) || n < 100) v.webConnectTimeout = "15000";
  if (!IsNumber(v.webTransferTimeout, n) || n < 100) v.webTransferTimeout = "60000";
}

void SaveSettingsDialog(int32_t gameIndex, const std::string& path, const TSettingsValues& v) {
  (void)gameIndex;
  TXmlDocument doc;
  // The file is loaded, not created, so it must already exist, as LoadSettingsDialog ensures.
  // Otherwise this throws before anything is written.
  if (!doc.LoadFile(path)) throw ECaused(kUnableToLoadConfiguration, doc.LoadError());
  if (!doc.Root()) throw std::runtime_error(kUnableToParseConfiguration);
  auto list = ChildElements(doc.Root(), "settings");
  // The first `settings` element is updated, or one is appended when there is none. Other
  // attributes of that element are left alone.
  xmlNodePtr s = list.empty() ? AppendElement(doc.Root(), "settings") : list.front();
  const std::pair<const char*, std::string> values[] = {
      {"fast-server", Trim(v.fastServer)},     {"slow-server", Trim(v.slowServer)},
      {"auto-refresh-enabled", v.autoRefresh ? "1" : "0"},
      {"auto-refresh-rate", Trim(v.autoRefreshRate)}, {"gridmoor", Trim(v.gridmoor)},
      {"game-password", Trim(v.gamePassword)}, {"squad-password", Trim(v.squadPassword)},
      {"squad-color", std::to_string(v.squadColor)}, {"join-keystrokes", Trim(v.keypresses)},
      {"join-start-delay", Trim(v.startDelay)}, {"join-key-delay", Trim(v.keyDelay)},
      {"join-close-delay", Trim(v.closeDelay)}, {"branding", Trim(v.brandingUrl)}};
  for (const auto& [name, value] : values) SetAttr(s, name, value);
  doc.SaveFile(path, kFavoritesFileMode);
  platform::Registry user(Hive::CurrentUser);
  // If a key cannot be opened, its values are skipped without an error, after the file has already
  // been saved.
  if (user.OpenKey(kClientRegistryKey, true)) {
    user.WriteString("LocatorURL", Trim(v.locatorUrl));
    user.WriteInteger("FavoritesServerEnabled", v.serverEnabled ? 1 : 0);
  }
  platform::Registry machine(Hive::LocalMachine);
  if (machine.OpenKey(kClientRegistryKey, true)) {
    // A non-numeric field falls back to the same defaults ValidateSettings uses, e.g. "x" gives
    // 1000 for the UDP send time-out.
    machine.WriteInteger("UdpSendTimeout", platform::StrToIntDef(Trim(v.udpSendTimeout), 1000));
    machine.WriteInteger("UdpRecvTimeout", platform::StrToIntDef(Trim(v.udpRecvTimeout), 1750));
    machine.WriteInteger("WebConnectTimeout", platform::StrToIntDef(Trim(v.webConnectTimeout), 15000));
    machine.WriteInteger("WebTransferTimeout", platform::StrToIntDef(Trim(v.webTransferTimeout), 60000));
  }
  // The query settings are read back from the registry just written and applied, so the new UDP
  // time-outs apply to this session.
  SetQuerySettings(ReadQuerySettings());  // at once, not at the next start
}

bool DownloadConfig(const std::string& url, const std::string& tablePath) {
  if (Trim(url).empty()) throw std::runtime_error(kDownloadNotPossible);
  TLobbySettings web = ReadLobbySettings();
  THttpRequestOptions o;
  o.connectTimeoutMs = web.connectTimeoutMs;
  o.timeoutMs = web.transferTimeoutMs;
  o.maxBodyBytes = 4u << 20;
  THttpResponse r = HttpGet(url, o);
  // A 302 redirect returns false and leaves both the file and the table in memory unchanged.
  if (r.status == 302) return false;
  if (r.status != 200)
    throw std::runtime_error(std::string(kTableDownloadFailed) + kUnableToDownloadTable + "\r" + HttpFailureText(r, url));
  // The body must load as a table before it replaces the one the client starts from.
  const std::string candidate = tablePath + ".download";
  // Loading the candidate replaces the table in memory, so the current table is kept to restore it
  // if the load throws.
  std::vector<TGameDefinition> previous = GameTable();
  try {
    platform::WriteFileAtomic(candidate, r.body);
    LoadGameTableFile(candidate);
  } catch (const std::exception& e) {
    GameTable() = previous;
    std::remove(candidate.c_str());
    throw std::runtime_error(std::string(kTableDownloadFailed) + e.what());
  }
  std::remove(candidate.c_str());
  // The real table file is written only after the candidate has loaded, and the table in memory is
  // then the newly loaded one.
  platform::WriteFileAtomic(tablePath, r.body);
  return true;
}

}  // namespace rp
