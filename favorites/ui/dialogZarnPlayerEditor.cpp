/*
 * Loads a player file described by a TPlayerFileLayout and edits it. A list page lets the user
 * rename and reorder players, and a player page shows one player's name, K/D/R, kit and F-key
 * messages; OK saves the file. The tab bar has a list tab plus one tab per player, but only two
 * pages exist. ShowTab stores the player page being left into file_ before it loads the next one,
 * so file_ holds every edit until accept stores the open page and saves. RunPlayerEditorWindow and
 * OpenPlayerEditor look up the layout for a game index, show the dialog, and report a game without
 * a layout or a failed load.
 */
#include "favorites/ui/dialogZarnPlayerEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "favorites/ui/dialogFancyNameEditor.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "platform/text.h"
#include "shared/ui/compVtlSearchEdit.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

TZarnPlayerEditorDialog::TZarnPlayerEditorDialog(const TPlayerFileLayout& layout, std::string path, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), file_(layout) {
  // The file is loaded before any widget is built. An exception from Load leaves the constructor,
  // and both openers at the end of the file catch it.
  file_.Load(path_);
  // The object name carries the layout's format number, for example "TZarn2PlayerEditorDialog"
  // when the format is 2.
  setObjectName("TZarn" + QString::number(layout.format) + "PlayerEditorDialog");
  setWindowTitle("Player Editor");
  auto* layoutBox = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  tabs_->setObjectName("pcPlayers");
  tabs_->addTab("Player List");
  // Tab 0 is the list, and tab t (from 1 to kPlayerCount) stands for player t - 1.
  for (int i = 1; i <= kPlayerCount; ++i) tabs_->addTab("Player " + QString::number(i));
  layoutBox->addWidget(tabs_);
  pages_ = new QStackedWidget(this);
  auto* listPage = new QWidget(pages_);
  auto* playerPage = new QWidget(pages_);
  BuildListPage(listPage);
  BuildPlayerPage(playerPage);
  pages_->addWidget(listPage);
  pages_->addWidget(playerPage);
  layoutBox->addWidget(pages_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layoutBox->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Every tab change, whether by click or by setCurrentIndex, goes through ShowTab.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int t) { ShowTab(t); });
  FillList(0);
  platform::ApplyTranslucent(this);
}

TZarnPlayerEditorDialog::~TZarnPlayerEditorDialog() = default;

void TZarnPlayerEditorDialog::BuildListPage(QWidget* page) {
  auto* grid = new QGridLayout(page);
  lbPlayers_ = new QListWidget(page);
  lbPlayers_->setObjectName("lbPlayers");
  // The player list spans the four grid rows of column 0, and the editing controls fill columns 1
  // and 2.
  grid->addWidget(lbPlayers_, 0, 0, 4, 1);
  grid->addWidget(new QLabel("Name:", page), 0, 1);
  eName_ = new QLineEdit(page);
  eName_->setObjectName("eName");
  // The name field allows one character less than kPlayerNameSize.
  eName_->setMaxLength(static_cast<int>(kPlayerNameSize - 1));
  grid->addWidget(eName_, 0, 2);
  btnSet_ = new QPushButton("&Set", page);
  btnSet_->setObjectName("btnSet");
  btnUp_ = new QPushButton("&Up", page);
  btnUp_->setObjectName("btnUp");
  btnDown_ = new QPushButton("&Down", page);
  btnDown_->setObjectName("btnDown");
  auto* row = new QHBoxLayout;
  row->addWidget(btnSet_);
  row->addWidget(btnUp_);
  row->addWidget(btnDown_);
  row->addStretch();
  grid->addLayout(row, 1, 1, 1, 2);
  grid_ = new TFancyCharGrid(page);
  grid->addWidget(grid_, 2, 1, 1, 2);
  auto* alt = new QLabel(page);
  alt->setObjectName("lblAltCode");
  grid->addWidget(alt, 3, 1, 1, 2);
  connect(grid_, &TFancyCharGrid::AltTextChanged, alt, &QLabel::setText);
  // Picking a character in the grid inserts it into the name field, and the picked byte itself is
  // not used.
  connect(grid_, &TFancyCharGrid::Picked, this, [this](uint8_t) { grid_->InsertInto(eName_); });
  connect(btnSet_, &QPushButton::clicked, this, [this] { SetName(); });
  connect(btnUp_, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(btnDown_, &QPushButton::clicked, this, [this] { Move(1); });
  // A new selection copies that player's name into the edit; a cleared selection (-1) leaves the
  // edit as it is and only updates the buttons.
  connect(lbPlayers_, &QListWidget::currentRowChanged, this, [this](int r) {
    if (r >= 0) eName_->setText(platform::ToQString(file_.Name(r)));
    UpdateButtons();
  });
  // Double-clicking a player opens that player's tab, at row + 1.
  connect(lbPlayers_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    tabs_->setCurrentIndex(lbPlayers_->row(item) + 1);
  });
}

