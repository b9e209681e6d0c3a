// The editor's rules without a window: pages, rows, ensuring a result, the style sheet, the preview.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "pagesmith/unitTemplateEditor.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace rp {
namespace {

// Creates a fresh SQLite file in a per-test scratch folder. It holds a two-row stats table with
// text, integer and real columns, plus a one-column table whose name contains a closing bracket,
// so the tests can cover type classes and identifier quoting.
std::string Database(const std::string& name) {
  std::string file = testing::ScratchDir(name) + "/stats.db";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "create table stats (player text, kills integer, ratio real);"
               "insert into stats values ('Fox', 7, 2.333); insert into stats values ('Owl', 3, 0.5);"
               "create table \"odd]name\" (a);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return file;
}

// Pins the placeholder page's shape: 59 lines means exactly 58 line feeds, with none after the
// closing </HTML>. The two indexed lines are script lines that must come through unchanged.
TEST(TemplateEditor, ThePlaceholderPageHas59LinesWithoutAFinalBreak) {
  std::vector<std::string> lines = platform::SplitLines(PlaceholderPage());
  ASSERT_EQ(lines.size(), 59u);
  EXPECT_EQ(lines[30], "<% var e = new Enumerator( dataSetAdapter.Records ); %>");
  EXPECT_EQ(lines[54], "Page last generated on <%= (new Date()).toString() %>");
  const std::string page = PlaceholderPage();
  EXPECT_EQ(page.substr(page.size() - 7), "</HTML>");
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 58);
}

// With no database, NewTemplate falls back to the placeholder page instead of failing, while
// EnsureResult reports that a database is needed. No template file name exists until one is opened
// or saved.
TEST(TemplateEditor, WithoutADatabase) {
  TTemplateEditor ed;
  EXPECT_EQ(ed.NewTemplate(""), PlaceholderPage());  // and no error
  EXPECT_EQ(testing::ErrorText([&] { ed.EnsureResult("select 1"); }), "Please open a stats database first.");
  EXPECT_EQ(ed.TemplateFileName(), "");
}

// Tables are not listed in creation order here, so index 1 selects stats. Each column's type picks
// a cell class (text str, integer num, real flt), header cells add a title_ prefix, and every
// generated line ends in CR LF.
TEST(TemplateEditor, ANewTemplateOverThreeFieldsHasGeneratedRows) {
  TTemplateEditor ed;
  ed.OpenDatabase(Database("generated"));
  EXPECT_EQ(ed.Tables(), (std::vector<std::string>{"odd]name", "stats"}));
  ed.SelectTable(1);
  EXPECT_EQ(ed.Columns(), (std::vector<std::string>{"player", "kills", "ratio"}));
  std::string page = ed.NewTemplate("  \r\n\t");  // empty: the selected table is queried
  ASSERT_TRUE(ed.Result());
  EXPECT_EQ(ed.Result()->RowCount(), 2u);
  EXPECT_EQ(page.find("Highlight"), std::string::npos);
  const std::string header =
      "<TR class=\"header_row\">\r\n  <TH class=\"title_str\">player</TH>\r\n  <TH class=\"title_num\">kills</TH>\r\n"
      "  <TH class=\"title_flt\">ratio</TH>\r\n</TR>\r\n";
  const std::string row =
      "<TR class=\"data_row\">\r\n  <TD class=\"str\"><#player></TD>\r\n  <TD class=\"num\"><#kills></TD>\r\n"
      "  <TD class=\"flt\"><#ratio></TD>\r\n</TR>\r\n";
  EXPECT_EQ(ed.HeaderRow(), header);
  EXPECT_EQ(ed.DataRow(), row);
  // The generated header and data rows sit between matching START and STOP marker comments in the
  // page.
  EXPECT_NE(page.find("<!-- TABLE HEADER START -->\r\n" + header + "<!-- TABLE HEADER STOP -->"), std::string::npos);
  EXPECT_NE(page.find("<!-- DATA ROW START -->\r\n" + row + "<!-- DATA ROW STOP -->"), std::string::npos);
  // Field menu entries are the column names wrapped as <#name> tags, the same form the data cells
  // use.
  EXPECT_EQ(ed.FieldMenuItems(), (std::vector<std::string>{"<#player>", "<#kills>", "<#ratio>"}));
}

