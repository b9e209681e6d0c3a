#pragma once
// Every rule of the stats template editor without a window: the database and its tables, the
// current query result, the generated markup, the placeholder and generated pages, the default
// style sheet, the files the editor keeps, and the preview through the template processor.
// Texts are Windows-1252 (database names and values are converted from UTF-8 here).
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pageforge/pageforge_api.h"
#include "pageforge/unitSqliteRecordset.h"

namespace rp {

// An error the editor shows in the standard error box; the editor keeps its state.
class ETemplateEditorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const char* const kNoDatabaseText;      // "Please open a stats database first."
extern const char* const kUnableToExecuteText;  // "Unable to execute query."
inline constexpr int kDisplayWidth = 40;         // fields wider than this are shown this wide

// The class name a field's type gives in generated markup: "str", "num", "flt", "date", "time",
// "datetime", or empty.
std::string TypeClass(TFieldType type);

// "select * from [" + table + "]"; a name holding "]" is double-quoted instead.
std::string TableQuery(const std::string& table);

// The 59-line page of a new template without a query result, lines joined by CR LF.
std::string PlaceholderPage();
// The text of "stats.css" when it is created.
std::string DefaultStyleSheet();

// Where the editor keeps its files: $RALLYPOINT_HOME/pagesmith/ (created on demand).
std::string EditorFolder();
std::string StyleSheetPath();      // EditorFolder() + "stats.css"
std::string TempTemplatePath();    // EditorFolder() + "_temp.fil"
std::string TempPagePath();        // EditorFolder() + "_temp.htm"
// "file://" + the program folder + "pagesmithhelp.htm".
std::string HelpUrl();
// A file:// URL for a local path (characters outside the unreserved set percent-encoded).
std::string FileUrl(const std::string& path);
// The line an error text names ("stats.htf(32): ..."), 0 when none.
int ErrorLineOf(const std::string& message);

// Loads the style sheet, creating it with the default text when it does not exist.
std::string LoadOrCreateStyleSheet();

class TTemplateEditor {
 public:
  // Opening a database drops the current result, lists the tables and selects the first.
  void OpenDatabase(const std::string& file);
  bool HasDatabase() const { return db_ != nullptr; }
  const std::string& DatabaseFile() const { return dbFile_; }
  const std::vector<std::string>& Tables() const { return tables_; }
  int SelectedTable() const { return selected_; }
  void SelectTable(int index);
  // The selected table's columns.
  std::vector<std::string> Columns() const;

  // Runs the SQL (with its line breaks) and makes its result the current one. On failure SQLite's
  // message is raised and the previous result stays.
  void Execute(const std::string& sql);
  std::shared_ptr<const TRecordTable> Result() const { return result_; }
  // Before the field menu's rows, a new template and a preview: a result must exist.
  // "Please open a stats database first." without tables; else an empty SQL text (line breaks and
  // tabs removed, trimmed) queries the selected table; "Unable to execute query." when still none.
  void EnsureResult(const std::string& sql);

  // "<#" + name + ">" for every field of the current result.
  std::vector<std::string> FieldMenuItems() const;
  std::string HeaderRow() const;
  std::string DataRow() const;

  // The new template's text: the generated page over the result (errors of ensuring it are not
  // shown), else the placeholder page.
  std::string NewTemplate(const std::string& sql);
  std::string GeneratedPage() const;

  // The name the save and open dialogs offer: the template last opened or saved (empty at first).
  const std::string& TemplateFileName() const { return templateFile_; }
  void TemplateOpened(const std::string& file) { templateFile_ = file; }
  void TemplateSaved(const std::string& file) { templateFile_ = file; }

  // Renders the template text over the result into TempPagePath() and returns its file:// URL.
  // Saves the style sheet, writes the template to TempTemplatePath(); includes come from the
  // template's own folder (the editor folder for a template never saved). Unknown tags of the
  // render are left in unknownTags. Throws ETemplateEditorError with the processor's message.
  std::string Preview(pageforge::ITemplateProcessor& processor, const std::string& sql, const std::string& templateText,
                      const std::string& styleSheet, std::vector<std::string>& unknownTags);

 private:
  std::unique_ptr<TSqliteDatabase> db_;
  std::string dbFile_;
  std::vector<std::string> tables_;
  int selected_ = -1;
  std::shared_ptr<const TRecordTable> result_;
  std::string templateFile_;
};

}  // namespace rp
