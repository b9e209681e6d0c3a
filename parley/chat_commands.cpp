// The "//" commands of the chat server: one handler per command word behind a table; a word the
// table does not know goes to the extension libraries.
#include <cstdio>

#include "parley/chat_server_text.h"
#include "parley/unitChatServer.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace rp {

using chat::ReplaceFirst;
using chat::SplitFirst;
using platform::LowerCase;
using platform::Trim;

namespace {

using Handler = void (TChatServerInstance::*)(const std::shared_ptr<TChatUser>&, const std::string&);

// One table entry: the lower-case command word and the member that handles it.
struct ChatCommand {
  const char* word;
  Handler handler;
};

}  // namespace

// Only the first space-separated word picks the command, compared trimmed and lower-cased, so "GO
// Lobby" runs CmdGo with "Lobby". Any word not in the table, including an empty one, goes to
// CmdExtension with the rest of the line.
void TChatServerInstance::ExecuteCommand(const UserPtr& u, const std::string& line) {
  static const ChatCommand kCommands[] = {
      {"channels", &TChatServerInstance::CmdChannels}, {"make", &TChatServerInstance::CmdMake},
      {"delete", &TChatServerInstance::CmdDelete},     {"admin", &TChatServerInstance::CmdAdmin},
      {"password", &TChatServerInstance::CmdPassword}, {"go", &TChatServerInstance::CmdGo},
      {"punt", &TChatServerInstance::CmdPunt},         {"ban", &TChatServerInstance::CmdBan},
      {"where", &TChatServerInstance::CmdWhere},       {"help", &TChatServerInstance::CmdHelp},
      {"rules", &TChatServerInstance::CmdRules},       {"postrules", &TChatServerInstance::CmdPostRules},
      {"users", &TChatServerInstance::CmdUsers},       {"userdetail", &TChatServerInstance::CmdUserDetail},
  };
  auto [w, r] = SplitFirst(line, ' ');
  std::string word = LowerCase(Trim(w));
  std::string rest = Trim(r);
  for (const ChatCommand& c : kCommands)
    if (word == c.word) return (this->*c.handler)(u, rest);
  CmdExtension(u, word, rest);
}

void TChatServerInstance::CmdChannels(const UserPtr& u, const std::string&) {
  std::string text = "Channel List:\r\n";
  for (const auto& c : channels_) {
    int n = 0;
    // Counts by scanning every user for each channel; users in no channel are not counted
    // anywhere.
    for (const auto& x : users_) n += x->channelId == c.id;
    text += "    " + c.name + ", " + std::to_string(n) + " user(s)\r\n";
  }
  Reply(u, text);
}

// An empty argument clears the stored password; CmdGo and CmdAdmin fall back to it.
void TChatServerInstance::CmdPassword(const UserPtr& u, const std::string& rest) {
  u->password = rest;
  Reply(u, rest.empty() ? "Password is now cleared." : "Password is now set.");
}

void TChatServerInstance::CmdWhere(const UserPtr& u, const std::string&) {
  Reply(u, ReplaceFirst("You are in this channel: %s", ChannelName(u->channelId)));
}

void TChatServerInstance::CmdHelp(const UserPtr& u, const std::string&) {
  std::string help = ReadTextFile(owner_.DataDir() + "chathelp.txt");
  // The built-in help is used only when chathelp.txt is missing or empty.
  if (help.empty()) {
    for (const char* l :
         {"Rallypoint Chat Help", "http://rallypoint.example.org/chat", "",
          "//channels              returns list of active channels", "//go channel password   enter a channel",
          "    channel:            the channel you want to enter",
          "    password:           the password (if any) to enter",
          "//password password     sets your default password",
          "    password:           if provided, sets a password to use",
          "                        whenever one is required", "//where                 tells what channel you are in",
          "//rules                 tells you about server rules", "//help                  displays this help screen"})
      help += std::string(l) + "\r\n";
  }
  Reply(u, help);
}