TEST(TemplateEditor, QueriesKeepTheirLineBreaksAndAFailureKeepsTheResult) {
  TTemplateEditor ed;
  ed.OpenDatabase(Database("queries"));
  // The comment runs only to its line feed. If the breaks were lost, the from and where clauses
  // would be commented out; with them kept, only Fox (kills 7 > 5) matches.
  ed.Execute("select player -- the name\nfrom stats\nwhere kills > 5");
  ASSERT_EQ(ed.Result()->RowCount(), 1u);
  // The failure carries SQLite's own message, and the previous one-row result stays in place.
  EXPECT_EQ(testing::ErrorText([&] { ed.Execute("select nosuchcol from stats"); }), "no such column: nosuchcol");
  EXPECT_EQ(ed.Result()->RowCount(), 1u);
  // A plain name is bracket-quoted. A name containing ']' is double-quoted instead, since that
  // character would end a bracketed identifier.
  EXPECT_EQ(TableQuery("stats"), "select * from [stats]");
  EXPECT_EQ(TableQuery("odd]name"), "select * from \"odd]name\"");
  ed.Execute(TableQuery("odd]name"));
  EXPECT_EQ(ed.Result()->FieldCount(), 1u);
}

// Boolean, memo and fixed or wide character fields all count as text. Blob and unknown types get
// an empty class.
TEST(TemplateEditor, TypeClasses) {
  struct Row {
    TFieldType type;
    const char* cls;
  } rows[] = {{TFieldType::String, "str"}, {TFieldType::Boolean, "str"},    {TFieldType::Memo, "str"},
              {TFieldType::FixedChar, "str"}, {TFieldType::WideString, "str"}, {TFieldType::SmallInt, "num"},
              {TFieldType::Integer, "num"}, {TFieldType::Word, "num"},        {TFieldType::AutoInc, "num"},
              {TFieldType::LargeInt, "num"}, {TFieldType::Float, "flt"},      {TFieldType::Currency, "flt"},
              {TFieldType::BCD, "flt"},      {TFieldType::FMTBCD, "flt"},     {TFieldType::Date, "date"},
              {TFieldType::Time, "time"},    {TFieldType::DateTime, "datetime"}, {TFieldType::TimeStamp, "datetime"},
              {TFieldType::Blob, ""},        {TFieldType::Unknown, ""}};
  for (const Row& r : rows) EXPECT_EQ(TypeClass(r.type), r.cls);
}

// The default sheet opens with a comment header and ends with the .flt rule and a blank line. The
// first LoadOrCreateStyleSheet writes the default; later calls return whatever the file holds,
// here a one-rule sheet.
TEST(TemplateEditor, TheStyleSheetIsCreatedOnceWithTheDefaultText) {
  std::string css = DefaultStyleSheet();
  EXPECT_EQ(css.substr(0, 17), "/*\r\n** $Header$\r\n");
  EXPECT_NE(css.find("*/\r\n\r\nHTML {}\r\nBODY {}\r\n.stats_table {\r\n  border-collapse: collapse;\r\n  borders: 1px solid green;\r\n}\r\n"),
            std::string::npos);
  const std::string tail = ".flt {\r\n  text-align: right;\r\n}\r\n\r\n";
  EXPECT_EQ(css.substr(css.size() - tail.size()), tail);
  EXPECT_EQ(LoadOrCreateStyleSheet(), css);
  platform::WriteFileAtomic(StyleSheetPath(), "BODY {}\r\n");
  EXPECT_EQ(LoadOrCreateStyleSheet(), "BODY {}\r\n");
  EXPECT_EQ(StyleSheetPath(), std::string(std::getenv("RALLYPOINT_HOME")) + "/pagesmith/stats.css");
}

