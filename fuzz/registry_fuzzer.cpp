// Registry hive files: keys and values read, one value written, the hive read again.
#include "fuzz/fuzz_support.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rp::fuzz::WorkDir();
  using rp::platform::Hive;
  using rp::platform::Registry;
  const std::string hive = Registry::HiveFile(Hive::CurrentUser);
  {
    // The input replaces the whole hive file; the stream closes at the end of the block, before
    // Registry opens it.
    std::ofstream(hive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    Registry r(Hive::CurrentUser);
    // Depth-first walk from the root key "", opening at most 64 keys, so a wide or deep hive
    // cannot make the run long.
    std::vector<std::string> pending{""};
    for (size_t walked = 0; !pending.empty() && walked < 64; ++walked) {
      std::string key = pending.back();
      pending.pop_back();
      // A key that fails to open is skipped, and its children are never queued.
      if (!r.OpenKeyReadOnly(key)) continue;
      for (const std::string& name : r.GetValueNames()) {
        r.GetValue(name);
        r.ReadString(name);
      }
      // Paths join with a backslash except under the root: "" and "A" give "A"; "A" and "B" give
      // "A\B".
      for (const std::string& sub : r.GetKeyNames()) pending.push_back(key.empty() ? sub : key + "\\" + sub);
      r.CloseKey();
    }
    if (r.OpenKey("Software\\Fuzz", true)) {
      r.WriteString("Name", "value");
      r.CloseKey();
      // A second Registry on the same hive proves the written value reads back through a new
      // reader.
      Registry again(Hive::CurrentUser);
      if (!again.OpenKeyReadOnly("Software\\Fuzz") || again.ReadString("Name") != "value") __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
