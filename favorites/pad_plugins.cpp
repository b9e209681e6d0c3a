/*
 * Finds the tool plug-ins in a folder, refuses any that group or others could write, loads the
 * rest in name order and calls each one's PadInit20 with the window's IPadPrimary. Each failure
 * becomes one message for the caller, and that plug-in is skipped. A plug-in whose init succeeds
 * stays loaded for the rest of the process.
 */
#include "favorites/pad_plugins.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "favorites/rallypoint_controller.h"
#include "platform/data_folder.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

namespace {

// True only when stat succeeds and the group-write or other-write bit is set; a path that cannot
// be stat'ed counts as not writable.
bool WritableByOthers(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

std::string PluginFolder() {
  std::vector<std::string> folders = platform::LibraryFolders();
  return folders.empty() ? platform::ExecutableDir() : platform::IncludeTrailingDelimiter(folders.front());
}

std::vector<std::string> LoadPadPlugins(const std::string& folder, IPadPrimary* primary, TToolRegistry& registry) {
  std::vector<std::string> messages;
  const std::string dir = platform::IncludeTrailingDelimiter(folder);
  // The match pattern is whatever LibraryFileName makes of "pad*.dll"; FNM_CASEFOLD makes the
  // match ignore case.
  const std::string pattern = platform::LibraryFileName("pad*.dll");
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder gives an empty loop instead of an
  // exception, so the result is an empty list of messages.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0 && entry.is_regular_file(ec)) names.push_back(name);
  }
  // Plain string order, so the order is case-sensitive even though matching is not.
  std::sort(names.begin(), names.end());
  // The folder is checked once, without its trailing delimiter; when it is writable, every file in
  // it is refused.
  const bool folderWritable = WritableByOthers(platform::ExcludeTrailingDelimiter(dir));
  for (const auto& name : names) {
    const std::string path = dir + name;
    // Code that anybody could have put here is not run.
    if (folderWritable || WritableByOthers(path)) {
      messages.push_back(std::string(kUnableToLoadTool) + ": \r\n" + path + "\r\n\r\n" +
                         (folderWritable ? "The folder is writable by group or others." : "The file is writable by group or others."));
      continue;
    }
    platform::Library lib;
    try {
      lib = platform::Library(path);
    } catch (const platform::LibraryError& e) {
      messages.push_back(std::string(kUnableToLoadTool) + ": \r\n" + path + "\r\n\r\n" +
                         (e.SystemMessage().empty() ? std::string(e.what()) : e.SystemMessage()));
      continue;
    }
    auto init = lib.Find<PadInit20Proc>("PadInit20");
    if (!init) {
      messages.push_back(std::string(kUnableToLocateInit) + ": \r\n" + path + "\r\n\r\n");
      continue;  // unloaded as `lib` goes
    }
    // The registry size is taken before init, so Truncate can drop exactly the tools this plug-in
    // registered before it threw.
    const size_t before = registry.Tools().size();
    try {
      init(primary);
    } catch (const std::exception& e) {
      messages.push_back(std::string(kToolGeneratedError) + path + "\r\n" + e.what());
      registry.Truncate(before);
      continue;
    } catch (...) {
      messages.push_back(std::string(kToolGeneratedError) + path + "\r\n" + "Unknown error.");
      registry.Truncate(before);
      continue;
    }
    lib.Release();  // tools it registered point into it
  }
  return messages;
}

}  // namespace rp
