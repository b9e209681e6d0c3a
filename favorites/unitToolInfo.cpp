/*
 * Builds the Tools menu and turns a chosen tool into an action to run. BuildToolsMenu gathers
 * voice programs listed in the registry, the built-in tools, the user tools stored in the
 * favorites file, and plug-ins that ask for the menu, in that order, with a default item between
 * groups and "Edit..." last. MacroValuesFor collects values about the selected server and the
 * folders, which ExpandMacros substitutes into "$(NAME)" placeholders. PlanToolStart chooses what
 * a tool does from its key and command, and RunToolAction carries out the shell and process cases.
 * ReadUserTools and WriteUserTools load and rewrite the `tool` elements.
 */
#include "favorites/unitToolInfo.h"

#include <random>
#include <stdexcept>

#include "favorites/rallypoint_controller.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "shared/unitCausedError.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

namespace {

TXmlDocument LoadToolDocument(const std::string& favoritesPath) {
  TXmlDocument doc;
  // Both a failed load and a document without a root throw ECaused with the loader's error text.
  if (!doc.LoadFile(favoritesPath) || !doc.Root()) throw ECaused(kUnableToLoadToolConfiguration, doc.LoadError());
  return doc;
}

// Our programs carry their Linux names beside the client.
std::string Program(const std::string& clientDir, const char* name) { return clientDir + name; }

}  // namespace

std::vector<TToolMenuItem> BuildToolsMenu(int32_t gameIndex, const std::string& favoritesPath,
                                          const std::string& clientDir, const TToolRegistry& registry) {
  std::vector<TToolMenuItem> menu;
  for (const auto& voice : kVoiceTools) {
    platform::Registry reg(platform::Hive::LocalMachine);
    // A voice program is listed only when its App Paths key exists and the key's default value
    // holds a non-empty command. That command's folder becomes the working directory.
    if (!reg.OpenKeyReadOnly(std::string(kAppPathsKey) + voice.exeName)) continue;
    std::string command = reg.ReadString("");
    if (command.empty()) continue;
    TToolMenuItem item;
    item.kind = TToolMenuItem::Voice;
    item.caption = voice.caption;
    item.tool = {voice.exeName, voice.caption, command, platform::DirectoryOf(command), ""};
    menu.push_back(item);
  }
  menu.push_back({});
  std::string gameDir;
  try {
    gameDir = GameInstallDir(gameIndex);
  } catch (const std::exception&) {
    // The viewer then starts in the current folder.
  }
  // "managecommandpost" and "zarn23squad" have no command: PlanToolStart recognises them by key
  // instead.
  const TToolInfo builtIn[] = {
      {"commandpost.exe", "Command && Control Server", Program(clientDir, "commandpost"), clientDir, ""},
      {"managecommandpost", "Manage My CommandPost", "", "", ""},
      {"parley.exe", "Rallypoint Chat", Program(clientDir, "parley"), "", ""},
      {"pcxviewer.exe", "PCX Image Viewer", Program(clientDir, "pcxviewer"), gameDir, ""},
      {"zarn23squad", "Zarn Squads Editor", "", "", ""},
      {"wardencfg", "CB Config...", Program(clientDir, "wardencfg"), clientDir, ""},
  };
  for (const auto& t : builtIn) menu.push_back({TToolMenuItem::BuiltIn, t.title, t, ""});
  std::vector<TToolInfo> user = ReadUserTools(favoritesPath);
  // The user group and its leading default item are added only when the favorites file holds at
  // least one tool.
  if (!user.empty()) {
    menu.push_back({});
    for (const auto& t : user) menu.push_back({TToolMenuItem::User, t.title, t, ""});
  }
  for (IPadTool* tool : registry.Tools()) {
    // A plug-in without a Flags entry, or without PAD_TOOL_TOOLS_MENU, is left out.
    if (!tool->vtbl->Flags || !(tool->vtbl->Flags(tool) & PAD_TOOL_TOOLS_MENU)) continue;
    TToolMenuItem item;
    item.kind = TToolMenuItem::Plugin;
    item.tool.key = TToolRegistry::Text(tool, &IPadToolVtbl::Key);
    item.caption = item.tool.title = TToolRegistry::Text(tool, &IPadToolVtbl::Caption);
    item.hint = TToolRegistry::Text(tool, &IPadToolVtbl::Hint);
    menu.push_back(item);
  }
  menu.push_back({});
  menu.push_back({TToolMenuItem::Edit, "Edit...", {}, ""});
  return menu;
}

TMacroValues MacroValuesFor(int32_t gameIndex, const TRallypointStats* server, const std::string& clientDir,
                            const std::string& favoritesFile) {
  TMacroValues v;
  v.gameIndex = gameIndex;
  v.clientDir = clientDir;
  v.favoritesFile = favoritesFile;
  try {
    v.gameDir = GameInstallDir(gameIndex);
  } catch (const std::exception&) {
  }
  // With no server selected, NK, CK, IP and PORT expand to empty text.
  if (server) {
    v.nk = server->nk;
    v.ck = server->ck;
    std::string host, port;
    SplitAddress(DecodeGridmoorKey(server->nk, gameIndex), host, port);
    v.ip = platform::Trim(host);
    v.port = platform::Trim(port);
  }
  return v;
}

