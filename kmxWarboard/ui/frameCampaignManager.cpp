/*
 * A Qt frame that edits a campaign held by a TCampaignManager. Its toolbar buttons, name fields,
 * check boxes, mode combo and map list all forward to the manager through Guarded, which does
 * nothing while no manager is attached or while Refresh runs, and shows any exception as an error
 * box. The manager's OnChanged calls Refresh, which rebuilds every widget from View() with
 * refreshing_ set, so signals raised by filling the widgets are not sent back. TFramePrompt opens
 * the dialogs the manager asks for, or hands each request to a script when one is set.
 * TCampaignMapList turns the Insert and Delete keys and internal drags into signals; a drop is
 * reported as a row move rather than performed by Qt.
 */
#include "kmxWarboard/ui/frameCampaignManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

namespace {

// "BMS Files (*.bms)|*.bms" as a file dialog's filter.
QString DialogFilter(const std::string& filter) { return ToQString(filter.substr(0, filter.find('|'))); }

// Any colour other than Blue or Teal is drawn in red.
QColor ColourOf(TRowColour c) {
  switch (c) {
    case TRowColour::Blue: return QColor(0, 0, 255);
    case TRowColour::Teal: return QColor(0, 128, 128);
    default: return QColor(255, 0, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------- the dialogs

class TCampaignManagerFrame::TFramePrompt : public ICampaignPrompt {
 public:
  explicit TFramePrompt(QWidget* owner) : owner_(owner) {}
  // While this is non-null, every prompt method forwards to it and no dialog is opened; resetting
  // it to null restores the dialogs.
  ICampaignPrompt* script = nullptr;

  bool Confirm(const std::string& question) override {
    if (script) return script->Confirm(question);
    return platform::YesNoBox(owner_, "Confirm", question);
  }
  // value carries the initial text in and the entered text out.
  bool AskText(const std::string& title, const std::string& label, std::string& value) override {
    if (script) return script->AskText(title, label, value);
    return platform::InputQueryBox(owner_, title, label, value);
  }
  void ShowError(const std::string& text) override {
    if (script) return script->ShowError(text);
    platform::ErrorBox(owner_, text);
  }
  void ShowMessage(const std::string& text) override {
    if (script) return script->ShowMessage(text);
    platform::MessageBox(owner_, text);
  }
  // With several set, multiple files may be picked; in either mode a cancelled dialog gives an
  // empty vector.
  std::vector<std::string> ChooseOpenFiles(const std::string& title, const std::string& folder, const std::string& filter,
                                           bool several) override {
    if (script) return script->ChooseOpenFiles(title, folder, filter, several);
    std::vector<std::string> out;
    if (several) {
      for (const QString& f : QFileDialog::getOpenFileNames(owner_, ToQString(title), ToQString(folder), DialogFilter(filter)))
        out.push_back(FromQString(f));
    } else {
      QString f = QFileDialog::getOpenFileName(owner_, ToQString(title), ToQString(folder), DialogFilter(filter));
      if (!f.isEmpty()) out.push_back(FromQString(f));
    }
    return out;
  }
  std::string ChooseSaveFile(const std::string& title, const std::string& folder, const std::string& filter,
                             const std::string& suggested) override {
    // suggested is joined to folder with no separator added, and a cancelled dialog yields an
    // empty string.
    if (script) return script->ChooseSaveFile(title, folder, filter, suggested);
    // The dialog asks before overwriting.
    return FromQString(QFileDialog::getSaveFileName(owner_, ToQString(title), ToQString(folder + suggested),
                                                    DialogFilter(filter)));
  }

 private:
  QWidget* owner_;
};

// ---------------------------------------------------------------- the map list

TCampaignMapList::TCampaignMapList(QWidget* parent) : QListWidget(parent) {
  setObjectName("lbMapList");
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  // InternalMove allows rows to be dragged only within this list.
  setDragDropMode(QAbstractItemView::InternalMove);
  setDefaultDropAction(Qt::MoveAction);
}

// Insert asks for maps to be added. Delete reports whether Shift was held. Every other key keeps
// the default list handling.
void TCampaignMapList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Insert) {
    emit insertPressed();
  } else if (event->key() == Qt::Key_Delete) {
    emit deletePressed(event->modifiers() & Qt::ShiftModifier);
  } else {
    QListWidget::keyPressEvent(event);
  }
}

// Drags from any other source are not accepted, so outside drops never reach dropEvent's move
// logic.
void TCampaignMapList::dragEnterEvent(QDragEnterEvent* event) {
  if (event->source() == this) event->acceptProposedAction();
}

void TCampaignMapList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() == this) event->acceptProposedAction();
}

