/*
 * TChatHtmlFrame builds the chat view's widgets and joins them to a TChatSession through a
 * TChatView of callbacks, so the session decides what is shown and the frame only draws it.
 * Session output reaches the page as HTML paragraphs, which wait in pending_ until the page has
 * finished loading and are then inserted in one script call. The page runs in a web profile of its
 * own, with scripts, plugins and remote access off. A request interceptor and a page class limit
 * what the page may load or navigate to. User actions (send, private message, font, print, smiley
 * pick) go back to the session or to local settings.
 */
#include "parley/ui/frameChatHtml.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "parley/chat_program.h"
#include "parley/ui/dialogChatLogin.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/qt_text.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sound.h"

namespace rp {

namespace {

// The page loads nothing but itself and the smileys' pictures from the program's folder.
class TChatRequestGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  // Requests for local files are allowed only under this folder, matched as a path prefix; while
  // it is empty, every local file is blocked.
  QString allowedFolder;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl& url = info.requestUrl();
    // The page itself arrives as setHtml content, so data: and about: requests must pass or
    // nothing would show.
    if (url.scheme() == "data" || url.scheme() == "about") return;
    if (url.isLocalFile() && !allowedFolder.isEmpty() && url.toLocalFile().startsWith(allowedFolder)) return;
    // Anything else, including remote pictures placed in a message, is refused.
    info.block(true);
  }
};

// Links open in the user's browser; the page itself never goes anywhere.
class TChatPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    // Loading inline content or about:blank is allowed unless it comes from a clicked link, so
    // ClearPage's setHtml still loads.
    if (url.scheme() == "data" || url.toString() == "about:blank") return type != NavigationTypeLinkClicked;
    // Only top-level web and ftp links go to the system browser; every other navigation is refused
    // and does nothing.
    if (isMainFrame && (url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "ftp"))
      platform::ShellOpen(platform::FromQString(url.toString()));
    return false;
  }
};

// smiles/ and chatalert.wav: read-only files beside the program, installed into its data folder.
std::string ProgramFolder() { return platform::DataFolder(); }

}  // namespace

