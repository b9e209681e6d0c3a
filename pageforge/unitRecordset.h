#pragma once
// The data a template renders: a recordset stands in for ADO's _Recordset. Fields are typed, the
// rows are an immutable table shared by every cursor, so the editor's grid and any number of
// renders read the same result each with a position of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rp {

// The field kinds a query result can have; the names follow the dataset field classes.
enum class TFieldType {
  Unknown,
  String, Boolean, Memo, FixedChar, WideString,
  SmallInt, Integer, Word, AutoInc, LargeInt,
  Float, Currency, BCD, FMTBCD,
  Date, Time, DateTime, TimeStamp,
  Blob,
};

struct TFieldDef {
  std::string Name;          // UTF-8
  TFieldType Type = TFieldType::Unknown;
  std::string DeclaredType;  // as the database declares it, may be empty
};

struct TBlob {
  std::string Bytes;
  bool operator==(const TBlob&) const = default;
};

// NULL, an integer, a real, a UTF-8 text, a boolean or a blob.
using TFieldValue = std::variant<std::monostate, int64_t, double, std::string, bool, TBlob>;

// A query result: field definitions and rows, never changed once built.
class TRecordTable {
 public:
  TRecordTable(std::vector<TFieldDef> fields, std::vector<std::vector<TFieldValue>> rows);
  const std::vector<TFieldDef>& Fields() const { return fields_; }
  size_t FieldCount() const { return fields_.size(); }
  size_t RowCount() const { return rows_.size(); }
  const TFieldValue& Value(size_t row, size_t field) const { return rows_[row][field]; }
  // The field's index, the name compared without case; -1 when there is none.
  int FindField(std::string_view name) const;

 private:
  std::vector<TFieldDef> fields_;
  std::vector<std::vector<TFieldValue>> rows_;
};

// What the template processor reads: the recordset interface. Implementations hand out their
// immutable table; the processor keeps its own cursor.
class IRecordset {
 public:
  virtual ~IRecordset() = default;
  virtual std::shared_ptr<const TRecordTable> Table() const = 0;
};

// A recordset over rows built in memory (tests, benchmarks, imported data).
class MemoryRecordset : public IRecordset {
 public:
  MemoryRecordset(std::vector<TFieldDef> fields, std::vector<std::vector<TFieldValue>> rows);
  explicit MemoryRecordset(std::shared_ptr<const TRecordTable> table) : table_(std::move(table)) {}
  std::shared_ptr<const TRecordTable> Table() const override { return table_; }

 private:
  std::shared_ptr<const TRecordTable> table_;
};

// A position in a table, as a dataset's current record.
class TRecordCursor {
 public:
  explicit TRecordCursor(std::shared_ptr<const TRecordTable> table) : table_(std::move(table)) {}
  const TRecordTable& Table() const { return *table_; }
  void First() { row_ = 0; }
  void Next() { if (row_ < table_->RowCount()) ++row_; }
  bool Eof() const { return row_ >= table_->RowCount(); }
  size_t Row() const { return row_; }
  // The current row's value; NULL when the cursor stands past the last row.
  const TFieldValue& Value(size_t field) const;

 private:
  std::shared_ptr<const TRecordTable> table_;
  size_t row_ = 0;
};

// The display text of a value: NULL empty, integers in decimal, reals in the shortest form of up
// to 15 significant digits with "." whatever the locale, booleans "True"/"False", "(BLOB)" for
// binary data. A Boolean field shows its 0/1 integers as "False"/"True".
std::string DisplayText(const TFieldValue& value, TFieldType type = TFieldType::Unknown);
// The same for reals alone: 2.333, 0.1, 1E20, -5E-7.
std::string FormatReal(double value);

// The field type for a declared column type ("INTEGER", "varchar(32)", "DATETIME", ...); Unknown
// when the declaration says nothing the mapping knows.
TFieldType FieldTypeFromDeclared(std::string_view declared);
// The field type for a value's own kind, for columns without a declared type.
TFieldType FieldTypeFromValue(const TFieldValue& value);

}  // namespace rp
