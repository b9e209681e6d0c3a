/*
 * Builds the three-tab setup window over setup_, a CommandPostSetup made from the CommandPost. It
 * loads the saved settings into the controls and writes them back only when OK passes accept's
 * checks and setup_.Confirm. loading_ is raised around every programmatic fill, so the handlers
 * for the stock-message list, the web game type and the editor text skip those updates.
 * messageChanged_ therefore counts only typed edits, and UpdateEditorActions derives the Delete
 * and Save buttons from it. Stock message names feed both the editor's list and the notice-file
 * list, and FillStockMessages refreshes both after New or Delete; file and name prompts go through
 * the replaceable chooseFile and askMessageName hooks.
 */
#include "commandpost/ui/dialogCommandPostSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"
#include "shared/ui/compVtlSearchEdit.h"

namespace rp {

namespace {

const char* const kWelcome =
    "Welcome to Command and Control Server (COMMANDPOST). This application will allows external users to connect "
    "to your machine and perform various activities on the game while you are not available. Please change the "
    "default username and password for this server prior to using it. You can also take this time to confirm the "
    "key that is used to bring up the command window while in the game. This key is required to perform many of "
    "the commands available from Rallypoint Manage Server dialog.";

// The protocol carries 31 characters of a name or password; a longer one could never log in.
constexpr int kFieldLength = 31;

// Every std::string shown in a control passes through here; text read back uses
// platform::FromQString or TryFromQString.
QString Q(const std::string& cp1252) { return platform::ToQString(cp1252); }

}  // namespace

// All tabs are built before the saved values are copied in, and the signal connections come only
// after that load, so the first values set write nothing back to setup_.
TCommandPostSetupDialog::TCommandPostSetupDialog(CommandPost& post, QWidget* parent)
    : QDialog(parent), setup_(post) {
  setObjectName("TCommandPostSetupDialog");
  setWindowTitle("Command and Control Server Setup");
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("pcSetup");
  layout->addWidget(pages_);

  // Main
  auto* main = new QWidget(pages_);
  main->setObjectName("tsMain");
  auto* mainLayout = new QVBoxLayout(main);
  auto* welcome = new QPlainTextEdit(main);
  welcome->setObjectName("mWelcome");
  welcome->setReadOnly(true);
  welcome->setPlainText(kWelcome);
  welcome->setMaximumHeight(110);
  mainLayout->addWidget(welcome);
  auto* mainForm = new QFormLayout;
  eAccount_ = new QLineEdit(main);
  eAccount_->setObjectName("eAccount");
  // Typing stops at 31 characters; a longer stored password is handled by SetPassword instead of
  // this field.
  eAccount_->setMaxLength(kFieldLength);
  ePassword_ = new QLineEdit(main);
  ePassword_->setObjectName("ePassword");
  ePassword_->setMaxLength(kFieldLength);
  ePassword_->setEchoMode(QLineEdit::Password);
  cbCommandChar_ = new QComboBox(main);
  cbCommandChar_->setObjectName("cbCommandChar");
  // Editable, so a key other than the three offered can be typed; accept reads the current text,
  // not the index.
  cbCommandChar_->setEditable(true);
  cbCommandChar_->addItems({"`", "'", Q("\xE6")});
  mainForm->addRow("Administrator Account:", eAccount_);
  mainForm->addRow("Administrator Password:", ePassword_);
  mainForm->addRow("Confirm Command Key:", cbCommandChar_);
  mainLayout->addLayout(mainForm);
  mainLayout->addStretch();
  pages_->addTab(main, "Main");

  // Extended
  auto* extended = new QWidget(pages_);
  extended->setObjectName("tsExtended");
  auto* extLayout = new QVBoxLayout(extended);
  auto* heading = new QLabel("Rallypoint World Extended Options", extended);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  extLayout->addWidget(heading);
  auto* extForm = new QFormLayout;
  eGameCycleWait_ = new QSpinBox(extended);
  eGameCycleWait_->setObjectName("eGameCycleWait");
  // Values outside 90..240 are clamped by the spin box, so a saved "300" shows as 240.
  eGameCycleWait_->setRange(90, 240);
  eGameCycleWait_->setWrapping(false);
  cbGameCycleMessage_ = new QComboBox(extended);
  cbGameCycleMessage_->setObjectName("cbGameCycleMessage");
  cbAutoNetDelay_ = new QCheckBox("Auto Net Delay", extended);
  cbAutoNetDelay_->setObjectName("cbAutoNetDelay");
  extForm->addRow("Game Cycle Wait:", eGameCycleWait_);
  extForm->addRow("Notice File:", cbGameCycleMessage_);
  // The empty label puts the check box in the field column under the other controls.
  extForm->addRow("", cbAutoNetDelay_);
  extLayout->addLayout(extForm);
  auto* editor = new QGroupBox("Stock Messages Editor", extended);
  auto* edLayout = new QVBoxLayout(editor);
  auto* edTop = new QHBoxLayout;
  edTop->addWidget(new QLabel("Stock Messages:", editor));
  cbStockMessages_ = new QComboBox(editor);
  cbStockMessages_->setObjectName("cbStockMessages");
  edTop->addWidget(cbStockMessages_, 1);
  btnNew_ = new QPushButton("New...", editor);
  btnNew_->setObjectName("btnNewMessage");
  btnDelete_ = new QPushButton("Delete", editor);
  btnDelete_->setObjectName("btnDeleteMessage");
  btnSave_ = new QPushButton("Save", editor);
  btnSave_->setObjectName("btnSaveMessage");
  edTop->addWidget(btnNew_);
  edTop->addWidget(btnDelete_);
  edTop->addWidget(btnSave_);
  edLayout->addLayout(edTop);
  eStockMessage_ = new QPlainTextEdit(editor);
  eStockMessage_->setObjectName("eStockMessage");
  eStockMessage_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Without wrapping each shown row is one line, matching how SaveMessage splits the text on '\n'.
  eStockMessage_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edLayout->addWidget(eStockMessage_);
  extLayout->addWidget(editor, 1);
  pages_->addTab(extended, "Extended");

  // Other
  auto* other = new QWidget(pages_);
  other->setObjectName("tsOther");
  auto* otherForm = new QFormLayout(other);
  eMapMonitor_ = new TVtlSearchEdit(other);
  eMapMonitor_->setObjectName("eMapMonitor");
  cbWebRemoteGameType_ = new QComboBox(other);
  cbWebRemoteGameType_->setObjectName("cbWebRemoteGameType");
  // The row order must match WebRemoteGameMode's numbering, since the mode is used directly as the
  // row index.
  cbWebRemoteGameType_->addItems({"Stormline 2", "Stormline Ironveil", "Redknife", "DSR (DEMO)"});
  otherForm->addRow("Map Monitor:", eMapMonitor_);
  otherForm->addRow("Web Remote Game Type:", cbWebRemoteGameType_);
  pages_->addTab(other, "Other");

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(520, 420);

  // Only an existing file can be picked; the current path is preselected, and a cancel or empty
  // selection returns an empty string.
  chooseFile = [this](const QString& title, const QString& folder, const QString& file, const QString& filter) {
    QFileDialog dialog(this, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("exe");
    if (!file.isEmpty()) dialog.selectFile(file);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
  };
  // The name is read and written through the reference, so a refused entry is offered again by
  // NewMessage's loop.
  askMessageName = [this](std::string& name) {
    return platform::InputQueryBox(this, "New Message File", "Enter name of message", name);
  };

  // Opening: the saved settings, then the stock messages.
  setup_.Load();
  loading_ = true;
  // A text that is not a number falls back to 120; e.g. "abc" gives 120.
  eGameCycleWait_->setValue(platform::StrToIntDef(setup_.gameCycleWaitText, 120));
  cbAutoNetDelay_->setChecked(setup_.autoNetDelay);
  eMapMonitor_->setText(Q(setup_.mapMonitor));
  int web = setup_.WebRemoteGameMode();
  // A mode outside the rows, e.g. 7 with 4 rows, leaves no row selected rather than a wrong game.
  cbWebRemoteGameType_->setCurrentIndex(web >= 0 && web < cbWebRemoteGameType_->count() ? web : -1);
  loading_ = false;
  // FillStockMessages raises loading_ itself, so it runs after the flag is lowered.
  FillStockMessages();

  connect(cbWebRemoteGameType_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // A cleared selection (-1) is stored as mode 0.
    if (!loading_) setup_.SetWebRemoteGameMode(index < 0 ? 0 : index);
  });
  // A new selection replaces the editor text with that message's stored text and resets
  // messageChanged_.
  connect(cbStockMessages_, &QComboBox::currentIndexChanged, this, [this] {
    if (loading_) return;
    setup_.SelectMessage(platform::FromQString(cbStockMessages_->currentText()));
    ShowSelectedMessage();
  });
  connect(eStockMessage_, &QPlainTextEdit::textChanged, this, [this] {
    if (loading_) return;
    messageChanged_ = true;
    UpdateEditorActions();
  });
  connect(btnNew_, &QPushButton::clicked, this, &TCommandPostSetupDialog::NewMessage);
  connect(btnDelete_, &QPushButton::clicked, this, &TCommandPostSetupDialog::DeleteMessage);
  connect(btnSave_, &QPushButton::clicked, this, &TCommandPostSetupDialog::SaveMessage);
  // If the first fill found no messages, the list is filled again each time the Extended tab is
  // opened while it is still empty.
  connect(pages_, &QTabWidget::currentChanged, this, [this, extended](int) {
    if (pages_->currentWidget() == extended && cbStockMessages_->count() == 0) FillStockMessages();
  });
  eMapMonitor_->OnSearchText = [this](TVtlSearchEdit*, bool& found, QString& key) { SearchMapMonitor(found, key); };
}

void TCommandPostSetupDialog::SetAccount(const std::string& name) { eAccount_->setText(Q(name)); }

// A value longer than the field could never be shown, so it is kept in storedSecret_ and the field
// is left empty with an "(unchanged)" hint. accept sends storedSecret_ only while the field stays
// empty; e.g. a 40-character stored value survives OK unless a new password is typed. A shorter
// value is shown directly and drops any earlier stored one.
void TCommandPostSetupDialog::SetPassword(const std::string& password) {
  if (static_cast<int>(password.size()) > kFieldLength) {
    storedSecret_ = password;
    ePassword_->clear();
    ePassword_->setPlaceholderText("(unchanged)");
  } else {
    storedSecret_.clear();
    ePassword_->setPlaceholderText({});
    ePassword_->setText(Q(password));
  }
}

void TCommandPostSetupDialog::SetCommandKey(const std::string& key) { cbCommandChar_->setCurrentText(Q(key)); }

bool TCommandPostSetupDialog::Show() { return exec() == QDialog::Accepted; }

// setup_ rebuilds its list first, given the name just created if any. The notice list gets a blank
// first row so no notice file can be chosen. If a name set below matches no row, the combo keeps
// its first row.
void TCommandPostSetupDialog::FillStockMessages(const std::string& justCreated) {
  setup_.FillStockMessages(justCreated);
  loading_ = true;
  cbStockMessages_->clear();
  cbGameCycleMessage_->clear();
  cbGameCycleMessage_->addItem(QString());
  for (const auto& name : setup_.StockMessages()) {
    cbStockMessages_->addItem(Q(name));
    cbGameCycleMessage_->addItem(Q(name));
  }
  cbStockMessages_->setCurrentText(Q(setup_.SelectedMessage()));
  cbGameCycleMessage_->setCurrentText(Q(setup_.gameCycleMessage));
  loading_ = false;
  ShowSelectedMessage();
}

void TCommandPostSetupDialog::ShowSelectedMessage() {
  loading_ = true;
  // loading_ keeps this fill from marking the text as changed.
  eStockMessage_->setPlainText(Q(setup_.MessageText(setup_.SelectedMessage())));
  loading_ = false;
  messageChanged_ = false;
  UpdateEditorActions();
}

// Delete needs only a selected message; Save also needs an edit made since the last load or save.
void TCommandPostSetupDialog::UpdateEditorActions() {
  bool chosen = cbStockMessages_->currentIndex() >= 0;
  btnDelete_->setEnabled(chosen);
  btnSave_->setEnabled(chosen && messageChanged_);
}

void TCommandPostSetupDialog::NewMessage() {
  std::string name = "Untitled";
  // A refusal shows its reason and asks again with the entered name kept; cancelling ends the
  // loop. On success the trimmed name is passed so the list can select it.
  while (askMessageName(name)) {
    std::string refusal = setup_.NewMessage(name);
    if (refusal.empty()) {
      FillStockMessages(platform::Trim(name));
      return;
    }
    platform::ErrorBox(this, refusal);
  }
}

void TCommandPostSetupDialog::DeleteMessage() {
  // With no selection there is no name to delete.
  if (cbStockMessages_->currentIndex() < 0) return;
  setup_.DeleteMessage(platform::FromQString(cbStockMessages_->currentText()));
  FillStockMessages();
}

void TCommandPostSetupDialog::SaveMessage() {
  if (cbStockMessages_->currentIndex() < 0) return;
  std::vector<std::string> lines;
  // A trailing newline yields an empty last line, e.g. "a\nb\n" gives "a", "b", "".
  for (const QString& line : eStockMessage_->toPlainText().split('\n')) lines.push_back(platform::FromQString(line));
  try {
    setup_.SaveMessage(platform::FromQString(cbStockMessages_->currentText()), lines);
  } catch (const std::exception& e) {
    // On failure messageChanged_ stays set, so Save remains enabled for another try.
    platform::ErrorBox(this, e.what());
    return;
  }
  messageChanged_ = false;
  UpdateEditorActions();
}

void TCommandPostSetupDialog::SearchMapMonitor(bool& found, QString& key) {
  QString current = eMapMonitor_->text();
  // With no current path the dialog opens at its default folder; otherwise it opens at the current
  // file's folder.
  QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  QString chosen = chooseFile("Locate Morvik's Map Monitor", folder, current,
                              "Map Monitor (zarn2MapMon1.2.exe);;All Exes (*.exe);;All Files (*)");
  found = !chosen.isEmpty();
  // key is set only on success; on cancel the field keeps its text.
  if (found) {
    eMapMonitor_->setText(chosen);
    key = chosen;
  }
}

// Each text must convert before anything is written; the first failure shows a message and leaves
// the dialog open with setup_ untouched. After that, all values go into setup_, and a refusal from
// Confirm also keeps the dialog open, with those values already stored.
void TCommandPostSetupDialog::accept() {
  std::string account, password, key, monitor;
  if (!platform::TryFromQString(eAccount_->text(), account)) {
    platform::ErrorBox(this, "The user name holds a character that Windows-1252 cannot hold.");
    return;
  }
  if (!platform::TryFromQString(ePassword_->text(), password)) {
    platform::ErrorBox(this, "The password holds a character that Windows-1252 cannot hold.");
    return;
  }
  if (!platform::TryFromQString(cbCommandChar_->currentText(), key)) {
    platform::ErrorBox(this, "Please provide the command character.");
    return;
  }
  if (!platform::TryFromQString(eMapMonitor_->text(), monitor)) {
    platform::ErrorBox(this, "The map monitor's path holds a character that Windows-1252 cannot hold.");
    return;
  }
  setup_.SetAccount(account);
  // An empty field with a stored secret keeps that secret; a typed password replaces it.
  setup_.SetPassword(password.empty() && !storedSecret_.empty() ? storedSecret_ : password);
  setup_.SetCommandKey(key);
  // E.g. a spin value of 120 is stored as "120".
  setup_.gameCycleWaitText = std::to_string(eGameCycleWait_->value());
  setup_.autoNetDelay = cbAutoNetDelay_->isChecked();
  // The blank first row stores an empty name.
  setup_.gameCycleMessage = platform::FromQString(cbGameCycleMessage_->currentText());
  setup_.mapMonitor = monitor;
  std::string refusal = setup_.Confirm();
  if (!refusal.empty()) {
    platform::ErrorBox(this, refusal);
    return;
  }
  QDialog::accept();
}

}  // namespace rp
