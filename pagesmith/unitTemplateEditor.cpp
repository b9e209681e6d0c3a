/*
 * Holds the editor's logic with no window: it opens a SQLite database, lists its tables and
 * columns, runs queries and keeps the latest result. That result drives the field menu, the
 * generated header and data rows and a generated page built from the placeholder page. Preview
 * needs a result (EnsureResult), writes the style sheet and template into the editor folder and
 * renders them through the template processor. Text is converted from Windows-1252 to UTF-8 on the
 * way into SQLite and back on the way out.
 */
#include "pagesmith/unitTemplateEditor.h"

#include <cctype>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

const char* const kNoDatabaseText = "Please open a stats database first.";
const char* const kUnableToExecuteText = "Unable to execute query.";

namespace {

// The 59 lines of the placeholder page; GeneratedPage refers to them by 1-based line number.
const char* const kPlaceholder[59] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
    "<HTML>",
    "<HEAD>",
    "<!-- Standard styles are stored here, custom that file -->",
    "<LINK rel=\"stylesheet\" href=\"stats.css\" type=\"text/css\">",
    "<STYLE>",
    "<!-- Place custom styles here -->",
    "</STYLE>",
    "</HEAD>",
    "<BODY>",
    "<!-- Top of Page -->",
    "<H1>Page Title</H1>",
    "",
    "<DIV align=\"center\">",
    "<!-- TABLE START -->",
    "<TABLE class=\"stats_table\">",
    "",
    "",
    "<!-- TABLE HEADER START -->",
    "<!-- Highlight the <TR>..</TR> and right click to have the header generated -->",
    "<TR class=\"header_row\">",
    "  <TH>Column Name 1</TH>",
    "  <TH>Column Name 2</TH>",
    "  <TH>Column Name 3</TH>",
    "  <TH>Column Name 4</TH>",
    "  <TH>Column Name 5</TH>",
    "</TR>",
    "<!-- TABLE HEADER STOP -->",
    "",
    "",
    "<% var e = new Enumerator( dataSetAdapter.Records ); %>",
    "<% for( ; !e.atEnd(); e.moveNext() ){ %>",
    "",
    "<!-- DATA ROW START -->",
    "<!-- Highlight the <TR>..</TR> and right click to generate columns -->",
    "<TR class=\"data_row\">",
    "  <TD><#ColumnName1></TD>",
    "  <TD><#ColumnName2></TD>",
    "  <TD><#ColumnName3></TD>",
    "  <TD><#ColumnName4></TD>",
    "  <TD><#ColumnName5></TD>",
    "</TR>",
    "<!-- DATA ROW STOP -->",
    "",
    "<% // end of loop for each row %>",
    "<% } %>",
    "",
    "",
    "<!-- TABLE STOPS -->",
    "</TABLE>",
    "",
    "</DIV>",
    "",
    "<DIV align=\"center\">",
    "Page last generated on <%= (new Date()).toString() %>",
    "</DIV>",
    "",
    "</BODY>",
    "</HTML>",
};

// CR LF goes between lines only, never after the last one.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Strips only one trailing CR LF, so a row spliced in as a line does not leave an empty line after
// Join.
std::string WithoutLastBreak(std::string s) {
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  return s;
}

std::string FieldName(const TFieldDef& f) { return platform::Utf8ToCp1252(f.Name); }

}  // namespace

// Any type not listed gives "", which HeaderRow turns into "title_" and which the default style
// sheet's ".title_" rule covers.
std::string TypeClass(TFieldType type) {
  switch (type) {
    case TFieldType::String: case TFieldType::Boolean: case TFieldType::Memo: case TFieldType::FixedChar:
    case TFieldType::WideString:
      return "str";
    case TFieldType::SmallInt: case TFieldType::Integer: case TFieldType::Word: case TFieldType::AutoInc:
    case TFieldType::LargeInt:
      return "num";
    case TFieldType::Float: case TFieldType::Currency: case TFieldType::BCD: case TFieldType::FMTBCD:
      return "flt";
    case TFieldType::Date: return "date";
    case TFieldType::Time: return "time";
    case TFieldType::DateTime: case TFieldType::TimeStamp: return "datetime";
    default: return "";
  }
}

std::string TableQuery(const std::string& table) {
  // A bracketed name ends at its first "]", so such a name goes through QuoteSqlIdentifier instead
  // of brackets.
  if (table.find(']') != std::string::npos) return "select * from " + QuoteSqlIdentifier(table);
  return "select * from [" + table + "]";
}

std::string PlaceholderPage() { return Join(std::vector<std::string>(std::begin(kPlaceholder), std::end(kPlaceholder))); }

