// The registry through the Win32 API (under Wine, Wine's registry). Each call opens the key,
// does its work and closes it again, as the Linux side reads the hive afresh.
#include <windows.h>

#include "platform/registry.h"

namespace rp::platform {

namespace {

HKEY Root(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Hive::ClassesRoot: return HKEY_CLASSES_ROOT;
    default: return HKEY_CURRENT_USER;
  }
}

std::string Native(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  while (!p.empty() && p.front() == '\\') p.erase(0, 1);
  return p;
}

class Key {
 public:
  Key(Hive hive, const std::string& path, REGSAM access, bool create = false) {
    LONG r = create ? ::RegCreateKeyExA(Root(hive), Native(path).c_str(), 0, nullptr, 0, access, nullptr, &h_, nullptr)
                    : ::RegOpenKeyExA(Root(hive), Native(path).c_str(), 0, access, &h_);
    if (r != ERROR_SUCCESS) h_ = nullptr;
  }
  ~Key() {
    if (h_) ::RegCloseKey(h_);
  }
  explicit operator bool() const { return h_ != nullptr; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

bool Registry::OpenKey(const std::string& path, bool create) {
  Key k(hive_, path, create ? KEY_ALL_ACCESS : KEY_READ, create);
  if (!k) return false;
  current_ = Native(path);
  open_ = true;
  return true;
}

bool Registry::KeyExists(const std::string& path) const { return bool(Key(hive_, path, KEY_READ)); }

bool Registry::DeleteKey(const std::string& path) {
  if (!KeyExists(path)) return false;
  return ::RegDeleteTreeA(Root(hive_), Native(path).c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> Registry::GetKeyNames() const {
  RequireOpen();
  std::vector<std::string> names;
  Key k(hive_, current_, KEY_READ);
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name;
    if (!k || ::RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

std::vector<std::string> Registry::GetValueNames() const {
  RequireOpen();
  std::vector<std::string> names;
  Key k(hive_, current_, KEY_READ);
  char name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name;
    if (!k || ::RegEnumValueA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

bool Registry::ValueExists(const std::string& name) const { return GetValue(name).has_value(); }

std::optional<RegistryValue> Registry::GetValue(const std::string& name) const {
  RequireOpen();
  Key k(hive_, current_, KEY_READ);
  if (!k) return std::nullopt;
  DWORD type = 0, size = 0;
  if (::RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string data(size, '\0');
  if (::RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  RegistryValue v;
  v.name = name;
  if (type == REG_DWORD && data.size() == 4) {
    int32_t n;
    memcpy(&n, data.data(), 4);
    v.type = RegistryType::Integer;
    v.data = std::to_string(n);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    v.type = RegistryType::String;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    v.data = data;
  } else {
    v.type = RegistryType::Binary;
    v.data = data;
  }
  return v;
}

std::string Registry::ReadString(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return {};
  if (v->type != RegistryType::String) throw RegistryError("Invalid data type for '" + name + "'");
  return v->data;
}

int32_t Registry::ReadInteger(const std::string& name) const {
  auto v = GetValue(name);
  if (!v || v->type != RegistryType::Integer) throw RegistryError("Invalid data type for '" + name + "'");
  return int32_t(std::stol(v->data));
}

std::string Registry::ReadBinary(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return {};
  if (v->type != RegistryType::Binary) throw RegistryError("Invalid data type for '" + name + "'");
  return v->data;
}

void Registry::Write(const RegistryValue& value) {
  RequireOpen();
  Key k(hive_, current_, KEY_SET_VALUE);
  if (!k) throw RegistryError("Failed to set data for '" + value.name + "'");
  LONG r;
  if (value.type == RegistryType::Integer) {
    DWORD n = DWORD(std::stol(value.data));
    r = ::RegSetValueExA(k.get(), value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
  } else if (value.type == RegistryType::String) {
    r = ::RegSetValueExA(k.get(), value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data.c_str()),
                         DWORD(value.data.size() + 1));
  } else {
    r = ::RegSetValueExA(k.get(), value.name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data.data()),
                         DWORD(value.data.size()));
  }
  if (r != ERROR_SUCCESS) throw RegistryError("Failed to set data for '" + value.name + "'");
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
  Key k(hive_, current_, KEY_SET_VALUE);
  return k && ::RegDeleteValueA(k.get(), name.c_str()) == ERROR_SUCCESS;
}

std::string Registry::HiveFile(Hive) { return {}; }  // the system keeps the hives

void Registry::RequireOpen() const {
  if (!open_) throw RegistryError("No registry key is open");
}

std::string RegistryReadString(Hive hive, const std::string& key, const std::string& name, const std::string& def) {
  Registry r(hive);
  if (!r.OpenKeyReadOnly(key)) return def;
  auto v = r.GetValue(name);
  return v && v->type == RegistryType::String ? v->data : def;
}

int32_t RegistryReadInteger(Hive hive, const std::string& key, const std::string& name, int32_t def) {
  Registry r(hive);
  if (!r.OpenKeyReadOnly(key)) return def;
  auto v = r.GetValue(name);
  return v && v->type == RegistryType::Integer ? int32_t(std::stol(v->data)) : def;
}

}  // namespace rp::platform
