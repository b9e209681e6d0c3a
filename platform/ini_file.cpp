/*
 * Reads and edits an INI file by loading its lines afresh on every call: FindSection locates a
 * section's body, SplitKeyLine parses key=value lines inside it, and each write changes the line
 * list and saves it whole through WriteFileAtomic with CRLF line ends. Section and key names
 * compare with SameText, and a missing file reads as no lines, so every read then returns its
 * default. Lines other than the one changed, comments and blank lines included, are written back
 * as they were.
 */
#include "platform/ini_file.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::platform {
namespace {

bool IsSectionLine(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  // A trimmed line starting with '[' and holding a ']' is a header; text after the ']' is ignored,
  // so "[Main] x" names Main and "[]" names the empty section.
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = Trim(t.substr(1, close - 1));
  return true;
}

// Splits a key line; false for comments, blank lines and lines without '='.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = TrimLeft(line);
  // Only ';' starts a comment here; the key is trimmed, but the value keeps its leading spaces and
  // quotes, which CleanValue removes when reading.
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = t.substr(eq + 1);
  return true;
}

// [first, last) lines of a section's body; first == npos when the section is absent.
struct Range {
  size_t header = std::string::npos;
  size_t begin = 0, end = 0;
};

// Sections before the match are skipped and the body stops at the next header, so of a duplicated
// section only the first counts. Example: lines [A], x=1, blank, [B] give header 0, begin 1, end 3
// for A.
Range FindSection(const std::vector<std::string>& lines, const std::string& section) {
  Range r;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!IsSectionLine(lines[i], &name)) continue;
    if (r.header != std::string::npos) {
      r.end = i;
      return r;
    }
    if (SameText(name, section)) {
      r.header = i;
      r.begin = i + 1;
    }
  }
  // The matched section is the file's last, so its body runs to the end of the file.
  if (r.header != std::string::npos) r.end = lines.size();
  return r;
}

std::string CleanValue(const std::string& raw) {
  std::string v = Trim(raw);
  // After trimming, one pair of matching outer quotes is removed: a value of  "a b"  reads as a b,
  // while a lone quote character is kept.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::vector<std::string> IniFile::LoadLines() const {
  if (!FileExists(path_)) return {};
  return SplitLines(ReadFileBytes(path_));
}

void IniFile::SaveLines(const std::vector<std::string>& lines) { WriteFileAtomic(path_, JoinLinesCrLf(lines)); }

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  if (r.header == std::string::npos) return def;
  for (size_t i = r.begin; i < r.end; ++i) {
    std::string k, v;
    if (SplitKeyLine(lines[i], k, v) && SameText(k, key)) return CleanValue(v);
  }
  return def;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  return StrToIntDef(ReadString(section, key, ""), def);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any stored integer other than 0 reads as true; the default goes through ReadInteger as 1 or 0.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  std::string text = key + "=" + value;
  if (r.header == std::string::npos) {
    // A new section is appended at the end, after one blank line unless the file is empty or
    // already ends in a blank line.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(text);
  } else {
    // Tracks the last non-blank body line (comments count) so a new key goes right after it, ahead
    // of any blank lines before the next header; in an empty body it goes right after the header.
    size_t lastKey = r.header;
    bool replaced = false;
    for (size_t i = r.begin; i < r.end; ++i) {
      std::string k, v;
      if (SplitKeyLine(lines[i], k, v)) {
        if (SameText(k, key)) {
          lines[i] = text;
          replaced = true;
          break;
        }
      }
      if (!Trim(lines[i]).empty()) lastKey = i;
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<long>(lastKey + 1), text);
  }
  SaveLines(lines);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  if (r.header == std::string::npos) return;
  for (size_t i = r.begin; i < r.end; ++i) {
    std::string k, v;
    // Only the first matching key line is removed, and the file is rewritten only when such a line
    // was found.
    if (SplitKeyLine(lines[i], k, v) && SameText(k, key)) {
      lines.erase(lines.begin() + static_cast<long>(i));
      SaveLines(lines);
      return;
    }
  }
}

void IniFile::EraseSection(const std::string& section) {
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  if (r.header == std::string::npos) return;
  // Removes the header and everything up to the next header, including comments and blank lines of
  // the section.
  lines.erase(lines.begin() + static_cast<long>(r.header), lines.begin() + static_cast<long>(r.end));
  SaveLines(lines);
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(LoadLines(), section).header != std::string::npos;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  for (const auto& k : ReadSection(section)) {
    if (SameText(k, key)) return true;
  }
  return false;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& l : LoadLines()) {
    std::string name;
    if (IsSectionLine(l, &name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> out;
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  if (r.header == std::string::npos) return out;
  for (size_t i = r.begin; i < r.end; ++i) {
    std::string k, v;
    if (SplitKeyLine(lines[i], k, v)) out.push_back(k);
  }
  return out;
}

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> out;
  auto lines = LoadLines();
  Range r = FindSection(lines, section);
  if (r.header == std::string::npos) return out;
  for (size_t i = r.begin; i < r.end; ++i) {
    std::string k, v;
    // Values are trimmed but, unlike ReadString, keep their surrounding quotes.
    if (SplitKeyLine(lines[i], k, v)) out.push_back(k + "=" + Trim(v));
  }
  return out;
}

}  // namespace rp::platform