void TZarnPlayerEditorDialog::BuildPlayerPage(QWidget* page) {
  const TPlayerFileLayout& layout = file_.Layout();
  auto* box = new QVBoxLayout(page);
  auto* head = new QFormLayout;
  ePlayerName_ = new QLineEdit(page);
  ePlayerName_->setObjectName("ePlayerName");
  ePlayerName_->setReadOnly(true);
  eKdr_ = new QLineEdit(page);
  eKdr_->setObjectName("eKDR");
  eKdr_->setReadOnly(true);
  head->addRow("Name:", ePlayerName_);
  head->addRow("K/D/R:", eKdr_);
  box->addLayout(head);
  auto* inner = new QTabWidget(page);
  inner->setObjectName("pcPlayer");
  auto* weapons = new QWidget(inner);
  auto* wform = new QFormLayout(weapons);
  // One combo per kit slot, in layout order, so slots_[i] matches layout.kit[i], which
  // LoadPlayerPage and StorePlayerPage both rely on.
  for (const auto& slot : layout.kit) {
    auto* combo = new QComboBox(weapons);  // selection only, no typing
    combo->setObjectName(QString("cb") + QString(slot.label).remove(' ').remove(':'));
    combo->setMaxVisibleItems(slot.dropDownCount);
    // Each item's code is kept as user data, so StorePlayerPage writes the code rather than the
    // list position.
    for (const auto& item : slot.items) combo->addItem(platform::ToQString(item.name), item.code);
    wform->addRow(slot.label, combo);
    slots_.push_back(combo);
  }
  inner->addTab(weapons, "Weapons");
  auto* msgs = new QWidget(inner);
  auto* mform = new QFormLayout(msgs);
  for (int i = 0; i < kPlayerMessageCount; ++i) {
    auto* edit = new TVtlSearchEdit(msgs);
    edit->setObjectName("eF" + QString::number(i + 1));
    edit->setMaxLength(static_cast<int>(kPlayerMessageSize - 1));
    // Every field opens the character picker (the later formats' F2-F10 buttons included).
    edit->OnSearchText = [this](TVtlSearchEdit* sender, bool& found, QString& key) {
      std::string text = platform::FromQString(sender->text()), result;
      found = EditFancyName(this, text, result);
      if (!found) return;
      // The picked text is cut to kPlayerMessageSize - 1 bytes before it is shown, and the field's
      // new text is handed back as the key.
      sender->setText(platform::ToQString(result.substr(0, kPlayerMessageSize - 1)));
      key = sender->text();
    };
    mform->addRow("F" + QString::number(i + 1) + ":", edit);
    messages_.push_back(edit);
  }
  inner->addTab(msgs, "Messages");
  box->addWidget(inner);
}

void TZarnPlayerEditorDialog::FillList(int select) {
  lbPlayers_->clear();
  for (const auto& e : file_.ListEntries()) lbPlayers_->addItem(platform::ToQString(e));
  // Rebuilds the list from file_ and reselects the given row, so names and order show any change
  // just made.
  lbPlayers_->setCurrentRow(select);
  UpdateButtons();
}

void TZarnPlayerEditorDialog::UpdateButtons() {
  int r = lbPlayers_->currentRow();
  btnSet_->setEnabled(r >= 0);
  // Up needs a row above the current one, and Down needs the row to be below kPlayerCount - 1.
  btnUp_->setEnabled(r >= 1);
  btnDown_->setEnabled(r >= 0 && r < kPlayerCount - 1);
}

void TZarnPlayerEditorDialog::SetName() {
  int r = lbPlayers_->currentRow();
  if (r < 0) return;
  std::string name;
  if (!platform::TryFromQString(eName_->text(), name)) {
    platform::ErrorBox(this, "The name can only hold characters of Windows-1252.");
    return;
  }
  // The name goes straight into file_, and the list is rebuilt with the same player still
  // selected.
  file_.SetName(r, name);
  FillList(r);
}