std::string DefaultStyleSheet() {
  std::vector<std::string> lines = {"/*", "** $Header$", "**", "** Default style sheet for html pages generated from the template",
                                    "** generator.", "**", "** Modify the styles included here to to offer a customized version",
                                    "** of the output without requiring changes to the generated html", "** itself.", "**", "*/", "",
                                    "HTML {}", "BODY {}"};
  struct Rule {
    const char* selector;
    std::vector<const char*> decls;
  };
  const Rule rules[] = {
      {".stats_table", {"border-collapse: collapse;", "borders: 1px solid green;"}},
      {".header_row", {"background-color: light blue;"}},
      {".data_row", {"background-color: silver;"}},
      {".title_str", {"text-align: left;"}},
      {".title_num", {"text-align: right;"}},
      {".title_flt", {"text-align: right;"}},
      {".title_", {"text-align: left;"}},
      {".str", {"text-align: left;"}},
      {".num", {"text-align: right;"}},
      {".flt", {"text-align: right;"}},
  };
  // Each rule becomes its selector line, its declarations indented by two spaces, and a closing
  // "}".
  for (const Rule& r : rules) {
    lines.push_back(std::string(r.selector) + " {");
    for (const char* d : r.decls) lines.push_back(std::string("  ") + d);
    lines.push_back("}");
  }
  lines.push_back("");
  return platform::JoinLinesCrLf(lines);
}

// The directory is created on every call, so callers can write into it straight away.
std::string EditorFolder() {
  std::string dir = platform::IncludeTrailingDelimiter(platform::RallypointHome()) + "pagesmith/";
  platform::MakeDirs(dir);
  return dir;
}
std::string StyleSheetPath() { return EditorFolder() + "stats.css"; }
std::string TempTemplatePath() { return EditorFolder() + "_temp.fil"; }
std::string TempPagePath() { return EditorFolder() + "_temp.htm"; }
std::string HelpUrl() { return FileUrl(platform::ExecutableDir() + "pagesmithhelp.htm"); }

std::string FileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Example: "stats.htf(32): x" has "(" at 9 and "): " at 12, and atoi reads "32" from position 10.
// A text missing either marker, or with "): " before the first "(", gives 0.
int ErrorLineOf(const std::string& message) {
  size_t open = message.find('(');
  size_t colon = message.find("): ");
  if (open == std::string::npos || colon == std::string::npos || colon < open) return 0;
  return std::atoi(message.c_str() + open + 1);
}

std::string LoadOrCreateStyleSheet() {
  std::string path = StyleSheetPath();
  // The default is written only when the file is missing, so an edited sheet is kept.
  if (!platform::FileExists(path)) platform::WriteFileAtomic(path, DefaultStyleSheet());
  return platform::ReadFileBytes(path);
}

void TTemplateEditor::OpenDatabase(const std::string& file) {
  // State is cleared before opening, so a failed open leaves no database, tables or result behind.
  result_.reset();
  db_.reset();
  tables_.clear();
  selected_ = -1;
  dbFile_.clear();
  try {
    db_ = std::make_unique<TSqliteDatabase>(platform::Cp1252ToUtf8(file));
    for (const std::string& t : db_->Tables()) tables_.push_back(platform::Utf8ToCp1252(t));
  } catch (const ESqliteError& e) {
    db_.reset();
    tables_.clear();
    throw ETemplateEditorError(platform::Utf8ToCp1252(e.what()));
  }
  // The file name is recorded only after the tables were listed successfully.
  dbFile_ = file;
  selected_ = tables_.empty() ? -1 : 0;
}

void TTemplateEditor::SelectTable(int index) {
  // Out-of-range indexes are ignored, so selected_ is always -1 or a valid index into tables_.
  if (index >= 0 && index < static_cast<int>(tables_.size())) selected_ = index;
}

std::vector<std::string> TTemplateEditor::Columns() const {
  std::vector<std::string> out;
  if (!db_ || selected_ < 0) return out;
  try {
    for (const std::string& c : db_->Columns(platform::Cp1252ToUtf8(tables_[static_cast<size_t>(selected_)]))) {
      out.push_back(platform::Utf8ToCp1252(c));
    }
  } catch (const ESqliteError& e) {
    throw ETemplateEditorError(platform::Utf8ToCp1252(e.what()));
  }
  return out;
}

void TTemplateEditor::Execute(const std::string& sql) {
  if (!db_) throw ETemplateEditorError(kNoDatabaseText);
  try {
    // If Query throws, the assignment never happens and the previous result stays.
    result_ = db_->Query(platform::Cp1252ToUtf8(sql));
  } catch (const ESqliteError& e) {
    throw ETemplateEditorError(platform::Utf8ToCp1252(e.what()));
  }
}

