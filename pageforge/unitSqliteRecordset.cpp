/*
 * Wraps SQLite both ways. TSqliteDatabase opens an existing file read-only, confines the
 * connection and installs an authorizer. Query then compiles one statement and copies every row
 * into a TRecordTable, typing columns by declared type or, for expressions, by their first
 * non-NULL value. ImportStatsCsv parses and checks the whole CSV in memory, infers a type per
 * column, and only then opens the database for writing and replaces the table in one transaction.
 * Statement ties each prepared statement to a scope, so every throw finalizes it.
 */
#include "pageforge/unitSqliteRecordset.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {
namespace {

// Queries may only read: no ATTACH (which would open or create other files), no PRAGMA, no writes.
int ReadOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  // SQLite calls the authorizer while compiling each statement. Any action outside these four
  // makes sqlite3_prepare_v2 fail with an authorization error before anything runs.
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  // Finalizing a null handle does nothing in SQLite, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string FileNameOf(const std::string& path) {
  // Only "/" is searched for, and a path without one is returned whole; the result prefixes CSV
  // error messages.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ConfineConnection(sqlite3* db) {
  // This turns off extension loading and allows zero attached databases. ATTACH then fails even on
  // a connection without the authorizer, such as the import connection.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

}  // namespace

TSqliteDatabase::TSqliteDatabase(const std::string& file) : file_(file) {
  // A read-only open could not create the file anyway; checking first gives a message of its own.
  if (!platform::FileExists(file)) throw ESqliteError("Cannot open database \"" + file + "\": the file does not exist.");
  // FULLMUTEX puts the connection in serialized mode, so several threads may share db_.
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may return a handle even when the open fails. Its message is more precise than the
    // code's text, and the handle must still be closed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESqliteError("Cannot open database \"" + file + "\": " + msg);
  }
  ConfineConnection(db_);
  // SQLite reads the file lazily; make a file that is no database fail here.
  char* err = nullptr;
  if (sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESqliteError("Cannot open database \"" + file + "\": " + msg);
  }
  sqlite3_set_authorizer(db_, ReadOnlyAuthorizer, nullptr);
}

TSqliteDatabase::~TSqliteDatabase() { sqlite3_close(db_); }

std::vector<std::string> TSqliteDatabase::Tables() const {
  // This goes through Query, so the authorizer applies. The escape clause makes "_" literal, so
  // only names starting "sqlite_" are dropped. SQLite's LIKE ignores ASCII case, so "msys..."
  // names are dropped too.
  auto table = Query(
      "select name from sqlite_master where type in ('table', 'view') "
      "and name not like 'sqlite\\_%' escape '\\' and name not like 'MSys%' order by name");
  std::vector<std::string> names;
  for (size_t r = 0; r < table->RowCount(); ++r) names.push_back(DisplayText(table->Value(r, 0)));
  return names;
}

std::vector<std::string> TSqliteDatabase::Columns(const std::string& table) const {
  Statement st;
  // With limit 0 and no step, preparing alone yields the column names and no row is read. A
  // missing table fails at prepare with SQLite's message.
  std::string sql = "select * from " + QuoteSqlIdentifier(table) + " limit 0";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) throw ESqliteError(sqlite3_errmsg(db_));
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(st.stmt); ++i) names.push_back(sqlite3_column_name(st.stmt, i));
  return names;
}

std::shared_ptr<const TRecordTable> TSqliteDatabase::Query(const std::string& sql) const {
  Statement st;
  const char* tail = nullptr;
  // tail ends just after the first statement. stmt stays null when the text holds only whitespace
  // or comments.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st.stmt, &tail) != SQLITE_OK) {
    throw ESqliteError(sqlite3_errmsg(db_));
  }
  if (!st.stmt) throw ESqliteError("The query is empty.");
  // Anything after the first statement other than semicolons and bytes up to space counts as a
  // second statement. "select 1;;" passes, while "select 1; select 2" throws.
  for (const char* p = tail; p && p < sql.c_str() + sql.size(); ++p) {
    if (*p != ';' && static_cast<unsigned char>(*p) > ' ') throw ESqliteError("Only one statement can be run at a time.");
  }
  int n = sqlite3_column_count(st.stmt);
  std::vector<TFieldDef> fields(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    fields[i].Name = sqlite3_column_name(st.stmt, i);
    // The declared type is null for an expression column, so such a field starts as Unknown with
    // an empty DeclaredType.
    const char* decl = sqlite3_column_decltype(st.stmt, i);
    fields[i].DeclaredType = decl ? decl : "";
    fields[i].Type = FieldTypeFromDeclared(fields[i].DeclaredType);
  }
  std::vector<std::vector<TFieldValue>> rows;
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    std::vector<TFieldValue> row(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // SQLITE_NULL falls to default, leaving the slot as std::monostate.
      switch (sqlite3_column_type(st.stmt, i)) {
        case SQLITE_INTEGER: row[i] = static_cast<int64_t>(sqlite3_column_int64(st.stmt, i)); break;
        case SQLITE_FLOAT: row[i] = sqlite3_column_double(st.stmt, i); break;
        case SQLITE_TEXT:
          // The text is read before its byte count, so the count is that of the UTF-8 text.
          // Passing the length keeps embedded zero bytes.
          row[i] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, i)),
                               static_cast<size_t>(sqlite3_column_bytes(st.stmt, i)));
          break;
        case SQLITE_BLOB: {
          const void* b = sqlite3_column_blob(st.stmt, i);
          row[i] = TBlob{std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st.stmt, i)))};
          break;
        }
        default: break;
      }
    }
    rows.push_back(std::move(row));
  }
  // A step error throws away the rows already read.
  if (rc != SQLITE_DONE) throw ESqliteError(sqlite3_errmsg(db_));
  // Columns without a declared type (expressions) take the kind of their first value.
  for (size_t i = 0; i < fields.size(); ++i) {
    // A declared type the mapping does not know stays Unknown; only undeclared columns are typed
    // from data. In "select count(*) as n" the first value is an int64_t, so n becomes LargeInt. A
    // column that is NULL in every row stays Unknown.
    if (fields[i].Type != TFieldType::Unknown || !fields[i].DeclaredType.empty()) continue;
    for (const auto& row : rows) {
      if (row[i].index() != 0) {
        fields[i].Type = FieldTypeFromValue(row[i]);
        break;
      }
    }
  }
  return std::make_shared<TRecordTable>(std::move(fields), std::move(rows));
}

