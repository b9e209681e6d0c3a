#pragma once
// The client's registry values under Software\Vtl\zarn2fav as a table: where each lives, its type,
// its default and what it does, so they can be listed, read and set from the shell instead of by
// editing the hive files.
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace rp {

enum class SettingType { Integer, String };

struct TClientSetting {
  platform::Hive hive;
  const char* name;
  SettingType type;
  const char* defaultText;  // as shown; "" for none
  const char* use;
  bool secret = false;  // never printed
};

const std::vector<TClientSetting>& ClientSettings();
// The table's row of a name (any case); nullopt when the client has no such value.
std::optional<TClientSetting> FindClientSetting(const std::string& name);

// The stored value as text, or nullopt when absent (the default applies).
std::optional<std::string> ReadClientSetting(const TClientSetting& s);
// Stores a value; an integer must be a whole decimal number. An empty value removes it, so the
// default applies again. Throws std::runtime_error with a clear text for a value of the wrong type.
void WriteClientSetting(const TClientSetting& s, const std::string& value);

// "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER".
std::string HiveName(platform::Hive hive);

}  // namespace rp
