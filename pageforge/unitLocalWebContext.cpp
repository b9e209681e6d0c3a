/*
 * Resolves the names a template uses against a template folder: components by name in any case,
 * and include files to real paths. Include resolution turns backslashes into slashes and refuses
 * absolute names, names with ':' and any ".." step. It then matches each step against the folder's
 * entries, first exactly, then in any case. It finishes by comparing the real path with the
 * folder's real path, which catches symbolic links, and accepts only regular files.
 */
#include "pageforge/unitLocalWebContext.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/text.h"

namespace rp {
namespace {

// Gives an empty string when the path cannot be resolved, for example a missing file or a broken
// link; callers treat empty as failure.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The entry of a folder matching a name: the exact name first, else one that differs in case only.
std::string MatchEntry(const std::string& folder, const std::string& name) {
  // lstat keeps an exact name even when it is a dangling link. Otherwise the first entry that
  // matches in any case wins, in readdir order, and an unreadable folder gives an empty result.
  struct stat st {};
  if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
  std::string found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (platform::SameText(e->d_name, name)) {
        found = e->d_name;
        break;
      }
    }
    ::closedir(d);
  }
  return found;
}

}  // namespace

// An empty folder becomes "." and trailing slashes are cut ("tpl//" becomes "tpl", "/" stays "/"),
// so the prefix check below can add exactly one slash.
TLocalWebModuleContext::TLocalWebModuleContext(std::string templateFolder) : folder_(std::move(templateFolder)) {
  if (folder_.empty()) folder_ = ".";
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

// Searches linearly in any letter case; the first match wins.
const TWebComponent* TLocalWebModuleContext::FindComponent(const std::string& name) const {
  for (const auto& c : components_) {
    if (platform::SameText(c.Name, name)) return &c;
  }
  return nullptr;
}

const TWebComponent& TLocalWebModuleContext::FindContainer(const std::string& name) const {
  const TWebComponent* c = FindComponent(name);
  if (!c) throw ETemplateError(name + " not found.");
  if (!c->IsContainer) throw ETemplateError(name + " is not a container.");
  return *c;
}

std::string TLocalWebModuleContext::ResolveInclude(const std::string& name) const {
  std::string n = name;
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  if (n.empty()) throw ETemplateError("the include has no file name");
  // A leading slash, or a ':' anywhere in the name, is refused before the filesystem is touched.
  if (n[0] == '/' || n.find(':') != std::string::npos) {
    throw ETemplateError("include file \"" + name + "\" is refused: only files inside the template folder can be included");
  }
  std::string path = folder_;
  size_t pos = 0;
  // The loop runs while pos <= size, so a last step without a trailing slash is still read; empty
  // steps from "//" or a trailing slash are skipped. Example: "parts/Head.INC" matches parts, then
  // head.inc.
  while (pos <= n.size()) {
    size_t slash = n.find('/', pos);
    if (slash == std::string::npos) slash = n.size();
    std::string part = n.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      throw ETemplateError("include file \"" + name + "\" is refused: only files inside the template folder can be included");
    }
    std::string entry = MatchEntry(path, part);
    if (entry.empty()) throw ETemplateError("include file \"" + name + "\" not found");
    path += "/" + entry;
  }
  // Comparing against root + "/" keeps "tplx" from passing as inside "tpl", and also refuses the
  // folder itself.
  std::string root = RealPath(folder_);
  std::string real = RealPath(path);
  if (real.empty()) throw ETemplateError("include file \"" + name + "\" not found");
  if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) {
    throw ETemplateError("include file \"" + name + "\" is refused: it leads outside the template folder");
  }
  struct stat st {};
  // stat follows links, so a name leading to a directory or other non-regular file is reported as
  // not found.
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ETemplateError("include file \"" + name + "\" not found");
  return real;
}

}  // namespace rp
