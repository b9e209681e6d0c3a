/*
 * Builds the main window for editing stats-page templates. It has a Database tab with table and
 * column lists, a SQL editor and a result grid; template and style-sheet editors; and a web
 * preview, all driven by toolbar actions that call the TTemplateEditor member. Running SQL,
 * generating a new template and previewing go through RunInBackground. That runs the work on one
 * worker thread, disables every action and the table list meanwhile, and posts the outcome back to
 * the GUI thread. Editors hold LF text: carriage returns are stripped from file and generated text
 * on the way in and put back before LF on save.
 */
#include "pagesmith/ui/formTestTemplates.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "pagesmith/ui/codeEditor.h"
#include "pagesmith/ui/highlighters.h"
#include "platform/file_io.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/qt_text.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

// The read-only grid over the current query result.
class TRecordTableModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // Resetting around the swap makes attached views drop cached rows and headers. A null table
  // shows an empty grid.
  void SetTable(std::shared_ptr<const TRecordTable> table) {
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
  }
  int rowCount(const QModelIndex& = {}) const override { return table_ ? static_cast<int>(table_->RowCount()) : 0; }
  int columnCount(const QModelIndex& = {}) const override { return table_ ? static_cast<int>(table_->FieldCount()) : 0; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!table_ || role != Qt::DisplayRole) return {};
    const auto& field = table_->Fields()[static_cast<size_t>(index.column())];
    // Each cell is formatted by its field's type through DisplayText.
    return QString::fromStdString(DisplayText(table_->Value(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())), field.Type));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    // Rows are numbered from 1 in the vertical header.
    if (orientation == Qt::Vertical) return section + 1;
    return table_ ? QString::fromStdString(table_->Fields()[static_cast<size_t>(section)].Name) : QVariant();
  }

 private:
  std::shared_ptr<const TRecordTable> table_;
};

namespace {

const char* const kCaption = "Rallypoint Stats Template Editor";
const QString kTemplateFilter = "Template Files (*.htf)";

// The editors hold LF lines; files and generated markup have CR LF.
QString EditorText(const std::string& text) {
  // Removes every CR, not only those before LF; for example "a\r\nb" becomes "a\nb".
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  return ToQString(lf);
}

QWidget* Labelled(const QString& label, QWidget* widget) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(label));
  layout->addWidget(widget);
  return box;
}

}  // namespace

