// The editor's window offscreen: start registers pageforge, open a database, double-click a table,
// execute, new template, preview; a picture of every tab when RALLYPOINT_SCREENSHOTS names a folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAction>
#include <QTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "pagesmith/ui/formTestTemplates.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// The sharing attribute is set before the test application is obtained, because Qt reads it only
// at construction.
QApplication& App() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return testing::GuiTestApp();
}

// Three rows: one with markup characters to test escaping, one with a UTF-8 é to test the
// Windows-1252 conversion, and a ratio of 9 in a real column.
std::string StatsDatabase() {
  std::string file = testing::ScratchDir("window") + "/stats.db";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "create table stats (player text, kills integer, deaths integer, ratio real, map text);"
               "insert into stats values ('Red <Fox>', 7, 3, 2.333, 'm1.bms');"
               "insert into stats values ('Owl', 3, 7, 0.428, 'm1.bms');"
               "insert into stats values ('Ren\xC3\xA9', 9, 0, 9, 'm2.bms');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return file;
}

// Does nothing unless the variable is set. The predicate is never true, so events run for the full
// 300 ms and the window is painted before the grab.
void Shot(QWidget& w, const char* name) {
  const char* dir = std::getenv("RALLYPOINT_SCREENSHOTS");
  if (!dir) return;
  testing::ProcessEventsUntil([] { return false; }, 300);
  w.grab().save(QString("%1/pagesmith_%2.png").arg(dir, name));
}

