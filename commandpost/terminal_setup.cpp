/*
 * Asks the setup questions on the terminal through CommandPostSetup: the account, the password
 * typed twice, then the command key. It repeats until Validate and Confirm accept the answers, and
 * only then hands the administrator to ApplyAdministrator. End of input at any prompt ends the run
 * with 1.
 */
#include "commandpost/terminal_setup.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "commandpost/setup_rules.h"
#include "platform/text.h"

namespace rp {
namespace {

// Reads one line; false at end of input.
bool Prompt(const std::string& text, std::string& line, bool hidden = false) {
  std::cout << text << std::flush;
  termios old{};
  // Echo is turned off only for a hidden prompt on a terminal whose settings could be read, so
  // piped input still works.
  bool tty = hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  // The old settings come back before returning, and the newline stands in for the Enter that was
  // not echoed.
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cout << "\n";
  }
  // A CR left by CRLF input is dropped.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The terminal speaks UTF-8; the ini file holds Windows-1252.
  line = platform::Utf8ToCp1252(line);
  return ok;
}

}  // namespace

int RunTerminalSetup(CommandPost& post) {
  if (post.WriteSampleIniIfMissing()) std::cout << "Wrote the sample configuration " << post.IniPath() << "\n";
  // The name being replaced: the sample account while it is present, otherwise the name
  // PickAdministrator returns.
  std::string oldName = post.SampleAdministratorPresent() ? SampleUserName : post.PickAdministrator().first;
  CommandPostSetup setup(post);
  setup.Load();
  setup.SetAccount(oldName);
  setup.SetCommandKey(post.CommandKey());
  std::cout << "Command and Control Server Setup\n"
               "Please change the default username and password for this server prior to using it, and\n"
               "confirm the key that brings up the command window in the game.\n";
  for (;;) {
    std::string line;
    if (!Prompt("Administrator Account [" + setup.Account() + "]: ", line)) break;
    // A blank answer keeps the account shown in brackets.
    if (!platform::Trim(line).empty()) setup.SetAccount(line);
    // The password is checked as soon as it is typed twice, not after the remaining questions.
    bool passwordSet = false;
    for (;;) {
      if (!Prompt("Administrator Password (at least " + std::to_string(CommandPostSetup::kMinPasswordLength) +
                      " characters): ",
                  line, true))
        break;
      setup.SetPassword(line);
      std::string error = setup.PasswordError();
      // The sample-password check runs first, then the length rule that only this terminal
      // applies.
      if (error.empty()) error = setup.PasswordLengthError();
      if (!error.empty()) {
        std::cout << error << "\n";
        continue;
      }
      std::string again;
      if (!Prompt("Confirm Password: ", again, true)) break;
      // Compared after trimming, since Password() trims as well.
      if (platform::Trim(again) != setup.Password()) {
        std::cout << "Passwords do not match; type the password again.\n";
        continue;
      }
      passwordSet = true;
      break;
    }
    if (!passwordSet) break;
    // The key is held in Windows-1252 and shown back in UTF-8.
    std::string key = platform::Cp1252ToUtf8(setup.CommandKey());
    if (!Prompt("Confirm Command Key [" + key + "]: ", line)) break;
    if (!line.empty()) setup.SetCommandKey(line);
    std::string error = setup.Validate();
    // Confirm repeats Validate and then writes the cycle keys. Any refusal restarts from the
    // account question with the earlier answers kept.
    if (error.empty()) error = setup.Confirm();
    if (!error.empty()) {
      std::cout << error << "\n";
      continue;
    }
    post.ApplyAdministrator(oldName, setup.Account(), setup.Password(), setup.CommandKey());
    std::cout << "Administrator " << setup.Account() << " saved in " << post.IniPath() << ".\n";
    return 0;
  }
  std::cerr << "Setup cancelled; nothing was changed.\n";
  return 1;
}

}  // namespace rp
