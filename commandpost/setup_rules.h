#pragma once
// The rules of the setup dialog (TCommandPostSetupDialog) without its window: what it reads
// when it opens, the stock message editor, the checks of OK and the keys it writes. The window
// and the terminal setup both drive this class.
#include <cstdint>
#include <string>
#include <vector>

#include "commandpost/command_post.h"

namespace rp {

class CommandPostSetup {
 public:
  explicit CommandPostSetup(CommandPost& post);

  // Opening: reads the Extended and Other settings, then fills the stock messages.
  void Load();

  // Main page. The getters give what OK works with: account trimmed and lower-cased, the
  // password and the key trimmed.
  void SetAccount(const std::string& v) { account_ = v; }
  void SetPassword(const std::string& v) { password_ = v; }
  void SetCommandKey(const std::string& v) { commandKey_ = v; }
  std::string Account() const;
  std::string Password() const;
  std::string CommandKey() const;

  // Extended page.
  std::string gameCycleWaitText = "120";  // the edit; the up-down keeps it within 90-240
  bool autoNetDelay = false;
  std::string gameCycleMessage;  // chosen notice entry, empty = none
  // Other page.
  std::string mapMonitor;
  int32_t WebRemoteGameMode() const { return webRemoteGameMode_; }
  // Written at once, as the choice box does.
  void SetWebRemoteGameMode(int32_t mode);

  // Stock messages: the sorted [Messages] names; missing message files are created empty.
  void FillStockMessages(const std::string& justCreated = {});
  const std::vector<std::string>& StockMessages() const { return stockMessages_; }
  const std::string& SelectedMessage() const { return selectedMessage_; }
  void SelectMessage(const std::string& name);
  std::string MessageText(const std::string& name) const;
  // Returns the refusal text, or empty when the message was created and selected.
  std::string NewMessage(const std::string& name);
  void DeleteMessage(const std::string& name);
  void SaveMessage(const std::string& name, const std::vector<std::string>& lines);

  // The first failing check's text, or empty.
  std::string Validate() const;
  // The password's part of Validate, for a prompt that checks it as soon as it is typed.
  std::string PasswordError() const;
  // A guessable administrator password opens the game servers to anybody: the terminal setup
  // asks for at least this many characters.
  static constexpr size_t kMinPasswordLength = 8;
  std::string PasswordLengthError() const;
  // OK: checks, then writes GameCycleMessage, GameCycleWait, GameCycleNetDelay and zarn2mapmon.
  // Returns the refusal text (nothing written), or empty on success.
  std::string Confirm();

  static int32_t ClampGameCycleWait(int32_t seconds);

 private:
  CommandPost& post_;
  std::string account_, password_, commandKey_;
  int32_t webRemoteGameMode_ = 0;
  std::vector<std::string> stockMessages_;
  std::string selectedMessage_;
};

}  // namespace rp
