#pragma once
// User administration as the command protocol and the web service both do it: the same checks,
// log entries and [Users] writes. `self` is the acting session's user; a change of its own entry
// also changes the session (level, password).
#include <cstdint>
#include <functional>
#include <string>

#include "commandpost/command_post.h"

namespace rp {

using UserAdminLog = std::function<void(const std::string&)>;

// "Add User: name - level"; a level below 0 removes the user.
void AddUserEntry(CommandPost& post, const std::string& name, const std::string& password, int32_t level,
                  const UserAdminLog& log);
// "Delete User: name"; a missing name is no error.
void DeleteUserEntry(CommandPost& post, const std::string& name, const UserAdminLog& log);
// "ChangeUserLevel: name - level". False (nothing written) when `name` is another user who does
// not exist.
bool ChangeUserLevelEntry(CommandPost& post, TUserInfo& self, const std::string& name, int32_t level,
                          const UserAdminLog& log);
// "ChangeUserPassword: name". False when `name` is another user who does not exist. The caller
// checks the level (LevelView for one's own password, LevelUserAdmin for others).
bool ChangeUserPasswordEntry(CommandPost& post, TUserInfo& self, const std::string& name, const std::string& password,
                             const UserAdminLog& log);
// Whether `name` is the session user's own entry.
bool IsOwnUser(const TUserInfo& self, const std::string& name);

}  // namespace rp