TForm1::TForm1(const std::string& libraryPath, QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  setWindowTitle(kCaption);
  resize(1000, 700);

  auto* toolbar = addToolBar("Main");
  toolbar->setObjectName("ToolBar1");
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Each toolbar entry becomes an action registered in actions_, so SetBusy can disable it, and
  // its trigger calls the given member slot.
  auto add = [&](const char* name, const QString& text, const QKeySequence& key, const QString& hint, void (TForm1::*slot)()) {
    QAction* a = MakeAction(name, text, key, hint);
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    toolbar->addAction(a);
  };
  add("actOpenDatabase", "Open Database", QKeySequence("Ctrl+O"), "Open a stats database", &TForm1::actOpenDatabaseExecute);
  add("actExecute", "Execute", QKeySequence("Ctrl+E"), "Execute the current query", &TForm1::actExecuteExecute);
  toolbar->addSeparator();
  add("actNewTemplate", "New Template", QKeySequence("Ctrl+N"), "Create a new template", &TForm1::actNewTemplateExecute);
  add("actOpenTemplate", "Open Template", QKeySequence("Ctrl+T"), "Open an existing template", &TForm1::actOpenTemplateExecute);
  add("actSaveTemplate", "Save Template", QKeySequence("Ctrl+S"), "Save the current template", &TForm1::actSaveTemplateExecute);
  add("actSaveStyleSheet", "Save Style Sheet", QKeySequence(), "Save the style sheet", &TForm1::actSaveStyleSheetExecute);
  toolbar->addSeparator();
  add("actPreview", "Preview", QKeySequence("F9"), "Generate a preview of the template", &TForm1::actPreviewExecute);
  add("actHelp", "Help", QKeySequence("F1"), "Get Help", &TForm1::actHelpExecute);

  pcPages_ = new QTabWidget;
  pcPages_->setObjectName("pcPages");
  setCentralWidget(pcPages_);

  // Database: tables and columns beside the SQL editor and the grid.
  lbTables_ = new QListWidget;
  lbTables_->setObjectName("lbTables");
  lbColumns_ = new QListWidget;
  lbColumns_->setObjectName("lbColumns");
  eSQL_ = new TCodeEditor;
  eSQL_->setObjectName("eSQL");
  // The highlighter is created with the document as its parent, so it lives as long as that
  // document.
  new TSqlHighlighter(eSQL_->document());
  dbGrid_ = new QTableView;
  dbGrid_->setObjectName("dbGrid");
  dbGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridModel_ = new TRecordTableModel(this);
  dbGrid_->setModel(gridModel_);
  auto* lists = new QSplitter(Qt::Vertical);
  lists->addWidget(Labelled("Tables", lbTables_));
  lists->addWidget(Labelled("Columns", lbColumns_));
  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(Labelled("SQL", eSQL_));
  right->addWidget(dbGrid_);
  right->setStretchFactor(1, 3);
  auto* database = new QSplitter(Qt::Horizontal);
  database->setObjectName("tsDatabase");
  database->addWidget(lists);
  database->addWidget(right);
  database->setStretchFactor(1, 4);
  pcPages_->addTab(database, "Database");
  connect(lbTables_, &QListWidget::itemDoubleClicked, this, &TForm1::lbTablesDblClick);
  // A selection change loads the table's columns. A double-click instead writes a select query for
  // that table into the SQL editor.
  connect(lbTables_, &QListWidget::currentRowChanged, this, [this] { lbTablesClick(); });
  connect(lbColumns_, &QListWidget::itemDoubleClicked, this, &TForm1::lbColumnsDblClick);

  eTemplate_ = new TCodeEditor;
  eTemplate_->setObjectName("eTemplate");
  new THtmlTemplateHighlighter(eTemplate_->document());
  eTemplate_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(eTemplate_, &QWidget::customContextMenuRequested, this, &TForm1::eTemplateContextMenu);
  pcPages_->addTab(eTemplate_, "Templates");

  eStyles_ = new TCodeEditor;
  eStyles_->setObjectName("eStyles");
  new TCssHighlighter(eStyles_->document());
  pcPages_->addTab(eStyles_, "Styles");

  wbPreview_ = new QWebEngineView;
  wbPreview_->setObjectName("wbPreview");
  pcPages_->addTab(wbPreview_, "Preview");

  statusBar()->showMessage("Ready");

  // Start: the processor, a new template, the style sheet, the Database tab.
  CreateProcessor(libraryPath);
  // The first template is generated from empty SQL. Clearing the modified flag means closing
  // without edits asks nothing.
  eTemplate_->setPlainText(EditorText(editor_.NewTemplate("")));
  eTemplate_->document()->setModified(false);
  // A style sheet that cannot be loaded or created is only reported in the status bar, and the
  // Styles editor starts empty.
  try {
    eStyles_->setPlainText(EditorText(LoadOrCreateStyleSheet()));
  } catch (const std::exception& e) {
    statusBar()->showMessage(ToQString(e.what()));
  }
  eStyles_->document()->setModified(false);
  pcPages_->setCurrentIndex(0);
}

TForm1::~TForm1() {
  // Waits for a running job before the members it uses are destroyed.
  if (worker_.joinable()) worker_.join();
}

// First tries an already registered processor. If that throws, it registers the library at
// libraryPath and retries once. A second failure leaves processor_ empty and keeps the message for
// actPreviewExecute.
void TForm1::CreateProcessor(const std::string& libraryPath) {
  try {
    processor_ = pageforge::CreateTemplateProcessor();
    return;
  } catch (const std::exception&) {
  }
  // Not registered yet: the library beside the program registers itself.
  try {
    pageforge::RegisterLibrary(libraryPath);
    processor_ = pageforge::CreateTemplateProcessor();
  } catch (const std::exception& e) {
    processorError_ = e.what();
  }
}

QAction* TForm1::MakeAction(const char* name, const QString& text, const QKeySequence& key, const QString& hint) {
  auto* a = new QAction(text, this);
  a->setObjectName(name);
  a->setShortcut(key);
  a->setToolTip(hint);
  a->setStatusTip(hint);
  addAction(a);
  // Collected so SetBusy can disable every toolbar action together.
  actions_.push_back(a);
  return a;
}

std::string TForm1::SqlText() const { return FromQString(eSQL_->toPlainText()); }

void TForm1::ShowError(const std::string& message) { platform::ErrorBox(this, message); }

void TForm1::SetBusy(bool busy) {
  busy_ = busy;
  // The table list is disabled as well, because a click would change the selected table while the
  // worker uses the editor.
  for (QAction* a : actions_) a->setEnabled(!busy);
  lbTables_->setEnabled(!busy);
  if (busy) statusBar()->showMessage("Working...");
}

