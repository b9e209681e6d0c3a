/*
 * Maps the suite's Windows-style library names to shared-object names, finds them in the suite's
 * library folders, and wraps dlopen, dlsym and dlclose in a movable owner. A Library holds the
 * handle and the path it was loaded from. Moving it hands the handle over and leaves the source
 * empty, and the destructor closes any handle still held.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::platform {

std::string LibraryFileName(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot counts as an extension only after the last slash: "lib.d/kmx" becomes "lib.d/kmx.so",
  // and "kmx.DLL" becomes "kmx.so".
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExt) return name + ".so";
  if (SameText(name.substr(dot), ".dll")) return name.substr(0, dot) + ".so";
  return name;
}

namespace {
std::string LastDlError() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}
}  // namespace

std::string FindLibraryFile(const std::string& name) {
  std::string file = LibraryFileName(name);
  for (const std::string& dir : LibraryFolders())
    if (FileExists(dir + file)) return dir + file;
  return {};
}

Library::Library(const std::string& name) {
  std::string file = LibraryFileName(name);
  path_ = file;
  // A name with a folder is loaded as given. A bare name not found in the folders stays bare, so
  // dlopen searches the system's library path.
  if (file.find('/') == std::string::npos) {
    // The program's folder first, as Windows looks there first; installed, the suite's library folder.
    if (std::string found = FindLibraryFile(file); !found.empty()) path_ = found;
  }
  ::dlerror();
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    std::string message = LastDlError();
    throw LibraryError("Unable to load library " + path_ + ": " + message, message);
  }
}

Library::Library(Library&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = nullptr; }

Library& Library::operator=(Library&& o) noexcept {
  if (this != &o) {
    if (handle_) ::dlclose(handle_);
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

uintptr_t Library::LoadAddress() const {
  link_map* map = nullptr;
  if (!handle_ || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
  return static_cast<uintptr_t>(map->l_addr);
}

void* Library::FindSymbol(const std::string& name) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, name.c_str());
}

void* Library::RequireSymbol(const std::string& name) const {
  if (!handle_) throw LibraryError("Unable to find " + name + ": no library is loaded");
  ::dlerror();
  void* p = ::dlsym(handle_, name.c_str());
  if (!p) {
    std::string message = LastDlError();
    throw LibraryError("Unable to find " + name + " in " + path_ + ": " + message, message);
  }
  return p;
}

void Library::Unload() {
  if (!handle_) return;
  void* h = handle_;
  // The handle is cleared before dlclose, so even if dlclose fails and this throws, the destructor
  // will not close it again.
  handle_ = nullptr;
  if (::dlclose(h) != 0) throw LibraryError("Unable to unload library " + path_ + ": " + LastDlError());
}

}  // namespace rp::platform
