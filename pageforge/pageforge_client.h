#pragma once
// Reaching the template processor from a program: through its registration (as CoCreateInstance
// with the ProgID would), or by loading the library file directly.
#include <memory>
#include <stdexcept>
#include <string>

#include "pageforge/pageforge_api.h"

namespace rp::pageforge {

class EPageforgeUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TReleaser {
  void operator()(ITemplateProcessor* p) const { if (p) p->Release(); }
};
using TTemplateProcessorPtr = std::unique_ptr<ITemplateProcessor, TReleaser>;

// The object of the class registered under the ProgID "pageforge.TemplateProcessor". Throws
// EPageforgeUnavailable when the class is not registered or its library cannot be loaded.
TTemplateProcessorPtr CreateTemplateProcessor();

// The library file ("pageforge.so" beside the program when no folder is given). Loaded libraries
// stay loaded for the rest of the process.
std::string DefaultLibraryPath();
// An object straight from the library file.
TTemplateProcessorPtr CreateTemplateProcessorFrom(const std::string& libraryPath);
// Calls the library's DllRegisterServer / DllUnregisterServer; throws EPageforgeUnavailable.
void RegisterLibrary(const std::string& libraryPath);
void UnregisterLibrary(const std::string& libraryPath);

}  // namespace rp::pageforge
