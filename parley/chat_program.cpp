/*
 * Turns the chat program's start-up inputs into ChatStartParams and checks them. Command-line
 * switches and link files fill the fields, and the checks refuse bad servers and names before
 * ApplyChatSettings stores anything in the user's registry settings. Host mode finds its
 * configuration file and join password here. Also cleans network text for a terminal and registers
 * the link file type and the App Paths entry.
 */
#include "parley/chat_program.h"

#include "parley/unitChatClient.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace rp {

using platform::LowerCase;
using platform::Trim;

namespace {

// Strips one pair of surrounding quotes; a bare "" is left as it is, since at least three
// characters are needed.
std::string Unquote(std::string v) {
  v = Trim(v);
  if (v.size() >= 3 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Switches match case-insensitively and apply in argument order, so a later switch or link file
// replaces an earlier value, and client switches before /host still take effect. The /s: value is
// stored lower-cased, while /jp: and /cp: keep their exact text. Any other argument naming an
// existing file is read as a link file.
void ParseChatCommandLine(const std::vector<std::string>& args, ChatStartParams& params) {
  for (const auto& arg : args) {
    std::string lower = LowerCase(arg);
    if (lower == "/host") {
      params.hostMode = true;
      continue;
    }
    if (StartsWith(lower, "/bind:")) {
      params.bindAddress = Trim(arg.substr(6));
    } else if (params.hostMode) {
      continue;  // the client's switches mean nothing to the server
    } else if (StartsWith(lower, "/s:")) {
      params.chatServer = Trim(lower.substr(3));
    } else if (StartsWith(lower, "/d:")) {
      params.displayName = Unquote(arg.substr(3));
    } else if (StartsWith(lower, "/c:")) {
      params.channelName = Unquote(arg.substr(3));
    } else if (StartsWith(lower, "/jp:")) {
      params.joinPassword = arg.substr(4);
    } else if (StartsWith(lower, "/cp:")) {
      params.channelPassword = arg.substr(4);
    } else if (platform::FileExists(arg)) {
      ReadChatLinkFile(arg, params);
    }
  }
}

void ReadChatLinkFile(const std::string& path, ChatStartParams& params) {
  platform::IniFile ini(path);
  // Only keys present in the file replace a field; absent keys keep what earlier arguments set.
  auto take = [&](const char* key, std::string& field) {
    if (ini.ValueExists("Chat", key)) field = ini.ReadString("Chat", key, field);
  };
  take("Server", params.chatServer);
  take("JoinPassword", params.joinPassword);
  take("ChannelName", params.channelName);
  take("ChannelPassword", params.channelPassword);
}

std::string WithDefaultChatPort(const std::string& server) {
  return server.find(':') == std::string::npos ? server + ":7116" : server;
}

std::string CheckChatStartParams(const ChatStartParams& params) {
  sockaddr_in address{};
  // An empty server passes; any other server must parse once the default port is added.
  if (!params.chatServer.empty() && !ParseChatServer(WithDefaultChatPort(params.chatServer), address))
    return "Invalid chat URL specified.\n\"" + params.chatServer +
           "\" is not a dotted IPv4 address with an optional port (for example /s:192.0.2.10:7116).";
  // The login dialog holds 30 characters; longer names would be cut in the datagram.
  if (params.displayName.size() > 30)
    return "Invalid display name.\nThe display name has " + std::to_string(params.displayName.size()) +
           " characters; at most 30 fit.";
  // Bytes below 32 are refused; bytes from 128 up pass.
  for (char c : params.displayName)
    if (static_cast<unsigned char>(c) < 32)
      return "Invalid display name.\nThe display name holds a control character.";
  return {};
}

std::string CheckRememberedChatServer(const std::string& server) {
  sockaddr_in address{};
  if (server.empty() || ParseChatServer(WithDefaultChatPort(server), address)) return {};
  return "Invalid chat URL specified.\nThe remembered server \"" + server + "\" (ChatServer under HKEY_CURRENT_USER\\" +
         kChatSettingsKey + ") is not ip:port; give /s:ip:port, which replaces it.";
}

bool ApplyChatSettings(ChatStartParams& params) {
  using platform::Hive;
  // Registry failures are swallowed, and the values still apply for this run.
  auto store = [](const char* name, const std::string& value) {
    try {
      platform::Registry reg(Hive::CurrentUser);
      if (reg.OpenKey(kChatSettingsKey, true)) reg.WriteString(name, value);
    } catch (const std::exception&) {
    }
  };
  if (params.displayName.empty())
    params.displayName = platform::RegistryReadString(Hive::CurrentUser, kChatSettingsKey, "Username");
  if (!params.displayName.empty()) store("Username", params.displayName);
  // Evaluated after the name may have come from the settings but before the server can, so
  // auto-connect needs a server from the command line or a link file, and a name from either
  // source.
  bool autoConnect = !params.chatServer.empty() && !params.displayName.empty();
  if (params.chatServer.empty())
    params.chatServer = platform::RegistryReadString(Hive::CurrentUser, kChatSettingsKey, "ChatServer");
  if (!params.chatServer.empty()) store("ChatServer", params.chatServer);
  return autoConnect;
}

std::string FindHostConfiguration(const std::string& dataDir, const std::string& programName) {
  std::string dir = platform::IncludeTrailingDelimiter(dataDir);
  const std::string& base = programName;
  // The extension is dropped at the last dot, so "parley.exe" looks for "parley.ini".
  size_t dot = base.rfind('.');
  std::string own = dir + (dot == std::string::npos ? base : base.substr(0, dot)) + ".ini";
  if (platform::FileExists(own)) return own;
  std::string commandPost = dir + "commandpost.ini";
  if (platform::FileExists(commandPost)) return commandPost;
  // The chat's own text, then where it looked and what to do.
  throw std::runtime_error("Unable to locate chat server configuration file.\nNeither " + own + " nor " + commandPost +
                           " exists; a sample parley.ini with every key is in docs/parley.md.");
}

std::string HostJoinPassword(const std::string& configPath) {
  platform::IniFile ini(configPath);
  std::string password = ini.ReadString("Chat", "JoinPassword", "");
  std::string instances = ini.ReadString("Chat", "Instances", "");
  // With Instances "a, b", the first name "a" selects section [Chat:a], whose JoinPassword
  // overrides the [Chat] one when present.
  if (!instances.empty()) {
    std::string first = Trim(instances.substr(0, instances.find(',')));
    password = ini.ReadString("Chat:" + first, "JoinPassword", password);
  }
  return password;
}

std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A CR directly before LF is dropped, so CRLF becomes LF; a lone CR falls through to the
    // control test and becomes "?".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // The bytes Windows-1252 leaves undefined would come out as C1 control characters.
    bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c == 0x81 || c == 0x8D ||
                   c == 0x8F || c == 0x90 || c == 0x9D;
    out.push_back(control ? '?' : static_cast<char>(c));
  }
  return out;
}

void RegisterChatProgram(const std::string& programPath) {
  using platform::Hive;
  std::string dir = platform::DirectoryOf(programPath);
  auto write = [](Hive hive, const std::string& key, const std::string& name, const std::string& value) {
    try {
      platform::Registry reg(hive);
      if (reg.OpenKey(key, true)) reg.WriteString(name, value);
    } catch (const std::exception&) {
    }
  };
  // Quoted so that a path with spaces stays one argument in the icon and open-command values.
  std::string quoted = "\"" + programPath + "\"";
  // Each write is independent, and one that fails does not stop the rest.
  write(Hive::ClassesRoot, ".zarn23chat", "", "zarn23chatfile");
  write(Hive::ClassesRoot, ".zarn23chat", "Content Type", "application/x-vantrel-chatlink");
  write(Hive::ClassesRoot, "zarn23chatfile", "", "Rallypoint Chat Link File");
  write(Hive::ClassesRoot, "zarn23chatfile\\DefaultIcon", "", quoted + ",0");
  write(Hive::ClassesRoot, "zarn23chatfile\\shell\\open\\command", "", quoted + " \"%1\"");
  write(Hive::ClassesRoot, "MIME\\Database\\Content Type\\application/x-vantrel-chatlink", "", "Rallypoint Chat");
  write(Hive::ClassesRoot, "MIME\\Database\\Content Type\\application/x-vantrel-chatlink", "Extension", ".zarn23chat");
  // The App Paths entry lets the program be started by name; Path is its folder without a trailing
  // delimiter.
  write(Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\parley.exe", "", programPath);
  write(Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\parley.exe", "Path",
        platform::ExcludeTrailingDelimiter(dir));
}

}  // namespace rp
