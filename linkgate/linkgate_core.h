#pragma once
// linkgate: the program the desktop starts for the join-link schemes clicked in any browser
// ("zarn2:NK=...&CK=...&", chat links, links to another game's servers). It asks the user, then
// makes the game join (the same pages rallydesk writes), starts the chat program or the other
// game. Registering writes a .desktop entry that handles the schemes and makes it their default.
#include <cstdint>
#include <string>
#include <vector>

namespace rp::linkgate {

// --- Links --------------------------------------------------------------------------------------
enum TLinkCode : int32_t {
  lcUnknown = -3,  // also "zarn5demo": registered, not supported
  lcOperationFlashpoint = -2,
  lcChat = -1,
  lcZarn2 = 0,
  lcZarn3 = 1,
  lcZarn4 = 2,
  lcZarn5 = 3,
};
struct TSchemeEntry {
  const char* scheme;
  TLinkCode code;
};
inline constexpr TSchemeEntry kSchemes[] = {{"zarn2", lcZarn2},          {"zarn3", lcZarn3}, {"zarn4", lcZarn4},
                                            {"zarn5", lcZarn5},          {"zarn5demo", lcUnknown},
                                            {"zarn23chat", lcChat},      {"ofpjoin", lcOperationFlashpoint}};

struct TParsedLink {
  TLinkCode code = lcUnknown;
  std::string rest;  // after the first ":"
};
TParsedLink ParseLink(const std::string& url);

// The confirmation question of a code; empty for the unknown code.
std::string ConfirmationText(TLinkCode code);
inline constexpr const char* kConfirmCaption = "Rallypoint Web Join";
inline constexpr const char* kUnknownProtocol = "An unknown protocol error occurred.";

// The keys of a join link: nk after "NK=" up to the first "&" (all of it without "&"); ck after
// "CK=" up to the next "&", trimmed.
void JoinKeys(const std::string& rest, std::string& nk, std::string& ck);

// The chat program's arguments for a chat link ("//host[:port]/channel"): an argument vector, so
// quotes in a channel or name add no switches. Raises "Invalid chat URL specified.".
std::vector<std::string> ChatArguments(const std::string& chatProgram, const std::string& rest,
                                       const std::string& userName);
// The other game's arguments ("//host[:port]"): raises "Invalid OFP URL specified.".
std::vector<std::string> OfpArguments(const std::string& exe, const std::string& rest);

// The page a browser that asked gets for every link.
std::string ResponsePage(const std::string& siteUrl);
inline constexpr const char* kProductSite = "https://rallypoint.example/";

// --- Running a link -----------------------------------------------------------------------------
class IUserQuestions {
 public:
  virtual ~IUserQuestions() = default;
  virtual bool Confirm(const std::string& caption, const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  // Failures after "Yes" that the original only logged: on Linux no page stays in a browser to
  // tell the user, so they are shown as well.
  virtual void Failure(const std::string& text) { Error(text); }
};

struct TRunOptions {
  std::string dataFolder;          // rallydesk's data folder: favorites file and pages
  int startDelayMs = 8000;         // before the first key
  int keyDelayMs = 3000;           // between keys
};

// What happened, for the exit code and tests.
enum class TRunResult { Declined, Unknown, Joined, JoinPageOnly, ChatStarted, OfpStarted, Failed };
TRunResult RunLink(const std::string& url, IUserQuestions& questions, const TRunOptions& options);

// rallydesk's data folder as linkgate sees it (linkgate lies beside rallydesk).
std::string RallydeskDataFolder();

// --- Registration -------------------------------------------------------------------------------
inline constexpr const char* kDesktopEntryName = "rallypoint-linkgate.desktop";
inline constexpr const char* kHandlerClsid = "{219A97F3-D661-4766-B658-646A771AE49E}";
// The .desktop entry's text for a program path.
std::string DesktopEntryText(const std::string& programPath);
// $XDG_DATA_HOME/applications (default ~/.local/share/applications).
std::string ApplicationsFolder();
// Writes the entry, makes it the default of the seven schemes (xdg-mime) and keeps the
// HKEY_CLASSES_ROOT\Protocols\Handler\<scheme> "CLSID" record. Raises on a failure to write.
void Register(const std::string& programPath);
// Removes the records and the entry, and only those default associations that name our entry.
void Unregister();
// Removes "x-scheme-handler/<scheme>=<our entry>" from a mimeapps.list text (other handlers stay).
std::string WithoutOurAssociations(const std::string& mimeappsText);

}  // namespace rp::linkgate
