/*
 * Defines the main window: a tool bar, a tab control whose first page lists log lines from
 * CommandPost's log listener, and a tray icon that stands in for the window while minimised. Log
 * lines can arrive on any thread and are queued to the window's thread before the list is touched.
 * After the first show, FirstShow writes the sample ini and, while the sample administrator
 * exists, runs setup through the replaceable runSetup hook. onReady fires only once that
 * administrator is gone. closeEvent sets closed_, which FirstShow rechecks after the modal setup,
 * and calls onClosed once.
 */
#include "commandpost/ui/formCommandControlMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "commandpost/ui/dialogCommandPostSetup.h"
#include "platform/ini_file.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/shell.h"

namespace rp {

QIcon CommandPostIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#5a3b2e"));
  p.drawRoundedRect(4, 4, 56, 56, 12, 12);
  QPainterPath mast;
  mast.moveTo(32, 24);
  mast.lineTo(22, 56);
  mast.lineTo(27, 56);
  mast.lineTo(32, 38);
  mast.lineTo(37, 56);
  mast.lineTo(42, 56);
  mast.closeSubpath();
  p.setBrush(QColor("#f2f2f2"));
  p.drawPath(mast);
  p.setBrush(QColor("#e8a33d"));
  p.drawEllipse(QPointF(32, 20), 5, 5);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor("#f2c48a"), 3, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree: 135*16 starts at 135° and spans 90° over the left side,
  // and -45*16 covers the right side, giving mirrored arcs.
  p.drawArc(QRectF(18, 6, 28, 28), 135 * 16, 90 * 16);
  p.drawArc(QRectF(18, 6, 28, 28), -45 * 16, 90 * 16);
  // Both arc rectangles are centred on (32,20), the dot's centre, so the arcs ring it; the outer
  // one reaches above the pixmap and its top is clipped.
  p.drawArc(QRectF(10, -2, 44, 44), 135 * 16, 90 * 16);
  p.drawArc(QRectF(10, -2, 44, 44), -45 * 16, 90 * 16);
  return QIcon(pixmap);
}

TCommandControlMainForm::TCommandControlMainForm(CommandPost& post, QWidget* parent)
    : QMainWindow(parent), post_(post) {
  setObjectName("TCommandControlMainForm");
  setWindowTitle("Command and Control Server");
  setWindowIcon(CommandPostIcon());

  auto* bar = addToolBar("Tools");
  bar->setObjectName("ToolBar");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->addAction("Close", this, &QWidget::close)->setObjectName("actClose");
  bar->addAction("Config", this, &TCommandControlMainForm::ConfigExecute)->setObjectName("actConfig");
  bar->addAction("Config in Notepad", this, [this] { platform::OpenInEditor(post_.IniPath()); })
      ->setObjectName("actConfigInNotepad");
  bar->addAction("Server Log in Notepad", this, [this] { platform::OpenInEditor(post_.LogPath()); })
      ->setObjectName("actServerLogInNotepad");
  bar->addAction("Clear Server Log", this, &TCommandControlMainForm::ClearServerLogExecute)
      ->setObjectName("actClearServerLog");

  pcPages_ = new QTabWidget(this);
  pcPages_->setObjectName("pcPages");
  auto* tsLog = new QWidget(pcPages_);
  tsLog->setObjectName("tsLog");
  auto* layout = new QVBoxLayout(tsLog);
  layout->setContentsMargins(2, 2, 2, 2);
  listBox_ = new QListWidget(tsLog);
  listBox_->setObjectName("ListBox");
  layout->addWidget(listBox_);
  pcPages_->addTab(tsLog, "Log");
  setCentralWidget(pcPages_);
  resize(640, 420);

  // The listener runs under the log's lock on any thread: it only queues the line for this window.
  post_.SetLogListener([this](const std::string& line) {
    QString text = platform::ToQString(line);
    // The converted text is captured by value and the queued call runs AddLogLine on the window's
    // thread.
    QMetaObject::invokeMethod(this, [this, text] { AddLogLine(text); }, Qt::QueuedConnection);
  });

  // The dialog lives only for this call; the output strings are filled only when it closes with
  // OK.
  runSetup = [this](const std::string& name, const std::string& secret, const std::string& key, std::string& newName,
                    std::string& newPassword, std::string& newKey) {
    TCommandPostSetupDialog dialog(post_, this);
    dialog.SetAccount(name);
    dialog.SetPassword(secret);
    dialog.SetCommandKey(key);
    if (!dialog.Show()) return false;
    newName = dialog.Account();
    newPassword = dialog.Password();
    newKey = dialog.CommandKey();
    return true;
  };

  // Asks Qt each time, so a tray that appears later is noticed on the next minimise.
  trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  // Made whether or not the desktop has a tray now: one may appear later; it shows only when it has.
  tray_ = new QSystemTrayIcon(CommandPostIcon(), this);
  tray_->setToolTip("Command and Control Center");
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a plain activation restores the window; other reasons are ignored.
    if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });
}

