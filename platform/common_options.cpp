/*
 * Handles the suite's shared command-line options: HandleCommonOptions walks argv once, acts on
 * --version and --data, and moves every other argument toward the front. VersionText builds the
 * --version output from the program file's version block.
 */
#include "platform/common_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/version_resource.h"

namespace rp::platform {

std::string VersionText(const std::string& programPath) {
  std::string name = programPath.substr(DirectoryOf(programPath).size());
  std::optional<std::string> block;
  // A missing or unreadable version block is not an error; every value then comes back empty and
  // the version prints as "unknown".
  try {
    block = ReadVersionBlock(programPath);
  } catch (const std::exception&) {
  }
  auto value = [&](const char* key) -> std::string {
    if (!block) return {};
    return QueryVersionValue(*block, std::string("\\StringFileInfo\\040904E4\\") + key).value_or("");
  };
  std::string version = value("FileVersion");
  std::string text = name + " " + (version.empty() ? "unknown" : version) + "\n";
  for (const char* key : {"FileDescription", "LegalCopyright"}) {
    std::string v = value(key);
    if (!v.empty()) text += v + "\n";
  }
  return text;
}

void HandleCommonOptions(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--version") == 0) {
      std::fputs(VersionText(ExecutablePath()).c_str(), stdout);
      std::exit(0);
    }
    if (std::strcmp(a, "--data") == 0) {
      if (i + 1 >= argc || !*argv[i + 1]) {
        std::fprintf(stderr, "%s: --data needs a folder\n", ProgramName().c_str());
        std::exit(64);
      }
      SetDataFolderOption(argv[++i]);
      continue;
    }
    // A bare "--data=" with nothing after the sign matches neither test and stays as an ordinary
    // argument.
    if (std::strncmp(a, "--data=", 7) == 0 && a[7]) {
      SetDataFolderOption(a + 7);
      continue;
    }
    argv[out++] = argv[i];
  }
  argc = out;
  // out never exceeds the original argc, so this slot lies within the array and keeps argv
  // null-terminated after removals.
  argv[argc] = nullptr;
}

}  // namespace rp::platform
