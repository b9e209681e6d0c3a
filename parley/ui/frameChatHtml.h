#pragma once
// TChatHtmlFrame: the chat view (the conversation as an HTML page, the user list, the input line,
// the smiley picker), a thin view over TChatSession. The chat program's window and rallydesk's
// Chat tab show it.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "parley/chat_session.h"

class QComboBox;
class QFontDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class QWebEngineView;
class QWebEngineProfile;

namespace rp {

class TChatHtmlFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TChatHtmlFrame(QWidget* parent = nullptr);
  ~TChatHtmlFrame() override;

  TChatSession& Session() { return *session_; }
  // The chat program ends when its connect dialog is cancelled; rallydesk's tab only stays
  // disconnected.
  bool endProgramOnCancel = true;

  // Events of the frame: the Exit button, a flash tick or a message that should draw attention,
  // each displayed line, and before the user list is replaced.
  std::function<void()> OnExit, OnFlash, OnUsers;
  std::function<void(const std::string& from, const std::string& text)> OnMessage;

  void Connect() { session_->Connect(); }
  void SetConnected(bool on) { session_->SetConnected(on); }
  bool IsConnected() const { return session_->IsConnected(); }
  void Shutdown() { session_->Shutdown(); }
  void ShowLogin();
  void StopFlashing();
  void SetChatFont(const std::string& name);
  void SetExitButtonVisible(bool visible);
  void AppendHtml(const std::string& line) { session_->AppendHtml(line); }

  // The page's body as it stands (tests), fetched from the page.
  QString PageBodyHtml();
  // Lines waiting for the page to finish loading (tests).
  bool PageReady() const { return pageReady_; }
  QWebEngineView* Browser() const { return eChatContent_; }
  QTimer* FlashTimer() const { return flashTimer_; }

 private:
  void ClearPage(const std::string& head);
  void Append(const std::string& paragraph);
  void Flush();
  void SendBtnClick();
  void LoadSmileys();
  void ShowPopup(const QPoint& at);
  void PrivateMessage(const QString& name);
  void FontClick();
  void PrintClick();
  TChatWindowState WindowState() const;

  std::unique_ptr<TChatSession> session_;
  QWebEngineProfile* profile_;
  QWebEngineView* eChatContent_;
  QListWidget* lbUsers_;
  QLineEdit* eText_;
  QPushButton *SendBtn_, *ExitBtn_;
  QLabel* lblStatus_;
  QComboBox* cbSmiles_;
  QTimer* flashTimer_;
  QMenu* ChatPopupMenu_;
  bool pageReady_ = false;
  QStringList pending_;
  bool smileysShown_ = false;
};

}  // namespace rp
