/*
 * Lists or extracts the entries of a PFF archive. RunPacklister sorts its arguments into options
 * and at most two positionals (the archive and an optional mask), resolves the archive to an
 * absolute path, then walks the entries with TPFFFileTool2::ForEachEntry. Each entry whose name
 * passes the mask is either printed with its size or sent through SafeEntryPath, CreateFolders and
 * ExtractEntry. An exception thrown along the way ends the run with an error line on out and exit
 * code 1; files already written stay.
 */
#include "packlister/packlister_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "packlister/file_mask.h"
#include "platform/paths.h"
#include "shared/unitPFFFileObject.h"

namespace rp {
namespace {

constexpr const char* kBanner = "Packlister v0.9 - lists and extracts PFF archives";
constexpr const char* kUsage = "usage: packlister <pff_filename> [filename|filespec]";

void PrintHelp(std::ostream& out) {
  out << kBanner << "\n" << kUsage << "\n"
      << "\n"
         "Copies the entries of a PFF archive into files of the current directory: all of them,\n"
         "or those whose names match the mask.\n"
         "\n"
         "  pff_filename     the archive\n"
         "  filename|filespec  an entry name or a mask: * any run of characters, ? any one\n"
         "                   character, [abc] [a-z] a set or range, [!a-z] its complement;\n"
         "                   letter case is ignored. Quote it so the shell leaves it alone.\n"
         "\n"
         "  --list           print the matching entries (name and size) instead of writing them\n"
         "  --help           this text\n"
         "  --version        the program's version\n"
         "\n"
         "  --               what follows is the archive and the mask, even when it begins with -\n"
         "\n"
         "An entry name holding a path is written to that path below the current directory; missing\n"
         "folders are created. Names that are absolute or climb out with \"..\" are refused.\n"
         "An entry of size 0 gives an empty file. A mask that matches no entry is said on standard\n"
         "error.\n"
         "Exit code 0 on success, 1 on any error (an unknown option is one).\n";
}

// The current umask, read once without changing it for good.
mode_t CurrentUmask() {
  // The umask can only be read by setting it, so it is set to 0 and restored at once; the static
  // keeps the value after the first call.
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Creates the folders of a relative entry path that are missing; SafeEntryPath has kept the path
// below the current directory.
void CreateFolders(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // An entry at the top level needs no folder.
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) throw std::runtime_error("Cannot create folder \"" + parent.string() + "\". " + ec.message());
}

// Copies one entry into a file. A new file is written in place (and removed again when the copy
// fails); an existing file is replaced through a temporary file and a rename, so a failed copy
// leaves it as it was.
void ExtractEntry(TPFFFileTool2& tool, const TPFFEntry& entry, const std::string& path) {
  auto fail = [&](int err) {
    return std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(err));
  };
  std::string tmp;
  // O_EXCL makes the open fail on an existing file instead of truncating it, which would lose the
  // old contents if the copy then failed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // The temporary file sits beside the target, so the rename below replaces the target within
    // one folder.
    tmp = path + ".packlister-XXXXXX";
    fd = ::mkstemp(tmp.data());
    // mkstemp creates the file with mode 0600; this gives it the mode that the open above would
    // have given under the current umask.
    if (fd >= 0) ::fchmod(fd, 0666 & ~CurrentUmask());
  }
  if (fd < 0) throw fail(errno);
  const std::string& written = tmp.empty() ? path : tmp;
  try {
    tool.CopyEntryTo(entry, fd);
    // A failing close counts as a failed copy; fd is cleared first so the catch does not close it
    // again.
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) throw fail(errno);
    if (!tmp.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) throw fail(errno);
  } catch (...) {
    // Removes only what this call created, the new file or the temporary one, never an existing
    // target.
    if (fd >= 0) ::close(fd);
    ::unlink(written.c_str());
    throw;
  }
}

}  // namespace

std::string SafeEntryPath(const std::string& entryName) {
  std::string path = entryName;
  // Backslashes become slashes first, so ..\evil.txt is refused like ../evil.txt.
  for (char& c : path)
    if (c == '\\') c = '/';
  auto refuse = [&] {
    return std::runtime_error("refusing entry \"" + entryName + "\": it points outside the current directory");
  };
  if (!path.empty() && path[0] == '/') throw refuse();
  size_t start = 0;
  // Checks each slash-separated part, including an empty last one; only a part that is exactly ..
  // is refused, so a/../../evil.txt stops at its second part while x..y passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) throw refuse();
    start = end + 1;
  }
  return path;
}

int RunPacklister(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> rest;
  bool listOnly = false, optionsEnd = false;
  for (const auto& a : args) {
    // A lone - is not an option and goes to rest; after -- nothing is taken as an option.
    if (!optionsEnd && a.size() > 1 && a[0] == '-') {
      if (a == "--help" || a == "-h") {
        PrintHelp(out);
        return 0;
      }
      if (a == "--list") {
        listOnly = true;
      } else if (a == "--") {
        optionsEnd = true;
      } else {
        // Read as a mask, a mistyped option would quietly extract nothing or everything.
        out << kBanner << "\n" << kUsage << "\n" << "error: unknown option " << a << "\n";
        return 1;
      }
      continue;
    }
    rest.push_back(a);
  }
  // One positional is the archive alone and a second is the mask; none or more than two is a usage
  // error.
  if (rest.empty() || rest.size() > 2) {
    out << kBanner << "\n" << kUsage << "\n";
    return 1;
  }

  std::error_code ec;
  // Absolute and normalized so messages name the full path without .. parts; ../x.pff run in
  // /s/work gives /s/x.pff.
  const std::string full = std::filesystem::absolute(rest[0], ec).lexically_normal().string();
  if (!platform::FileExists(full)) {
    out << kBanner << "\n" << kUsage << "\n" << "error: could not find " << full << "\n";
    return 1;
  }

  try {
    std::optional<FileMask> mask;
    if (rest.size() > 1) {
      // Built before the scan line is printed, so an invalid mask ends the run with only the error
      // line.
      mask.emplace(rest[1]);
      out << "Scanning for " << rest[1] << "...\n";
    }
    size_t matched = 0;
    TPFFFileTool2 tool(full);
    tool.ForEachEntry([&](TPFFFileTool2& t, const TPFFEntry& entry) {
      const std::string name = PFFEntryName(entry);
      if (mask && !mask->Matches(name)) return;
      ++matched;
      if (listOnly) {
        out << name << " " << entry.Size << "\n";
        return;
      }
      // A refused name throws here and stops the whole run; entries written before it stay.
      const std::string path = SafeEntryPath(name);
      out << "Writing " << name << "...\n";
      CreateFolders(path);
      ExtractEntry(t, entry, path);
    });
    // out is flushed first so the note follows the earlier lines when both streams go to one
    // terminal.
    if (mask && matched == 0) {
      out.flush();
      err << "No entry of " << full << " matches " << rest[1] << ".\n";
    }
  } catch (const std::exception& e) {
    out << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace rp
