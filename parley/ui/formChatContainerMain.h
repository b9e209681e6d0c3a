#pragma once
// TChatContainerMainForm: the chat program's window, one chat frame; host mode starts the chat
// server; minimised it sits in the notification area, flashing "HAVEMSG_16" while a message waits.
#include <QMainWindow>

#include <functional>

#include "parley/chat_program.h"

class QSystemTrayIcon;

namespace rp {

class TChatHtmlFrame;

QIcon ChatProgramIcon();
QIcon ChatHaveMessageIcon();  // "HAVEMSG_16"

class TChatContainerMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // params: the start values (command line, link file, settings); autoConnect as ApplyChatSettings
  // said. The configuration of host mode is looked up in the data folder.
  TChatContainerMainForm(const ChatStartParams& params, bool autoConnect, QWidget* parent = nullptr);
  ~TChatContainerMainForm() override;

  TChatHtmlFrame* Frame() const { return frame_; }
  QSystemTrayIcon* Tray() const { return tray_; }
  // The tray: minimised to it, and back (tests drive them directly).
  void MinimizeToTray();
  void RestoreFromTray();
  void TrayClicked(int64_t now);
  // The last balloon's title and text (tests).
  QString lastBalloonTitle, lastBalloonText;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FirstShow();
  void FrameFlash();

  ChatStartParams params_;
  bool autoConnect_;
  bool firstShown_ = false;
  bool trayIconShowsMessage_ = false;
  int lastBalloonCount_ = -1;
  TChatHtmlFrame* frame_;
  QSystemTrayIcon* tray_ = nullptr;
  class TTrayClicks* clicks_;
};

// The chat program with a window: returns the exit code. stopRequested is polled (a stop signal
// closes the window as the user would).
int RunChatWindow(int argc, char** argv, const ChatStartParams& params, bool autoConnect,
                  std::function<bool()> stopRequested);

}  // namespace rp
