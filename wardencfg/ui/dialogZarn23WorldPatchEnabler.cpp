/*
 * Builds the Cheat Blocker configuration window. A side bar of six toggle buttons picks pages of a
 * stacked widget (setup, one page per game, test, DEM), and a caption band names the current page.
 * The model held by config_ supplies the values: each action runs through Operate, which copies
 * the fields into the model with ReadFields, runs the operation through config_.Run and writes the
 * model back with ShowFields. The constructor lays out the widgets and centres the window;
 * FormCreate then selects the first page, runs config_.Start and shows the model. An event filter
 * on the Auto Update button catches a Shift held during the click and asks for the beta.
 */
#include "wardencfg/ui/dialogZarn23WorldPatchEnabler.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/qt_text.h"
#include "platform/shell.h"
#include "shared/ui/compVtlSearchEdit.h"

namespace rp::wardencfg {

namespace {

using platform::FromQString;
using platform::ToQString;

// One side-bar entry: its caption appears under the icon and on the caption band, and its
// description serves as tooltip, status tip and accessible description.
struct TLookoutItem {
  const char* caption;
  const char* description;
  QStyle::StandardPixmap icon;
};
// The item index is also the page index, so this order must match the order in which pages are
// added to PageControl1.
constexpr TLookoutItem kItems[] = {
    {"Setup", "Setup common parameters and update the Cheat Blocker software.", QStyle::SP_ComputerIcon},
    {"Stormline 2", "Configuration that is specific to the Stormline 2 game.", QStyle::SP_DriveHDIcon},
    {"Ironveil", "Configuration that is specific to the Stormline Ironveil game.", QStyle::SP_DriveHDIcon},
    {"Redknife", "Configuration that is specific to the Stormline Redknife game.", QStyle::SP_DriveHDIcon},
    {"Test", "Tests your connection to the Rallypoint Cheat Blocker Server.", QStyle::SP_DriveNetIcon},
    {"DEM", "DEM Lobby Setup", QStyle::SP_FileDialogInfoView},
};

constexpr const char* kTestText =
    "The Test button sends a short message to the central Rallypoint Cheat Blocker server and shows its "
    "answer, so you can see whether the server can be reached from this computer.\n\n"
    "When the server answers with an error message, the message names an action that you must take.\n\n"
    "When there is no response at all, a firewall most likely blocks the connection (UDP port 7120).";

// The system's texts break lines with "\r\n" or "\r".
QString LabelText(const std::string& text) {
  QString t = ToQString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // "\r\n" is replaced first, so a pair becomes one line break instead of two.
  t.replace(QChar('\r'), QChar('\n'));
  return t;
}

QLabel* HelpLabel(const char* name, const std::string& text) {
  auto* l = new QLabel(LabelText(text));
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setMinimumWidth(200);
  QFont f = l->font();
  f.setPointSizeF(7.5);
  l->setFont(f);
  return l;
}

// A help text that scrolls when the type is larger than the window was laid out for.
QScrollArea* Scrolled(QLabel* label) {
  // A resizable widget makes the label follow the viewport width. With the horizontal bar off the
  // label must wrap, so only vertical scrolling remains. Both backgrounds are left unfilled so
  // that the group box shows through.
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(label);
  label->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  return area;
}

QPushButton* Button(const char* name, const char* caption) {
  auto* b = new QPushButton(caption);
  b->setObjectName(name);
  // With auto-default off, Enter in a field does not press this button.
  b->setAutoDefault(false);
  return b;
}

QLineEdit* Edit(const char* name, bool readOnly = false) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  e->setReadOnly(readOnly);
  return e;
}

// A link that opens its address with the desktop's default program.
QLabel* Link(const char* name, const QString& caption, const std::string& address) {
  // Address and caption are both HTML-escaped, so an '&' or a quote cannot break the anchor. The
  // click is handled by the linkActivated connection below, which opens the address captured by
  // value.
  auto* l = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(ToQString(address).toHtmlEscaped(),
                                                                   caption.toHtmlEscaped()));
  l->setObjectName(name);
  l->setTextFormat(Qt::RichText);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  l->setToolTip(ToQString(address));
  QObject::connect(l, &QLabel::linkActivated, [address] { platform::ShellOpen(address); });
  return l;
}

QString SiteCaption(const std::string& address) {
  QString s = ToQString(address);
  s.remove(QRegularExpression(QStringLiteral("^[a-zA-Z]+://")));
  if (s.endsWith('/')) s.chop(1);
  return s;
}

}  // namespace

