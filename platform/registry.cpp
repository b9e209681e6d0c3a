#include "platform/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

// Hive file format, one key per section, hand-readable:
//   [Software\Vtl\zarn2fav]
//   "UdpSendTimeout"=dword:1000
//   "LocatorURL"=sz:"http://host/path"
//   "Blob"=hex:01,02,ff
//   @=sz:"default value"
// Texts escape \ " and bytes outside printable ASCII as \xHH.

namespace rp::platform {
namespace {

struct Key {
  std::string path;  // as first written
  std::vector<RegistryValue> values;
};

using HiveData = std::map<std::string, Key>;  // lower-cased path -> key

std::string NormalizePath(const std::string& path) {
  std::string p;
  for (char c : path) p += (c == '/') ? '\\' : c;
  // collapse doubled separators and strip the ends
  std::string out;
  for (char c : p) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string Escape(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\', out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x", out += hex[c >> 4], out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at pos; returns false when malformed.
bool Unescape(const std::string& line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c == '\\' && pos < line.size()) {
      char e = line[pos++];
      if (e == 'x' && pos + 1 < line.size() + 1 && pos + 2 <= line.size()) {
        int h = HexDigit(line[pos]), l = HexDigit(line[pos + 1]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        pos += 2;
      } else {
        out += e;
      }
    } else {
      out += c;
    }
  }
  return false;
}

HiveData Parse(const std::string& text) {
  HiveData data;
  Key* cur = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string line = TrimRight(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      std::string path = NormalizePath(line.substr(1, line.size() - 2));
      Key& k = data[LowerCase(path)];
      if (k.path.empty()) k.path = path;
      cur = &k;
      continue;
    }
    if (!cur) continue;
    RegistryValue v;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unescape(line, pos, v.name)) {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    std::string rest = line.substr(pos);
    if (rest.rfind("dword:", 0) == 0) {
      v.type = RegistryType::Integer;
      v.data = rest.substr(6);
    } else if (rest.rfind("sz:", 0) == 0) {
      v.type = RegistryType::String;
      size_t p = 3;
      if (!Unescape(rest, p, v.data)) continue;
    } else if (rest.rfind("hex:", 0) == 0) {
      v.type = RegistryType::Binary;
      std::string h = rest.substr(4);
      for (size_t i = 0; i + 1 < h.size() + 1 && i < h.size();) {
        if (h[i] == ',' || h[i] == ' ') {
          ++i;
          continue;
        }
        if (i + 1 >= h.size()) break;
        int a = HexDigit(h[i]), b = HexDigit(h[i + 1]);
        if (a < 0 || b < 0) break;
        v.data += static_cast<char>(a * 16 + b);
        i += 2;
      }
    } else {
      continue;
    }
    auto it = std::find_if(cur->values.begin(), cur->values.end(),
                           [&](const RegistryValue& x) { return SameText(x.name, v.name); });
    if (it != cur->values.end()) {
      *it = v;
    } else {
      cur->values.push_back(v);
    }
  }
  return data;
}

std::string Serialize(const HiveData& data) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const auto& [lower, key] : data) {
    out += "[" + key.path + "]\n";
    for (const auto& v : key.values) {
      out += v.name.empty() ? std::string("@") : Escape(v.name);
      out += "=";
      switch (v.type) {
        case RegistryType::Integer: out += "dword:" + v.data; break;
        case RegistryType::String: out += "sz:" + Escape(v.data); break;
        case RegistryType::Binary:
          out += "hex:";
          for (size_t i = 0; i < v.data.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(v.data[i]);
            if (i) out += ',';
            out += hex[c >> 4], out += hex[c & 15];
          }
          break;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

HiveData Load(Hive hive) {
  std::string file = Registry::HiveFile(hive);
  if (!FileExists(file)) return {};
  return Parse(ReadFileBytes(file));
}

// Runs a change under the hive's lock and writes the result whole.
template <typename F>
auto Change(Hive hive, F&& f) {
  std::string file = Registry::HiveFile(hive);
  FileLock lock(file + ".lock");
  HiveData data = FileExists(file) ? Parse(ReadFileBytes(file)) : HiveData{};
  auto result = f(data);
  // The user's hive holds secrets a service needs back (the community passcode): owner only.
  WriteFileAtomic(file, Serialize(data), hive == Hive::CurrentUser ? 0600 : 0644);
  return result;
}

bool IsUnder(const std::string& lowerPath, const std::string& lowerParent) {
  return lowerPath.size() > lowerParent.size() && lowerPath.compare(0, lowerParent.size(), lowerParent) == 0 &&
         lowerPath[lowerParent.size()] == '\\';
}

const Key* FindKey(const HiveData& data, const std::string& path) {
  auto it = data.find(LowerCase(path));
  return it == data.end() ? nullptr : &it->second;
}

}  // namespace

std::string Registry::HiveFile(Hive hive) {
  std::string dir = RallypointHome() + "/registry";
  MakeDirs(dir);
  ::chmod(dir.c_str(), 0700);
  switch (hive) {
    case Hive::LocalMachine: return dir + "/HKEY_LOCAL_MACHINE.reg";
    case Hive::CurrentUser: return dir + "/HKEY_CURRENT_USER.reg";
    case Hive::ClassesRoot: return dir + "/HKEY_CLASSES_ROOT.reg";
  }
  return dir + "/unknown.reg";
}

bool Registry::OpenKey(const std::string& path, bool create) {
  std::string p = NormalizePath(path);
  if (create) {
    Change(hive_, [&](HiveData& data) {
      // make the key and each parent, keeping the case of what exists
      size_t pos = 0;
      while (true) {
        pos = p.find('\\', pos + 1);
        std::string part = p.substr(0, pos);
        Key& k = data[LowerCase(part)];
        if (k.path.empty()) k.path = part;
        if (pos == std::string::npos) break;
      }
      return 0;
    });
  } else if (!KeyExists(p)) {
    return false;
  }
  current_ = p;
  open_ = true;
  return true;
}

bool Registry::KeyExists(const std::string& path) const {
  std::string lower = LowerCase(NormalizePath(path));
  HiveData data = Load(hive_);
  if (data.count(lower)) return true;
  for (const auto& [k, v] : data) {
    if (IsUnder(k, lower)) return true;
  }
  return false;
}

bool Registry::DeleteKey(const std::string& path) {
  std::string lower = LowerCase(NormalizePath(path));
  return Change(hive_, [&](HiveData& data) {
    bool found = false;
    for (auto it = data.begin(); it != data.end();) {
      if (it->first == lower || IsUnder(it->first, lower)) {
        it = data.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  });
}

std::vector<std::string> Registry::GetKeyNames() const {
  RequireOpen();
  std::string lower = LowerCase(current_);
  std::vector<std::string> names;
  for (const auto& [k, v] : Load(hive_)) {
    if (!IsUnder(k, lower)) continue;
    std::string rest = v.path.substr(current_.size() + 1);
    std::string first = rest.substr(0, rest.find('\\'));
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, first); })) {
      names.push_back(first);
    }
  }
  return names;
}

std::vector<std::string> Registry::GetValueNames() const {
  RequireOpen();
  std::vector<std::string> names;
  HiveData data = Load(hive_);
  if (const Key* k = FindKey(data, current_)) {
    for (const auto& v : k->values) names.push_back(v.name);
  }
  return names;
}

std::optional<RegistryValue> Registry::GetValue(const std::string& name) const {
  RequireOpen();
  HiveData data = Load(hive_);
  const Key* k = FindKey(data, current_);
  if (!k) return std::nullopt;
  for (const auto& v : k->values) {
    if (SameText(v.name, name)) return v;
  }
  return std::nullopt;
}

bool Registry::ValueExists(const std::string& name) const { return GetValue(name).has_value(); }

std::string Registry::ReadString(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return {};
  if (v->type != RegistryType::String) throw RegistryError("Invalid data type for '" + name + "'");
  return v->data;
}

int32_t Registry::ReadInteger(const std::string& name) const {
  auto v = GetValue(name);
  int32_t out = 0;
  if (!v || v->type != RegistryType::Integer || !TryStrToInt(v->data, out)) {
    throw RegistryError("Invalid data type for '" + name + "'");
  }
  return out;
}

std::string Registry::ReadBinary(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return {};
  if (v->type != RegistryType::Binary) throw RegistryError("Invalid data type for '" + name + "'");
  return v->data;
}

void Registry::Write(const RegistryValue& value) {
  RequireOpen();
  Change(hive_, [&](HiveData& data) {
    Key& k = data[LowerCase(current_)];
    if (k.path.empty()) k.path = current_;
    auto it = std::find_if(k.values.begin(), k.values.end(),
                           [&](const RegistryValue& x) { return SameText(x.name, value.name); });
    if (it != k.values.end()) {
      it->type = value.type, it->data = value.data;
    } else {
      k.values.push_back(value);
    }
    return 0;
  });
}

void Registry::WriteString(const std::string& name, const std::string& value) {
  Write({name, RegistryType::String, value});
}

void Registry::WriteInteger(const std::string& name, int32_t value) {
  Write({name, RegistryType::Integer, std::to_string(value)});
}

void Registry::WriteBinary(const std::string& name, const std::string& bytes) {
  Write({name, RegistryType::Binary, bytes});
}

bool Registry::DeleteValue(const std::string& name) {
  RequireOpen();
  return Change(hive_, [&](HiveData& data) {
    auto it = data.find(LowerCase(current_));
    if (it == data.end()) return false;
    auto& vals = it->second.values;
    auto v = std::find_if(vals.begin(), vals.end(), [&](const RegistryValue& x) { return SameText(x.name, name); });
    if (v == vals.end()) return false;
    vals.erase(v);
    return true;
  });
}

void Registry::RequireOpen() const {
  if (!open_) throw RegistryError("No registry key is open");
}

std::string RegistryReadString(Hive hive, const std::string& key, const std::string& name, const std::string& def) {
  try {
    Registry r(hive);
    if (!r.OpenKeyReadOnly(key) || !r.ValueExists(name)) return def;
    return r.ReadString(name);
  } catch (const std::exception&) {
    return def;
  }
}

int32_t RegistryReadInteger(Hive hive, const std::string& key, const std::string& name, int32_t def) {
  try {
    Registry r(hive);
    if (!r.OpenKeyReadOnly(key) || !r.ValueExists(name)) return def;
    return r.ReadInteger(name);
  } catch (const std::exception&) {
    return def;
  }
}

}  // namespace rp::platform