void TCampaignMapList::dropEvent(QDropEvent* event) {
  // The manager moves the row and saves the list; the list is then shown afresh.
  if (event->source() != this) return;
  // The dragged row is the current one. A drop below the last item has no target and is reported
  // as -1.
  int from = currentRow();
  QListWidgetItem* target = itemAt(event->position().toPoint());
  // IgnoreAction stops Qt from moving the item itself; the move is left to the manager.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  if (from >= 0) emit rowDropped(from, target ? row(target) : -1);
}

// ---------------------------------------------------------------- the frame

TCampaignManagerFrame::TCampaignManagerFrame(QWidget* parent)
    : QWidget(parent), prompt_(std::make_unique<TFramePrompt>(this)) {
  setObjectName("TCampaignManagerFrame");
  auto* root = new QVBoxLayout(this);

  auto* tools = new QHBoxLayout;
  // Each entry pairs an object name, caption and tooltip with the member function its button
  // calls; the handler is copied into each button's lambda.
  struct Tool {
    const char* name;
    const char* caption;
    const char* hint;
    void (TCampaignManagerFrame::*handler)();
  };
  const Tool toolList[] = {
      {"btnForceMap", "Force Map", "Forces the next map to use the currently selected map", &TCampaignManagerFrame::btnForceMapClick},
      {"btnStartFirst", "Start First",
       "Use to place the first map into the rotation cycle (normally required the first time you start a campaign)",
       &TCampaignManagerFrame::btnStartFirstClick},
      {"btnNew", "New", "Create a new campaign", &TCampaignManagerFrame::btnNewClick},
      {"btnOpen", "Open", "Open an existing campaign", &TCampaignManagerFrame::btnOpenClick},
      {"btnExport", "Export", "Export a campaign and all maps to send to someone", &TCampaignManagerFrame::btnExportClick},
      {"btnImport", "Import", "Import a compressed campaign file (including maps)", &TCampaignManagerFrame::btnImportClick},
  };
  for (const auto& t : toolList) {
    auto* b = new QToolButton(this);
    b->setObjectName(t.name);
    b->setText(t.caption);
    b->setToolTip(t.hint);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    auto handler = t.handler;
    connect(b, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
    tools->addWidget(b);
  }
  tools->addStretch(1);
  root->addLayout(tools);

  auto* grid = new QGridLayout;
  // The label's buddy lets its mnemonic focus the edit; the edit is returned so its pointer can be
  // kept.
  auto edit = [&](const char* name, const char* label, int row, int column) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    auto* l = new QLabel(label, this);
    l->setBuddy(e);
    grid->addWidget(l, row, column);
    grid->addWidget(e, row, column + 1);
    return e;
  };
  eCampaignName_ = edit("eCampaignName", "Campaign Name", 0, 0);
  eBlueName_ = edit("eBlueName", "Blue Team Name", 1, 0);
  eRedName_ = edit("eRedName", "Red Team Name", 2, 0);
  cbGameMode_ = new QComboBox(this);
  cbGameMode_->setObjectName("cbGameMode");
  // The item order is the GameMode index; Refresh selects only 0..3 and leaves the combo blank
  // otherwise.
  cbGameMode_->addItems({"Stormline 2", "Stormline Ironveil", "Stormline Redknife", "Stormline Duskrotor"});
  grid->addWidget(new QLabel("Game Mode", this), 0, 2);
  grid->addWidget(cbGameMode_, 0, 3);
  cbUseTimeOfDay_ = new QCheckBox("Use Time of Day", this);
  cbUseTimeOfDay_->setObjectName("cbUseTimeOfDay");
  cbUseWeather_ = new QCheckBox("Use Weather", this);
  cbUseWeather_->setObjectName("cbUseWeather");
  auto* checks = new QHBoxLayout;
  checks->addWidget(cbUseTimeOfDay_);
  checks->addWidget(cbUseWeather_);
  checks->addStretch(1);
  grid->addLayout(checks, 1, 3);
  // Items are filled from the view's texts on each Refresh.
  cbTimeOfDay_ = new QComboBox(this);
  cbTimeOfDay_->setObjectName("cbTimeOfDay");
  grid->addWidget(new QLabel("Time of Day", this), 2, 2);
  grid->addWidget(cbTimeOfDay_, 2, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  root->addLayout(grid);

  auto* middle = new QHBoxLayout;
  lbMapList_ = new TCampaignMapList(this);
  lbMapList_->setToolTip("Use the INSERT key to add maps, Use the DEL key to remove maps");
  mInformation_ = new QPlainTextEdit(this);
  mInformation_->setObjectName("mInformation");
  mInformation_->setReadOnly(true);
  // The map list and the information pane share the width 3:2, and this row takes all spare
  // height.
  middle->addWidget(lbMapList_, 3);
  middle->addWidget(mInformation_, 2);
  root->addLayout(middle, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("Mode:", this));
  cbMode_ = new QComboBox(this);
  cbMode_->setObjectName("cbMode");
  // The index is cast to TCampaignMode both in Refresh and on Apply, so this order has to match
  // that enum.
  cbMode_->addItems({"Disabled", "Stats Only", "Campaign"});
  bottom->addWidget(cbMode_);
  auto* apply = new QPushButton("Apply", this);
  apply->setObjectName("btnApply");
  bottom->addWidget(apply);
  bottom->addStretch(1);
  root->addLayout(bottom);

  connect(apply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
  // textEdited fires only on user edits, so setText in Refresh does not echo the value back to the
  // manager.
  connect(eCampaignName_, &QLineEdit::textEdited, this,
          [this](const QString& t) { Guarded([&] { manager_->SetCampaignName(FromQString(t)); }); });
  connect(eBlueName_, &QLineEdit::textEdited, this,
          [this](const QString& t) { Guarded([&] { manager_->SetBlueName(FromQString(t)); }); });
  connect(eRedName_, &QLineEdit::textEdited, this,
          [this](const QString& t) { Guarded([&] { manager_->SetRedName(FromQString(t)); }); });
  connect(cbGameMode_, &QComboBox::activated, this, [this](int i) { Guarded([&] { manager_->SetGameMode(i); }); });
  connect(cbUseTimeOfDay_, &QCheckBox::clicked, this, [this](bool on) { Guarded([&] { manager_->SetTodEnabled(on); }); });
  connect(cbUseWeather_, &QCheckBox::clicked, this, [this](bool on) { Guarded([&] { manager_->SetWeatherEnabled(on); }); });
  connect(lbMapList_, &TCampaignMapList::insertPressed, this, [this] { lbMapListInsert(); });
  connect(lbMapList_, &TCampaignMapList::deletePressed, this, [this](bool shift) { lbMapListDelete(shift); });
  connect(lbMapList_, &TCampaignMapList::rowDropped, this, [this](int from, int to) { lbMapListDragDrop(from, to); });
  // currentRowChanged also fires from clear() and setCurrentRow() inside Refresh, so the
  // refreshing_ check keeps those from loading map information.
  connect(lbMapList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!refreshing_) lbMapListClick(row);
  });
}

