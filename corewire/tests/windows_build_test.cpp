// The 32-bit Windows builds as files (no Wine needed): exactly the 28 functions exported by their
// plain names, the state block's section at its fixed offset, and a real version resource.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/version_resource.h"

namespace rp::corewire {
namespace {

// The names are in ascending order, as objdump lists the table. EXPECT_EQ on the whole vector
// checks the count and the order, and fails on any extra name.
const std::vector<std::string> kExports = {
    "linkwire_CancelJoin", "linkwire_Close", "linkwire_CloseSession", "linkwire_CloseTCPIP",
    "linkwire_CreatePlayer", "linkwire_DestroyPlayer", "linkwire_EnableClientCompression",
    "linkwire_EnableLogFile", "linkwire_EnableServerCompression", "linkwire_EnumSessions",
    "linkwire_GameCycleNotify", "linkwire_GetMessage", "linkwire_GetPlayerIPAddress", "linkwire_GetPlayerName",
    "linkwire_GetRecvPort", "linkwire_GetServerId", "linkwire_HostSession", "linkwire_Init",
    "linkwire_InitTCPIP", "linkwire_JoinSession", "linkwire_LoadIPFilterFile", "linkwire_SendPacket",
    "linkwire_SendToClient", "linkwire_SendToServer", "linkwire_SetDynamicPortUsage",
    "linkwire_SetOnlineAppIDString", "linkwire_SetPorts", "linkwire_StopEnumSessions"};

// Resolves name under RALLYPOINT_WINDOWS_BIN, or the current directory when that variable is
// unset.
std::string WindowsFile(const std::string& name) {
  const char* bin = std::getenv("RALLYPOINT_WINDOWS_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

// Returns everything the command writes to standard output. If popen fails it returns an empty
// string, and the assertions that search the output then fail.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char b[1024];
  while (fgets(b, sizeof b, p)) out += b;
  pclose(p);
  return out;
}

// The names of the export table in ordinal order, as objdump -p lists them.
std::vector<std::string> ExportNames(const std::string& dump) {
  std::vector<std::string> names;
  std::istringstream in(dump);
  std::string line;
  bool table = false;
  // Skips lines up to the table heading. Each entry after it has a bracketed part and then the
  // name, and the first line without '[' or ']' ends the table.
  while (std::getline(in, line)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      table = true;
      continue;
    }
    if (!table) continue;
    const size_t close = line.find(']');
    if (line.find('[') == std::string::npos || close == std::string::npos) break;
    // The name is the text after ']' with its leading spaces removed.
    names.push_back(line.substr(line.find_first_not_of(' ', close + 1)));
  }
  return names;
}

class WindowsBuild : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsBuild, ExportsExactlyThe28FunctionsByNameWithAVersionResource) {
  const std::string dll = WindowsFile(GetParam());
  ASSERT_TRUE(platform::FileExists(dll)) << dll << " was not built (i686-w64-mingw32-g++-posix, scripts/install-deps)";
  const std::string dump = Output("i686-w64-mingw32-objdump -p '" + dll + "'");
  // objdump calls a 32-bit PE image 'pei-i386'; any other format fails here.
  ASSERT_NE(dump.find("file format pei-i386"), std::string::npos) << "not a 32-bit Windows library";
  EXPECT_EQ(ExportNames(dump), kExports);
  // A real VERSIONINFO resource, read the way TVtlVersionInfo reads it.
  const auto block = platform::ReadVersionBlock(dll);
  ASSERT_TRUE(block.has_value());
  // value_or turns a missing value into an empty string, so both a missing and an empty
  // FileVersion fail.
  EXPECT_FALSE(platform::QueryVersionValue(*block, "\\StringFileInfo\\040904E4\\FileVersion").value_or("").empty());
}

INSTANTIATE_TEST_SUITE_P(Libraries, WindowsBuild, ::testing::Values("corewire.dll"));

TEST(WindowsBuildLayout, TheStateBlockSectionStandsAtItsFixedOffset) {
  const std::string headers = Output("i686-w64-mingw32-objdump -h -p '" + WindowsFile("corewire.dll") + "'");
  std::istringstream in(headers);
  std::string line, imageBase, section;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string a, b, size;
    words >> a >> b;
    if (a == "ImageBase") imageBase = b;
    // In the rows of objdump -h the second word is the section name, followed by the size and then
    // the VMA, which is kept.
    if (b == ".cwstate") words >> size >> section;  // "Idx Name Size VMA ..."
  }
  ASSERT_FALSE(imageBase.empty()) << headers;
  ASSERT_FALSE(section.empty()) << headers;
  // Both values are hexadecimal text; the section's VMA must lie exactly 0x1000 past ImageBase.
  EXPECT_EQ(std::stoull(section, nullptr, 16) - std::stoull(imageBase, nullptr, 16), 0x1000u);
}

}  // namespace
}  // namespace rp::corewire
