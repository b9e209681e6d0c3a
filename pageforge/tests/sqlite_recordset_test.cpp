// The stats database: read-only queries with typed fields, and the import of "_stats.csv".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "pageforge/unitSqliteRecordset.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// Opens, or creates, the file with plain sqlite3 and runs the SQL outside the code under test, to
// set up fixtures; any SQLite error text is printed with the failure.
void Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Each column's declared type maps to a different field type; the second row holds nulls,
// MSysObjects must be hidden from table lists, and "odd]name" needs quoting.
std::string StatsDb(const std::string& name) {
  std::string file = testing::ScratchDir(name) + "/stats.db";
  Exec(file,
       "create table players (name varchar(32), kills integer, ratio real, seen datetime, won boolean, pic blob);"
       "insert into players values ('Fox', 7, 2.5, '2026-12-01 10:00', 1, x'00');"
       "insert into players values ('Owl', 3, null, null, 0, null);"
       "create table MSysObjects (x); create table \"odd]name\" (a);");
  return file;
}

// Gives the text of the ESqliteError that Query throws; the read-only test compares it with
// testing::kNoError where a statement only has to fail.
std::string QueryError(const TSqliteDatabase& db, const std::string& sql) {
  return testing::ErrorText<ESqliteError>([&] { db.Query(sql); });
}

// The query has newlines, a trailing comment and a semicolon and must still run as one statement;
// the computed columns take LargeInt for kills * 2 and String for the concatenation.
TEST(SqliteRecordset, ReadsTheWholeResultWithTypedFields) {
  TSqliteDatabase db(StatsDb("typed"));
  SqliteRecordset rs(db, "select *,\n kills * 2 as twice, 'x' || name as tag\nfrom players -- a comment\norder by kills desc;");
  auto t = rs.Table();
  ASSERT_EQ(t->RowCount(), 2u);
  std::vector<TFieldType> types;
  for (const auto& f : t->Fields()) types.push_back(f.Type);
  EXPECT_EQ(types, (std::vector<TFieldType>{TFieldType::String, TFieldType::Integer, TFieldType::Float, TFieldType::DateTime,
                                            TFieldType::Boolean, TFieldType::Blob, TFieldType::LargeInt, TFieldType::String}));
  EXPECT_EQ(t->Value(0, 0), TFieldValue(std::string("Fox")));
  // The stored 1 reads "True" only because the field type is passed along.
  EXPECT_EQ(DisplayText(t->Value(0, 4), t->Fields()[4].Type), "True");
  // Owl's null ratio displays as empty text.
  EXPECT_EQ(DisplayText(t->Value(1, 2)), "");
  // Rows are ordered by kills descending, so row 1 is Owl, whose twice value is 3 * 2 = 6.
  EXPECT_EQ(t->Value(1, 6), TFieldValue(int64_t{6}));
  // A second cursor over the same result has its own position.
  TRecordCursor a(t), b(t);
  a.Next();
  EXPECT_EQ(a.Value(0), TFieldValue(std::string("Owl")));
  EXPECT_EQ(b.Value(0), TFieldValue(std::string("Fox")));
}

// Table names come back in the order shown ("odd]name" before "players"), without MSysObjects;
// columns come back in declaration order.
TEST(SqliteRecordset, ListsTablesWithoutSystemTablesAndColumns) {
  TSqliteDatabase db(StatsDb("tables"));
  EXPECT_EQ(db.Tables(), (std::vector<std::string>{"odd]name", "players"}));
  EXPECT_EQ(db.Columns("players"), (std::vector<std::string>{"name", "kills", "ratio", "seen", "won", "pic"}));
  // The quoted identifier lets a table whose name holds ']' be queried.
  EXPECT_EQ(db.Query("select * from " + QuoteSqlIdentifier("odd]name"))->FieldCount(), 1u);
}

TEST(SqliteRecordset, QueriesCannotWriteAttachOrLoadExtensions) {
  std::string file = StatsDb("readonly");
  TSqliteDatabase db(file);
  EXPECT_NE(QueryError(db, "insert into players (name) values ('x')"), testing::kNoError);
  EXPECT_NE(QueryError(db, "attach database 'other.db' as o"), testing::kNoError);
  EXPECT_NE(QueryError(db, "select load_extension('/tmp/x.so')"), testing::kNoError);
  EXPECT_NE(QueryError(db, "pragma writable_schema = 1"), testing::kNoError);
  // A second statement after the first is refused as a whole, with this exact text.
  EXPECT_EQ(QueryError(db, "select 1; delete from players"), "Only one statement can be run at a time.");
  EXPECT_EQ(QueryError(db, "select * from nothere"), "no such table: nothere");
  // The count is still 2, so the refused insert wrote nothing.
  EXPECT_EQ(db.Query("select count(*) from players")->Value(0, 0), TFieldValue(int64_t{2}));
  // The refused attach did not create its file.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path() / "other.db"));
}

