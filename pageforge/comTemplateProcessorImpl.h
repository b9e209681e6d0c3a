#pragma once
// TTemplateProcessor: the library's one object. Each ProcessTemplate call builds its own local web
// context, adapter and script heap and frees them again, so objects on different threads share
// nothing. One event sink at a time.
#include <atomic>
#include <mutex>

#include "pageforge/pageforge_api.h"

namespace rp::pageforge {

class TTemplateProcessor final : public ITemplateProcessor {
 public:
  TTemplateProcessor();
  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT ProcessTemplate(const IRecordset* dataSet, const char* templateFile, const char* outFile) override;
  HRESULT ProcessTemplateEx(const IRecordset* dataSet, const char* templateFile, const char* outFile,
                            const TProcessOptions& options) override;
  std::string ErrorMessage() override;
  std::vector<std::string> UnknownTags() override;
  HRESULT Advise(ITemplateProcessorEvents* sink) override;
  HRESULT Unadvise() override;

 private:
  ~TTemplateProcessor();
  std::atomic<uint32_t> refs_{1};
  std::mutex mutex_;
  ITemplateProcessorEvents* sink_ = nullptr;
  std::string error_;
  std::vector<std::string> unknownTags_;
};

// Writes (or removes) the keys Windows would hold for the library under HKEY_CLASSES_ROOT: the
// class with its InprocServer32 (the library's path, ThreadingModel "Apartment"), the ProgID, the
// type library 1.0 and the two interfaces.
void RegisterTemplateProcessor(const std::string& libraryPath);
void UnregisterTemplateProcessor();

}  // namespace rp::pageforge