TChatHtmlFrame::TChatHtmlFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("TChatHtmlFrame");
  // Each callback hands one kind of session output to a frame method or to the frame's own On...
  // hooks; an unset hook is skipped.
  TChatView view;
  view.clearPage = [this](const std::string& head) { ClearPage(head); };
  view.appendHtml = [this](const std::string& p) { Append(p); };
  view.showUsers = [this](const std::vector<std::string>& names) {
    lbUsers_->clear();
    for (const auto& n : names) lbUsers_->addItem(platform::ToQString(n));
  };
  view.showStatus = [this](const std::string& s) { lblStatus_->setText(platform::ToQString(s)); };
  view.showLogin = [this](const std::string&) { ShowLogin(); };
  view.windowState = [this] { return WindowState(); };
  view.playAlert = [](const std::string& wav) {
    // With no alert file, or one that fails to play, the system beep is used instead.
    if (wav.empty() || !platform::PlaySoundFile(wav)) platform::Beep();
  };
  view.flash = [this] {
    // Flashing starts at once with one OnFlash call, and the timer then calls OnFlash every 500 ms
    // until StopFlashing.
    flashTimer_->start();
    if (OnFlash) OnFlash();
  };
  view.onMessage = [this](const std::string& f, const std::string& t) {
    if (OnMessage) OnMessage(f, t);
  };
  view.onUsers = [this] {
    if (OnUsers) OnUsers();
  };
  platform::TGuiDispatcher dispatcher(this);
  // Session callbacks are handed to the dispatcher's post function, so they reach these widgets
  // through this frame's dispatcher.
  session_ = std::make_unique<TChatSession>(std::move(view), dispatcher.PostFunction());
  session_->programFolder = ProgramFolder();

  // An off-the-record profile of its own: no script, nothing remote, nothing kept.
  profile_ = new QWebEngineProfile(this);
  auto* guard = new TChatRequestGuard(profile_);
  // Only pictures under the program folder's smiles/ folder may load, matching the base URL that
  // ClearPage gives the page.
  guard->allowedFolder = platform::ToQString(platform::IncludeTrailingDelimiter(session_->programFolder) + "smiles/");
  profile_->setUrlRequestInterceptor(guard);
  auto* settings = profile_->settings();
  // With scripts off in the page, Flush's inserted lines cannot run script of their own.
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  eChatContent_ = new QWebEngineView(splitter);
  eChatContent_->setObjectName("eChatContent");
  eChatContent_->setPage(new TChatPage(profile_, eChatContent_));
  eChatContent_->setContextMenuPolicy(Qt::CustomContextMenu);
  lbUsers_ = new QListWidget(splitter);
  lbUsers_->setObjectName("lbUsers");
  lbUsers_->setFont(QFont("Tahoma", 12));
  lbUsers_->setContextMenuPolicy(Qt::CustomContextMenu);
  splitter->addWidget(eChatContent_);
  splitter->addWidget(lbUsers_);
  // A 4:1 stretch gives most of any extra width to the conversation rather than the user list.
  splitter->setStretchFactor(0, 4);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({480, 150});
  layout->addWidget(splitter, 1);

  auto* statusRow = new QHBoxLayout;
  cbSmiles_ = new QComboBox(this);
  cbSmiles_->setObjectName("cbSmiles");
  cbSmiles_->setMaxVisibleItems(14);
  cbSmiles_->setMinimumWidth(90);
  lblStatus_ = new QLabel(this);
  lblStatus_->setObjectName("lblStatus");
  statusRow->addWidget(cbSmiles_);
  statusRow->addWidget(lblStatus_, 1);
  layout->addLayout(statusRow);

  auto* bottom = new QHBoxLayout;
  eText_ = new QLineEdit(this);
  eText_->setObjectName("eText");
  eText_->setFont(QFont("Courier New"));
  SendBtn_ = new QPushButton("&Send", this);
  SendBtn_->setObjectName("SendBtn");
  ExitBtn_ = new QPushButton("E&xit", this);
  ExitBtn_->setObjectName("ExitBtn");
  bottom->addWidget(eText_, 1);
  bottom->addWidget(SendBtn_);
  bottom->addWidget(ExitBtn_);
  layout->addLayout(bottom);

  flashTimer_ = new QTimer(this);
  flashTimer_->setObjectName("FlashTimer");
  flashTimer_->setInterval(500);
  connect(flashTimer_, &QTimer::timeout, this, [this] {
    // Restarting on each tick keeps the 500 ms interval running until StopFlashing stops it.
    flashTimer_->start();
    if (OnFlash) OnFlash();
  });

  ChatPopupMenu_ = new QMenu(this);
  ChatPopupMenu_->setObjectName("ChatPopupMenu");
  ChatPopupMenu_->addAction("&Clear", this, [this] { session_->ClearPage(); })->setObjectName("ChatClearItem");
  ChatPopupMenu_->addAction("&Copy", this, [this] { eChatContent_->page()->triggerAction(QWebEnginePage::Copy); })
      ->setObjectName("ChatCopyItem");
  ChatPopupMenu_->addAction("&Print...", this, [this] { PrintClick(); })->setObjectName("ChatPrintItem");
  ChatPopupMenu_->addAction("&Font...", this, [this] { FontClick(); })->setObjectName("ChatFontItem");

  // The conversation's menu goes through ShowPopup so Ctrl can swap in the browser's own menu; the
  // user list always gets the chat menu.
  connect(eChatContent_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowPopup(p); });
  connect(lbUsers_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ChatPopupMenu_->popup(lbUsers_->mapToGlobal(p)); });
  // Lines appended while the page was loading are sent to it once loading ends, whether or not
  // loading succeeded.
  connect(eChatContent_, &QWebEngineView::loadFinished, this, [this](bool) {
    pageReady_ = true;
    Flush();
  });
  connect(SendBtn_, &QPushButton::clicked, this, [this] { SendBtnClick(); });
  connect(eText_, &QLineEdit::returnPressed, this, [this] { SendBtnClick(); });
  connect(eText_, &QLineEdit::textChanged, this,
          [this](const QString& t) { session_->InputChanged(platform::FromQString(t)); });
  connect(ExitBtn_, &QPushButton::clicked, this, [this] {
    if (OnExit) OnExit();
  });
  connect(lbUsers_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { PrivateMessage(i->text()); });
  connect(cbSmiles_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    // An index below zero means nothing was picked; otherwise the smiley's code is appended to the
    // input line.
    if (index < 0) return;
    eText_->setText(eText_->text() + cbSmiles_->itemText(index));
    eText_->setFocus();
  });
  session_->ClearPage();
  // Smileys are read through the session, so its programFolder must be set first.
  LoadSmileys();  // after the page is cleared, so "Unable to load smiles." shows on it
}