void TZarnPlayerEditorDialog::Move(int delta) {
  int r = lbPlayers_->currentRow();
  int to = r + delta;
  // A move past either end is ignored; row 0 with delta -1 does nothing.
  if (r < 0 || to < 0 || to >= kPlayerCount) return;
  // After the swap the destination row is selected, so repeated clicks keep moving the same
  // player.
  file_.Swap(r, to);
  FillList(to);
}

void TZarnPlayerEditorDialog::LoadPlayerPage(int player) {
  ePlayerName_->setText(platform::ToQString(file_.Name(player)));
  eKdr_->setText(platform::ToQString(file_.KillsDeathsRatio(player)));
  const auto& layout = file_.Layout();
  // Each combo is set to the position ItemIndex finds for that player's item in the slot.
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i]->setCurrentIndex(file_.ItemIndex(player, layout.kit[i]));
  for (int i = 0; i < kPlayerMessageCount; ++i)
    messages_[static_cast<size_t>(i)]->setText(platform::ToQString(file_.Message(player, i)));
}

void TZarnPlayerEditorDialog::StorePlayerPage() {
  // tab_ 0 is the list page, which has no player page to store.
  if (tab_ < 1) return;
  int player = tab_ - 1;
  const auto& layout = file_.Layout();
  // The shown name is written back with FromQString rather than the checked conversion SetName
  // uses.
  file_.SetName(player, platform::FromQString(ePlayerName_->text()));
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i]->currentIndex() >= 0) file_.SetCode(player, layout.kit[i], slots_[i]->currentData().toInt());
  for (int i = 0; i < kPlayerMessageCount; ++i)
    file_.SetMessage(player, i, platform::FromQString(messages_[static_cast<size_t>(i)]->text()));
}

void TZarnPlayerEditorDialog::ShowTab(int tab) {
  // Returns only when the tab and the visible page both already match. A request for the current
  // tab while the wrong page is showing still switches the page.
  if (tab == tab_ && pages_->currentIndex() == (tab == 0 ? 0 : 1)) return;
  // The page is stored before tab_ changes, so the edits go to the player being left.
  StorePlayerPage();
  tab_ = tab;
  if (tabs_->currentIndex() != tab) {
    // Blocks the tab bar's signal so that setting its index here does not run ShowTab again.
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(tab);
  }
  if (tab == 0) {
    // Returning to the list refills it so it shows names changed on the player page, and a missing
    // selection falls back to row 0.
    FillList(std::max(0, lbPlayers_->currentRow()));
    pages_->setCurrentIndex(0);
  } else {
    // The list selection follows the player tab, so going back to the list keeps that player
    // selected.
    lbPlayers_->setCurrentRow(tab - 1);
    LoadPlayerPage(tab - 1);
    pages_->setCurrentIndex(1);
  }
}

void TZarnPlayerEditorDialog::accept() {
  try {
    // Storing the page is inside the try as well, so an error from either step keeps the dialog
    // open with the error shown.
    StorePlayerPage();
    file_.Save(path_);
  } catch (const std::exception& e) {
    platform::ErrorBox(this, e.what());
    return;
  }
  QDialog::accept();
}

int RunPlayerEditorWindow(int32_t gameIndex, int argc, char** argv) {
  // The application object is created here, so the editor runs as its own program; it returns 0 on
  // OK and 1 otherwise.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rallypoint");
  // A null layout means the game has no player editor, and only a message is shown.
  const TPlayerFileLayout* layout = PlayerFileLayoutOf(gameIndex);
  if (!layout) {
    platform::MessageBox(nullptr, kNoPlayerEditor);
    return 1;
  }
  try {
    TZarnPlayerEditorDialog dialog(*layout, GamePlayerFilePath(gameIndex));
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
  } catch (const std::exception& e) {
    platform::ErrorBox(nullptr, e.what());
    return 1;
  }
}

void OpenPlayerEditor(QWidget* parent, int32_t gameIndex) {
  const TPlayerFileLayout* layout = PlayerFileLayoutOf(gameIndex);
  if (!layout) {
    platform::MessageBox(parent, kNoPlayerEditor);
    return;
  }
  // The dialog is built inside the try so a failed load is reported, while exec runs after the
  // try.
  std::unique_ptr<TZarnPlayerEditorDialog> dialog;
  try {
    dialog = std::make_unique<TZarnPlayerEditorDialog>(*layout, GamePlayerFilePath(gameIndex), parent);
  } catch (const std::exception& e) {
    platform::ErrorBox(parent, e.what());
    return;
  }
  dialog->exec();
}

}  // namespace rp