void TForm1::RunInBackground(std::function<void()> work, std::function<void()> done) {
  // A request made while busy is dropped, not queued. The finished previous thread is joined
  // before worker_ is replaced.
  if (busy_) return;
  if (worker_.joinable()) worker_.join();
  SetBusy(true);
  auto post = platform::TGuiDispatcher(this).PostFunction();
  // Work runs off the GUI thread. Its exception becomes text, because only the posted lambda may
  // touch widgets, and done runs only when work succeeded.
  worker_ = std::jthread([this, work = std::move(work), done = std::move(done), post] {
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
    }
    post([this, error, done] {
      SetBusy(false);
      statusBar()->clearMessage();
      if (error.empty()) done();
      else ShowError(error);
    });
  });
}

void TForm1::OpenDatabaseFile(const QString& file) {
  if (busy_) return;
  // Grid and lists are cleared first, so a failed open leaves nothing from the previous database.
  gridModel_->SetTable(nullptr);
  lbTables_->clear();
  lbColumns_->clear();
  try {
    editor_.OpenDatabase(FromQString(file));
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  for (const std::string& t : editor_.Tables()) lbTables_->addItem(ToQString(t));
  // Selecting row 0 fires currentRowChanged, which runs lbTablesClick and fills the column list.
  if (!editor_.Tables().empty()) lbTables_->setCurrentRow(0);
  statusBar()->showMessage(file);
}

void TForm1::lbTablesClick() {
  // currentRow is -1 after the list is cleared, so there is nothing to select.
  if (busy_ || lbTables_->currentRow() < 0) return;
  editor_.SelectTable(lbTables_->currentRow());
  lbColumns_->clear();
  try {
    for (const std::string& c : editor_.Columns()) lbColumns_->addItem(ToQString(c));
  } catch (const std::exception& e) {
    statusBar()->showMessage(ToQString(e.what()));
  }
}

void TForm1::lbTablesDblClick(QListWidgetItem* item) {
  if (!item) return;
  eSQL_->setPlainText(ToQString(TableQuery(FromQString(item->text()))));
}

void TForm1::lbColumnsDblClick(QListWidgetItem* item) {
  if (item) eSQL_->insertPlainText(item->text());
}

void TForm1::ShowResult() {
  auto table = editor_.Result();
  gridModel_->SetTable(table);
  if (!table) return;
  // Wide fields are shown 40 characters wide.
  int limit = dbGrid_->fontMetrics().horizontalAdvance(QString(kDisplayWidth, QLatin1Char('x')));
  dbGrid_->resizeColumnsToContents();
  for (int c = 0; c < gridModel_->columnCount(); ++c) {
    if (dbGrid_->columnWidth(c) > limit) dbGrid_->setColumnWidth(c, limit);
  }
  statusBar()->showMessage(QString("%1 rows").arg(table->RowCount()));
}

void TForm1::actOpenDatabaseExecute() {
  QString file = QFileDialog::getOpenFileName(this, "Open Database", QString(),
                                              "SQLite Database (*.db);;Access Database (*.mdb)");
  if (!file.isEmpty()) OpenDatabaseFile(file);
}

void TForm1::actExecuteExecute() {
  std::string sql = SqlText();
  // The SQL is copied on the GUI thread, so the worker never reads the widget.
  RunInBackground([this, sql] { editor_.Execute(sql); }, [this] { ShowResult(); });
}

bool TForm1::ConfirmDiscardTemplate() {
  if (!eTemplate_->document()->isModified()) return true;
  return platform::YesNoBox(this, kCaption, "The template has been changed. Discard the changes?");
}

void TForm1::actNewTemplateExecute() {
  if (!ConfirmDiscardTemplate()) return;
  std::string sql = SqlText();
  // The shared string carries the generated page from the work lambda to the done lambda, which
  // both hold it.
  auto page = std::make_shared<std::string>();
  RunInBackground([this, sql, page] { *page = editor_.NewTemplate(sql); },
                  [this, page] {
                    ShowResult();
                    eTemplate_->setPlainText(EditorText(*page));
                    eTemplate_->document()->setModified(false);
                    // Tab indexes follow the addTab order: 0 Database, 1 Templates, 2 Styles, 3
                    // Preview.
                    pcPages_->setCurrentIndex(1);
                  });
}

void TForm1::OpenTemplateFile(const QString& file) {
  try {
    std::string text = platform::ReadFileBytes(FromQString(file));
    eTemplate_->setPlainText(EditorText(text));
    eTemplate_->document()->setModified(false);
    // The editor learns the file name only after the read succeeded, so a failed open keeps the
    // previous name.
    editor_.TemplateOpened(FromQString(file));
    pcPages_->setCurrentIndex(1);
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm1::SaveTemplateFile(const QString& file) {
  try {
    std::string text = FromQString(eTemplate_->toPlainText());
    // The editor keeps LF; templates are saved with CR LF as they are read.
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    platform::WriteFileAtomic(FromQString(file), crlf);
    eTemplate_->document()->setModified(false);
    // The recorded name seeds the next file dialogs and gives Preview the folder for includes.
    editor_.TemplateSaved(FromQString(file));
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm1::actOpenTemplateExecute() {
  if (!ConfirmDiscardTemplate()) return;
  QString file = QFileDialog::getOpenFileName(this, "Open Template", ToQString(editor_.TemplateFileName()), kTemplateFilter);
  if (!file.isEmpty()) OpenTemplateFile(file);
}

void TForm1::actSaveTemplateExecute() {
  QString file = QFileDialog::getSaveFileName(this, "Save Template", ToQString(editor_.TemplateFileName()), kTemplateFilter);
  if (file.isEmpty()) return;
  // The check covers the whole path, so a dot anywhere, even in a folder name, means no .htf is
  // appended.
  if (!file.contains('.')) file += ".htf";
  SaveTemplateFile(file);
}

void TForm1::actSaveStyleSheetExecute() {
  try {
    std::string css;
    for (char c : FromQString(eStyles_->toPlainText())) {
      if (c == '\n') css += '\r';
      css += c;
    }
    platform::WriteFileAtomic(StyleSheetPath(), css);
    eStyles_->document()->setModified(false);
    statusBar()->showMessage("Style sheet saved");
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm1::actPreviewExecute() {
  // processor_ is empty only when CreateProcessor failed twice; processorError_ holds that
  // failure's text.
  if (!processor_) {
    ShowError("The template processor is not available: " + processorError_);
    return;
  }
  std::string sql = SqlText();
  std::string templateText = FromQString(eTemplate_->toPlainText());
  std::string css = FromQString(eStyles_->toPlainText());
  auto url = std::make_shared<std::string>();
  auto tags = std::make_shared<std::vector<std::string>>();
  auto error = std::make_shared<std::string>();
  RunInBackground(
      [this, sql, templateText, css, url, tags, error] {
        // Only ETemplateEditorError is kept for done, which can then jump to the failing line. Any
        // other exception reaches RunInBackground's handler, which shows a plain error box and
        // skips done.
        try {
          *url = editor_.Preview(*processor_, sql, templateText, css, *tags);
        } catch (const ETemplateEditorError& e) {
          *error = e.what();
        }
      },
      [this, url, tags, error] {
        // The result grid is refreshed even on failure, since the preview may already have run the
        // query.
        ShowResult();
        if (!error->empty()) {
          int line = ErrorLineOf(*error);
          ShowError(*error);
          // The editor jumps only when the message names a line above 0 and a database is open.
          if (line > 0 && editor_.HasDatabase()) {
            pcPages_->setCurrentIndex(1);
            eTemplate_->GoToLine(line);
          }
          return;
        }
        // Unknown tags are only reported in the status bar; the preview is still shown.
        if (!tags->empty()) {
          std::string text = "Unknown tags:";
          for (const auto& t : *tags) text += " " + t;
          statusBar()->showMessage(ToQString(text));
        }
        wbPreview_->setUrl(QUrl(QString::fromStdString(*url)));
        pcPages_->setCurrentIndex(3);
      });
}

void TForm1::actHelpExecute() {
  try {
    platform::ShellOpen(HelpUrl());
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm1::eTemplateContextMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* header = menu.addAction("Insert Header Row");
  QAction* row = menu.addAction("Insert Table Row");
  menu.addSeparator();
  std::vector<std::pair<QAction*, std::string>> fields;
  // Each field action is paired with its tag text, so the chosen action maps back to what to
  // insert.
  for (const std::string& item : editor_.FieldMenuItems()) fields.emplace_back(menu.addAction(ToQString(item)), item);
  QAction* chosen = menu.exec(eTemplate_->viewport()->mapToGlobal(pos));
  if (!chosen) return;
  try {
    if (chosen == header || chosen == row) {
      // Header and data rows are built from a query result, so one is ensured from the current SQL
      // first and the grid is refreshed to match it.
      editor_.EnsureResult(SqlText());
      ShowResult();
      InsertIntoTemplate(chosen == header ? editor_.HeaderRow() : editor_.DataRow());
      return;
    }
    for (const auto& [a, text] : fields) {
      if (a == chosen) InsertIntoTemplate(text);
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TForm1::InsertIntoTemplate(const std::string& text) {
  // Inserted at the caret with CRs stripped, matching the editor's LF text.
  eTemplate_->textCursor().insertText(EditorText(text));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing is refused while a job runs, so the worker never outlives the window, and also when
  // the user keeps unsaved template changes.
  if (busy_ || !ConfirmDiscardTemplate()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace rp