TZarn23WorldPatchEnablerDialog::TZarn23WorldPatchEnablerDialog(TWardenConfig& config, QWidget* parent)
    : QDialog(parent), config_(config) {
  setObjectName("dialogZarn23WorldPatchEnabler");
  setWindowTitle("Rallypoint Cheat Blocker Configuration");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The children are placed with absolute geometry that fits this fixed size.
  setFixedSize(563, 412);
  // The fixed client area holds the long help texts in a small type, as the window was laid out.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);
  BuildWindow();
  // Centred in the primary screen's available area; left where it is when there is no primary
  // screen.
  if (QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // FormCreate fills the widgets, so it must run after BuildWindow.
  FormCreate();
}

void TZarn23WorldPatchEnablerDialog::BuildWindow() {
  // The side bar: one folder, six items.
  auto* bar = new QFrame(this);
  bar->setObjectName("O32LookoutBar1");
  // 372 px high, which leaves the band from y 380 for the web link and the two buttons.
  bar->setGeometry(0, 0, 104, 372);
  bar->setStyleSheet(
      "#O32LookoutBar1 { background: #5a6f8c; }"
      "#O32LookoutBar1 QToolButton { color: white; border: none; padding: 2px; }"
      "#O32LookoutBar1 QToolButton:checked { background: #7f93b0; border: 1px solid #c8d3e3; }"
      "#O32LookoutBar1Folder { background: #d8dde6; border: 1px outset #9aa6b8; padding: 3px; font-weight: bold; }");
  auto* barLayout = new QVBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 4);
  barLayout->setSpacing(2);
  auto* folder = new QPushButton("Cheat Blocker", bar);
  folder->setObjectName("O32LookoutBar1Folder");
  folder->setFocusPolicy(Qt::NoFocus);
  barLayout->addWidget(folder);
  for (int i = 0; i < 6; ++i) {
    auto* item = new QToolButton(bar);
    item->setObjectName(QStringLiteral("O32LookoutBar1Item%1").arg(i));
    item->setText(kItems[i].caption);
    item->setToolTip(kItems[i].description);
    item->setStatusTip(kItems[i].description);
    item->setAccessibleDescription(kItems[i].description);
    item->setIcon(style()->standardIcon(kItems[i].icon));
    item->setIconSize(QSize(32, 32));
    item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    item->setCheckable(true);
    // Auto-exclusive within the bar: checking one item unchecks the others.
    item->setAutoExclusive(true);
    item->setFixedSize(96, 52);
    // i is captured by value, so each item selects its own page.
    connect(item, &QToolButton::clicked, this, [this, i] { O32LookoutBar1ItemClick(i); });
    barLayout->addWidget(item, 0, Qt::AlignHCenter);
    items_[i] = item;
  }
  barLayout->addStretch();

  // The caption band over its gradient.
  lblCaption = new QLabel(this);
  lblCaption->setObjectName("lblCaption");
  lblCaption->setTextFormat(Qt::PlainText);
  lblCaption->setGeometry(108, 4, 451, 28);
  lblCaption->setStyleSheet(
      "#lblCaption { color: white; font-size: 13pt; font-weight: bold;"
      " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1d3c78, stop:1 #a9bde0); }");

  PageControl1 = new QStackedWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setGeometry(108, 36, 451, 336);
  PageControl1->addWidget(BuildSetupPage());
  // Pages go in as setup 0, then one per game, then test and DEM, matching the order of kItems.
  for (int i = 0; i < kGameCount; ++i) PageControl1->addWidget(BuildGamePage(i));
  PageControl1->addWidget(BuildTestPage());
  PageControl1->addWidget(BuildDemPage());
  // Tighter margins and spacing for every group box on every page.
  for (QGroupBox* g : PageControl1->findChildren<QGroupBox*>()) {
    if (QLayout* l = g->layout()) {
      l->setContentsMargins(6, 2, 6, 4);
      l->setSpacing(4);
    }
  }
  for (QWidget* page : {PageControl1->widget(0), PageControl1->widget(1), PageControl1->widget(2),
                        PageControl1->widget(3), PageControl1->widget(4), PageControl1->widget(5)})
    page->layout()->setSpacing(4);

  // The bottom row.
  const std::string site = config_.Settings().webSite;
  QLabel* web = Link("lblWebSite", SiteCaption(site), site);
  web->setParent(this);
  web->setGeometry(8, 380, 300, 24);
  auto* help = Button("HelpBtn", "Help");
  help->setParent(this);
  help->setGeometry(398, 380, 75, 25);
  connect(help, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::HelpBtnClick);
  auto* close = Button("CancelBtn", "Close");
  close->setParent(this);
  close->setGeometry(481, 380, 75, 25);
  connect(close, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::CancelBtnClick);
}