std::string QuoteSqlIdentifier(const std::string& name) {
  // Every quote is doubled, so my"table becomes "my""table" and cannot close the identifier early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

struct CsvField {
  std::string text;  // UTF-8
  bool quoted = false;
};

enum class CsvKind { Null, Integer, Real, Text };

CsvKind KindOf(const CsvField& f) {
  // A quoted field is text even when it looks numeric, so a quoted 7 is TEXT.
  if (f.quoted) return CsvKind::Text;
  if (f.text.empty()) return CsvKind::Null;
  const char* b = f.text.data();
  const char* e = b + f.text.size();
  int64_t i = 0;
  // Integer is tried first, and each parse must consume the whole text. "42" is Integer, while
  // "4.2" and "1e3" are Real. "12abc" and " 12" are Text, since from_chars skips no spaces.
  // 99999999999999999999 overflows int64_t here and becomes Real.
  auto ri = std::from_chars(b, e, i);
  if (ri.ec == std::errc() && ri.ptr == e) return CsvKind::Integer;
  double d = 0;
  auto rd = std::from_chars(b, e, d);
  if (rd.ec == std::errc() && rd.ptr == e) return CsvKind::Real;
  return CsvKind::Text;  // reported as an error by the caller
}

// Splits the file into records of fields; a quoted field may hold commas, doubled quotes and
// line breaks. Each record remembers the line it starts on.
struct CsvRecord {
  int line = 0;
  std::vector<CsvField> fields;
};

std::vector<CsvRecord> ParseCsv(const std::string& bytes, const std::string& name) {
  std::vector<CsvRecord> records;
  size_t i = 0, n = bytes.size();
  int line = 1;
  auto fail = [&](int at, const std::string& what) { throw ESqliteError(name + "(" + std::to_string(at) + "): " + what); };
  while (i < n) {
    CsvRecord rec;
    rec.line = line;
    // Only a break at the very start of a record is an empty line, and CR LF counts as one break.
    if (bytes[i] == '\r' || bytes[i] == '\n') {  // empty line
      if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
      ++i, ++line;
      continue;
    }
    for (;;) {
      CsvField f;
      if (i < n && bytes[i] == '"') {
        f.quoted = true;
        ++i;
        std::string raw;
        for (;;) {
          // This is reported at the record's first line, because the field may run to the end of
          // the file.
          if (i >= n) fail(rec.line, "a quoted field is not closed");
          char c = bytes[i++];
          if (c == '"') {
            // A doubled quote is one literal quote, and a single quote closes the field.
            if (i < n && bytes[i] == '"') { raw += '"'; ++i; continue; }
            break;
          }
          // Breaks inside a quoted field stay in its text but still advance the line count for
          // later records.
          if (c == '\n') ++line;
          raw += c;
        }
        f.text = platform::Cp1252ToUtf8(raw);
        if (i < n && bytes[i] != ',' && bytes[i] != '\r' && bytes[i] != '\n') fail(line, "text after a closing quote");
      } else {
        size_t b = i;
        while (i < n && bytes[i] != ',' && bytes[i] != '\r' && bytes[i] != '\n') ++i;
        f.text = platform::Cp1252ToUtf8(bytes.substr(b, i - b));
      }
      rec.fields.push_back(std::move(f));
      // A comma always opens another field, so "a,b," has three, the last one empty.
      if (i < n && bytes[i] == ',') { ++i; continue; }
      // CR, LF, CR LF or the end of the file ends the record.
      if (i < n && bytes[i] == '\r') ++i;
      if (i < n && bytes[i] == '\n') ++i;
      ++line;
      break;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw ESqliteError(msg);
  }
}

}  // namespace

size_t ImportStatsCsv(const std::string& csvFile, const std::string& dbFile, const std::string& table) {
  if (table.empty()) throw ESqliteError("The table name is empty.");
  std::string name = FileNameOf(csvFile);
  // Every record is checked before the database is opened, so a CSV error leaves the database
  // untouched.
  std::vector<CsvRecord> records = ParseCsv(platform::ReadFileBytes(csvFile), name);
  if (records.empty()) throw ESqliteError(name + ": the file has no header line");
  const std::vector<CsvField>& header = records[0].fields;
  std::vector<CsvKind> columnKind(header.size(), CsvKind::Null);
  std::vector<bool> mixed(header.size(), false);
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& rec = records[r];
    // The header's fields are the column names, quoted or not, and each later record must match
    // their count.
    if (rec.fields.size() != header.size()) {
      throw ESqliteError(name + "(" + std::to_string(rec.line) + "): " + std::to_string(rec.fields.size()) +
                         " fields where the header has " + std::to_string(header.size()));
    }
    for (size_t c = 0; c < header.size(); ++c) {
      CsvKind k = KindOf(rec.fields[c]);
      // An unquoted field that is neither empty nor a number is refused, giving for example: field
      // 3 ("team") is neither quoted nor a number: abc.
      if (k == CsvKind::Text && !rec.fields[c].quoted) {
        throw ESqliteError(name + "(" + std::to_string(rec.line) + "): field " + std::to_string(c + 1) + " (\"" +
                           header[c].text + "\") is neither quoted nor a number: " + rec.fields[c].text);
      }
      if (k == CsvKind::Null) continue;
      CsvKind& col = columnKind[c];
      // The first non-NULL kind sets the column's kind. Integer and Real combine to Real in either
      // order, so 1, 2.5, 3 gives REAL. Any other disagreement, such as quoted text beside a
      // number, marks the column mixed.
      if (col == CsvKind::Null) col = k;
      else if (col == CsvKind::Integer && k == CsvKind::Real) col = CsvKind::Real;
      else if (col == CsvKind::Real && k == CsvKind::Integer) {}
      else if (col != k) mixed[c] = true;
    }
  }

  sqlite3* db = nullptr;
  // A missing database file is created here. SQLite leaves db null only when it cannot allocate
  // the handle.
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw ESqliteError("Cannot open database \"" + dbFile + "\": " + msg);
  }
  // closer closes the connection on every exit from here on. It is declared before Statement st,
  // so the statement is finalized first.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  ConfineConnection(db);
  std::string create = "create table " + QuoteSqlIdentifier(table) + " (";
  std::string insert = "insert into " + QuoteSqlIdentifier(table) + " values (";
  for (size_t c = 0; c < header.size(); ++c) {
    if (c) create += ", ", insert += ", ";
    create += QuoteSqlIdentifier(header[c].text);
    // A mixed column, or one empty in every row, gets no declared type, and each value is stored
    // as bound.
    if (!mixed[c]) {
      if (columnKind[c] == CsvKind::Integer) create += " INTEGER";
      else if (columnKind[c] == CsvKind::Real) create += " REAL";
      else if (columnKind[c] == CsvKind::Text) create += " TEXT";
    }
    insert += "?";
  }
  create += ")";
  insert += ")";
  // The immediate transaction takes the write lock up front. The drop, create and inserts then
  // commit together or, on any throw, roll back and leave the old table in place.
  Exec(db, "begin immediate");
  try {
    Exec(db, ("drop table if exists " + QuoteSqlIdentifier(table)).c_str());
    // Equal header names make the create fail, since SQLite rejects duplicate column names, and
    // the transaction is rolled back.
    Exec(db, create.c_str());
    Statement st;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) throw ESqliteError(sqlite3_errmsg(db));
    for (size_t r = 1; r < records.size(); ++r) {
      // Every parameter is bound again below, so no value carries over from the previous row.
      sqlite3_reset(st.stmt);
      for (size_t c = 0; c < header.size(); ++c) {
        const CsvField& f = records[r].fields[c];
        int idx = static_cast<int>(c + 1);
        switch (KindOf(f)) {
          case CsvKind::Null: sqlite3_bind_null(st.stmt, idx); break;
          // stoll cannot fail here, because KindOf already parsed the whole text as an int64_t.
          case CsvKind::Integer: sqlite3_bind_int64(st.stmt, idx, std::stoll(f.text)); break;
          case CsvKind::Real: {
            double d = 0;
            // The text is parsed as KindOf checked it, with "." whatever the locale.
            std::from_chars(f.text.data(), f.text.data() + f.text.size(), d);
            sqlite3_bind_double(st.stmt, idx, d);
            break;
          }
          // SQLITE_TRANSIENT makes SQLite copy the text.
          case CsvKind::Text: sqlite3_bind_text(st.stmt, idx, f.text.data(), static_cast<int>(f.text.size()), SQLITE_TRANSIENT); break;
        }
      }
      if (sqlite3_step(st.stmt) != SQLITE_DONE) throw ESqliteError(sqlite3_errmsg(db));
    }
    Exec(db, "commit");
  } catch (...) {
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    throw;
  }
  // The header is not counted, so a file with only a header gives an empty table and 0.
  return records.size() - 1;
}

}  // namespace rp
