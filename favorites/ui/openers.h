#pragma once
// The windows other parts of the client bring (the administration dialog, the community dialogs,
// the player editors, the chat view, the settings dialog, the lobby search): one table of
// openers. An entry that is not set leaves its action disabled; the part that lands connects it.
#include <QWidget>

#include <functional>
#include <string>

#include "favorites/unitZarnPadIntegrationIntf.h"

namespace rp {

class TRallypointController;

struct TOpeners {
  // "Manage Server...": host of the row's address, the server's name, the window's interface and
  // the client's game.
  std::function<void(QWidget* parent, const std::string& host, const std::string& name, IPadPrimary* pad,
                     int32_t gameIndex)>
      manageServer;
  // "Manage My CommandPost": the users-only dialog for 127.0.0.1.
  std::function<void(QWidget* parent, IPadPrimary* pad, int32_t gameIndex)> manageUsers;
  std::function<void(QWidget* parent, TRallypointController& controller)> settings;
  std::function<void(QWidget* parent, TRallypointController& controller)> userProfile;
  std::function<void(QWidget* parent, TRallypointController& controller)> messages;
  std::function<void(QWidget* parent, int32_t gameIndex)> playerEditor;
  // The community user chooser of "Send to Users...": entries "address\tname\tuser id".
  std::function<std::vector<std::string>(QWidget* parent)> chooseUsers;
  // A community message to a user id, for links that cannot be sent directly.
  std::function<bool(const std::string& userId, const std::string& title, const std::string& text)> sendMessage;
  // The chat view and the lobby search pages (shown on the hidden-tab pages).
  std::function<QWidget*(QWidget* parent, TRallypointController& controller)> chatPage;
  std::function<QWidget*(QWidget* parent, TRallypointController& controller)> searchPage;
};

// The process's table, filled before the window is made.
TOpeners& Openers();

}  // namespace rp
