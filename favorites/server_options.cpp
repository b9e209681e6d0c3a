/*
 * Holds the table of option controls that the options dialog builds its pages from, and
 * GameServerOptions, which keeps a chosen position for each choice control and a text for each
 * edit, both keyed by the widget's name. Load reads "name=value" lines into a fresh object and
 * replaces this one only when every line has been read, while Build writes the values back as
 * lines in a fixed order. Both fold the Attribute controls into a single "attributes" bitmask. The
 * rest serves the user dialog: its caption, the mapping between level values and list positions,
 * and the checks run on OK.
 */
#include "favorites/server_options.h"

#include <algorithm>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "shared/unitCommandTypes.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

namespace {

// Shared by the yes/no controls: position 0 is "No" and position 1 is "Yes", which Switch01 and
// Attribute rely on.
const std::vector<std::string> kNoYes = {"No", "Yes"};

// The range includes its upper end when a step lands on it: Steps(4, 16, 2) gives "4", "6", ...
// "16", seven entries.
std::vector<std::string> Steps(int from, int to, int step) {
  std::vector<std::string> out;
  for (int v = from; v <= to; v += step) out.push_back(std::to_string(v));
  return out;
}

// Nineteen entries from "0" to "90", then "100 - Infinite" at position 19, which EntryNumber reads
// as 100.
std::vector<std::string> TimeLimits() {
  auto v = Steps(0, 90, 5);
  v.push_back("100 - Infinite");
  return v;
}

int32_t ToInt(const std::string& value) {
  int32_t n = 0;
  // Throws the same message text the dialog shows for a value that is not an integer.
  if (!platform::TryStrToInt(value, n)) throw EConvertError("'" + value + "' is not a valid integer value");
  return n;
}

}  // namespace

const std::vector<OptionControl>& OptionControls() {
  // Built once, on the first call. Each Attribute row names the option "attributes" and carries
  // its own bit and polarity. cbScoreLimit has no entries here because its entries depend on the
  // game and come from GameServerOptions. Only the game name sets maxLength (20); every other edit
  // falls back to 63.
  static const std::vector<OptionControl> table = {
      {"Server Options", "Game Name:", "eGameName", "game_name", OptionKind::Text, {}, 0, false, 20},
      {"Server Options", "Game Type:", "cbGameType", "mp_gametype", OptionKind::Position,
       {"Cooperative", "Death Match", "Team Deathmatch", "King of the Hill", "Team King of the Hill", "Capture the Flag",
        "Search and Destroy", "Attack and Defend", "Flag Ball"}},
      {"Server Options", "Server Type:", "cbServerType", "dedicated", OptionKind::Position, {"Serve and Play", "Serve"}},
      {"Server Options", "Game Password:", "eGamePassword", "game_password", OptionKind::Text, {}},
      {"Server Options", "Number of Teams:", "cbNumberOfTeams", "mp_numteams", OptionKind::EntryText, {"2", "4"}},
      {"Server Options", "Time Limit (min):", "cbTimeLimit", "time_limit", OptionKind::Number, TimeLimits()},
      {"Server Options", "Score Limit (kills):", "cbScoreLimit", "max_kills", OptionKind::Number, {}},
      {"Server Options", "KOTH Time Limit (min):", "cbTKOTHTimeLimit", "koth_limit", OptionKind::EntryText,
       {"5", "8", "10", "12", "15", "20", "25", "30"}},
      {"Basic Options", "Maximum Players:", "cbMaximumPlayers", "maxplayers", OptionKind::EntryText, Steps(4, 16, 2)},
      {"Basic Options", "Start Delay (min):", "cbStartDelay", "startdelay", OptionKind::EntryText, Steps(0, 5, 1)},
      {"Basic Options", "Replay:", "cbReplay", "replay", OptionKind::Position, {"No", "Selected Mission", "Cycle"}},
      {"Basic Options", "Tracers:", "cbTracers", "attributes", OptionKind::Attribute, kNoYes, 0x1, false},
      {"Basic Options", "Death Timeout (sec):", "cbDeathTimeout", "timeout", OptionKind::EntryText,
       {"0", "5", "10", "15", "20", "25", "30", "45", "60"}},
      {"Basic Options", "Destroy Buildings:", "cbDestroyBuildings", "destroybuild", OptionKind::Switch01, kNoYes},
      {"Basic Options", "Death Messages:", "cbDeathMessages", "deathmes", OptionKind::Switch01, kNoYes},
      {"Team Options", "Team Selection:", "cbTeamSelection", "attributes", OptionKind::Attribute, kNoYes, 0x4, true},
      {"Team Options", "Allow Friendly Fire:", "cbAllowFriendlyFire", "attributes", OptionKind::Attribute, kNoYes, 0x200,
       false},
      {"Team Options", "Friendly Fire Warning:", "cbFriendlyFireWarning", "attributes", OptionKind::Attribute, kNoYes,
       0x8, false},
      {"Team Options", "Friendly Tags:", "cbFriendlyTags", "attributes", OptionKind::Attribute, kNoYes, 0x400, false},
      {"Team Options", "See Team on GPS:", "cbSeeTeamOnGPS", "attributes", OptionKind::Attribute, kNoYes, 0x2, true},
      {"Team Options", "Team Lives:", "cbTeamLives", "max_team_lives", OptionKind::EntryText,
       {"50", "70", "75", "80", "90", "99", "100 - Infinite"}},
      {"Team Options", "Blue Password:", "eBluePassword", "blue_password", OptionKind::Text, {}},
      {"Team Options", "Red Password:", "eRedPassword", "red_password", OptionKind::Text, {}},
      {"Team Options", "Yellow Password:", "eYellowPassword", "yellow_password", OptionKind::Text, {}},
      {"Team Options", "Violet Password:", "eVioletPassword", "violet_password", OptionKind::Text, {}},
      {"Extended Options", "Map Monitor:", "cbMapMonitor", "xdb_map_monitor", OptionKind::Position, kNoYes},
      {"Extended Options", "Cheat Blocker:", "cbCheatBlocker", "xdb_cheat_blocker", OptionKind::Position, kNoYes},
      {"Extended Options", "Auto Rules:", "cbAutoRules", "xdb_auto_rules", OptionKind::Position, kNoYes},
      {"Extended Options", "Auto Net Delay Zero:", "cbAutoNetDelayZero", "xdb_auto_netdelay", OptionKind::Position,
       kNoYes},
  };
  return table;
}

