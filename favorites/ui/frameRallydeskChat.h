#pragma once
// The Chat tab of the favorites client: the chat frame with Exit hidden and none of its events
// handled; it connects whenever it is shown while not connected, with the locator's chat server
// and the remembered display name, and cancelling its connect dialog leaves it disconnected. The
// connection ends with the window (the frame logs out when it is destroyed).
#include "parley/ui/frameChatHtml.h"

namespace rp {

class TRallypointController;

class TRallydeskChatFrame : public TChatHtmlFrame {
  Q_OBJECT
 public:
  TRallydeskChatFrame(QWidget* parent, TRallypointController& controller);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TRallypointController& controller_;
};

// Sets the openers table's chat page.
void RegisterChatOpener();

}  // namespace rp
