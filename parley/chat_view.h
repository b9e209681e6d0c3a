#pragma once
// The chat view's rules without a toolkit: a message as an HTML line, links, smileys, the markup
// that is taken out of other users' lines, the page head, the smiley list, the user list, the
// connect dialog's checks, the alert, the balloon text and tray clicks.
#include <cstdint>
#include <string>
#include <vector>

namespace rp {

// The start of our own web hosts' names; a word starting with it is linked like "www.".
inline constexpr const char* kChatOwnHostPrefix = "rallyp";

struct TSmiley {
  std::string code;
  std::string path;  // the GIF beside "smiles.txt"
};

// "\r\n" becomes "<br>"; on each following line the spaces of its leading run of blanks and tabs
// become "&nbsp;" (tabs stay).
std::string ChatTextToHtml(const std::string& text);
// One displayed line: a system line (empty From) or "From>" in the class user_me, private or
// user_them, then the text.
std::string ChatMessageHtml(const std::string& from, const std::string& text, bool isPrivate,
                            const std::string& displayName);

// The steps of AppendHtml, each on its own for the tests; ChatParagraph runs them all.
std::string LinkChatUrls(const std::string& line);
std::string ReplaceSmileys(const std::string& line, const std::vector<TSmiley>& smileys);
std::string RemoveUnsafeMarkup(const std::string& line);
// Allow-list after the removal list: inline formatting, links to http, https and ftp, the
// smileys' own pictures, our own classes; everything else is dropped (script and the like with
// their content) and text is escaped anew. Windows-1252 in and out.
std::string SanitizeChatHtml(const std::string& line, const std::vector<TSmiley>& smileys);
// Links, smileys, removals, sanitiser, then "<p width=\"100%\">" ... "</p>".
std::string ChatParagraph(const std::string& line, const std::vector<TSmiley>& smileys);

// The page head written after the page is cleared, in the user list's font.
std::string ChatPageHead(const std::string& fontName);

// "smiles.txt": drops empty lines, "#" lines and lines without a blank; longer codes first, equal
// lengths by the whole line without regard to case; each split at its first blank into the trimmed
// code and folder + trimmed file name.
std::vector<TSmiley> ParseSmileyList(const std::string& text, const std::string& folder);
// Reads "<folder>/smiles.txt"; false when it cannot be read.
bool LoadSmileyList(const std::string& folder, std::vector<TSmiley>& out);
inline constexpr const char* kSmileysMissing = "Unable to load smiles.";

// The names of a user-list text ("<USERS>\tname\t...\t</USERS>"): cut after the first tab, each
// following tab-terminated element, sorted.
std::vector<std::string> ChatUserNames(const std::string& text);

// The connect dialog's values and its OK check: values trimmed, the server rewritten as
// "a.b.c.d:port" (7116 without a port). Returns the error text, or empty when OK may close.
struct TChatLoginValues {
  std::string displayName, chatServer, chatPassword, channelName, channelPassword;
};
inline constexpr size_t kChatDisplayNameMax = 30;
std::string CheckChatLogin(TChatLoginValues& values);

// The balloon of a new message: the title is From or "Rallypoint Chat"; the text cut to 50
// characters followed by "..." when longer.
std::string ChatBalloonTitle(const std::string& from);
std::string ChatBalloonText(const std::string& text);

// The sound of the alert: "chatalert.wav" in the program's folder, or empty for the beep.
std::string ChatAlertSound(const std::string& programFolder);

// What the alert does on a message or user list. Times are milliseconds of a steady clock.
struct TChatWindowState {
  bool frameWindowActive = false;  // the frame's own window is the foreground window
  bool applicationHidden = false;  // minimised to the notification area
  bool mainWindowActive = false;   // the main window is the foreground window
};
struct TChatAlertAction {
  bool playSound = false;
  bool flash = false;
};
class TChatAlert {
 public:
  TChatAlertAction OnActivity(int64_t now, const TChatWindowState& state);
  // A line the user sent counts as activity too.
  void Touch(int64_t now) { lastActivity_ = now; }
  int64_t LastActivity() const { return lastActivity_; }

 private:
  int64_t lastActivity_ = 0;
};

// Tray clicks: a click within 500 ms of the previous one restores the window.
class TTrayClicks {
 public:
  bool Click(int64_t now);

 private:
  int64_t last_ = -1000000;
};

}  // namespace rp
