// Plug-in fixtures of the tool tests: PAD_FIXTURE_THROW registers a tool, then its init throws;
// without it the library has no PadInit20 at all.
#include <stdexcept>

#include "favorites/unitZarnPadIntegrationIntf.h"

#ifdef PAD_FIXTURE_THROW
namespace {
IPadTool gTool;
const IPadToolVtbl kVtbl = {};
}  // namespace
extern "C" __attribute__((visibility("default"))) void PadInit20(IPadPrimary* primary) {
  gTool.vtbl = &kVtbl;
  primary->vtbl->RegisterTool(primary, &gTool);
  throw std::runtime_error("The fixture refuses to start.");
}
#else
extern "C" __attribute__((visibility("default"))) int PadSomethingElse() { return 1; }
#endif
