/*
 * Implements the template processor object and the library's exported C entry points.
 * DllGetClassObject hands out one global class factory, whose CreateInstance builds a
 * reference-counted TTemplateProcessor. The atomic counts of live objects and server locks decide
 * DllCanUnloadNow. ProcessTemplateEx copies the sink under the mutex, renders without the lock,
 * writes the page, and stores the unknown tags or the error text for ErrorMessage and UnknownTags
 * to return. DllRegisterServer and DllUnregisterServer write or delete the class, ProgID, type
 * library and interface keys under the classes root.
 */
#include "pageforge/comTemplateProcessorImpl.h"

#include "pageforge/unitTemplateEngine.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace rp::pageforge {
namespace {

// Count of live TTemplateProcessor objects. The constructor raises it and the destructor lowers
// it, and DllCanUnloadNow needs it at zero.
std::atomic<int> gObjects{0};
// Net count of LockServer(true) calls minus LockServer(false) calls; DllCanUnloadNow also needs it
// at zero.
std::atomic<int> gLocks{0};

class TClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }   // static lifetime
  // Neither count changes anything. The factory is a global living as long as the library, so
  // Release never deletes it.
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused: any non-null outer gives CLASS_E_NOAGGREGATION, with *object already
    // set to null.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* p = new TTemplateProcessor();
    // The new object starts with one reference. A successful QueryInterface adds a second, and the
    // Release below drops back to one, now owned by the caller. For an unsupported IID,
    // QueryInterface adds none, so the Release takes the count from 1 to 0 and deletes the object.
    HRESULT hr = p->QueryInterface(iid, object);
    p->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    gLocks += lock ? 1 : -1;
    return S_OK;
  }
};

// The single factory instance that DllGetClassObject hands out.
TClassFactory gFactory;

std::string Braced(const GUID& g) { return GuidToString(g); }

}  // namespace

TTemplateProcessor::TTemplateProcessor() { ++gObjects; }
TTemplateProcessor::~TTemplateProcessor() { --gObjects; }