// A linear search by widget name; returns nullptr for a name that is not in the table.
const OptionControl* FindOptionControl(const std::string& control) {
  for (const auto& c : OptionControls())
    if (control == c.control) return &c;
  return nullptr;
}

std::vector<std::string> ScoreLimitEntries(int32_t gameIndex) {
  // kGameZarn2 gets a shorter scale that ends at "100 - Infinite"; every other game ends at "501 -
  // Infinite".
  if (gameIndex == kGameZarn2) return {"25", "50", "75", "80", "99", "100 - Infinite"};
  return {"25", "50", "75", "80", "100", "125", "150", "175", "200", "225", "250", "275", "300", "350", "400", "450",
          "500", "501 - Infinite"};
}

// Only the first three characters count, then trimmed: "501 - Infinite" gives 501, "5" gives 5,
// "10 - x" gives "10 " and so 10. A text whose three characters are not an integer throws
// EConvertError.
int32_t EntryNumber(const std::string& entry) { return ToInt(platform::Trim(entry.substr(0, 3))); }

// Every control but the edits starts at -1, which means nothing is chosen; this includes the
// Attribute controls, so Build sets none of their bits until one is chosen.
GameServerOptions::GameServerOptions(int32_t gameIndex)
    : gameIndex_(gameIndex), scoreLimit_(ScoreLimitEntries(gameIndex)) {
  for (const auto& c : OptionControls()) {
    if (c.kind == OptionKind::Text) texts_[c.control] = "";
    else positions_[c.control] = -1;
  }
}

const std::vector<std::string>& GameServerOptions::Entries(const std::string& control) const {
  // Checked before the table lookup, because the table row for this control has no entries.
  if (control == "cbScoreLimit") return scoreLimit_;
  const OptionControl* c = FindOptionControl(control);
  // An unknown widget name throws here, so SetPosition throws for it as well.
  if (!c) throw std::invalid_argument("No option control " + control + ".");
  return c->entries;
}

int32_t GameServerOptions::Position(const std::string& control) const {
  auto it = positions_.find(control);
  return it == positions_.end() ? -1 : it->second;
}

