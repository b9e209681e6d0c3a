/*
 * Each time the Chat tab is shown while not connected, fills the chat session from the
 * controller's locator, the chat settings in the registry and the game's player name. It then
 * leaves the choice between connecting and asking for login to the event loop. RegisterChatOpener
 * puts a constructor for this frame into the openers table.
 */
#include "favorites/ui/frameRallydeskChat.h"

#include <QTimer>

#include "favorites/rallypoint_controller.h"
#include "favorites/ui/openers.h"
#include "parley/chat_program.h"
#include "platform/registry.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

TRallydeskChatFrame::TRallydeskChatFrame(QWidget* parent, TRallypointController& controller)
    : TChatHtmlFrame(parent), controller_(controller) {
  setObjectName("tsChat");
  endProgramOnCancel = false;
  SetExitButtonVisible(false);
}

void TRallydeskChatFrame::showEvent(QShowEvent* e) {
  TChatHtmlFrame::showEvent(e);
  if (IsConnected()) return;
  TChatSession& s = Session();
  const TLocatorInfo& locator = controller_.Locator();
  // A non-empty locator server replaces any server the session already has. The locator's password
  // only fills an empty one.
  if (!locator.chatServer.empty()) s.chatServer = locator.chatServer;
  if (s.chatPassword.empty()) s.chatPassword = locator.chatPassword;
  if (s.chatServer.empty())
    s.chatServer = platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "ChatServer");
  if (s.displayName.empty())
    s.displayName = platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "Username");
  // This is the last fallback for the name, used when neither the session nor the registry gave
  // one.
  if (s.displayName.empty()) s.displayName = PlayerNameOf(controller_.GameIndex());
  // After the tab is on screen: the connect dialog (when values are missing) belongs over it.
  QTimer::singleShot(0, this, [this] {
    TChatSession& s = Session();
    // The state is checked again because the connection may have changed between the show and the
    // timer firing.
    if (IsConnected()) return;
    sockaddr_in address{};
    // A missing name, or a server that does not parse even with the default port added, opens the
    // login dialog instead of connecting.
    if (s.displayName.empty() || !ParseChatServer(WithDefaultChatPort(s.chatServer), address))
      ShowLogin();
    else
      Connect();
  });
}

void RegisterChatOpener() {
  Openers().chatPage = [](QWidget* parent, TRallypointController& controller) -> QWidget* {
    return new TRallydeskChatFrame(parent, controller);
  };
}

}  // namespace rp