void TTemplateEditor::EnsureResult(const std::string& sql) {
  if (tables_.empty()) throw ETemplateEditorError(kNoDatabaseText);
  // An existing result is reused and the SQL text is then ignored, so a changed query takes effect
  // only after Execute.
  if (result_) return;
  std::string flat;
  // Line breaks and tabs are removed only to test for emptiness; the query itself runs as typed.
  for (char c : sql) {
    if (c != '\r' && c != '\n' && c != '\t') flat += c;
  }
  if (platform::Trim(flat).empty()) {
    // tables_ is not empty here, so index 0 is valid when nothing is selected.
    Execute(TableQuery(tables_[static_cast<size_t>(selected_ < 0 ? 0 : selected_)]));
  } else {
    Execute(sql);  // with its line breaks: a multi-line query stays what it says
  }
  // Covers a Query that returned no result without throwing.
  if (!result_) throw ETemplateEditorError(kUnableToExecuteText);
}

std::vector<std::string> TTemplateEditor::FieldMenuItems() const {
  std::vector<std::string> items;
  if (!result_) return items;
  for (const TFieldDef& f : result_->Fields()) items.push_back("<#" + FieldName(f) + ">");
  return items;
}

// Example: an Integer field "Kills" gives the line `  <TH class="title_num">Kills</TH>`. Without a
// result the row is only its opening and closing TR lines.
std::string TTemplateEditor::HeaderRow() const {
  std::string out = "<TR class=\"header_row\">\r\n";
  if (result_) {
    for (const TFieldDef& f : result_->Fields()) out += "  <TH class=\"title_" + TypeClass(f.Type) + "\">" + FieldName(f) + "</TH>\r\n";
  }
  return out + "</TR>\r\n";
}

std::string TTemplateEditor::DataRow() const {
  std::string out = "<TR class=\"data_row\">\r\n";
  if (result_) {
    for (const TFieldDef& f : result_->Fields()) out += "  <TD class=\"" + TypeClass(f.Type) + "\"><#" + FieldName(f) + "></TD>\r\n";
  }
  return out + "</TR>\r\n";
}

std::string TTemplateEditor::GeneratedPage() const {
  std::vector<std::string> lines;
  for (int n = 1; n <= 59; ++n) {
    if (n == 20 || n == 35) continue;
    if (n >= 21 && n <= 27) {
      if (n == 21) lines.push_back(WithoutLastBreak(HeaderRow()));
      continue;
    }
    if (n >= 36 && n <= 42) {
      if (n == 36) lines.push_back(WithoutLastBreak(DataRow()));
      continue;
    }
    lines.push_back(kPlaceholder[n - 1]);
  }
  return Join(lines);
}

std::string TTemplateEditor::NewTemplate(const std::string& sql) {
  try {
    // Errors are swallowed on purpose; a result left over from an earlier query still produces the
    // generated page.
    EnsureResult(sql);
  } catch (const ETemplateEditorError&) {
    // Without a result the placeholder page serves.
  }
  return result_ ? GeneratedPage() : PlaceholderPage();
}

std::string TTemplateEditor::Preview(pageforge::ITemplateProcessor& processor, const std::string& sql,
                                     const std::string& templateText, const std::string& styleSheet,
                                     std::vector<std::string>& unknownTags) {
  EnsureResult(sql);
  // The sheet is saved beside _temp.htm, where the page's relative "stats.css" link looks for it.
  platform::WriteFileAtomic(StyleSheetPath(), styleSheet);
  platform::WriteFileAtomic(TempTemplatePath(), templateText);
  pageforge::TProcessOptions options;
  if (!templateFile_.empty()) {
    options.TemplateFolder = platform::DirectoryOf(templateFile_);
    size_t slash = templateFile_.find_last_of('/');
    options.DisplayName = slash == std::string::npos ? templateFile_ : templateFile_.substr(slash + 1);
  } else {
    options.DisplayName = "New Template";
  }
  // The processor reads the current result through this in-memory recordset.
  MemoryRecordset data(result_);
  pageforge::HRESULT hr = processor.ProcessTemplateEx(&data, TempTemplatePath().c_str(), TempPagePath().c_str(), options);
  // Unknown tags are copied before the status check, so the caller gets them even when the render
  // fails.
  unknownTags = processor.UnknownTags();
  if (!pageforge::Succeeded(hr)) throw ETemplateEditorError(processor.ErrorMessage());
  return FileUrl(TempPagePath());
}

}  // namespace rp