void GameServerOptions::SetPosition(const std::string& control, int32_t position) {
  const auto& entries = Entries(control);
  // As a drop-down list: a position outside its entries chooses nothing.
  positions_[control] = position >= 0 && position < static_cast<int32_t>(entries.size()) ? position : -1;
}

std::string GameServerOptions::Text(const std::string& control) const {
  auto it = texts_.find(control);
  return it == texts_.end() ? std::string() : it->second;
}

void GameServerOptions::SetText(const std::string& control, const std::string& text) {
  const OptionControl* c = FindOptionControl(control);
  // For example, eGameName is cut to 20 characters; an edit without a limit, or a name that is not
  // in the table, is cut to 63.
  size_t limit = c && c->maxLength > 0 ? static_cast<size_t>(c->maxLength) : 63;
  texts_[control] = text.substr(0, limit);
}

void GameServerOptions::Load(const std::vector<std::string>& lines) {
  // All values are built in a separate object, so an EConvertError partway through leaves *this as
  // it was. The texts are copied so a game name set before the load survives; the positions start
  // again at -1.
  GameServerOptions loaded(gameIndex_);
  loaded.texts_ = texts_;  // the game name the opener put in stays unless the list has one
  int32_t bits = 0;
  // Name comparison ignores case, and the first matching line wins, so a name that appears twice
  // uses its first value for both lines. A line without "=" has an empty value.
  auto firstValue = [&lines](const std::string& name) {
    for (const auto& line : lines) {
      size_t eq = line.find('=');
      if (platform::SameText(line.substr(0, eq), name)) return eq == std::string::npos ? std::string() : line.substr(eq + 1);
    }
    return std::string();
  };
  for (const auto& line : lines) {
    // A line without "=" is taken whole as the name, and is then probably logged as unknown below.
    std::string name = platform::LowerCase(line.substr(0, line.find('=')));
    std::string value = firstValue(name);
    // When a value starts with a double quote, its first and last characters are dropped:
    // "\"Arena\"" becomes "Arena".
    if (value.size() > 1 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // Both names feed the same bitmask; when both appear, the line that comes later decides. The
    // bits are applied only after the loop.
    if (name == "attributes" || name == "mpattrib") {
      bits = ToInt(value);
      continue;
    }
    const OptionControl* control = nullptr;
    // The Attribute rows are skipped because they all share the option name "attributes", which is
    // handled above.
    for (const auto& c : OptionControls())
      if (c.kind != OptionKind::Attribute && name == c.option) control = &c;
    if (!control) {
      // An unknown option is logged and skipped; it does not make the load fail.
      platform::DebugOutput("Unknown option: " + name);
      continue;
    }
    switch (control->kind) {
      case OptionKind::Text:
        loaded.SetText(control->control, value);
        break;
      case OptionKind::Position:
      case OptionKind::Switch01:
        // The value is the position itself; a number outside the entries leaves the control
        // unchosen (-1), through SetPosition.
        loaded.SetPosition(control->control, ToInt(value));
        break;
      case OptionKind::EntryText:
      // The first entry that starts with the value, ignoring case, is chosen: for time_limit,
      // "100" picks "100 - Infinite" at 19. When no entry matches, the first entry (0) is chosen
      // rather than nothing.
      case OptionKind::Number: {
        const auto& entries = loaded.Entries(control->control);
        int32_t chosen = 0;
        for (size_t i = 0; i < entries.size(); ++i)
          if (platform::LowerCase(entries[i]).rfind(platform::LowerCase(value), 0) == 0) {
            chosen = static_cast<int32_t>(i);
            break;
          }
        loaded.SetPosition(control->control, chosen);
        break;
      }
      case OptionKind::Attribute:
        break;
    }
  }
  // Every Attribute control ends at 0 or 1, even when no attributes line was read, in which case
  // the bits are 0. For example, bits 4 with cbTeamSelection (0x4, Yes sets the bit) give Yes,
  // while bits 1 with cbTracers (0x1, No sets the bit) give No.
  for (const auto& c : OptionControls())
    if (c.kind == OptionKind::Attribute) {
      bool set = (bits & c.bit) != 0;
      loaded.positions_[c.control] = (set == c.bitWhenYes) ? 1 : 0;
    }
  *this = std::move(loaded);
}

std::vector<std::string> GameServerOptions::Build() const {
  // Every name except "attributes" must match a table row, because the control found for it is
  // used without a null check.
  static const char* const order[] = {"game_name",      "mp_gametype",     "dedicated",       "game_password",
                                      "mp_numteams",    "time_limit",      "max_kills",       "koth_limit",
                                      "maxplayers",     "startdelay",      "replay",          "timeout",
                                      "destroybuild",   "deathmes",        "max_team_lives",  "blue_password",
                                      "red_password",   "yellow_password", "violet_password", "attributes",
                                      "xdb_map_monitor", "xdb_cheat_blocker", "xdb_auto_rules", "xdb_auto_netdelay"};
  std::vector<std::string> out;
  for (const char* option : order) {
    std::string name = option;
    if (name == "attributes") {
      int32_t bits = 0;
      for (const auto& c : OptionControls()) {
        if (c.kind != OptionKind::Attribute) continue;
        int32_t p = Position(c.control);
        // A bit is set when the chosen side matches the polarity: Tracers at "No" (0) with
        // bitWhenYes false sets 0x1. An unchosen control (-1) adds no bit.
        if (p >= 0 && (p == 1) == c.bitWhenYes) bits |= c.bit;
      }
      out.push_back("attributes=" + std::to_string(bits));
      continue;
    }
    const OptionControl* control = nullptr;
    for (const auto& c : OptionControls())
      if (name == c.option) control = &c;
    if (control->kind == OptionKind::Text) {
      // Edits are always written, even when empty, and always between double quotes.
      out.push_back(name + "=\"" + Text(control->control) + "\"");
      continue;
    }
    int32_t p = Position(control->control);
    if (p < 0) continue;  // nothing chosen: the configuration keeps its line
    // Stays in range because SetPosition keeps only valid positions or -1, and -1 was skipped
    // above.
    const std::string& entry = Entries(control->control)[p];
    switch (control->kind) {
      case OptionKind::Position:
        out.push_back(name + "=" + std::to_string(p));
        break;
      case OptionKind::Switch01:
        out.push_back(name + (p == 0 ? "=0" : "=1"));
        break;
      case OptionKind::EntryText:
        out.push_back(name + "=" + entry);
        break;
      case OptionKind::Number:
        // Writes the number instead of the entry text: "100 - Infinite" is written as
        // time_limit=100.
        out.push_back(name + "=" + std::to_string(EntryNumber(entry)));
        break;
      default:
        break;
    }
  }
  return out;
}

// Values outside the three modes fall through to the default caption below.
const char* UserDialogCaption(UserDialogMode mode) {
  switch (mode) {
    case UserDialogMode::Add:
      return "Add User";
    case UserDialogMode::ChangePassword:
      return "Change Password";
    case UserDialogMode::ChangeLevel:
      return "Change Level";
  }
  return "Modify User";
}

int32_t LevelOfPosition(int32_t position) {
  // Positions follow kLevelEntries from 0 to 5; a position out of range, including -1, gives level
  // 0.
  static const int32_t levels[] = {LevelView, LevelPuntBan, LevelCycleMap, LevelServe, LevelUserAdmin, LevelKeystrokes};
  return position >= 0 && position < 6 ? levels[position] : 0;
}

int32_t PositionOfLevel(int32_t level) {
  // A level between two names shows as the next name up; one above LevelUserAdmin or below
  // LevelView as the last.
  if (level == LevelView) return 0;
  if (level > LevelView && level <= LevelPuntBan) return 1;
  if (level > LevelPuntBan && level <= LevelCycleMap) return 2;
  if (level > LevelCycleMap && level <= LevelServe) return 3;
  if (level > LevelServe && level <= LevelUserAdmin) return 4;
  return 5;
}

std::string CheckUserDialog(UserDialogMode mode, const std::string& name, const std::string& password,
                            int32_t levelPosition) {
  bool add = mode == UserDialogMode::Add;
  // The checks run in order (name, then password, then level) and the first failure is returned. A
  // text made only of spaces counts as empty. ChangePassword checks only the password, and
  // ChangeLevel checks only the level.
  if (add && platform::Trim(name).empty()) return "User name must be provided.";
  if ((add || mode == UserDialogMode::ChangePassword) && platform::Trim(password).empty())
    return "Password must be provided.";
  if ((add || mode == UserDialogMode::ChangeLevel) && levelPosition < 0) return "Level must be provided.";
  return {};
}

}  // namespace rp
