#include "shared/unitStubFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

bool IsWindowsGame(const std::string& gameFolder, const std::string& exeName) {
  if (gameFolder.empty() || exeName.empty()) return false;
  // The program's name in any case, as Windows finds it.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(gameFolder, ec)) {
    if (!platform::SameText(entry.path().filename().string(), exeName)) continue;
    // A Windows program starts with the "MZ" of its DOS header.
    std::ifstream in(entry.path(), std::ios::binary);
    char head[2] = {};
    return in.read(head, 2) && head[0] == 'M' && head[1] == 'Z';
  }
  return false;
}

std::string StubFileName(const std::string& windowsName, bool windowsGame) {
  return windowsGame ? windowsName : platform::LibraryFileName(windowsName);
}

std::string FindStubFile(const std::string& fileName) {
  // The Windows builds lie beside the native libraries under their own names.
  for (const std::string& folder : platform::LibraryFolders()) {
    const std::string path = platform::IncludeTrailingDelimiter(folder) + fileName;
    if (platform::FileExists(path)) return path;
  }
  return {};
}

}  // namespace rp
