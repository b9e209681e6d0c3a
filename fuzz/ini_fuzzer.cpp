// Ini files: read in every way, written and read again.
#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"

// The input is the ini file itself; each key is read as string, integer and bool, so every
// conversion sees the same raw text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = rp::fuzz::WriteScratch("fuzz.ini", std::string_view(reinterpret_cast<const char*>(data), size));
  rp::platform::IniFile ini(path);
  std::vector<std::string> sections = ini.ReadSections();
  for (const std::string& section : sections) {
    for (const std::string& key : ini.ReadSection(section)) {
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, 0);
      ini.ReadBool(section, key, false);
    }
    ini.ReadSectionValues(section);
  }
  // The write must survive the reads, erase and writes that follow, which the check at the end
  // proves.
  ini.WriteString("Fuzz", "Key", "value");
  if (!sections.empty()) {
    // The integer round trip goes into a section parsed from the input, not only one the fuzzer
    // adds.
    ini.WriteInteger(sections.front(), "Fuzz", 7);
    if (ini.ReadInteger(sections.front(), "Fuzz", 0) != 7) __builtin_trap();
    ini.EraseSection(sections.back());
  }
  if (ini.ReadString("Fuzz", "Key", "") != "value") __builtin_trap();
  return 0;
}
