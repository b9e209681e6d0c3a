#pragma once
// Stand-in for TIniFile with the Windows profile semantics: sections and keys compare without
// case, values are trimmed and lose one pair of enclosing double quotes, lines are CR LF. Each
// call opens, reads (and for a change, writes whole and atomically) and closes the file; no
// handle stays open. Bytes are kept as they are (Windows-1252).
#include <cstdint>
#include <string>
#include <vector>

namespace rp::platform {

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}
  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A value that is not a whole decimal (or $hex) number gives the default, as ReadInteger does.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // "0" is false, any other number true; a missing or non-numeric value gives the default.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Writes fail with std::runtime_error naming the file; the old file then stays as it was.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names
  // "key=value" lines, values as stored (untrimmed of quotes), like TIniFile.ReadSectionValues.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

 private:
  std::vector<std::string> LoadLines() const;
  void SaveLines(const std::vector<std::string>& lines);

  std::string path_;
};

}  // namespace rp::platform
