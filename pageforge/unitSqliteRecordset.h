#pragma once
// SQLite as the stats database: opened read-only for queries (no ATTACH, no extensions, one
// statement at a time), each result read whole into an immutable table. ImportStatsCsv loads the
// score processor's "_stats.csv" into a table.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pageforge/unitRecordset.h"

struct sqlite3;

namespace rp {

// A database error; the text is SQLite's own message (or ours, for what we refuse).
class ESqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stats database opened read-only. Safe to use from one thread at a time per call; queries
// from several threads are serialised by SQLite.
class TSqliteDatabase {
 public:
  // Throws ESqliteError when the file is missing or no SQLite database.
  explicit TSqliteDatabase(const std::string& file);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  const std::string& FileName() const { return file_; }
  // Tables and views in name order, without the system tables ("sqlite_%", "MSys%").
  std::vector<std::string> Tables() const;
  // The column names of a table or view.
  std::vector<std::string> Columns(const std::string& table) const;
  // Runs one read-only statement and reads its whole result. Line breaks and comments in the text
  // are kept. Throws ESqliteError with SQLite's message, or "Only one statement can be run at a time."
  std::shared_ptr<const TRecordTable> Query(const std::string& sql) const;

 private:
  std::string file_;
  sqlite3* db_ = nullptr;
};

// A query result of a stats database.
class SqliteRecordset : public IRecordset {
 public:
  SqliteRecordset(const TSqliteDatabase& db, const std::string& sql) : table_(db.Query(sql)) {}
  SqliteRecordset(const std::string& dbFile, const std::string& sql) : table_(TSqliteDatabase(dbFile).Query(sql)) {}
  std::shared_ptr<const TRecordTable> Table() const override { return table_; }

 private:
  std::shared_ptr<const TRecordTable> table_;
};

// A table name as an SQL identifier in double quotes (a quote inside doubled).
std::string QuoteSqlIdentifier(const std::string& name);

// Reads a comma-separated file (Windows-1252, first line the column names) into a table of the
// database, created when missing: quoted fields are TEXT, bare ones INTEGER or REAL, empty bare
// fields NULL. The table is replaced in one transaction. A line that cannot be read raises
// ESqliteError naming the file and line ("_stats.csv(7): ...") and nothing is written.
// Returns the number of rows imported.
size_t ImportStatsCsv(const std::string& csvFile, const std::string& dbFile, const std::string& table = "stats");

}  // namespace rp
