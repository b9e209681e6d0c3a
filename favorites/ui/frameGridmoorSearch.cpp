/*
 * Builds the lobby search page: a download button that reads the lobby pages into a cache file on
 * a worker thread, filter fields that search that file, tabs that choose which rows of it are
 * listed, and a results list whose rows can be added as favorites. The worker reports back only
 * through queued calls to the GUI thread, guarded by a QPointer, and DownloadDone finishes each
 * download by re-enabling the page and re-listing rows. Searching and switching tabs both end in
 * ShowResults, which reloads rows from the cache file rather than keeping them in memory.
 */
#include "favorites/ui/frameGridmoorSearch.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cstdio>

#include "favorites/lobby_fetch.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/unitGridmoorSearch.h"
#include "platform/qt/qt_text.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

TGridmoorSearchFrame::TGridmoorSearchFrame(QWidget* parent, TRallypointController& controller)
    : QWidget(parent), controller_(controller), cacheFile_(LobbyCacheFilePath(controller.GameIndex())) {
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QHBoxLayout;
  btnDownload = new QPushButton("Download Pages", this);
  btnDownload->setObjectName("btnDownload");
  btnDownload->setToolTip("Read the Gridmoor lobby pages (Shift: then open the file)");
  eName = new QLineEdit(this);
  eName->setObjectName("eName");
  eName->setPlaceholderText("Name");
  cbType = new QComboBox(this);
  cbType->setObjectName("cbType");
  cbType->setEditable(true);
  for (const char* mode : kPlayModes) cbType->addItem(mode);
  cbType->setCurrentText("");
  eCountry = new QLineEdit(this);
  eCountry->setObjectName("eCountry");
  eCountry->setPlaceholderText("Country");
  eCountry->setMaximumWidth(80);
  btnSearch = new QPushButton("Search", this);
  btnSearch->setObjectName("btnSearch");
  filters->addWidget(btnDownload);
  filters->addWidget(new QLabel("Name:", this));
  filters->addWidget(eName, 1);
  filters->addWidget(new QLabel("Type:", this));
  filters->addWidget(cbType);
  filters->addWidget(new QLabel("Cntry:", this));
  filters->addWidget(eCountry);
  filters->addWidget(btnSearch);
  layout->addLayout(filters);
  tcFilter = new QTabBar(this);
  tcFilter->setObjectName("tcFilter");
  for (const char* tab : kLobbyTabs) tcFilter->addTab(tab);
  layout->addWidget(tcFilter);
  lvResults = new QTreeWidget(this);
  lvResults->setObjectName("lvResults");
  lvResults->setRootIsDecorated(false);
  lvResults->setUniformRowHeights(true);
  lvResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvResults->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList headers;
  for (const char* c : kLobbyColumns) headers << c;
  lvResults->setHeaderLabels(headers);
  // One width per entry of kLobbyColumns; the loop assumes exactly seven columns, as ShowResults
  // fills.
  const int widths[] = {240, 60, 60, 45, 45, 50, 40};
  for (int i = 0; i < 7; ++i) lvResults->setColumnWidth(i, widths[i]);
  lvResults->header()->setSectionsClickable(true);
  lvResults->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  lvResults->installEventFilter(this);
  layout->addWidget(lvResults, 1);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  layout->addWidget(lblStatus);

  connect(btnDownload, &QPushButton::clicked, this,
          [this] { btnDownloadClick(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
  connect(btnSearch, &QPushButton::clicked, this, &TGridmoorSearchFrame::btnSearchClick);
  for (QLineEdit* e : {eName, eCountry}) connect(e, &QLineEdit::returnPressed, this, &TGridmoorSearchFrame::btnSearchClick);
  connect(cbType->lineEdit(), &QLineEdit::returnPressed, this, &TGridmoorSearchFrame::btnSearchClick);
  connect(tcFilter, &QTabBar::currentChanged, this, [this] { ShowResults(); });
  connect(lvResults, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelected(); });
  // A left click on a header sorts that column ascending; a right click sorts it descending. Both
  // re-list from the file through SortLobbyRows, not through the widget's own sorting.
  connect(lvResults->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    sortColumn_ = column, sortDescending_ = false;
    ShowResults();
  });
  connect(lvResults->header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    sortColumn_ = lvResults->header()->logicalIndexAt(pos), sortDescending_ = true;
    ShowResults();
  });
  connect(lvResults, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    QAction* add = menu.addAction("&Add Selected");
    add->setEnabled(!lvResults->selectedItems().isEmpty());
    if (menu.exec(lvResults->viewport()->mapToGlobal(pos)) == add) AddSelected();
  });
  // seconds_ starts from its declared value here and is only updated by DownloadDone.
  lblStatus->setText(ToQString(LobbyStatusLine(cacheFile_, seconds_)));
}

// The worker thread uses fetcher_ and this frame, so the fetch is cancelled and the thread joined
// before the members go away.
TGridmoorSearchFrame::~TGridmoorSearchFrame() {
  if (fetcher_) fetcher_->Cancel();
  if (worker_.joinable()) worker_.join();
}

// Pumps events in slices of up to 50 ms so the worker's queued calls can run. The final pass
// delivers what is still queued when the loop ends.
void TGridmoorSearchFrame::WaitForDownload() {
  while (Downloading()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents();
}

void TGridmoorSearchFrame::MainStatus(const QString& text) {
  if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->showMessage(text);
}

// Space in the results list adds the selection and is consumed, so the list does not also handle
// the key.
bool TGridmoorSearchFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvResults && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    AddSelected();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TGridmoorSearchFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowResults();
}

