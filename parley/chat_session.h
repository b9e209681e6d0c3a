#pragma once
// What the chat view does, without its widgets: the connection and its client, the lines turned
// into HTML, the user list, the status line, refusals, sending, typing notices, private messages,
// the alert, and host mode's server with its own connection. The frame (parley/ui) is a thin view
// that fills in TChatView and forwards its controls' events.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parley/chat_view.h"
#include "parley/unitChatClient.h"

namespace rp {

class TChatServer;

// The view's side: everything the session asks of the widgets. Unset entries do nothing.
struct TChatView {
  std::function<void(const std::string& head)> clearPage;  // a fresh page with this head
  std::function<void(const std::string& paragraph)> appendHtml;
  std::function<void(const std::vector<std::string>& names)> showUsers;
  std::function<void(const std::string& text)> showStatus;  // empty clears it
  std::function<void(const std::string& error)> showLogin;  // the connect dialog with LoginError
  std::function<TChatWindowState()> windowState;
  std::function<void(const std::string& wavOrEmpty)> playAlert;  // empty: the beep
  std::function<void()> flash;                                   // start the flash timer, fire OnFlash
  // The frame's own events: after each displayed line, and before the user list is replaced.
  std::function<void(const std::string& from, const std::string& text)> onMessage;
  std::function<void()> onUsers;
};

class TChatSession {
 public:
  // post: runs a function on the view's thread (the client's events are handed over with it).
  TChatSession(TChatView view, std::function<void(std::function<void()>)> post);
  ~TChatSession();
  TChatSession(const TChatSession&) = delete;
  TChatSession& operator=(const TChatSession&) = delete;

  std::string chatServer, displayName, chatPassword, channelName, channelPassword;
  std::string loginError;
  std::string fontName = "Tahoma";
  std::string programFolder;  // smiles/ and chatalert.wav
  ChatClientTimings timings;

  // Clears the page, ends a running client and connects anew (":7116" added when there is no
  // port). Errors of the client's creation are shown as an "ERROR" line.
  void Connect();
  void SetConnected(bool on);
  bool IsConnected() const { return client_ != nullptr; }
  TChatClient* Client() const { return client_.get(); }
  void Shutdown();

  // The connect dialog's OK: the checked values are taken, remembered and connected.
  void LoginAccepted(const TChatLoginValues& values);

  // Send: the trimmed input when not empty; true when it was sent (the view clears its input).
  bool Send(const std::string& input);
  // Every change of the input line; the first non-empty one after a send says we are typing.
  void InputChanged(const std::string& input);
  // A private message to a user of the list; throws "Cannot send private message to yourself.".
  void SendPrivate(const std::string& target, const std::string& text);

  // A line as the frame appends it (links, smileys, removals, sanitiser, paragraph).
  void AppendHtml(const std::string& line);
  void ClearPage();
  // Applies a font name (true when it differs and the page was rewritten).
  bool SetChatFont(const std::string& name);
  const std::vector<TSmiley>& Smileys();

  // Host mode: starts the chat server on the configuration (Part of the chat program only). The
  // own connection goes to the port the server bound, as "host", with the given join password or,
  // when none was given, the configured one.
  void StartHost(const std::string& configPath, const std::string& givenJoinPassword);
  bool HostMode() const { return hostMode_; }
  TChatServer* Server() const { return server_.get(); }

  // For the balloon: the last event's From and Text.
  const std::string& LastFrom() const { return lastFrom_; }
  const std::string& LastText() const { return lastText_; }

 private:
  void HandleMessage(const ChatClientEvent& e);
  void HandleUsers(const ChatClientEvent& e);
  void HandleStatus(const ChatClientEvent& e);
  void HandleRefused(const std::string& error);
  void HandleEnded(TChatClient* which);
  void Alert();

  TChatView view_;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<TChatSession*> self_;  // events of a client reach a living session only
  std::unique_ptr<TChatClient> client_;
  std::unique_ptr<TChatServer> server_;
  bool hostMode_ = false;
  bool typingSent_ = false;
  bool smileysLoaded_ = false;
  std::vector<TSmiley> smileys_;
  TChatAlert alert_;
  std::string lastFrom_, lastText_;
};

}  // namespace rp