// Checks each action by object name, its shortcut (an empty key means none) and its hint, then the
// four tabs in order with Database open.
TEST(PagesmithWindow, ActionsShortcutsAndHints) {
  App();
  TForm1 form(testing::BinDir() + "/pageforge.so");
  EXPECT_EQ(form.windowTitle(), "Rallypoint Stats Template Editor");
  struct Row {
    const char* name;
    const char* key;
    const char* hint;
  } rows[] = {{"actExecute", "Ctrl+E", "Execute the current query"},
              {"actNewTemplate", "Ctrl+N", "Create a new template"},
              {"actOpenTemplate", "Ctrl+T", "Open an existing template"},
              {"actSaveTemplate", "Ctrl+S", "Save the current template"},
              {"actSaveStyleSheet", "", "Save the style sheet"},
              {"actPreview", "F9", "Generate a preview of the template"},
              {"actHelp", "F1", "Get Help"},
              {"actOpenDatabase", "Ctrl+O", "Open a stats database"}};
  for (const Row& r : rows) {
    auto* a = form.findChild<QAction*>(r.name);
    ASSERT_TRUE(a) << r.name;
    EXPECT_EQ(a->shortcut().toString(), r.key);
    EXPECT_EQ(a->toolTip(), r.hint);
  }
  auto* tabs = form.findChild<QTabWidget*>("pcPages");
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), "Database");
  EXPECT_EQ(tabs->tabText(1), "Templates");
  EXPECT_EQ(tabs->tabText(2), "Styles");
  EXPECT_EQ(tabs->tabText(3), "Preview");
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST(PagesmithWindow, OpenQueryNewTemplateAndPreview) {
  App();
  TForm1 form(testing::BinDir() + "/pageforge.so");
  form.resize(1100, 720);
  form.show();
  // Start registered the library, as it was not.
  ASSERT_TRUE(form.Processor());
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, "pageforge.TemplateProcessor\\CLSID", ""),
            "{DA207466-790F-48DE-B2CD-30B56CAF9BAC}");
  auto* tabs = form.findChild<QTabWidget*>("pcPages");
  auto* tables = form.findChild<QListWidget*>("lbTables");
  auto* columns = form.findChild<QListWidget*>("lbColumns");
  auto* sql = form.findChild<QPlainTextEdit*>("eSQL");
  auto* grid = form.findChild<QTableView*>("dbGrid");
  auto* templ = form.findChild<QPlainTextEdit*>("eTemplate");
  auto* styles = form.findChild<QPlainTextEdit*>("eStyles");
  auto* preview = form.findChild<QWebEngineView*>("wbPreview");
  ASSERT_TRUE(tabs && tables && columns && sql && grid && templ && styles && preview);
  EXPECT_TRUE(templ->toPlainText().contains("Highlight the <TR>"));  // the placeholder page
  EXPECT_TRUE(styles->toPlainText().startsWith("/*\n** $Header$"));

  form.OpenDatabaseFile(QString::fromStdString(StatsDatabase()));
  ASSERT_EQ(tables->count(), 1);
  EXPECT_EQ(columns->count(), 5);
  // A double-click on the table fills the query with its bracketed name.
  emit tables->itemDoubleClicked(tables->item(0));
  EXPECT_EQ(sql->toPlainText(), "select * from [stats]");
  form.findChild<QAction*>("actExecute")->trigger();
  // Execute works asynchronously, so the test waits until the form is no longer busy.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !form.Busy(); }));
  EXPECT_EQ(grid->model()->rowCount(), 3);
  EXPECT_EQ(grid->model()->data(grid->model()->index(0, 0)).toString(), "Red <Fox>");
  Shot(form, "database");

  form.findChild<QAction*>("actNewTemplate")->trigger();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !form.Busy(); }));
  EXPECT_EQ(tabs->currentIndex(), 1);
  // The new template is built from the query's columns, so the ratio column appears as a field
  // tag.
  EXPECT_TRUE(templ->toPlainText().contains("  <TD class=\"flt\"><#ratio></TD>"));
  EXPECT_FALSE(templ->toPlainText().contains("Highlight"));
  Shot(form, "templates");
  tabs->setCurrentIndex(2);
  Shot(form, "styles");

  bool loaded = false;
  // Connected before triggering the preview, so the load signal cannot be missed.
  QObject::connect(preview, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  form.findChild<QAction*>("actPreview")->trigger();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !form.Busy(); }));
  EXPECT_EQ(tabs->currentIndex(), 3);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return loaded; }, 30000));
  QString html;
  bool got = false;
  // toHtml answers through a callback, so the test waits for got.
  preview->page()->toHtml([&](const QString& h) { html = h, got = true; });
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return got; }));
  // The field text reaches the page escaped, and é survives the Windows-1252 conversion.
  EXPECT_TRUE(html.contains("Red &lt;Fox&gt;")) << html.toStdString();
  EXPECT_TRUE(html.contains(QString::fromUtf8("Ren\xC3\xA9")));
  EXPECT_TRUE(html.contains("2.333"));
  Shot(form, "preview");
}

TEST(PagesmithWindow, APreviewErrorKeepsTheStateAndPutsTheCaretOnItsLine) {
  App();
  TForm1 form(testing::BinDir() + "/pageforge.so");
  form.OpenDatabaseFile(QString::fromStdString(StatsDatabase()));
  auto* templ = form.findChild<QPlainTextEdit*>("eTemplate");
  templ->setPlainText("<html>\n<p>\n<% nothing(); %>\n</html>");
  // The error box is modal: close it as soon as it shows.
  QTimer::singleShot(0, [] {});
  bool closed = false;
  QTimer poll;
  // Closes whatever modal box is active every 50 ms, so the error box cannot block the test.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      box->close();
      closed = true;
    }
  });
  poll.start(50);
  form.findChild<QAction*>("actPreview")->trigger();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !form.Busy() && closed; }, 20000));
  // Block numbers start at 0, so 2 is the third line, the one that failed.
  EXPECT_EQ(templ->textCursor().blockNumber(), 2);
  // The failed preview leaves the template text as it was.
  EXPECT_EQ(templ->toPlainText(), "<html>\n<p>\n<% nothing(); %>\n</html>");
}

}  // namespace
}  // namespace rp