void TChatServerInstance::CmdRules(const UserPtr& u, const std::string&) { Reply(u, ReadTextFile(chatRules_)); }

void TChatServerInstance::CmdPunt(const UserPtr& u, const std::string& rest) { Punt(u, rest, false); }
void TChatServerInstance::CmdBan(const UserPtr& u, const std::string& rest) { Punt(u, rest, true); }

void TChatServerInstance::CmdMake(const UserPtr& u, const std::string& rest) {
  if (!u->admin) return Reply(u, "Error: you must become an admin to create channels.");
  auto [n, p] = SplitFirst(rest, ' ');
  std::string name = Trim(n), password = Trim(p);
  // The duplicate check runs before the list lock is taken.
  if (FindChannel(name)) return Reply(u, "Error: channel already exists.");
  {
    std::unique_lock<std::shared_mutex> g(lists_);
    // Each new channel gets the next id from the pre-incremented counter.
    channels_.push_back(TChatChannel{name, ++nextChannelId_, password});
  }
  Reply(u, "Channel " + name + " was created.");
}

void TChatServerInstance::CmdDelete(const UserPtr& u, const std::string& rest) {
  if (!u->admin) return Reply(u, "Error: you must become an admin to remove channels.");
  TChatChannel* c = FindChannel(rest);
  if (!c) return Reply(u, "Error: channel does not exist.");
  // Id 0 is the Lobby and can never be removed.
  if (c->id == 0) return Reply(u, "Error: Lobby channel cannot be removed.");
  // Id and name are copied because erasing from channels_ below invalidates c.
  int32_t id = c->id;
  std::string name = c->name;
  std::vector<UserPtr> members;
  // Members are collected first and then moved to the first channel of channels_ without an
  // announcement.
  for (const auto& x : users_)
    if (x->channelId == id) members.push_back(x);
  for (const auto& x : members) EnterChannel(x, channels_.front(), false);
  // Refreshes the user list of channel id 0, the Lobby id checked above.
  QueueUserList(0);
  {
    std::unique_lock<std::shared_mutex> g(lists_);
    channels_.erase(
        std::remove_if(channels_.begin(), channels_.end(), [id](const TChatChannel& ch) { return ch.id == id; }),
        channels_.end());
  }
  Reply(u, "Channel " + name + " was removed.");
}

void TChatServerInstance::CmdAdmin(const UserPtr& u, const std::string& rest) {
  // With no argument, the user's stored password is tried.
  std::string password = rest.empty() ? u->password : rest;
  if (password.empty()) return Reply(u, "syntax: //admin [password].");
  // The configured password is read from the config file again on every attempt.
  std::string configured = platform::IniFile(owner_.ConfigPath()).ReadString(section_, "AdminPassword", "");
  if (configured.empty()) return Reply(u, "error: admin password has not be configured.");
  if (password == configured) {
    u->admin = true;
    Reply(u, "Admin privileges have been enabled.");
  } else {
    // A wrong password also revokes admin rights already held.
    u->admin = false;
    Reply(u, "Admin privileges have been denied.");
  }
}

void TChatServerInstance::CmdGo(const UserPtr& u, const std::string& rest) {
  auto [n, p] = SplitFirst(rest, ' ');
  std::string name = Trim(n), password = Trim(p);
  if (password.empty()) password = u->password;
  // An empty name means the first channel in channels_.
  TChatChannel* c = name.empty() ? &channels_.front() : FindChannel(name);
  if (!c) return Reply(u, "Error: Channel " + name + " does not exist.");
  if (c->id == u->channelId) return Reply(u, "Error: You are already in that channel.");
  // Admins enter without a password, as does anyone entering a channel that has none.
  if (u->admin || c->password.empty() || c->password == password) {
    // The channel is found again by id after LeaveChannel rather than through c. If it is gone by
    // then, the user is left in no channel.
    int32_t id = c->id;
    if (u->channelId >= 0) LeaveChannel(u);
    if (TChatChannel* target = FindChannelById(id)) EnterChannel(u, *target);
    return;
  }
  // A refusal is announced in the target channel with no sender, as well as told to the user.
  SayInChannel(nullptr, c->id, u->name + " was denied access to channel.");
  Reply(u, "Denied access, correct password required.");
}

