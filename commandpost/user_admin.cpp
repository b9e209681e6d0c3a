/*
 * Shared user administration: each entry point trims the given name, writes one log line through
 * the caller's callback and writes the [Users] entry through CommandPost::StoreUser. The two
 * Change functions look the name up first; a lookup with a negative level is treated as no stored
 * entry. They also keep the acting session's copy (`self`) in step when the session's own entry is
 * changed.
 */
#include "commandpost/user_admin.h"

#include "commandpost/password_hash.h"
#include "platform/text.h"

namespace rp {

// A session whose level is negative never owns any name. Otherwise the trimmed name is compared
// with the session's name, ignoring case.
bool IsOwnUser(const TUserInfo& self, const std::string& name) {
  return self.Level >= 0 && platform::SameText(platform::Trim(name), self.Name);
}

void AddUserEntry(CommandPost& post, const std::string& name, const std::string& password, int32_t level,
                  const UserAdminLog& log) {
  TUserInfo user;
  user.Name = platform::Trim(name);
  user.Level = level;
  // Validation runs on the trimmed name before anything is logged or stored.
  CommandPost::ValidateUserName(user.Name);
  // Hashed here so that a password which merely looks like a hash is still taken as a password.
  if (user.Level >= 0) user.Password = HashPassword(password);
  log("Add User: " + user.Name + " - " + std::to_string(user.Level));
  post.StoreUser(user);
}

void DeleteUserEntry(CommandPost& post, const std::string& name, const UserAdminLog& log) {
  TUserInfo user;
  user.Name = platform::Trim(name);
  log("Delete User: " + user.Name);
  post.StoreUser(user);  // level -1 removes
}

bool ChangeUserLevelEntry(CommandPost& post, TUserInfo& self, const std::string& rawName, int32_t level,
                          const UserAdminLog& log) {
  std::string name = platform::Trim(rawName);
  log("ChangeUserLevel: " + name + " - " + std::to_string(level));
  // The lookup starts from the stored entry, so fields this function does not set are written back
  // unchanged.
  TUserInfo stored = post.LookupUser(name);
  // The session's own name is accepted even when no stored entry exists for it; the session's
  // password is then copied in so the new entry still has one.
  if (platform::SameText(stored.Name, self.Name)) {
    self.Level = level;
    if (stored.Level < 0) stored.Password = self.Password;
  } else if (stored.Level < 0) {
    return false;
  }
  stored.Level = level;
  post.StoreUser(stored);
  return true;
}

bool ChangeUserPasswordEntry(CommandPost& post, TUserInfo& self, const std::string& rawName,
                             const std::string& password, const UserAdminLog& log) {
  std::string name = platform::Trim(rawName);
  bool own = IsOwnUser(self, name);
  log("ChangeUserPassword: " + name);
  TUserInfo stored = post.LookupUser(name);
  // For one's own entry, the session keeps the new password as given, while the stored entry gets
  // its hash. A missing own entry takes the session's level.
  if (own) {
    self.Password = password;
    if (stored.Level < 0) stored.Level = self.Level;
  } else if (stored.Level < 0) {
    return false;
  }
  stored.Password = HashPassword(password);
  post.StoreUser(stored);
  return true;
}

}  // namespace rp