TEST(SqliteRecordset, AMissingOrForeignFileIsNoDatabase) {
  std::string dir = testing::ScratchDir("nodb");
  // Opening a missing file throws and, as checked below, does not create it.
  EXPECT_THROW(TSqliteDatabase(dir + "/missing.db"), ESqliteError);
  // A file holding text instead of a database must be rejected at open.
  platform::WriteFileAtomic(dir + "/text.db", "this is no database, just text that is long enough to look at...........");
  EXPECT_THROW(TSqliteDatabase(dir + "/text.db"), ESqliteError);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing.db"));
}

// The 19 quoted column names of the stats export, ended with CRLF.
const std::string kHeader =
    "\"key\",\"player\",\"rank\",\"rankof\",\"kills\",\"deaths\",\"score\",\"zonetime\",\"flags\",\"targets\",\"ratio\","
    "\"team\",\"game\",\"gametype\",\"datestr\",\"date\",\"time\",\"winner\",\"map\"\r\n";

// The first row has a Windows-1252 é (0xE9), doubled quotes and an empty quoted field; the import
// returns 2, the number of data rows.
TEST(ImportStatsCsv, QuotedTextBareNumbersAndWindows1252) {
  std::string dir = testing::ScratchDir("import");
  platform::WriteFileAtomic(dir + "/_stats.csv",
                            kHeader +
                                "\"202612011000 - 7\",\"Ren\xE9 \"\"<Fox>\"\"\",1,2,7,3,12,0,0,0,2.333,\"\",\"7\",\"DM\","
                                "\"20261201\",\"12/01/26\",\"10:00\",\"Red\",\"m1.bms\"\r\n"
                                "\"202612011000 - 7\",\"Owl\",2,2,3,7,5,0,0,0,0.428,\"\",\"7\",\"DM\",\"20261201\","
                                "\"12/01/26\",\"10:00\",\"Red\",\"m1.bms\"\r\n");
  EXPECT_EQ(ImportStatsCsv(dir + "/_stats.csv", dir + "/s.db", "stats"), 2u);
  TSqliteDatabase db(dir + "/s.db");
  auto t = db.Query("select * from stats");
  ASSERT_EQ(t->FieldCount(), 19u);
  // "\"\"" collapses to one quote, and the byte 0xE9 becomes the UTF-8 pair 0xC3 0xA9.
  EXPECT_EQ(t->Value(0, 1), TFieldValue(std::string("Ren\xC3\xA9 \"<Fox>\"")));
  // The bare number 7 is stored as an integer, 0.428 as a real, and "" as an empty string rather
  // than null.
  EXPECT_EQ(t->Value(0, 4), TFieldValue(int64_t{7}));
  EXPECT_EQ(t->Value(1, 10), TFieldValue(0.428));
  EXPECT_EQ(t->Value(0, 11), TFieldValue(std::string()));
  // Declared types follow the data: rank is INTEGER, ratio is REAL, and the quoted key is TEXT.
  EXPECT_EQ(t->Fields()[2].DeclaredType, "INTEGER");
  EXPECT_EQ(t->Fields()[10].DeclaredType, "REAL");
  EXPECT_EQ(t->Fields()[0].DeclaredType, "TEXT");
  // A second import replaces the table.
  platform::WriteFileAtomic(dir + "/_stats.csv", kHeader);
  // A header with no data rows imports 0 rows and leaves the table empty, so the old rows are
  // gone.
  EXPECT_EQ(ImportStatsCsv(dir + "/_stats.csv", dir + "/s.db", "stats"), 0u);
  EXPECT_EQ(TSqliteDatabase(dir + "/s.db").Query("select * from stats")->RowCount(), 0u);
}

TEST(ImportStatsCsv, ABadLineIsNamedAndNothingIsWritten) {
  std::string dir = testing::ScratchDir("badline");
  platform::WriteFileAtomic(dir + "/_stats.csv", "\"a\",\"b\"\r\n\"x\",1\r\n\"y\",2\r\n");
  ASSERT_EQ(ImportStatsCsv(dir + "/_stats.csv", dir + "/s.db", "t"), 2u);
  struct Bad {
    std::string text, error;
  } bad[] = {
      {"\"a\",\"b\"\r\n\"x\",1\r\n\"y\",2,3\r\n", "_stats.csv(3): 3 fields where the header has 2"},
      {"\"a\",\"b\"\r\n\"x\",1\r\n\"y\",two\r\n", "_stats.csv(3): field 2 (\"b\") is neither quoted nor a number: two"},
      {"\"a\",\"b\"\r\n\"x\",\"1\r\n", "_stats.csv(2): a quoted field is not closed"},
  };
  for (const Bad& b : bad) {
    platform::WriteFileAtomic(dir + "/_stats.csv", b.text);
    try {
      ImportStatsCsv(dir + "/_stats.csv", dir + "/s.db", "t");
      ADD_FAILURE() << "imported " << b.text;
    } catch (const ESqliteError& e) {
      EXPECT_EQ(std::string(e.what()), b.error);
    }
    // Each failed import left the earlier table and its two rows in place.
    EXPECT_EQ(TSqliteDatabase(dir + "/s.db").Query("select * from t")->RowCount(), 2u);
  }
}

}  // namespace
}  // namespace rp
