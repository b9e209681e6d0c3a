// rallydesk --world-*: the community service from a shell. Each command logs on with the stored
// account (Logon2), does its work and logs off; --world-login stores the account as the wizard does.
#include <cstdio>
#include <string>

#include "favorites/manage_mode.h"
#include "favorites/terminal_mode.h"
#include "favorites/unitUserMessages.h"
#include "favorites/unitUserServiceIntf.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"

namespace rp {

namespace {

// This key under the current user holds UserID and Passcode. StoredLogOn reads it and
// --world-login writes it.
constexpr const char* kKey = "Software\\Vtl\\zarn2fav";

// Names and texts come from other users: no control characters reach the terminal.
std::string Printable(const std::string& cp1252) {
  // Same filter as the player listing: bytes below 0x20 and 0x7F become '?', then Windows-1252 is
  // converted to UTF-8.
  std::string s = cp1252;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return platform::Cp1252ToUtf8(s);
}

struct TSession {
  // -1 marks a session that was never opened. LogOn fills both ids only after the service returns
  // a positive session id.
  int32_t userId = -1, sessionId = -1;
  std::string displayName;
};

TSession LogOn(IUserService& service, int32_t game, int32_t userId, const std::string& passcode) {
  TLogon2Result r = service.Logon2(userId, passcode, game, ProgramBuildOf(OwnFileVersion()));
  // A session id of zero or below is the service's refusal. It is raised as an exception so that
  // callers handle it like every other failure.
  if (r.SessionID <= 0) throw std::runtime_error("Unable to log on.");
  return {userId, r.SessionID, r.DisplayName};
}

TSession StoredLogOn(IUserService& service, int32_t game) {
  int32_t userId = platform::RegistryReadInteger(platform::Hive::CurrentUser, kKey, "UserID", -1);
  std::string passcode = platform::RegistryReadString(platform::Hive::CurrentUser, kKey, "Passcode");
  // A UserID below 1 or an empty passcode counts as no stored account. The command is refused
  // before anything is sent to the service.
  if (userId < 1 || passcode.empty())
    throw std::runtime_error("No Rallypoint World account is stored; log on first with --world-login ID|NAME.");
  return LogOn(service, game, userId, passcode);
}

}  // namespace

int RunWorldCommand(const TWorldCommand& c) {
  if (c.host.empty()) {
    std::fprintf(stderr, "rallydesk: give the community host with --community HOST[:PORT]\n");
    // Exit code 2 sets a missing host apart from failures of the command itself, which return 1.
    return 2;
  }
  try {
    IUserService service(c.host);
    if (c.command == "--world-login") {
      int32_t userId = 0;
      // A numeric argument is taken as the user id. Anything else is trimmed and looked up as a
      // display name, and a result of 0 or less means it was not found.
      if (!platform::TryStrToInt(c.argument, userId)) {
        service.CheckDisplayNameUsed(platform::Trim(c.argument), userId);
        if (userId <= 0) throw std::runtime_error("Unable to locate specified display name.");
      }
      // The typed passcode is converted to Windows-1252 before it is used for logon and stored.
      // The prompt shows the argument through the control-character filter.
      std::string passcode = platform::Utf8ToCp1252(ReadSecret("Passcode for " + Printable(c.argument) + ": "));
      if (passcode.empty()) throw std::runtime_error("Password is required.");
      TSession s = LogOn(service, c.game, userId, passcode);
      // Stored as the wizard does: the service needs the passcode back at every start.
      platform::Registry reg(platform::Hive::CurrentUser);
      // The key is created when missing. If it cannot be opened, the logon still reports success
      // but nothing is stored.
      if (reg.OpenKey(kKey, true)) {
        reg.WriteInteger("UserID", userId);
        reg.WriteString("Passcode", passcode);
      }
      std::printf("Logged on to Rallypoint World as %s (%d).\n", Printable(s.displayName).c_str(), userId);
      // An exception from this logoff reaches the outer catch, which prints it with the Server
      // Login prefix and returns 1 even though the account is already stored.
      service.Logoff(s.userId, s.sessionId);
      return 0;
    }
    // Every other command needs the stored account. A refused or failed logon reaches the outer
    // catch with the "Server Login" prefix.
    TSession s = StoredLogOn(service, c.game);
    int rc = 0;
    // The inner try lets a failed command still log off, with exit code 1. An option matching none
    // of the branches does nothing and returns 0 after the logoff.
    try {
      if (c.command == "--world-messages") {
        TUserMessageStore store(platform::DataFolder(), c.game, s.userId);
        TMessageArray pending;
        std::string hint;
        std::string log = platform::IncludeTrailingDelimiter(platform::DataFolder()) + "rallydesk.log";
        FetchMessages(service, s.userId, s.sessionId, store, pending, log, hint);
        // The hint goes to standard error, so standard output carries only the listing.
        if (!hint.empty()) std::fprintf(stderr, "%s\n", Printable(hint).c_str());
        std::printf("Messages of %s (%s)\n", Printable(s.displayName).c_str(), store.Path().c_str());
        // Messages flagged as new are marked with "*" in the first column.
        for (const auto& m : store.Messages())
          std::printf("%s %-18s %-8s %s (%d): %s\n", m.isNew ? "*" : " ", m.date.c_str(),
                      MessageTypeName(m.type).c_str(), Printable(m.name).c_str(), m.id, Printable(m.text).c_str());
      } else if (c.command == "--world-buddies") {
        TUserDetailsArray buddies;
        service.GetBuddies(s.userId, s.sessionId, buddies);
        for (const auto& b : buddies)
          std::printf("%6d  %-32s %s\n", b.UserID, Printable(b.DisplayName).c_str(), UserStatusName(b.Status).c_str());
      } else if (c.command == "--world-send") {
        std::string text = platform::Trim(c.text);
        if (text.empty()) throw std::runtime_error("Cannot send a blank message.");
        int32_t to = 0;
        if (!platform::TryStrToInt(c.argument, to) || to <= 0) throw std::runtime_error("Not a user id: " + c.argument);
        // The text is cut to its first 1000 bytes and sent to the single recipient id.
        service.SendMessage2(s.userId, s.sessionId, text.substr(0, 1000), {to});
        std::printf("Message sent to %d.\n", to);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rallydesk: %s\n", Printable(e.what()).c_str());
      rc = 1;
    }
    try {
      // Logoff failures are swallowed, so the exit code reflects only the command's own result.
      service.Logoff(s.userId, s.sessionId);
    } catch (const std::exception&) {
    }
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rallydesk: Server Login: %s\n", Printable(e.what()).c_str());
    return 1;
  }
}

}  // namespace rp