void TChatServerInstance::Punt(const UserPtr& u, const std::string& rest, bool ban) {
  if (!u->admin) return Reply(u, "Admin privileges required.");
  std::string verb = ban ? "ban" : "punt";
  auto [idText, r] = SplitFirst(rest, ' ');
  std::string reason = Trim(r);
  int32_t id = 0;
  // Example: "12 spamming" gives id 12 and reason "spamming". A non-numeric id or an empty reason
  // gets the syntax reply.
  if (!platform::TryStrToInt(idText, id) || reason.empty()) return Reply(u, "syntax: //" + verb + " userid reason");
  UserPtr t = FindUser(id);
  if (!t) return Reply(u, "Error: unable to locate user.");
  std::string msg = t->name + (ban ? " has been banned for " : " has been punted for ") + reason + ".";
  // The channel is read before LeaveChannel; a user in no channel (negative id) has the notice
  // posted in channel 0.
  int32_t channel = t->channelId;
  if (channel >= 0) LeaveChannel(t);
  RemoveUser(t);
  SayInChannel(nullptr, channel < 0 ? 0 : channel, msg);
  // The admin is told directly only when not in that channel, where the notice was already posted.
  if (u->channelId != channel) Reply(u, msg);
  // Sent by address because the user was removed above and no longer gets channel messages.
  SendDirect(t->address, ckSay, t->id, "", msg);
  if (ban) {
    // A ban also records the user's name and host with the owner; the removal itself is the same
    // as a punt.
    owner_.AddBan(t->name, platform::HostText(t->address));
    Reply(u, "Ban is currently the same as punt!!!");
  }
}

void TChatServerInstance::CmdPostRules(const UserPtr& u, const std::string& rest) {
  if (!u->admin) return Reply(u, "Admin privileges required.");
  std::string rules = ReadTextFile(chatRules_);
  int32_t id = 0;
  // A numeric argument naming an existing user sends the rules to that user alone. Anything else
  // posts them in the admin's channel, or in channel 0 when the admin is in none.
  UserPtr t = platform::TryStrToInt(rest, id) ? FindUser(id) : nullptr;
  if (t) return Reply(t, rules);
  SayInChannel(nullptr, u->channelId < 0 ? 0 : u->channelId, rules);
}

void TChatServerInstance::CmdUsers(const UserPtr& u, const std::string&) {
  if (!u->admin) return Reply(u, "You need to be an admin to execute this command.");
  std::string text;
  for (const auto& c : channels_) {
    text += c.name + "\r\n";
    // Users whose channel id matches no listed channel do not appear.
    for (const auto& x : users_)
      if (x->channelId == c.id) text += "    " + x->name + ", " + std::to_string(x->id) + "\r\n";
  }
  Reply(u, text);
}

void TChatServerInstance::CmdUserDetail(const UserPtr& u, const std::string& rest) {
  if (!u->admin) return Reply(u, "You need to be an admin to execute this command.");
  int32_t id = 0;
  UserPtr t = platform::TryStrToInt(rest, id) ? FindUser(id) : nullptr;
  if (!t) return Reply(u, "Unable to locate user: " + rest);
  std::string channel = t->channelId < 0 ? "<none>" : ChannelName(t->channelId);
  char buf[1024];
  // The buffer holds 1023 characters; snprintf cuts off anything longer.
  std::snprintf(buf, sizeof buf,
                "User(%d): %s\r\n      admin: %s\r\n    channel: %s\r\n   last msg: %s\r\n   last seq: %d", t->id,
                t->name.c_str(), t->admin ? "Yes" : "No", channel.c_str(), FormatChatTime(t->lastActivity).c_str(),
                t->keepAlive);
  Reply(u, buf);
}

}  // namespace rp