QWidget* TZarn23WorldPatchEnablerDialog::BuildSetupPage() {
  auto* page = new QWidget;
  page->setObjectName("tsSetup");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(4, 4, 4, 4);

  auto* g1 = new QGroupBox(" (1) Central Server and Common Settings ");
  g1->setObjectName("gbCentralServer");
  auto* l1 = new QGridLayout(g1);
  eServerIP = Edit("eServerIP");
  auto* lookup = Button("ServerLookupBtn", "Lookup");
  connect(lookup, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::ServerLookupBtnClick);
  eFileVersion = Edit("eFileVersion", true);
  l1->addWidget(new QLabel("Zarn World Server IP:"), 0, 0);
  l1->addWidget(eServerIP, 0, 1);
  l1->addWidget(lookup, 0, 2);
  l1->addWidget(new QLabel("CB Patch Version:"), 1, 0);
  l1->addWidget(eFileVersion, 1, 1);
  v->addWidget(g1);

  auto* g2 = new QGroupBox(" (2) Keeping the Cheat Blocker Updated ");
  g2->setObjectName("gbUpdate");
  auto* l2 = new QHBoxLayout(g2);
  Button1 = Button("Button1", "Auto Update");
  // The event filter records the modifiers of the press and release before clicked fires and
  // GetUpdatesBtnClick reads them.
  Button1->installEventFilter(this);
  connect(Button1, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::GetUpdatesBtnClick);
  l2->addWidget(Button1, 0, Qt::AlignTop);
  l2->addWidget(Scrolled(HelpLabel("lblAboutUpdate", kAboutUpdate)), 1);
  v->addWidget(g2, 1);

  auto* g3 = new QGroupBox(" 3.  Installing the Cheat Blocker into the Game ");
  g3->setObjectName("gbInstall");
  auto* l3 = new QHBoxLayout(g3);
  auto* install = Button("InstallAllGamesBtn", "Install");
  connect(install, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::InstallAllGamesBtnClick);
  l3->addWidget(install, 0, Qt::AlignTop);
  l3->addWidget(Scrolled(HelpLabel("lblAboutInstall", kAboutInstall)), 1);
  v->addWidget(g3, 1);
  return page;
}

QWidget* TZarn23WorldPatchEnablerDialog::BuildGamePage(int index) {
  // Widgets are named after index+2: index 0 gives "eFolder2", "cbServerEnabled2", "Button2".
  const QString n = QString::number(index + 2);
  auto* page = new QWidget;
  page->setObjectName(kGames[index].page);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(4, 4, 4, 4);

  auto* g1 = new QGroupBox(" Game Settings ");
  auto* l1 = new QHBoxLayout(g1);
  auto* edit = new TVtlSearchEdit;
  edit->setObjectName("eFolder" + n);
  // Read-only, so the folder changes only through the search action, for example F4, which calls
  // FolderSearchText.
  edit->setReadOnly(true);
  // found stays false and the text argument is left alone; the chosen folder reaches the edit
  // through the model when Operate calls ShowFields.
  edit->OnSearchText = [this, index](TVtlSearchEdit*, bool& found, QString&) {
    found = false;
    FolderSearchText(index);
  };
  eFolder[index] = edit;
  l1->addWidget(new QLabel("Game Folder:"));
  l1->addWidget(edit, 1);
  v->addWidget(g1);

  auto* g2 = new QGroupBox(" Cheat Blocker Settings ");
  auto* l2 = new QHBoxLayout(g2);
  auto* boxes = new QVBoxLayout;
  cbServerEnabled[index] = new QCheckBox("CB Server Enabled");
  cbServerEnabled[index]->setObjectName("cbServerEnabled" + n);
  cbResetGames[index] = new QCheckBox("Allow Resetgames");
  cbResetGames[index]->setObjectName("cbResetGames" + n);
  boxes->addWidget(cbServerEnabled[index]);
  boxes->addWidget(cbResetGames[index]);
  boxes->addStretch();
  l2->addLayout(boxes);
  l2->addWidget(Scrolled(HelpLabel(("lblAboutCB" + n).toLatin1().constData(), kAboutCB)), 1);
  v->addWidget(g2, 1);

  auto* g3 = new QGroupBox(" Rallypoint World Lobby Settings ");
  auto* l3 = new QHBoxLayout(g3);
  auto* fields = new QGridLayout;
  eSquadCode[index] = Edit(("eSquadCode" + n).toLatin1().constData());
  eAuthCode[index] = Edit(("eAuthCode" + n).toLatin1().constData());
  eSquadCode[index]->setFixedWidth(70);
  eAuthCode[index]->setFixedWidth(70);
  fields->addWidget(new QLabel("Squad Code:"), 0, 0);
  fields->addWidget(eSquadCode[index], 0, 1);
  fields->addWidget(new QLabel("Auth Code:"), 1, 0);
  fields->addWidget(eAuthCode[index], 1, 1);
  fields->setRowStretch(2, 1);
  l3->addLayout(fields);
  l3->addWidget(Scrolled(HelpLabel(("lblAboutLobby" + n).toLatin1().constData(), kAboutLobby)), 1);
  v->addWidget(g3, 1);

  auto* apply = Button(("Button" + n).toLatin1().constData(), "Install Game Files");
  // All game buttons share one slot, which reads this tag back to tell which game was meant.
  apply->setProperty("tag", index + 2);
  connect(apply, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::Zarn2ApplyBtnClick);
  v->addWidget(apply, 0, Qt::AlignRight);
  return page;
}

