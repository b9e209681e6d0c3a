/*
 * Keeps a fixed table of the client's registry values, each with its hive, name, type, default
 * text and use, and reads and writes those values under kClientRegistryKey through
 * platform::Registry. FindClientSetting turns a typed name into a table row, which
 * ReadClientSetting and WriteClientSetting then take.
 */
#include "favorites/client_settings.h"

#include <stdexcept>

#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

using platform::Hive;

const std::vector<TClientSetting>& ClientSettings() {
  // Built once, on first call, as a function-local static, so every caller gets the same rows;
  // only the Passcode row is marked secret.
  static const std::vector<TClientSetting> table = {
      {Hive::LocalMachine, "Translucent", SettingType::Integer, "0", "1: the dialogs are drawn half transparent"},
      {Hive::LocalMachine, "UdpSendTimeout", SettingType::Integer, "1000", "ms, send time-out of status queries"},
      {Hive::LocalMachine, "UdpRecvTimeout", SettingType::Integer, "1750", "ms, receive time-out of status queries"},
      {Hive::LocalMachine, "UdpSendInterval", SettingType::Integer, "0",
       "ms between the datagrams of a list refresh"},
      {Hive::LocalMachine, "UdpResendSilent", SettingType::Integer, "0",
       "1: a refresh asks silent servers once more"},
      {Hive::LocalMachine, "LobbyMinInterval", SettingType::Integer, "60",
       "s, lobby pages read this recently are taken from the cache without asking the service"},
      {Hive::LocalMachine, "LobbyRequestInterval", SettingType::Integer, "250", "ms between two requests to one host"},
      {Hive::LocalMachine, "LobbyMaxPages", SettingType::Integer, "500", "pages read of one lobby at most"},
      {Hive::LocalMachine, "WebConnectTimeout", SettingType::Integer, "15000", "ms to connect to a web host"},
      {Hive::LocalMachine, "WebTransferTimeout", SettingType::Integer, "60000", "ms for a whole web request"},
      {Hive::CurrentUser, "LocatorURL", SettingType::String, "", "address of the locator document"},
      {Hive::CurrentUser, "FavoritesServerEnabled", SettingType::Integer, "", "1: the community service is used"},
      {Hive::CurrentUser, "UserID", SettingType::Integer, "-1", "community-service user id"},
      {Hive::CurrentUser, "Passcode", SettingType::String, "", "community-service passcode", true},
      {Hive::CurrentUser, "Username", SettingType::String, "", "display name in the chat"},
      {Hive::CurrentUser, "ChatServer", SettingType::String, "", "last chat server (ip:port)"},
      {Hive::CurrentUser, "ChatFontName", SettingType::String, "", "font of the chat page"},
      {Hive::CurrentUser, "LinkListenAddress", SettingType::String, "0.0.0.0",
       "address that takes join links from other clients"},
      {Hive::CurrentUser, "LinkListenPort", SettingType::String, "7112", "its TCP port; empty: no listener"},
  };
  return table;
}

std::optional<TClientSetting> FindClientSetting(const std::string& name) {
  // A linear search comparing the trimmed name without regard to case: " udpsendtimeout " finds
  // UdpSendTimeout, and the first matching row is returned as a copy.
  for (const auto& s : ClientSettings())
    if (platform::SameText(s.name, platform::Trim(name))) return s;
  return std::nullopt;
}

std::string HiveName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    // Any hive other than the two the table uses is named HKEY_CLASSES_ROOT.
    default: return "HKEY_CLASSES_ROOT";
  }
}

std::optional<std::string> ReadClientSetting(const TClientSetting& s) {
  platform::Registry r(s.hive);
  // A missing key and a missing value both give nullopt; a binary value gives the marker text
  // "(binary)" instead of its data.
  if (!r.OpenKeyReadOnly(kClientRegistryKey)) return std::nullopt;
  std::optional<platform::RegistryValue> v = r.GetValue(s.name);
  if (!v) return std::nullopt;
  if (v->type == platform::RegistryType::Binary) return std::string("(binary)");
  return v->data;
}

void WriteClientSetting(const TClientSetting& s, const std::string& value) {
  platform::Registry r(s.hive);
  if (!r.OpenKey(kClientRegistryKey, true))
    throw std::runtime_error("Cannot open " + HiveName(s.hive) + "\\" + kClientRegistryKey + ".");
  // An empty value deletes the setting whatever its type, before the type is looked at.
  if (value.empty()) {
    r.DeleteValue(s.name);
    return;
  }
  if (s.type == SettingType::String) {
    r.WriteString(s.name, value);
    return;
  }
  // Integers are trimmed and parsed as 32-bit numbers: " 42 " stores 42, while "4.2" throws with
  // the untrimmed text in the message; strings are stored exactly as given.
  int32_t number = 0;
  if (!platform::TryStrToInt(platform::Trim(value), number))
    throw std::runtime_error(std::string(s.name) + " takes a whole number, not \"" + value + "\".");
  r.WriteInteger(s.name, number);
}

}  // namespace rp