// Clearing the listener stops lines from being queued to a window that no longer exists.
TCommandControlMainForm::~TCommandControlMainForm() { post_.SetLogListener({}); }

void TCommandControlMainForm::AddModulePage(QWidget* page, const QString& caption) {
  page->setParent(pcPages_);
  pcPages_->addTab(page, caption);
}

void TCommandControlMainForm::AddLogLine(const QString& line) {
  // Once more than 50 rows exist the list is emptied first; e.g. with 51 rows the next line
  // becomes the only row.
  if (listBox_->count() > 50) listBox_->clear();
  listBox_->addItem(line);
  listBox_->setCurrentRow(listBox_->count() - 1);
  listBox_->scrollToItem(listBox_->currentItem());
}

void TCommandControlMainForm::ClearServerLogExecute() {
  post_.ClearLog();
  listBox_->clear();
}

void TCommandControlMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Restoring from the tray shows the window again; this flag keeps the setup from running a
  // second time.
  if (firstShown_) return;
  firstShown_ = true;
  // Like the private message the window posts itself: handled once the window is visible.
  QTimer::singleShot(0, this, &TCommandControlMainForm::FirstShow);
}

// The old name is passed so ApplyAdministrator knows which entry to replace; a cancel or a thrown
// error (shown to the user) returns false.
bool TCommandControlMainForm::SetupAdministrator(const std::string& name, const std::string& secret) {
  std::string newName, newPassword, newKey;
  if (!runSetup(name, secret, post_.CommandKey(), newName, newPassword, newKey)) return false;
  try {
    post_.ApplyAdministrator(name, newName, newPassword, newKey);
  } catch (const std::exception& e) {
    platform::ErrorBox(this, e.what());
    return false;
  }
  return true;
}

void TCommandControlMainForm::FirstShow() {
  if (closed_) return;
  post_.WriteSampleIniIfMissing();
  if (post_.SampleAdministratorPresent()) {
    TUserInfo sample = post_.LookupUser(SampleUserName);
    if (!SetupAdministrator(SampleUserName, sample.Password) && !closed_)
      post_.Log("", "", "Setup cancelled. Use Config to choose the administrator account, password and command key; "
                        "the server does not serve while the sample administrator \"" +
                            std::string(SampleUserName) + "\" is in [Users].");
  }
  // The modal setup runs its own event loop, during which the window may have been closed.
  if (closed_) return;
  // Serving starts only once the sample administrator has been replaced.
  if (!post_.SampleAdministratorPresent() && onReady) onReady();
  MinimiseToTray();
}

void TCommandControlMainForm::ConfigExecute() {
  auto [name, secret] = post_.PickAdministrator();
  // onReady runs only when this setup succeeded and the sample administrator is gone.
  if (SetupAdministrator(name, secret) && !post_.SampleAdministratorPresent() && onReady) onReady();
}

// The minimise reaches changeEvent, which hides the window behind the tray when one exists.
void TCommandControlMainForm::MinimiseToTray() { showMinimized(); }

void TCommandControlMainForm::RestoreFromTray() {
  if (tray_) tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

void TCommandControlMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Without a tray on the desktop the window stays minimised normally: hidden it could not come back.
  if (isMinimized() && tray_ && trayAvailable()) {
    tray_->show();
    // Hiding is deferred until the state change has finished, and skipped if the window was
    // restored in the meantime.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
  } else if (!isMinimized() && tray_) {
    tray_->hide();
  }
}

void TCommandControlMainForm::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // A second close event returns here, so onClosed runs once.
  if (closed_) return;
  closed_ = true;
  if (tray_) tray_->hide();
  if (onClosed) onClosed();
}

}  // namespace rp
