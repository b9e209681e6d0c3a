#pragma once
// The chat program's start-up rules: command line, chat link files, settings, host-mode
// configuration lookup and the file-type registration.
#include <string>
#include <vector>

namespace rp {

struct ChatStartParams {
  std::string chatServer;
  std::string displayName;
  std::string joinPassword;
  std::string channelName;
  std::string channelPassword;
  bool hostMode = false;
  std::string bindAddress;  // host mode: the address to serve on (empty: every address)
};

inline constexpr const char* kChatSettingsKey = "Software\\Vtl\\zarn2fav";

// Applies the program's arguments (without the program name) in order.
void ParseChatCommandLine(const std::vector<std::string>& args, ChatStartParams& params);
// A ".zarn23chat" link file: its [Chat] keys replace the values gathered so far.
void ReadChatLinkFile(const std::string& path, ChatStartParams& params);
// "ip" becomes "ip:7116"; "ip:port" stays.
std::string WithDefaultChatPort(const std::string& server);

// Checks what the command line and link files gave before anything of it is stored: a bad server
// kept in the settings would stop every later start with "Invalid chat URL specified.". Returns
// the refusal (the chat's own text, a line break, the cause), or empty.
std::string CheckChatStartParams(const ChatStartParams& params);
// The same check for a server remembered in the settings.
std::string CheckRememberedChatServer(const std::string& server);

// Fills an empty display name and server from the user's settings and writes non-empty ones back.
// Returns whether both were given before the settings were consulted (auto-connect).
bool ApplyChatSettings(ChatStartParams& params);

// The configuration of host mode: "<program>.ini" in the program's data folder, else
// "commandpost.ini" there; throws std::runtime_error "Unable to locate chat server configuration file.",
// a line break and the files it looked for.
std::string FindHostConfiguration(const std::string& dataDir, const std::string& programName);
// The join password the host's own connection uses: [Chat] JoinPassword, or that of the first
// listed instance.
std::string HostJoinPassword(const std::string& configPath);

// Text from the network made fit for a terminal: line breaks become "\n"; control characters
// (escape sequences included) and a lone carriage return become "?". Windows-1252 in and out.
std::string TerminalText(const std::string& text);

// Registers the chat link file type and the program's App Paths entry; errors are ignored.
void RegisterChatProgram(const std::string& programPath);

}  // namespace rp