QWidget* TZarn23WorldPatchEnablerDialog::BuildTestPage() {
  auto* page = new QWidget;
  page->setObjectName("tsTest");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(4, 4, 4, 4);
  auto* text = new QPlainTextEdit(kTestText);
  text->setObjectName("memoTest");
  text->setReadOnly(true);
  v->addWidget(text, 1);
  auto* test = Button("TestBtn", "Test");
  connect(test, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::TestBtnClick);
  v->addWidget(test, 0, Qt::AlignRight);
  return page;
}

QWidget* TZarn23WorldPatchEnablerDialog::BuildDemPage() {
  auto* page = new QWidget;
  page->setObjectName("tsDEM");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(4, 4, 4, 4);
  auto* g = new QGroupBox(" DEM Lobby Settings ");
  auto* l = new QGridLayout(g);
  cbDEMEnabled = new QCheckBox("Enabling server reporting to the DEM Lobby");
  cbDEMEnabled->setObjectName("cbDEMEnabled");
  eDEMServer = Edit("eDEMServer");
  eDEMPort = Edit("eDEMPort");
  eDEMPort->setFixedWidth(80);
  l->addWidget(cbDEMEnabled, 0, 0, 1, 2);
  l->addWidget(new QLabel("DEM Lobby IP:"), 1, 0);
  l->addWidget(eDEMServer, 1, 1);
  l->addWidget(new QLabel("DEM Lobby Port:"), 2, 0);
  l->addWidget(eDEMPort, 2, 1, Qt::AlignLeft);
  v->addWidget(g);
  v->addWidget(Link("lblDEMPage", "DEM Lobby web page", config_.Settings().demPage));
  v->addStretch();
  auto* update = Button("Button5", "Update Config");
  connect(update, &QPushButton::clicked, this, &TZarn23WorldPatchEnablerDialog::Button5Click);
  v->addWidget(update, 0, Qt::AlignRight);
  return page;
}

void TZarn23WorldPatchEnablerDialog::FormCreate() {
  O32LookoutBar1ItemClick(0);
  // Start runs through config_.Run like any action; ShowFields then displays whatever Start loaded
  // into the model.
  config_.Run([this] { config_.Start(); });
  ShowFields();
}

bool TZarn23WorldPatchEnablerDialog::ApplyCommandLine(const TCommandLine& line) {
  // A negative game means no game was named; nothing is touched and the result is false.
  if (line.game < 0) return false;
  // Only the CB Server Enabled box comes from the command line; every other value is what
  // FormCreate showed, read back by ReadFields.
  cbServerEnabled[line.game]->setChecked(line.enable);
  ReadFields();
  const bool ok = config_.Run([&] { config_.ApplyGame(line.game); });
  ShowFields();
  return ok;
}

// Overwrites the model from every editable widget. The read-only file version and the located flag
// are not read back.
void TZarn23WorldPatchEnablerDialog::ReadFields() {
  TWardenModel& m = config_.Model();
  m.serverIP = FromQString(eServerIP->text());
  for (int i = 0; i < kGameCount; ++i) {
    m.games[i].folder = FromQString(eFolder[i]->text());
    m.games[i].serverEnabled = cbServerEnabled[i]->isChecked();
    m.games[i].resetGames = cbResetGames[i]->isChecked();
    m.games[i].squadCode = FromQString(eSquadCode[i]->text());
    m.games[i].authCode = FromQString(eAuthCode[i]->text());
  }
  m.demEnabled = cbDEMEnabled->isChecked();
  m.demServer = FromQString(eDEMServer->text());
  m.demPort = FromQString(eDEMPort->text());
}

