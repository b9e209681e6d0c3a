#pragma once
// The rules of the game server options dialog (TGameServerOptionsDialog) and the user dialog
// (TModifyUserDialog) without their windows. The options dialog's controls are one table; the
// dialog builds its pages from it and binds each control to a GameServerOptions value.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp {

// A value read as an integer that is none: the conversion's text, as the dialog shows it.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OptionKind {
  Text,       // an edit; written between double quotes
  Position,   // the chosen position
  EntryText,  // the chosen entry's text
  Number,     // the first three characters of the entry, trimmed, read as an integer
  Switch01,   // 0 for the first entry, else 1
  Attribute,  // one bit of "attributes"
};

struct OptionControl {
  const char* page;
  const char* label;
  const char* control;  // the widget's name
  const char* option;   // the option's name in the list
  OptionKind kind;
  std::vector<std::string> entries;  // choices (empty for edits and for the score limit)
  int32_t bit = 0;                   // Attribute: the bit
  bool bitWhenYes = false;           // Attribute: the bit is set for "Yes" (else for "No")
  int maxLength = 0;                 // edits: at most this many characters (0: the protocol's 63)
};

inline constexpr const char* kOptionPages[] = {"Server Options", "Basic Options", "Team Options", "Extended Options"};

// The controls in page order.
const std::vector<OptionControl>& OptionControls();
const OptionControl* FindOptionControl(const std::string& control);
// The score limit's entries for a game index (row of the game table).
std::vector<std::string> ScoreLimitEntries(int32_t gameIndex);
// "100 - Infinite" -> 100: the first three characters, trimmed, read as an integer.
int32_t EntryNumber(const std::string& entry);

class GameServerOptions {
 public:
  explicit GameServerOptions(int32_t gameIndex);

  const std::vector<std::string>& Entries(const std::string& control) const;
  // Choices: the chosen position, -1 when nothing is chosen.
  int32_t Position(const std::string& control) const;
  void SetPosition(const std::string& control, int32_t position);
  // Edits.
  std::string Text(const std::string& control) const;
  void SetText(const std::string& control, const std::string& text);

  // Fills the controls from "name=value" lines; EConvertError for a value that must be an
  // integer and is not (nothing is kept from a failed load).
  void Load(const std::vector<std::string>& lines);
  // One line per option in the list's order. A choice with nothing chosen is left out, so the
  // game's configuration keeps its own line.
  std::vector<std::string> Build() const;

 private:
  int32_t gameIndex_;
  std::vector<std::string> scoreLimit_;
  std::map<std::string, int32_t> positions_;
  std::map<std::string, std::string> texts_;
};

// The user dialog.
enum class UserDialogMode { Add = 0, ChangePassword = 1, ChangeLevel = 2 };
inline constexpr const char* kLevelEntries[] = {"0   - Messages/View", "5   - Punt and Ban",       "10 - Cycle Maps",
                                                "15 - Start/Stop Server", "20 - User Administration", "21 - Send Keystrokes"};
const char* UserDialogCaption(UserDialogMode mode);
int32_t LevelOfPosition(int32_t position);  // 0 when nothing is chosen
int32_t PositionOfLevel(int32_t level);
// The first failing check of OK for the mode, or empty.
std::string CheckUserDialog(UserDialogMode mode, const std::string& name, const std::string& password,
                            int32_t levelPosition);

}  // namespace rp
