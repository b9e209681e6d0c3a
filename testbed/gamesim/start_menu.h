#pragma once
// The game's menu before a dedicated server hosts: with start keys configured, a " /S" server
// shows its menu and waits for those keys (case ignored) before it hosts, as the real games wait
// for the keys commandpost types after a start. Each key is logged as "MENU x".
#include <atomic>
#include <functional>
#include <string>

#include "platform/desktop.h"

namespace rp::testbed {

// Waits on the window's queue until `keys` were typed in order; other keys start the sequence
// over. Mouse messages are logged as well. False when the game is told to quit or stop first.
bool WaitInStartMenu(platform::Desktop& desktop, const std::string& keys,
                     const std::function<void(const std::string&)>& log, const std::atomic<bool>& stop);

// The log text of a mouse message ("MOUSE move 512 384"), empty for other messages.
std::string MouseMessageText(const platform::Message& message);

}  // namespace rp::testbed
