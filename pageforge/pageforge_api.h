#pragma once
// The template processor's interface as its callers see it: an in-process object with one method,
// ProcessTemplate, reached through a class factory that the library exports with plain C entry
// points, as a COM in-process server offers it. The identifiers are the type library's.
#include <cstdint>
#include <string>
#include <vector>

#include "pageforge/unitRecordset.h"

namespace rp::pageforge {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
inline bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
  bool operator==(const GUID&) const = default;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry holds it.
std::string GuidToString(const GUID& g);

inline constexpr GUID LIBID_pageforge = {0x66BC93A9, 0xB38E, 0x4041, {0xB8, 0xFC, 0xAA, 0x4A, 0x6D, 0x3B, 0x5D, 0xCE}};
inline constexpr GUID IID_ITemplateProcessor = {0x375D2227, 0xBD64, 0x44AD, {0x8E, 0x7A, 0x87, 0xA7, 0x48, 0x2E, 0x3A, 0x51}};
inline constexpr GUID DIID_ITemplateProcessorEvents = {0x635ED007, 0x2864, 0x42CF, {0xAE, 0x3C, 0x18, 0x36, 0xFC, 0x08, 0x5F, 0x7D}};
inline constexpr GUID CLASS_TemplateProcessor = {0xDA207466, 0x790F, 0x48DE, {0xB2, 0xCD, 0x30, 0xB5, 0x6C, 0xAF, 0x9B, 0xAC}};
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The ADO recordset interface the data set stands for.
inline constexpr GUID IID__Recordset = {0x00000555, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

inline constexpr const char* kProgID = "pageforge.TemplateProcessor";
inline constexpr const char* kLibraryHelp = "pageforge Library";
inline constexpr const char* kInterfaceHelp = "Dispatch interface for TemplateProcessor Object";
inline constexpr const char* kClassHelp = "TemplateProcessor Object";

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The event interface: a tag the page producer does not resolve itself; the result replaces it.
// Texts are Windows-1252; the tag is passed whole ("<#Name Param=Value>").
class ITemplateProcessorEvents {
 public:
  virtual std::string OnHtmlTag(const std::string& tag) = 0;

 protected:
  ~ITemplateProcessorEvents() = default;
};

struct TProcessOptions {
  std::string TemplateFolder;  // includes come from here; empty: the template's own folder
  std::string DisplayName;     // the template's name in messages; empty: its file name
  double TimeLimitSeconds = 10;
  uint64_t MemoryLimitBytes = 256ull << 20;
  int IncludeDepth = 16;
};

class ITemplateProcessor : public IUnknown {
 public:
  // Renders the template over the data set into the output file, which is written whole: a failed
  // call leaves an existing file as it was. A failing HRESULT comes with ErrorMessage().
  virtual HRESULT ProcessTemplate(const IRecordset* dataSet, const char* templateFile, const char* outFile) = 0;
  virtual HRESULT ProcessTemplateEx(const IRecordset* dataSet, const char* templateFile, const char* outFile,
                                    const TProcessOptions& options) = 0;
  // The error information of the last failing call ("stats.htf(32): ReferenceError: ..."), Windows-1252.
  virtual std::string ErrorMessage() = 0;
  // The tags of the last call that named no field ("file(line): <#Tag>"), in template order.
  virtual std::vector<std::string> UnknownTags() = 0;
  // The single connection point of the events: a second sink is refused (CONNECT_E_ADVISELIMIT).
  virtual HRESULT Advise(ITemplateProcessorEvents* sink) = 0;
  virtual HRESULT Unadvise() = 0;

 protected:
  ~ITemplateProcessor() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace rp::pageforge

// The library's exports.
extern "C" {
rp::pageforge::HRESULT DllGetClassObject(const rp::pageforge::GUID* clsid, const rp::pageforge::GUID* iid, void** object);
rp::pageforge::HRESULT DllCanUnloadNow();
rp::pageforge::HRESULT DllRegisterServer();
rp::pageforge::HRESULT DllUnregisterServer();
}
