/*
 * Implements the chat program's main window: it hosts a TChatHtmlFrame, draws its icons at run
 * time and moves to a tray icon when minimised. The frame's OnExit and OnFlash callbacks lead back
 * into close and FrameFlash. On the first show, FirstShow runs after a zero timer and fills the
 * frame's session from the start parameters. It then either calls StartHost in host mode before
 * connecting, connects directly, or opens the login dialog. RunChatWindow owns the QApplication
 * and checks stopRequested every 200 ms to close the window and quit.
 */
#include "parley/ui/formChatContainerMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTimer>

#include "parley/chat_view.h"
#include "parley/ui/frameChatHtml.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/registry.h"
#include "shared/compVtlVersionInfo.h"

namespace rp {

namespace {

// Draws a 64×64 speech bubble on a transparent background, with three white dots. Both icons share
// this shape, so swapping them only adds or removes the red dot at the top right.
QPixmap Bubble(const QColor& fill, bool dot) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(4, 8, 56, 38), 12, 12);
  bubble.moveTo(16, 44);
  bubble.lineTo(12, 58);
  bubble.lineTo(30, 44);
  p.drawPath(bubble.simplified());
  p.setBrush(QColor("#ffffff"));
  for (int x : {18, 32, 46}) p.drawEllipse(QPointF(x, 27), 4.5, 4.5);
  if (dot) {
    p.setBrush(QColor("#d23a2a"));
    p.setPen(QPen(QColor("#ffffff"), 3));
    p.drawEllipse(QPointF(50, 14), 11, 11);
  }
  return pixmap;
}

}  // namespace

QIcon ChatProgramIcon() { return QIcon(Bubble(QColor("#2f6f8f"), false)); }
QIcon ChatHaveMessageIcon() { return QIcon(Bubble(QColor("#2f6f8f"), true)); }

TChatContainerMainForm::TChatContainerMainForm(const ChatStartParams& params, bool autoConnect, QWidget* parent)
    : QMainWindow(parent), params_(params), autoConnect_(autoConnect), clicks_(new TTrayClicks) {
  setObjectName("TChatContainerMainForm");
  std::string version = OwnFileVersion();
  // The title has no number suffix when OwnFileVersion returns an empty string.
  setWindowTitle(platform::ToQString(version.empty() ? std::string("Rallypoint Chat") : "Rallypoint Chat v" + version));
  setWindowIcon(ChatProgramIcon());
  frame_ = new TChatHtmlFrame(this);
  setCentralWidget(frame_);
  resize(640, 440);
  frame_->OnExit = [this] { close(); };
  frame_->OnFlash = [this] { FrameFlash(); };
  std::string font = platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "ChatFontName");
  // A font saved under the user's settings key replaces the frame's default only when one is set.
  if (!font.empty()) frame_->SetChatFont(font);
  // The tray icon is created only where a tray exists; every later use of tray_ checks it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(ChatProgramIcon(), this);
    tray_->setToolTip("Rallypoint Chat");
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Both single and double activations go through TTrayClicks, which decides whether they form
      // a quick second click that restores the window.
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        TrayClicked(platform::GetTickCount());
    });
  }
}

TChatContainerMainForm::~TChatContainerMainForm() { delete clicks_; }

void TChatContainerMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Only the first show starts a connection; showing the window again after the tray does not.
  if (firstShown_) return;
  firstShown_ = true;
  // The zero timer lets the window finish showing before a connection starts or a modal dialog
  // opens.
  QTimer::singleShot(0, this, [this] { FirstShow(); });
}

void TChatContainerMainForm::FirstShow() {
  TChatSession& s = frame_->Session();
  if (params_.hostMode) {
    try {
      std::string config = FindHostConfiguration(platform::DataFolder(), platform::ProgramName());
      s.StartHost(config, params_.joinPassword);
      s.channelName = params_.channelName;
      s.channelPassword = params_.channelPassword;
    } catch (const std::exception& e) {
      // A host configuration error is shown in an error box and then closes the window.
      platform::ErrorBox(this, e.what());
      close();
      return;
    }
    // The "  [name]" suffix is what the GUI test checks with endsWith.
    setWindowTitle(windowTitle() + platform::ToQString("  [" + s.displayName + "]"));
    s.Connect();
    return;
  }
  s.chatServer = params_.chatServer;
  s.displayName = params_.displayName;
  s.chatPassword = params_.joinPassword;
  s.channelName = params_.channelName;
  s.channelPassword = params_.channelPassword;
  if (autoConnect_) {
    s.SetConnected(false);
    s.chatServer = WithDefaultChatPort(s.chatServer);
    setWindowTitle(windowTitle() + platform::ToQString("  [" + s.displayName + "]"));
    s.Connect();
  } else {
    frame_->ShowLogin();
  }
}

void TChatContainerMainForm::FrameFlash() {
  // An active window neither flashes nor shows a balloon.
  if (isActiveWindow()) return;
  frame_->FlashTimer()->start();
  // Toggled on every call, so repeated flashes alternate the two tray icons.
  trayIconShowsMessage_ = !trayIconShowsMessage_;
  if (tray_) tray_->setIcon(trayIconShowsMessage_ ? ChatHaveMessageIcon() : ChatProgramIcon());
  TChatClient* client = frame_->Session().Client();
  // A balloon is made only when the message count has changed since the last one, so repeated
  // flashes for the same message show it once.
  if (client && client->MessageCount() != lastBalloonCount_) {
    lastBalloonCount_ = client->MessageCount();
    lastBalloonTitle = platform::ToQString(ChatBalloonTitle(frame_->Session().LastFrom()));
    lastBalloonText = platform::ToQString(ChatBalloonText(frame_->Session().LastText()));
    if (tray_ && tray_->isVisible())
      tray_->showMessage(lastBalloonTitle, lastBalloonText, QSystemTrayIcon::Information, 3000);
  }
}

void TChatContainerMainForm::MinimizeToTray() {
  if (!tray_) return;  // no notification area: an ordinary minimised window
  tray_->setIcon(ChatProgramIcon());
  tray_->show();
  // Hiding, rather than minimising, leaves only the tray icon visible.
  hide();
}

void TChatContainerMainForm::RestoreFromTray() {
  // Stops any flashing and hides the tray icon before the window comes back to the front.
  frame_->StopFlashing();
  if (tray_) tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

void TChatContainerMainForm::TrayClicked(int64_t now) {
  if (clicks_->Click(now)) RestoreFromTray();
}

void TChatContainerMainForm::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Deferred so the minimise finishes before the window is hidden.
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
    QTimer::singleShot(0, this, [this] { MinimizeToTray(); });
}

void TChatContainerMainForm::closeEvent(QCloseEvent* e) {
  // Shutdown comes before the close is accepted, which is how closing the window logs the user
  // out.
  frame_->Shutdown();
  if (tray_) tray_->hide();
  e->accept();
}

int RunChatWindow(int argc, char** argv, const ChatStartParams& params, bool autoConnect,
                  std::function<bool()> stopRequested) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rallypoint Chat");
  QApplication::setWindowIcon(ChatProgramIcon());
  QApplication::setQuitOnLastWindowClosed(true);
  TChatContainerMainForm form(params, autoConnect);
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, &form, [&] {
    // stopRequested may be empty; it is called only when set.
    if (stopRequested && stopRequested()) {
      form.close();
      // quit is called as well as close, so the event loop ends even if other windows are still
      // open.
      QApplication::quit();
    }
  });
  stopWatch.start(200);
  form.show();
  return app.exec();
}

}  // namespace rp