void TZarn23WorldPatchEnablerDialog::ShowFields() {
  const TWardenModel& m = config_.Model();
  eServerIP->setText(ToQString(m.serverIP));
  // The tag records whether the model's server address was located: 1 if so, 0 if not.
  eServerIP->setProperty("tag", m.located ? 1 : 0);
  eFileVersion->setText(ToQString(m.fileVersion));
  for (int i = 0; i < kGameCount; ++i) {
    eFolder[i]->setText(ToQString(m.games[i].folder));
    cbServerEnabled[i]->setChecked(m.games[i].serverEnabled);
    cbResetGames[i]->setChecked(m.games[i].resetGames);
    eSquadCode[i]->setText(ToQString(m.games[i].squadCode));
    eAuthCode[i]->setText(ToQString(m.games[i].authCode));
  }
  cbDEMEnabled->setChecked(m.demEnabled);
  eDEMServer->setText(ToQString(m.demServer));
  eDEMPort->setText(ToQString(m.demPort));
}

// ReadFields comes first so the operation sees unsaved edits, and ShowFields afterwards shows its
// results. When an operation fails without changing the model, for example a refused squad code
// "abc", the field shows the typed text again.
void TZarn23WorldPatchEnablerDialog::Operate(const std::function<void()>& operation) {
  ReadFields();
  config_.Run(operation);
  ShowFields();
}

void TZarn23WorldPatchEnablerDialog::O32LookoutBar1ItemClick(int index) {
  // Indexes outside 0 to 5 are ignored.
  if (index < 0 || index > 5) return;
  PageControl1->setCurrentIndex(index);
  items_[index]->setChecked(true);
  lblCaption->setText(QStringLiteral("   ") + kItems[index].caption);
}

void TZarn23WorldPatchEnablerDialog::FolderSearchText(int index) {
  Operate([this, index] { config_.BrowseForFolder(index); });
}

void TZarn23WorldPatchEnablerDialog::Zarn2ApplyBtnClick() {
  // With no sender, as on a direct call, the tag is 0 and is rejected. Tags 2 to 4 map to games 0
  // to 2: Button3 has tag 3, which calls ApplyGame(1).
  const int tag = sender() ? sender()->property("tag").toInt() : 0;
  if (tag < 2 || tag > 4) return;
  Operate([this, tag] { config_.ApplyGame(tag - 2); });
}

void TZarn23WorldPatchEnablerDialog::InstallAllGamesBtnClick() {
  Operate([this] { config_.InstallAll(); });
}

void TZarn23WorldPatchEnablerDialog::Button5Click() {
  Operate([this] { config_.UpdateConfig(); });
}

void TZarn23WorldPatchEnablerDialog::ServerLookupBtnClick() {
  Operate([this] { config_.ServerLookup(); });
}

void TZarn23WorldPatchEnablerDialog::GetUpdatesBtnClick() {
  // The modifiers are cleared before the operation runs, so a later click without Shift does not
  // ask for the beta again.
  const bool beta = clickModifiers_.testFlag(Qt::ShiftModifier);
  clickModifiers_ = Qt::NoModifier;
  Operate([this, beta] { config_.AutoUpdate(beta); });
}

void TZarn23WorldPatchEnablerDialog::TestBtnClick() {
  Operate([this] { config_.ConnectionTest(); });
}

void TZarn23WorldPatchEnablerDialog::HelpBtnClick() {
  const std::string address = config_.HelpAddress();
  // When the address cannot be opened, the failure is reported through the config's prompt.
  if (!platform::ShellOpen(address)) config_.Prompt().Error("Unable to open " + address);
}

void TZarn23WorldPatchEnablerDialog::CancelBtnClick() { close(); }

bool TZarn23WorldPatchEnablerDialog::eventFilter(QObject* watched, QEvent* event) {
  // Beta mode is the Shift key of the click itself (or of the key that pressed the button).
  if (watched == Button1) {
    // Both press and release are recorded, and the release comes last before clicked, so its
    // modifiers win. Key events cover a button pressed from the keyboard.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
      clickModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
    else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
      clickModifiers_ = static_cast<QKeyEvent*>(event)->modifiers();
  }
  // Always passes the event on, so the button still receives it.
  return QDialog::eventFilter(watched, event);
}

}  // namespace rp::wardencfg
