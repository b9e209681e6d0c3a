/*
 * Drives one chat window. The view's callbacks show the output, while a TChatClient built from the
 * session's login fields talks to the server. In host mode a TChatServer also runs in-process, and
 * the session logs into it over loopback. Client events arrive through the post_ dispatcher and
 * reach the session only through a weak pointer to self_, which the destructor nulls. Handlers
 * record the last message, raise the alert and update the view.
 */
#include "parley/chat_session.h"

#include <stdexcept>

#include "parley/chat_program.h"
#include "parley/unitChatServer.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace rp {

namespace {

int64_t Now() {
  // Never 0: the alert takes 0 for "nothing yet".
  return static_cast<int64_t>(platform::GetTickCount()) + 1;
}

}  // namespace

TChatSession::TChatSession(TChatView view, std::function<void(std::function<void()>)> post)
    : view_(std::move(view)), post_(std::move(post)), self_(std::make_shared<TChatSession*>(this)) {}

// self_ is cleared first so that events still queued in the dispatcher find a null session and are
// dropped; the client is then closed before the server stops.
TChatSession::~TChatSession() {
  *self_ = nullptr;
  Shutdown();
  if (server_) server_->Stop();
}

void TChatSession::ClearPage() {
  if (view_.clearPage) view_.clearPage(ChatPageHead(fontName));
}

bool TChatSession::SetChatFont(const std::string& name) {
  if (name.empty() || name == fontName) return false;
  fontName = name;
  ClearPage();
  return true;
}

// Loaded once on first use, from the smiles folder under programFolder; a missing list is reported
// a single time, and later calls return the cached list.
const std::vector<TSmiley>& TChatSession::Smileys() {
  if (!smileysLoaded_) {
    smileysLoaded_ = true;
    std::string folder = platform::IncludeTrailingDelimiter(programFolder) + "smiles";
    if (!LoadSmileyList(folder, smileys_) && view_.appendHtml)
      view_.appendHtml(ChatParagraph(ChatMessageHtml("", kSmileysMissing, false, displayName), {}));
  }
  return smileys_;
}

void TChatSession::AppendHtml(const std::string& line) {
  const auto& smileys = Smileys();
  if (view_.appendHtml) view_.appendHtml(ChatParagraph(line, smileys));
}

// Any previous client is destroyed before the new one is built; a constructor failure is shown as
// an ERROR message and leaves no client.
void TChatSession::Connect() {
  ClearPage();
  client_.reset();
  typingSent_ = false;
  std::string server = WithDefaultChatPort(chatServer);
  std::unique_ptr<TChatClient> c;
  try {
    c = std::make_unique<TChatClient>(channelPassword, channelName, chatPassword, displayName, server, timings);
  } catch (const std::exception& e) {
    HandleMessage({"ERROR", e.what(), false});
    return;
  }
  std::weak_ptr<TChatSession*> weak = self_;
  TChatClient* raw = c.get();
  // Builds, for a given member handler, a callback that calls it only while the session still
  // exists.
  auto on = [weak](auto member) {
    return [weak, member](const ChatClientEvent& e) {
      if (auto s = weak.lock(); s && *s) ((*s)->*member)(e);
    };
  };
  c->SetDispatcher(post_);
  c->OnMessage = on(&TChatSession::HandleMessage);
  c->OnUsers = on(&TChatSession::HandleUsers);
  c->OnStatus = on(&TChatSession::HandleStatus);
  c->OnServerRefused = [weak](const ChatClientEvent&) {
    if (auto s = weak.lock(); s && *s) (*s)->HandleRefused("Connection refused, server password incorrect or unspecified.");
  };
  c->OnChannelRefused = [weak](const ChatClientEvent&) {
    if (auto s = weak.lock(); s && *s) (*s)->HandleRefused("Connection refused, channel password incorrect or unspecified.");
  };
  // raw identifies this client, so HandleEnded ignores the end of a client that a later Connect
  // has already replaced.
  c->OnTerminate = [weak, raw](const ChatClientEvent&) {
    if (auto s = weak.lock(); s && *s) (*s)->HandleEnded(raw);
  };
  client_ = std::move(c);
  client_->Start();
}