// Clears the manager's OnChanged so it cannot call into a destroyed frame.
TCampaignManagerFrame::~TCampaignManagerFrame() { Detach(); }

ICampaignPrompt* TCampaignManagerFrame::Prompt() { return prompt_.get(); }
void TCampaignManagerFrame::SetScript(ICampaignPrompt* script) { prompt_->script = script; }

// The frame fills the page edge to edge; the new layout is owned by page.
void TCampaignManagerFrame::PlaceInto(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this);
}

// Replaces any earlier OnChanged handler on the manager and fills the widgets at once.
void TCampaignManagerFrame::Attach(TCampaignManager* manager) {
  manager_ = manager;
  manager_->OnChanged = [this] { Refresh(); };
  Refresh();
}

void TCampaignManagerFrame::Detach() {
  if (manager_) manager_->OnChanged = nullptr;
  manager_ = nullptr;
}

template <typename F>
void TCampaignManagerFrame::Guarded(F&& action) {
  // Edits are dropped with no manager attached or during Refresh. An exception from the manager
  // becomes an error through the prompt, so a script can catch it too.
  if (!manager_ || refreshing_) return;
  try {
    action();
  } catch (const std::exception& e) {
    prompt_->ShowError(e.what());
  }
}

void TCampaignManagerFrame::Refresh() {
  if (!manager_) return;
  refreshing_ = true;
  const TCampaignView& v = manager_->View();
  eCampaignName_->setText(ToQString(v.CampaignName));
  eBlueName_->setText(ToQString(v.BlueName));
  eRedName_->setText(ToQString(v.RedName));
  // An out-of-range mode or time of day sets index -1, which leaves the combo empty.
  cbGameMode_->setCurrentIndex(v.GameMode >= 0 && v.GameMode < 4 ? v.GameMode : -1);
  cbUseTimeOfDay_->setChecked(v.TodEnabled);
  cbUseWeather_->setChecked(v.WeatherEnabled);
  cbTimeOfDay_->clear();
  for (const auto& t : v.TodTexts) cbTimeOfDay_->addItem(ToQString(t));
  cbTimeOfDay_->setCurrentIndex(v.TimeOfDay >= 0 && v.TimeOfDay < cbTimeOfDay_->count() ? v.TimeOfDay : -1);
  cbMode_->setCurrentIndex(static_cast<int>(manager_->Mode()));
  lbMapList_->clear();
  const int count = static_cast<int>(v.Maps.size());
  for (int row = 0; row < count; ++row) {
    const std::string& name = v.Maps[static_cast<size_t>(row)];
    // Empty map names show as "(none)". Colour depends on the row and the total, e.g. row 2 of 5
    // is teal in the console listing.
    auto* item = new QListWidgetItem(ToQString(name.empty() ? "(none)" : name), lbMapList_);
    item->setForeground(ColourOf(TCampaignManager::RowColour(row, count)));
  }
  // The manager's selection is restored after clear() has dropped it.
  lbMapList_->setCurrentRow(v.SelectedRow);
  refreshing_ = false;
}