std::string ExpandMacros(const std::string& text, const TMacroValues& v) {
  auto value = [&](const std::string& name) -> std::string {
    if (name == "NK") return v.nk;
    if (name == "CK") return v.ck;
    if (name == "IP") return v.ip;
    if (name == "PORT") return v.port;
    if (name == "GM") return std::to_string(v.gameIndex);
    if (name == "GMX") return std::to_string(v.gameIndex + 2);
    if (name == "ZARNF") return v.gameDir;
    if (name == "FF") return v.clientDir;
    if (name == "FX") return v.favoritesFile;
    // Unknown names expand to nothing, e.g. "$(XYZ)" disappears from the output.
    return {};
  };
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("$(", pos);
    if (open == std::string::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, open - pos);
    size_t close = text.find(')', open + 2);
    // Names are not trimmed or nested, and an unclosed "$(" takes the rest of the text as a name
    // and ends there. For example, "-g $(GMX" with gameIndex 1 gives "-g 3".
    std::string name = text.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
    out += value(name);
    if (close == std::string::npos) return out;
    pos = close + 1;
  }
}

std::vector<TToolInfo> ReadUserTools(const std::string& favoritesPath) {
  TXmlDocument doc = LoadToolDocument(favoritesPath);
  std::vector<TToolInfo> tools;
  // Tools from every `tools` element are read, in document order.
  for (xmlNodePtr list : ChildElements(doc.Root(), "tools"))
    for (xmlNodePtr t : ChildElements(list, "tool"))
      tools.push_back({GetAttr(t, "key"), GetAttr(t, "text"), GetAttr(t, "command"), GetAttr(t, "directory"),
                       GetAttr(t, "parameters")});
  return tools;
}

void WriteUserTools(const std::string& favoritesPath, const std::vector<TToolInfo>& tools) {
  TXmlDocument doc = LoadToolDocument(favoritesPath);
  auto lists = ChildElements(doc.Root(), "tools");
  // Only the first `tools` element is rewritten; its old `tool` children are all removed before
  // the new list is appended, and tools in any later `tools` element stay.
  xmlNodePtr list = lists.empty() ? AppendElement(doc.Root(), "tools") : lists.front();
  for (xmlNodePtr old : ChildElements(list, "tool")) RemoveElement(old);
  for (const auto& t : tools) {
    xmlNodePtr e = AppendElement(list, "tool");
    SetAttr(e, "key", t.key);
    SetAttr(e, "text", t.title);
    SetAttr(e, "command", t.command);
    SetAttr(e, "directory", t.directory);
    SetAttr(e, "parameters", t.parameters);
  }
  doc.SaveFile(favoritesPath, kFavoritesFileMode);
}

std::string NewToolKey() {
  std::random_device rd;
  auto word = [&] { return static_cast<uint32_t>(rd()); };
  uint32_t a = word(), b = word(), c = word(), d = word();
  char buf[40];
  // Four random 32-bit words are formatted as a braced GUID-style text. The third group is forced
  // to start with 4 and the fourth group's top bits to binary 10, as in a version-4 UUID.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", a, b >> 16, (b & 0x0FFF) | 0x4000,
                ((c >> 16) & 0x3FFF) | 0x8000, c & 0xFFFF, d);
  return buf;
}

std::string CheckToolEntry(const TToolInfo& tool) {
  // An empty result means the entry is acceptable. The title is checked before the program, so an
  // entry missing both reports kNeedTitle.
  if (platform::Trim(tool.title).empty()) return kNeedTitle;
  if (platform::Trim(tool.command).empty()) return kNeedProgram;
  return {};
}

TToolAction PlanToolStart(const TToolInfo& tool, const TMacroValues& values, int32_t communityUserId,
                          int32_t communitySessionId, const std::string& clientDir) {
  TToolAction a;
  if (tool.key == "zarn23squad") {
    // The squad editor needs both community ids to be at least 1, otherwise the action asks for a
    // community login.
    a.kind = communityUserId < 1 || communitySessionId < 1 ? TToolAction::NeedCommunity : TToolAction::SquadEditor;
    return a;
  }
  if (tool.key == "managecommandpost") {
    a.kind = TToolAction::ManageCommandPost;
    bool running = false;
    try {
      // A failed window lookup counts as "not running", so CommandPost is then started.
      running = platform::Desktop::Default().FindWindow("", "OPX") != 0;
    } catch (const std::exception&) {
    }
    a.startCommandPost = !running;
    a.target = clientDir + "commandpost";
    a.directory = clientDir;
    return a;
  }
  size_t scheme = tool.command.find("://");
  // Commands containing "://" have macros expanded in the whole command, while plain programs
  // expand only their parameters.
  if (scheme != std::string::npos) {
    std::string expanded = ExpandMacros(tool.command, values);
    if (platform::LowerCase(tool.command.substr(0, scheme)) == "embed") {
      a.kind = TToolAction::Browser;
      a.target = "http" + expanded.substr(5);
    } else {
      a.kind = TToolAction::Shell;
      a.target = expanded;
    }
    return a;
  }
  a.kind = TToolAction::Program;
  a.target = tool.command;
  std::string params = ExpandMacros(tool.parameters, values);
  // Parameters that are empty after expansion give no arguments; otherwise they are split as a
  // command line.
  if (!platform::Trim(params).empty()) a.args = platform::SplitCommandLine(params);
  a.directory = tool.directory;
  return a;
}

void RunToolAction(const TToolAction& action) {
  if (action.kind == TToolAction::Shell) {
    if (!platform::ShellOpen(action.target)) throw std::runtime_error("Unable to open " + action.target + ".");
    return;
  }
  // ManageCommandPost starts a process only when PlanToolStart found no CommandPost window.
  // Browser, NeedCommunity and SquadEditor actions do nothing here.
  if (action.kind == TToolAction::Program || (action.kind == TToolAction::ManageCommandPost && action.startCommandPost)) {
    std::vector<std::string> argv = {action.target};
    argv.insert(argv.end(), action.args.begin(), action.args.end());
    platform::Process p = platform::Process::Start(argv, action.directory);
    // The process handle is closed right after start; the started program is not waited for.
    p.Close();
  }
}

}  // namespace rp
