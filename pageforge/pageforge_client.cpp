/*
 * Loads the pageforge library and calls its exported C entry points to create template processor
 * objects or run its self-registration. Export resolves a symbol and leaves the library loaded.
 * CreateTemplateProcessorFrom gets the class factory from DllGetClassObject, creates the object
 * through it and releases the factory. CreateTemplateProcessor first finds the library path
 * through the ProgID and CLSID keys. A failure at any step becomes EPageforgeUnavailable, with the
 * HRESULT shown in hex where there is one.
 */
#include "pageforge/pageforge_client.h"

#include "platform/library.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace rp::pageforge {
namespace {

using GetClassObjectFn = HRESULT (*)(const GUID*, const GUID*, void**);
using RegisterFn = HRESULT (*)();

void* Export(const std::string& libraryPath, const char* name) {
  try {
    platform::Library lib(libraryPath);
    void* fn = lib.RequireSymbol(name);
    lib.Release();  // objects it hands out may live as long as the process
    return fn;
  } catch (const platform::LibraryError& e) {
    // Loading and lookup errors are rethrown as EPageforgeUnavailable with the same message.
    throw EPageforgeUnavailable(e.what());
  }
}

std::string HexCode(HRESULT hr) {
  char buf[16];
  // Prints eight hex digits of the unsigned value; for example, E_FAIL becomes 0x80004005.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
  return buf;
}

}  // namespace

std::string DefaultLibraryPath() {
  std::string found = platform::FindLibraryFile("pageforge.so");
  // A library found by FindLibraryFile wins; otherwise the path is built beside the executable.
  return found.empty() ? platform::ExecutableDir() + "pageforge.so" : found;
}

TTemplateProcessorPtr CreateTemplateProcessorFrom(const std::string& libraryPath) {
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(Export(libraryPath, "DllGetClassObject"));
  void* factory = nullptr;
  HRESULT hr = getClassObject(&CLASS_TemplateProcessor, &IID_IClassFactory, &factory);
  if (!Succeeded(hr) || !factory) throw EPageforgeUnavailable("Class not available in " + libraryPath + " (" + HexCode(hr) + ")");
  void* object = nullptr;
  hr = static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID_ITemplateProcessor, &object);
  // The factory reference from DllGetClassObject is released whether or not CreateInstance
  // succeeded.
  static_cast<IClassFactory*>(factory)->Release();
  if (!Succeeded(hr) || !object) throw EPageforgeUnavailable("Unable to create the TemplateProcessor object (" + HexCode(hr) + ")");
  // The smart pointer takes over the reference CreateInstance returned and releases it when
  // destroyed.
  return TTemplateProcessorPtr(static_cast<ITemplateProcessor*>(object));
}

TTemplateProcessorPtr CreateTemplateProcessor() {
  using platform::Hive;
  std::string clsid = platform::RegistryReadString(Hive::ClassesRoot, std::string(kProgID) + "\\CLSID", "");
  if (clsid.empty()) throw EPageforgeUnavailable(std::string("Class not registered: ") + kProgID);
  // The CLSID read from the ProgID key names the class key whose InprocServer32 default value is
  // the library path.
  std::string path = platform::RegistryReadString(Hive::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "");
  if (path.empty()) throw EPageforgeUnavailable("Class not registered: " + clsid);
  return CreateTemplateProcessorFrom(path);
}

void RegisterLibrary(const std::string& libraryPath) {
  HRESULT hr = reinterpret_cast<RegisterFn>(Export(libraryPath, "DllRegisterServer"))();
  if (!Succeeded(hr)) throw EPageforgeUnavailable("DllRegisterServer of " + libraryPath + " failed (" + HexCode(hr) + ")");
}

void UnregisterLibrary(const std::string& libraryPath) {
  HRESULT hr = reinterpret_cast<RegisterFn>(Export(libraryPath, "DllUnregisterServer"))();
  if (!Succeeded(hr)) throw EPageforgeUnavailable("DllUnregisterServer of " + libraryPath + " failed (" + HexCode(hr) + ")");
}

}  // namespace rp::pageforge