HRESULT TTemplateProcessor::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ITemplateProcessor) {
    *object = static_cast<ITemplateProcessor*>(this);
    // Each successful query hands the caller a reference of its own, which the caller must
    // Release.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t TTemplateProcessor::AddRef() { return ++refs_; }

uint32_t TTemplateProcessor::Release() {
  uint32_t n = --refs_;
  // At zero the object deletes itself; the private destructor keeps it from being deleted any
  // other way.
  if (n == 0) delete this;
  return n;
}

HRESULT TTemplateProcessor::ProcessTemplate(const IRecordset* dataSet, const char* templateFile, const char* outFile) {
  return ProcessTemplateEx(dataSet, templateFile, outFile, TProcessOptions{});
}

HRESULT TTemplateProcessor::ProcessTemplateEx(const IRecordset* dataSet, const char* templateFile, const char* outFile,
                                              const TProcessOptions& options) {
  // Results of the previous call are cleared first, so UnknownTags is empty after a failure and
  // ErrorMessage is empty after a success. The sink is copied and the lock released before
  // rendering, so calls from other threads do not wait for the render. The render calls the sink
  // that was set when it began.
  std::unique_lock lock(mutex_);
  error_.clear();
  unknownTags_.clear();
  ITemplateProcessorEvents* sink = sink_;
  lock.unlock();
  // A null or empty name for either file fails with E_INVALIDARG before any rendering, and the
  // message is stored for ErrorMessage.
  if (!templateFile || !outFile || !*templateFile || !*outFile) {
    std::lock_guard g(mutex_);
    error_ = "The template and the output file must be named.";
    return E_INVALIDARG;
  }
  try {
    TRenderRequest request;
    request.TemplateFile = templateFile;
    request.TemplateFolder = options.TemplateFolder;
    request.DisplayName = options.DisplayName;
    request.Data = dataSet;
    request.Limits.TimeLimitSeconds = options.TimeLimitSeconds;
    request.Limits.MemoryLimitBytes = options.MemoryLimitBytes;
    request.Limits.IncludeDepth = options.IncludeDepth;
    // Without a sink OnHtmlTag stays unset, and the engine handles unresolved tags alone.
    if (sink) request.OnHtmlTag = [sink](const std::string& tag) { return sink->OnHtmlTag(tag); };
    TRenderResult result = RenderTemplate(request);
    // The file is written only after RenderTemplate returns, so a render that throws never touches
    // outFile.
    platform::WriteFileAtomic(outFile, result.Page);
    std::lock_guard g(mutex_);
    for (const auto& t : result.UnknownTags) unknownTags_.push_back(t.File + "(" + std::to_string(t.Line) + "): " + t.Text);
    return S_OK;
  } catch (const std::exception& e) {
    std::lock_guard g(mutex_);
    error_ = e.what();
    return E_FAIL;
  }
}

std::string TTemplateProcessor::ErrorMessage() {
  std::lock_guard g(mutex_);
  return error_;
}

std::vector<std::string> TTemplateProcessor::UnknownTags() {
  std::lock_guard g(mutex_);
  return unknownTags_;
}

// A null sink gives E_POINTER. While one sink is set, every further Advise is refused until
// Unadvise clears it.
HRESULT TTemplateProcessor::Advise(ITemplateProcessorEvents* sink) {
  if (!sink) return E_POINTER;
  std::lock_guard g(mutex_);
  if (sink_) return CONNECT_E_ADVISELIMIT;
  sink_ = sink;
  return S_OK;
}

HRESULT TTemplateProcessor::Unadvise() {
  std::lock_guard g(mutex_);
  // Clears the sink whether or not one was set, and always returns S_OK.
  sink_ = nullptr;
  return S_OK;
}

void RegisterTemplateProcessor(const std::string& libraryPath) {
  using platform::Hive;
  platform::Registry reg(Hive::ClassesRoot);
  const std::string clsid = Braced(CLASS_TemplateProcessor);
  const std::string libid = Braced(LIBID_pageforge);
  // Opens the key, creating it when missing, and makes it current. Each WriteString after it
  // writes into that key, with "" naming the default value, so each write must follow the key call
  // it belongs to.
  auto key = [&](const std::string& path) {
    if (!reg.OpenKey(path, true)) throw platform::RegistryError("Unable to create key " + path);
  };
  key("CLSID\\" + clsid);
  reg.WriteString("", kClassHelp);
  key("CLSID\\" + clsid + "\\InprocServer32");
  reg.WriteString("", libraryPath);
  reg.WriteString("ThreadingModel", "Apartment");
  key("CLSID\\" + clsid + "\\ProgID");
  reg.WriteString("", kProgID);
  key("CLSID\\" + clsid + "\\TypeLib");
  reg.WriteString("", libid);
  key("CLSID\\" + clsid + "\\Version");
  reg.WriteString("", "1.0");
  key(kProgID);
  reg.WriteString("", kClassHelp);
  key(std::string(kProgID) + "\\CLSID");
  reg.WriteString("", clsid);
  key("TypeLib\\" + libid + "\\1.0");
  reg.WriteString("", kLibraryHelp);
  key("TypeLib\\" + libid + "\\1.0\\0\\win32");
  reg.WriteString("", libraryPath);
  key("TypeLib\\" + libid + "\\1.0\\FLAGS");
  reg.WriteString("", "0");
  key("TypeLib\\" + libid + "\\1.0\\HELPDIR");
  // HELPDIR holds the library's folder without a trailing delimiter.
  reg.WriteString("", platform::ExcludeTrailingDelimiter(platform::DirectoryOf(libraryPath)));
  struct Iface {
    GUID iid;
    const char* name;
  };
  // Both interfaces get the same layout: their name, a ProxyStubClsid32 value, and the type
  // library with version 1.0.
  for (const Iface& i : {Iface{IID_ITemplateProcessor, "ITemplateProcessor"},
                         Iface{DIID_ITemplateProcessorEvents, "ITemplateProcessorEvents"}}) {
    std::string base = "Interface\\" + Braced(i.iid);
    key(base);
    reg.WriteString("", i.name);
    key(base + "\\ProxyStubClsid32");
    reg.WriteString("", "{00020424-0000-0000-C000-000000000046}");
    key(base + "\\TypeLib");
    reg.WriteString("", libid);
    reg.WriteString("Version", "1.0");
  }
  reg.CloseKey();
}

void UnregisterTemplateProcessor() {
  platform::Registry reg(platform::Hive::ClassesRoot);
  // Removes the class, ProgID, type library and both interface keys written by
  // RegisterTemplateProcessor; the DeleteKey results are not checked.
  reg.DeleteKey("CLSID\\" + Braced(CLASS_TemplateProcessor));
  reg.DeleteKey(kProgID);
  reg.DeleteKey("TypeLib\\" + Braced(LIBID_pageforge));
  reg.DeleteKey("Interface\\" + Braced(IID_ITemplateProcessor));
  reg.DeleteKey("Interface\\" + Braced(DIID_ITemplateProcessorEvents));
}

}  // namespace rp::pageforge

using namespace rp::pageforge;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** object) {
  // Null arguments give E_POINTER. Any CLSID other than the template processor's gives
  // CLASS_E_CLASSNOTAVAILABLE with *object null.
  if (!clsid || !iid || !object) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == CLASS_TemplateProcessor)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(*iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // Returns S_FALSE while any object is alive or any LockServer lock is held.
  return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    // The address of this exported function lets ModulePathOf find the library file containing it.
    // That path becomes the InprocServer32 and win32 type library value.
    RegisterTemplateProcessor(rp::platform::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
    return S_OK;
  } catch (const std::exception& e) {
    // Any failure, such as a key that cannot be created, goes to debug output and is reported as
    // SELFREG_E_CLASS.
    rp::platform::DebugOutput(std::string("pageforge: registration failed: ") + e.what());
    return SELFREG_E_CLASS;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    UnregisterTemplateProcessor();
    return S_OK;
  } catch (const std::exception& e) {
    rp::platform::DebugOutput(std::string("pageforge: unregistration failed: ") + e.what());
    return SELFREG_E_CLASS;
  }
}