void TChatSession::SetConnected(bool on) {
  if (on)
    Connect();
  else
    client_.reset();
}

void TChatSession::Shutdown() { client_.reset(); }

void TChatSession::LoginAccepted(const TChatLoginValues& values) {
  displayName = values.displayName;
  chatServer = values.chatServer;
  chatPassword = values.chatPassword;
  channelName = values.channelName;
  channelPassword = values.channelPassword;
  try {
    platform::Registry reg(platform::Hive::CurrentUser);
    if (reg.OpenKey(kChatSettingsKey, true)) {
      reg.WriteString("Username", displayName);
      reg.WriteString("ChatServer", chatServer);
    }
  } catch (const std::exception&) {
  }
  Connect();
}

// Input that is empty after trimming is not sent; sending clears typingSent_ so the next edit
// announces typing again.
bool TChatSession::Send(const std::string& input) {
  if (!client_) return false;
  std::string text = platform::Trim(input);
  if (text.empty()) return false;
  client_->Say(text);
  alert_.Touch(Now());
  typingSent_ = false;
  return true;
}

// At most one typing notice per message being composed.
void TChatSession::InputChanged(const std::string& input) {
  if (typingSent_ || input.empty() || !client_) return;
  typingSent_ = true;
  client_->NotifyTyping();
}

void TChatSession::SendPrivate(const std::string& target, const std::string& text) {
  if (target == displayName) throw std::runtime_error("Cannot send private message to yourself.");
  std::string t = platform::Trim(text);
  if (t.empty() || !client_) return;
  client_->SendPrivate(target, t);
}

// Host mode never alerts; alert_ decides from the time and the window state whether to sound and
// flash.
void TChatSession::Alert() {
  if (hostMode_) return;
  TChatWindowState state = view_.windowState ? view_.windowState() : TChatWindowState{};
  TChatAlertAction a = alert_.OnActivity(Now(), state);
  if (a.playSound && view_.playAlert) view_.playAlert(ChatAlertSound(programFolder));
  if (a.flash && view_.flash) view_.flash();
}

void TChatSession::HandleMessage(const ChatClientEvent& e) {
  lastFrom_ = e.from;
  lastText_ = e.text;
  Alert();
  if (view_.showStatus) view_.showStatus("");
  if (view_.onMessage) view_.onMessage(e.from, e.text);
  AppendHtml(ChatMessageHtml(e.from, e.text, e.isPrivate, displayName));
}

void TChatSession::HandleUsers(const ChatClientEvent& e) {
  if (view_.onUsers) view_.onUsers();
  Alert();
  if (view_.showUsers) view_.showUsers(ChatUserNames(e.text));
}

void TChatSession::HandleStatus(const ChatClientEvent& e) {
  lastFrom_.clear();
  lastText_ = e.text;
  if (view_.showStatus) view_.showStatus(e.text);
}

// A refusal drops the client and reopens the login view with the reason in loginError.
void TChatSession::HandleRefused(const std::string& error) {
  loginError = error;
  client_.reset();
  if (view_.showLogin) view_.showLogin(loginError);
}

void TChatSession::HandleEnded(TChatClient* which) {
  // An ended client is forgotten without the connect dialog: its error line says what to do.
  if (client_.get() == which) client_.reset();
}

void TChatSession::StartHost(const std::string& configPath, const std::string& givenJoinPassword) {
  hostMode_ = true;
  displayName = "host";
  server_ = std::make_unique<TChatServer>(configPath);
  server_->Start();
  auto instances = server_->Instances();
  // The session connects to the first instance's bound port, or to 7116 when there are no
  // instances; a join password given at start wins over the configuration's.
  uint16_t port = instances.empty() ? 7116 : instances.front()->BoundPort();
  chatServer = "127.0.0.1:" + std::to_string(port);
  chatPassword = givenJoinPassword.empty() ? HostJoinPassword(configPath) : givenJoinPassword;
}

}  // namespace rp
