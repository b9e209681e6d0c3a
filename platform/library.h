#pragma once
// Loading libraries by name, as LoadLibrary, GetProcAddress and FreeLibrary (dlopen, dlsym).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rp::platform {

// The error text carries the system's message (dlerror), also on its own.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(const std::string& text, std::string systemMessage = {})
      : std::runtime_error(text), systemMessage_(std::move(systemMessage)) {}
  const std::string& SystemMessage() const { return systemMessage_; }

 private:
  std::string systemMessage_;
};

// The suite's library names: "name.dll" (extension in any case) becomes "name.so"; a name without
// an extension gets ".so", as LoadLibrary adds ".dll"; any other name stays. Works on patterns
// too ("kmx*.dll" -> "kmx*.so") and keeps the folder part.
std::string LibraryFileName(const std::string& name);

// The full path of one of the suite's libraries (or helper programs) by bare name, mapped with
// LibraryFileName: the first of LibraryFolders() that holds it (the program's folder in portable
// mode, then the installed lib/rallypoint/); empty when none does. For copying a library (the
// stub into a game's folder) or loading a plug-in by path; plug-in searches (kmx*.so) go over
// LibraryFolders() in the same order.
std::string FindLibraryFile(const std::string& name);

class Library {
 public:
  Library() = default;
  // Loads the library (the name is mapped with LibraryFileName first). A name without a folder is
  // looked for in LibraryFolders() (beside the running program in portable mode, then the installed
  // lib/rallypoint/), then on the system's library path. Throws
  // LibraryError "Unable to load library <path>: <system message>".
  explicit Library(const std::string& name);
  Library(Library&&) noexcept;
  Library& operator=(Library&&) noexcept;
  // Unloads unless Release() was called.
  ~Library();

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  // Where the library is loaded (the module handle on Windows), 0 when none is.
  uintptr_t LoadAddress() const;
  // The address of an export, or nullptr.
  void* FindSymbol(const std::string& name) const;
  template <typename F>
  F Find(const std::string& name) const { return reinterpret_cast<F>(FindSymbol(name)); }
  // The address of an export; throws LibraryError "Unable to find <name> in <path>: <message>".
  void* RequireSymbol(const std::string& name) const;
  // Unloads now; throws LibraryError when the system refuses.
  void Unload();
  // Keeps the library loaded for the rest of the process (plug-ins that are never unloaded).
  void Release() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace rp::platform