// A second click during a download is ignored. A finished worker is joined before worker_ is
// reassigned, since assigning to a joinable std::thread terminates the program.
void TGridmoorSearchFrame::btnDownloadClick(bool shiftHeld) {
  if (Downloading()) return;
  if (worker_.joinable()) worker_.join();
  setEnabled(false);
  lblStatus->setText(kProcessingPages);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int32_t game = controller_.GameIndex();
  // A non-empty gridmoor setting replaces the game's public lobby address.
  const std::string publicUrl =
      controller_.Settings().gridmoor.empty() ? GameLobbyUrl(game, false) : controller_.Settings().gridmoor;
  fetcher_ = std::make_unique<TLobbyFetcher>(ReadLobbySettings(), LobbyCacheDir());
  finished_ = false;
  QPointer<TGridmoorSearchFrame> self(this);
  worker_ = std::thread([this, self, game, publicUrl, shiftHeld] {
    TLobbyDownloadEvents events;
    // Status text from the worker is queued to the GUI thread. If the frame is gone, self is null
    // and the message is dropped.
    events.status = [self](const std::string& s) {
      QMetaObject::invokeMethod(self, [self, s] { if (self) self->MainStatus(ToQString(s)); }, Qt::QueuedConnection);
    };
    TLobbyDownloadResult r;
    // An exception from the download becomes one more message, so DownloadDone still runs and
    // re-enables the page.
    try {
      r = DownloadLobby(game, publicUrl, *fetcher_, events, cacheFile_);
    } catch (const std::exception& e) {
      r.messages.push_back(e.what());
    }
    QMetaObject::invokeMethod(self, [self, r, shiftHeld] {
      if (self) self->DownloadDone(r.seconds, r.messages, r.damagedRows, shiftHeld);
    }, Qt::QueuedConnection);
  });
}

void TGridmoorSearchFrame::DownloadDone(int32_t seconds, const std::vector<std::string>& messages, int32_t damaged,
                                        bool openFile) {
  // Undoes btnDownloadClick in reverse: the override cursor is restored once for the one set
  // there.
  finished_ = true;
  seconds_ = seconds;
  QApplication::restoreOverrideCursor();
  MainStatus("");
  setEnabled(true);
  // Each message gets its own warning box before the list is refreshed.
  for (const auto& m : messages) QMessageBox::warning(this, "Rallypoint", ToQString(m));
  tcFilter->setCurrentIndex(1);  // the first play-mode tab
  ShowResults();
  // Shift held at the click opens the cache file, but only if the download left one.
  if (openFile && platform::FileExists(cacheFile_)) platform::ShellOpen("file://" + cacheFile_);
  lblStatus->setText(ToQString(LobbyStatusLine(cacheFile_, seconds_)));
  if (damaged > 0) {
    char buf[128];
    // For example, 3 damaged rows put kSkippedRows formatted with 3 in the main status bar.
    std::snprintf(buf, sizeof buf, kSkippedRows, damaged);
    MainStatus(buf);
  }
}

void TGridmoorSearchFrame::btnSearchClick() {
  try {
    SearchLobbyFile(cacheFile_, {FromQString(eName->text()), FromQString(cbType->currentText()),
                                 FromQString(eCountry->text())});
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Rallypoint", ToQString(e.what()));
    return;
  }
  // Changing the tab emits currentChanged, which already calls ShowResults. When tab 0 is already
  // current no signal fires, so it is called directly.
  if (tcFilter->currentIndex() != 0) tcFilter->setCurrentIndex(0);  // "Results" (shows them)
  else ShowResults();
}

void TGridmoorSearchFrame::ShowResults() {
  std::vector<TLobbyRow> rows;
  try {
    // The tab's caption is the filter passed to LoadLobbyRows. On failure rows stays empty, so the
    // list is cleared after the error box.
    rows = LoadLobbyRows(cacheFile_, FromQString(tcFilter->tabText(tcFilter->currentIndex())));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Rallypoint", ToQString(e.what()));
  }
  if (sortColumn_ >= 0) SortLobbyRows(rows, sortColumn_, sortDescending_);
  // Turning off the widget's sorting keeps the order from SortLobbyRows as inserted.
  lvResults->setSortingEnabled(false);
  lvResults->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& r : rows) {
    auto* item = new QTreeWidgetItem;
    const std::string texts[] = {r.caption, r.type, r.players, r.pwd, r.skins, r.country, r.page};
    for (int c = 0; c < 7; ++c) item->setText(c, ToQString(texts[c]));
    // Only the id and the private flag are stored on the item. AddSelected rebuilds a TLobbyRow
    // from these two alone.
    item->setData(0, Qt::UserRole, QString::fromStdString(r.id));
    item->setData(0, Qt::UserRole + 1, r.isPrivate ? 1 : 0);  // private rows are marked
    items.append(item);
  }
  lvResults->addTopLevelItems(items);
}

// Each selected row becomes a join link for the current game and goes through the controller's
// link path, like a dropped or clicked link.
void TGridmoorSearchFrame::AddSelected() {
  for (QTreeWidgetItem* item : lvResults->selectedItems()) {
    TLobbyRow row;
    row.id = item->data(0, Qt::UserRole).toString().toStdString();
    row.isPrivate = item->data(0, Qt::UserRole + 1).toInt() == 1;
    controller_.AddServerByLink(LobbyJoinUrl(controller_.GameIndex(), row));
  }
}

// The returned frame is parented to parent, which owns and deletes it.
QWidget* MakeSearchPage(QWidget* parent, TRallypointController& controller) {
  return new TGridmoorSearchFrame(parent, controller);
}

}  // namespace rp
