/*
 * Builds and reads the shared record tables. Rows are fitted to the field count once, at
 * construction. Cursors read the table by position, and values become display text. FormatReal
 * looks for the fewest digits that read back unchanged, then rewrites the exponent. A column gets
 * its type from the declared SQL type or, failing that, from a value's own kind.
 */
#include "pageforge/unitRecordset.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/text.h"

namespace rp {

TRecordTable::TRecordTable(std::vector<TFieldDef> fields, std::vector<std::vector<TFieldValue>> rows)
    : fields_(std::move(fields)), rows_(std::move(rows)) {
  // Each row is made exactly as long as the field list, so Value(row, field) with field below
  // FieldCount stays in range. A short row is padded with NULL (std::monostate) and a long one is
  // cut.
  for (auto& row : rows_) row.resize(fields_.size());
}

int TRecordTable::FindField(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    // This is a linear scan, so of two names that differ only in case the earlier field wins.
    if (platform::SameText(fields_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

MemoryRecordset::MemoryRecordset(std::vector<TFieldDef> fields, std::vector<std::vector<TFieldValue>> rows)
    : table_(std::make_shared<TRecordTable>(std::move(fields), std::move(rows))) {}

const TFieldValue& TRecordCursor::Value(size_t field) const {
  // kNull is a function-local static, so the returned reference outlives the call. A cursor at Eof
  // and a field index past the table's fields both read as NULL.
  static const TFieldValue kNull;
  if (Eof() || field >= table_->FieldCount()) return kNull;
  return table_->Value(row_, field);
}

std::string FormatReal(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  std::to_chars_result r{};
  // The fewest digits (up to 15) that read back as the same number; else 15 digits.
  for (int precision = 1; precision <= 15; ++precision) {
    // Each pass uses the general format with the given number of significant digits. For 2.333 the
    // passes give "2", "2.3", "2.33" and then "2.333", which reads back equal at 4. When no pass
    // matches, r is left at the 15-digit output.
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    if (back == value) break;
  }
  std::string s(buf, r.ptr);
  // Exponents as the Delphi FloatToStr writes them: "1E20", "5E-7".
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    // to_chars writes a sign and at least two exponent digits, as in "1e+20" and "-5e-07". atoi
    // drops the "+" and the leading zero, giving "1E20" and "-5E-7".
    int exp = std::atoi(s.c_str() + e + 1);
    s = mant + "E" + std::to_string(exp);
  }
  return s;
}

std::string DisplayText(const TFieldValue& value, TFieldType type) {
  struct Visitor {
    TFieldType type;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int64_t v) const {
      // A Boolean field holding integers shows any nonzero value as "True".
      if (type == TFieldType::Boolean) return v ? "True" : "False";
      return std::to_string(v);
    }
    std::string operator()(double v) const {
      if (type == TFieldType::Boolean) return v != 0 ? "True" : "False";
      return FormatReal(v);
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(const TBlob&) const { return "(BLOB)"; }
  };
  return std::visit(Visitor{type}, value);
}

TFieldType FieldTypeFromDeclared(std::string_view declared) {
  std::string d = platform::UpperCase(declared);
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  if (d.empty()) return TFieldType::Unknown;
  // The tests match substrings in order, so the order decides the result. "BIGINT" and "TINYINT"
  // are caught before the bare "INT", "NVARCHAR" and "VARCHAR" before "CHAR", and "DATETIME" and
  // "TIMESTAMP" before "DATE" and "TIME". "BIT" must match exactly, and "varchar(32)" becomes
  // String.
  if (has("BOOL") || has("YESNO") || d == "BIT") return TFieldType::Boolean;
  if (has("AUTOINC") || has("COUNTER")) return TFieldType::AutoInc;
  if (has("BIGINT") || has("INT64")) return TFieldType::LargeInt;
  if (has("SMALLINT") || has("TINYINT") || has("BYTE")) return TFieldType::SmallInt;
  if (has("INT")) return TFieldType::Integer;
  if (has("NCHAR") || has("NVARCHAR") || has("NTEXT")) return TFieldType::WideString;
  if (has("MEMO") || has("LONGTEXT") || has("CLOB")) return TFieldType::Memo;
  if (has("VARCHAR") || has("TEXT") || has("STRING")) return TFieldType::String;
  if (has("CHAR")) return TFieldType::FixedChar;
  if (has("MONEY") || has("CURRENCY")) return TFieldType::Currency;
  if (has("DECIMAL") || has("NUMERIC")) return TFieldType::BCD;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("SINGLE")) return TFieldType::Float;
  if (has("DATETIME")) return TFieldType::DateTime;
  if (has("TIMESTAMP")) return TFieldType::TimeStamp;
  if (has("DATE")) return TFieldType::Date;
  if (has("TIME")) return TFieldType::Time;
  if (has("BLOB") || has("BINARY") || has("IMAGE")) return TFieldType::Blob;
  return TFieldType::Unknown;
}

TFieldType FieldTypeFromValue(const TFieldValue& value) {
  // The cases follow TFieldValue's alternative order: 1 int64_t, 2 double, 3 string, 4 bool, 5
  // TBlob. Index 0, NULL, stays Unknown.
  switch (value.index()) {
    case 1: return TFieldType::LargeInt;
    case 2: return TFieldType::Float;
    case 3: return TFieldType::String;
    case 4: return TFieldType::Boolean;
    case 5: return TFieldType::Blob;
    default: return TFieldType::Unknown;
  }
}

}  // namespace rp
