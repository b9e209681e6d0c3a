#pragma once
// Stand-in for the Windows registry: three hives, each one file under $RALLYPOINT_HOME/registry.
// Key paths and value names compare without case. Every call reads the hive afresh; every change
// is a locked read-change-write cycle with an atomic replace, so two processes may write at once.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp::platform {

enum class Hive { LocalMachine, CurrentUser, ClassesRoot };

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RegistryType { String, Integer, Binary };

struct RegistryValue {
  std::string name;  // empty: the key's default value
  RegistryType type = RegistryType::String;
  std::string data;  // string bytes, or raw binary; integers as decimal text
};

// Used like the VCL's TRegistry: pick a hive, open a key, then read and write its values.
class Registry {
 public:
  explicit Registry(Hive hive = Hive::CurrentUser) : hive_(hive) {}

  Hive RootKey() const { return hive_; }
  void SetRootKey(Hive hive) { hive_ = hive, current_.clear(), open_ = false; }

  // Opens a key (a path like "Software\\Vtl\\zarn2fav", '/' also accepted); with create, the key
  // and its parents are made. False when it does not exist and create is false.
  bool OpenKey(const std::string& path, bool create);
  bool OpenKeyReadOnly(const std::string& path) { return OpenKey(path, false); }
  void CloseKey() { current_.clear(), open_ = false; }
  const std::string& CurrentPath() const { return current_; }

  bool KeyExists(const std::string& path) const;
  // Deletes a key with its sub-keys; false when it did not exist.
  bool DeleteKey(const std::string& path);
  std::vector<std::string> GetKeyNames() const;    // direct sub-keys of the open key
  std::vector<std::string> GetValueNames() const;  // values of the open key

  bool ValueExists(const std::string& name) const;
  std::optional<RegistryValue> GetValue(const std::string& name) const;
  // Missing value: empty text. A value of another type raises RegistryError, as TRegistry does.
  std::string ReadString(const std::string& name) const;
  // Missing value or another type raises RegistryError ("Invalid data type for '%s'").
  int32_t ReadInteger(const std::string& name) const;
  bool ReadBool(const std::string& name) const { return ReadInteger(name) != 0; }
  std::string ReadBinary(const std::string& name) const;

  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
  void WriteBinary(const std::string& name, const std::string& bytes);
  bool DeleteValue(const std::string& name);

  // The file that holds a hive.
  static std::string HiveFile(Hive hive);

 private:
  void RequireOpen() const;
  void Write(const RegistryValue& value);

  Hive hive_;
  std::string current_;
  bool open_ = false;
};

// Convenience reads with defaults, for settings that may be absent.
std::string RegistryReadString(Hive hive, const std::string& key, const std::string& name,
                               const std::string& def = {});
int32_t RegistryReadInteger(Hive hive, const std::string& key, const std::string& name, int32_t def);

}  // namespace rp::platform