// A processor that records the call and writes a page listing the rows it got.
struct RecordingProcessor : pageforge::ITemplateProcessor {
  // The arguments of the last ProcessTemplateEx call, so the test can check what Preview passed.
  std::string templateFile, outFile;
  pageforge::TProcessOptions options;
  // The code returned by every processing call. Setting E_FAIL makes Preview fail with
  // ErrorMessage's text.
  pageforge::HRESULT result = pageforge::S_OK;
  pageforge::HRESULT QueryInterface(const pageforge::GUID&, void**) override { return pageforge::E_NOINTERFACE; }
  // Reference counts are fixed because the object lives on the test's stack.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Forwards with default options, so both entry points record the same way.
  pageforge::HRESULT ProcessTemplate(const IRecordset* d, const char* t, const char* o) override {
    return ProcessTemplateEx(d, t, o, {});
  }
  pageforge::HRESULT ProcessTemplateEx(const IRecordset* d, const char* t, const char* o, const pageforge::TProcessOptions& opt) override {
    templateFile = t, outFile = o, options = opt;
    // Writes the recordset's row count as the page, so the test can see which result the preview
    // used.
    platform::WriteFileAtomic(o, std::to_string(d->Table()->RowCount()) + " rows");
    return result;
  }
  std::string ErrorMessage() override { return "stats.htf(3): SyntaxError: parse error"; }
  std::vector<std::string> UnknownTags() override { return {"stats.htf(1): <#Logo>"}; }
  pageforge::HRESULT Advise(pageforge::ITemplateProcessorEvents*) override { return pageforge::S_OK; }
  pageforge::HRESULT Unadvise() override { return pageforge::S_OK; }
};

TEST(TemplateEditor, PreviewWritesItsFilesAndTakesIncludesFromTheTemplatesFolder) {
  TTemplateEditor ed;
  RecordingProcessor p;
  std::vector<std::string> tags;
  // Preview refuses before writing anything when no database is open.
  EXPECT_EQ(testing::ErrorText([&] { ed.Preview(p, "", "x", "css", tags); }), "Please open a stats database first.");
  std::string db = Database("preview");
  ed.OpenDatabase(db);
  ed.SelectTable(1);
  std::string url = ed.Preview(p, "", "<html>", "BODY {}", tags);
  // Preview writes the template, style sheet and page to fixed paths, returns the page as a file
  // URL, and copies the processor's unknown tags into the caller's vector.
  EXPECT_EQ(url, FileUrl(TempPagePath()));
  EXPECT_EQ(platform::ReadFileBytes(TempPagePath()), "2 rows");
  EXPECT_EQ(platform::ReadFileBytes(TempTemplatePath()), "<html>");
  EXPECT_EQ(platform::ReadFileBytes(StyleSheetPath()), "BODY {}");
  EXPECT_EQ(tags, (std::vector<std::string>{"stats.htf(1): <#Logo>"}));

  std::string folder = testing::ScratchDir("my templates");
  ed.TemplateSaved(folder + "/stats.htf");
  EXPECT_EQ(ed.TemplateFileName(), folder + "/stats.htf");
  ed.Preview(p, "", "<html>", "BODY {}", tags);
  // Once a template has been saved, the processor gets that file's folder, with a trailing slash,
  // to resolve includes, and the file name as the display name.
  EXPECT_EQ(p.options.TemplateFolder, folder + "/");
  EXPECT_EQ(p.options.DisplayName, "stats.htf");
  // Spaces in the path are percent-encoded in the URL.
  EXPECT_EQ(FileUrl("/tmp/a b/_temp.htm"), "file:///tmp/a%20b/_temp.htm");

  p.result = pageforge::E_FAIL;
  std::string error = testing::ErrorText([&] { ed.Preview(p, "", "<html>", "BODY {}", tags); });
  EXPECT_EQ(error, "stats.htf(3): SyntaxError: parse error");
  // The line number is read from the parentheses; a message without one gives 0.
  EXPECT_EQ(ErrorLineOf(error), 3);
  EXPECT_EQ(ErrorLineOf("Please open a stats database first."), 0);
}

}  // namespace
}  // namespace rp