TChatHtmlFrame::~TChatHtmlFrame() {
  // The session is shut down before any widget goes, so no callback can reach a widget that is
  // being destroyed.
  session_->Shutdown();
  // The page goes before its profile.
  delete eChatContent_;
}

TChatWindowState TChatHtmlFrame::WindowState() const {
  QWidget* w = window();
  TChatWindowState s;
  s.frameWindowActive = w->isActiveWindow();
  // A hidden window counts as the whole application being hidden, as when it is minimised to the
  // tray.
  s.applicationHidden = !w->isVisible();
  s.mainWindowActive = QApplication::activeWindow() != nullptr && QApplication::activeWindow() == w;
  return s;
}

void TChatHtmlFrame::LoadSmileys() {
  const auto& smileys = session_->Smileys();
  cbSmiles_->clear();
  // The row height starts at the font height plus 2 (a 15-pixel font gives 17) and is raised below
  // to the tallest picture plus 4 (a 20-pixel picture gives 24).
  int height = QFontMetrics(cbSmiles_->font()).height() + 2;
  QSize iconSize(0, 0);
  for (const auto& s : smileys) {
    QPixmap picture(platform::ToQString(s.path));
    if (!picture.isNull()) {
      iconSize = iconSize.expandedTo(picture.size());
      cbSmiles_->addItem(QIcon(picture), platform::ToQString(s.code));
    } else {
      cbSmiles_->addItem(platform::ToQString(s.code));  // a picture that fails leaves the code alone
    }
  }
  if (iconSize.height() + 4 > height) height = iconSize.height() + 4;
  // When no picture loaded the icon size stays empty, so a 1x1 size keeps the list from reserving
  // room for icons.
  cbSmiles_->setIconSize(iconSize.isEmpty() ? QSize(1, 1) : iconSize);
  cbSmiles_->setMinimumHeight(height);
}

void TChatHtmlFrame::ClearPage(const std::string& head) {
  // setHtml starts a fresh load, so any waiting lines from the old page are dropped and later ones
  // wait for loadFinished.
  pageReady_ = false;
  pending_.clear();
  QString base = platform::ToQString(platform::IncludeTrailingDelimiter(session_->programFolder));
  // The program folder as base URL lets relative smiley paths resolve into the smiles/ folder that
  // the guard allows.
  eChatContent_->setHtml(platform::ToQString(head + "</body></html>"), QUrl::fromLocalFile(base));
}

void TChatHtmlFrame::Append(const std::string& paragraph) {
  pending_.append(platform::ToQString(paragraph));
  // Before the page is ready the paragraph only waits in pending_; loadFinished calls Flush for
  // it.
  if (pageReady_) Flush();
}

void TChatHtmlFrame::Flush() {
  if (pending_.isEmpty()) return;
  QJsonArray lines;
  for (const auto& l : pending_) lines.append(l);
  pending_.clear();
  // Lines go in as a JSON array literal, so quotes or backslashes in the HTML cannot end the
  // script string early.
  QString json = QString::fromUtf8(QJsonDocument(lines).toJson(QJsonDocument::Compact));
  // The page's own script is off; this runs in a world of its own.
  eChatContent_->page()->runJavaScript(
      "for (const l of " + json + ") document.body.insertAdjacentHTML('beforeend', l); window.scrollTo(0, 2000000);",
      QWebEngineScript::ApplicationWorld);
}