void TCampaignManagerFrame::btnForceMapClick() {
  // With no selection, both the row and the time index passed on are -1.
  Guarded([&] { manager_->ForceMap(lbMapList_->currentRow(), cbTimeOfDay_->currentIndex()); });
}
void TCampaignManagerFrame::btnStartFirstClick() {
  Guarded([&] { manager_->StartFirst(); });
}
void TCampaignManagerFrame::btnNewClick() {
  Guarded([&] { manager_->AskNewCampaign(); });
}
void TCampaignManagerFrame::btnOpenClick() {
  Guarded([&] { manager_->AskOpenCampaign(); });
}
// The wait cursor is restored by Restore's destructor even when the export throws, before Guarded
// shows the error.
void TCampaignManagerFrame::btnExportClick() {
  Guarded([&] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
      ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    manager_->AskExportPackage();
  });
}
void TCampaignManagerFrame::btnImportClick() {
  Guarded([&] { manager_->AskImportPackage(); });
}
void TCampaignManagerFrame::btnApplyClick() {
  // max turns a blank combo (-1) into 0, the first mode in the list.
  Guarded([&] { manager_->Apply(static_cast<TCampaignMode>(std::max(0, cbMode_->currentIndex()))); });
}
void TCampaignManagerFrame::lbMapListInsert() {
  Guarded([&] { manager_->AskInsertMaps(); });
}
void TCampaignManagerFrame::lbMapListDelete(bool shift) {
  Guarded([&] {
    // Nothing happens without a selected row. Shift held passes false as the second argument.
    if (lbMapList_->currentRow() >= 0) manager_->DeleteMap(lbMapList_->currentRow(), !shift);
  });
}
void TCampaignManagerFrame::lbMapListDragDrop(int from, int to) {
  Guarded([&] { manager_->MoveMap(from, to); });
}
// Shows the manager's description of the newly selected row in the read-only pane.
void TCampaignManagerFrame::lbMapListClick(int row) {
  Guarded([&] { mInformation_->setPlainText(ToQString(manager_->MapInformation(row))); });
}

}  // namespace rp
