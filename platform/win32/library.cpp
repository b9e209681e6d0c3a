// LoadLibrary, GetProcAddress and FreeLibrary. Library names are the Windows names themselves.
#include <windows.h>

#include "platform/library.h"
#include "platform/paths.h"

namespace rp::platform {

namespace {
std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

std::string LibraryFileName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExt ? name : name + ".dll";
}

std::string FindLibraryFile(const std::string& name) {
  const std::string path = ExecutableDir() + LibraryFileName(name);
  return FileExists(path) ? path : std::string();
}

Library::Library(const std::string& name) {
  path_ = LibraryFileName(name);
  handle_ = ::LoadLibraryA(path_.c_str());
  if (!handle_) {
    std::string message = SystemText(::GetLastError());
    throw LibraryError("Unable to load library " + path_ + ": " + message, message);
  }
}

Library::Library(Library&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = nullptr; }

Library& Library::operator=(Library&& o) noexcept {
  if (this != &o) {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

uintptr_t Library::LoadAddress() const { return reinterpret_cast<uintptr_t>(handle_); }

void* Library::FindSymbol(const std::string& name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

void* Library::RequireSymbol(const std::string& name) const {
  if (!handle_) throw LibraryError("Unable to find " + name + ": no library is loaded");
  void* p = FindSymbol(name);
  if (!p) {
    std::string message = SystemText(::GetLastError());
    throw LibraryError("Unable to find " + name + " in " + path_ + ": " + message, message);
  }
  return p;
}

void Library::Unload() {
  if (!handle_) return;
  void* h = handle_;
  handle_ = nullptr;
  if (!::FreeLibrary(static_cast<HMODULE>(h)))
    throw LibraryError("Unable to unload library " + path_ + ": " + SystemText(::GetLastError()));
}

}  // namespace rp::platform