QString TChatHtmlFrame::PageBodyHtml() {
  QString result;
  bool done = false;
  QEventLoop loop;
  eChatContent_->page()->runJavaScript("document.body ? document.body.innerHTML : ''", QWebEngineScript::ApplicationWorld,
                                       [&](const QVariant& v) {
                                         result = v.toString();
                                         done = true;
                                         loop.quit();
                                       });
  // If the result has not come yet, a nested event loop waits for it for up to 5 seconds; on
  // timeout the result stays empty.
  if (!done) {
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return result;
}

void TChatHtmlFrame::SendBtnClick() {
  try {
    // When the session declines to send, or throws, the typed text stays in the input line.
    if (!session_->Send(platform::FromQString(eText_->text()))) return;
  } catch (const std::exception& e) {
    platform::ErrorBox(this, e.what());
    return;
  }
  eText_->clear();
  session_->InputChanged("");
  if (window()->isActiveWindow()) eText_->setFocus();
}

void TChatHtmlFrame::PrivateMessage(const QString& name) {
  std::string target = platform::FromQString(name), text;
  try {
    // Your own name in the user list is refused before asking for the message text; cancelling the
    // input box sends nothing.
    if (target == session_->displayName) throw std::runtime_error("Cannot send private message to yourself.");
    if (!platform::InputQueryBox(this, "Private message to " + target, "Message:", text)) return;
    session_->SendPrivate(target, text);
  } catch (const std::exception& e) {
    platform::ErrorBox(this, e.what());
  }
}

void TChatHtmlFrame::ShowLogin() {
  TChatLoginValues v{session_->displayName, session_->chatServer, session_->chatPassword, session_->channelName,
                     session_->channelPassword};
  TChatLoginDialog dialog(this);
  dialog.SetValues(v, session_->loginError);
  if (dialog.exec() != QDialog::Accepted) {
    // In the chat program, cancelling the login dialog ends the application with exit code 0;
    // otherwise the frame stays disconnected.
    if (endProgramOnCancel) {
      platform::MessageBox(this, "Chat program will close now.");
      QApplication::exit(0);
    }
    return;
  }
  session_->LoginAccepted(dialog.Values());
}

void TChatHtmlFrame::StopFlashing() { flashTimer_->stop(); }

void TChatHtmlFrame::SetChatFont(const std::string& name) {
  // An empty name, or the family already in use, changes nothing and does not reach the session.
  if (name.empty() || lbUsers_->font().family() == platform::ToQString(name)) return;
  QFont f = lbUsers_->font();
  f.setFamily(platform::ToQString(name));
  lbUsers_->setFont(f);
  session_->SetChatFont(name);
}

void TChatHtmlFrame::SetExitButtonVisible(bool visible) { ExitBtn_->setVisible(visible); }

void TChatHtmlFrame::ShowPopup(const QPoint& at) {
  // Holding Ctrl gives the browser's standard menu instead of the chat menu.
  if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
    eChatContent_->createStandardContextMenu()->popup(eChatContent_->mapToGlobal(at));
    return;
  }
  ChatPopupMenu_->popup(eChatContent_->mapToGlobal(at));
}

void TChatHtmlFrame::FontClick() {
  bool ok = false;
  QFont font = QFontDialog::getFont(&ok, lbUsers_->font(), this);
  if (!ok) return;
  font.setPointSize(9);
  std::string name = platform::FromQString(font.family());
  SetChatFont(name);
  try {
    platform::Registry reg(platform::Hive::CurrentUser);
    // Only the family name is stored; a failing registry write is ignored, since the font is
    // already applied.
    if (reg.OpenKey(kChatSettingsKey, true)) reg.WriteString("ChatFontName", name);
  } catch (const std::exception&) {
  }
}

void TChatHtmlFrame::PrintClick() {
  // The printer is on the heap because printing ends asynchronously; it is deleted on cancel, or
  // once printFinished fires (the connection fires only once).
  auto* printer = new QPrinter(QPrinter::HighResolution);
  // 19.05 mm is three quarters of an inch on each side.
  printer->setPageMargins(QMarginsF(19.05, 19.05, 19.05, 19.05), QPageLayout::Millimeter);
  QPrintDialog dialog(printer, this);
  if (dialog.exec() != QDialog::Accepted) {
    delete printer;
    return;
  }
  connect(eChatContent_, &QWebEngineView::printFinished, this, [printer](bool) { delete printer; },
          Qt::SingleShotConnection);
  eChatContent_->print(printer);
}

}  // namespace rp
