/*
 * Answers the favorites operations' questions with platform dialog boxes parented on the window;
 * QPointer makes that parent null if the window goes away. Status and bring-to-front are handed to
 * optional callbacks.
 */
#include "favorites/ui/qt_prompt.h"

#include <QApplication>

#include "platform/qt/dialogs.h"

namespace rp {

bool TQtPrompt::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return platform::InputQueryBox(parent_, caption, prompt, value, caption == "Password Game");
}

void TQtPrompt::ShowMessage(const std::string& text) { platform::MessageBox(parent_, text); }

void TQtPrompt::Status(const std::string& text) {
  if (onStatus) onStatus(text);
  // Pending paint and timer events run here so the status text appears during long work on this
  // thread, while clicks stay queued.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TQtPrompt::BringToFront() {
  if (onBringToFront) onBringToFront();
}

}  // namespace rp
