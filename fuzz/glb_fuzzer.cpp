// GLB server lists: descrambled and parsed, the XML copy written and loaded again.
#include "fuzz/fuzz_support.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the plain file: scrambled here, so the fuzzer works on the format itself.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  rp::ScrambleGlb(bytes);
  const std::string path = rp::fuzz::WriteScratch("fuzz.glb", bytes);
  try {
    rp::TGlbReader reader(path);
    reader.ShiftGroups();
    std::string xml = reader.XmlText();
    rp::TXmlDocument doc;
    if (!doc.LoadText(xml)) __builtin_trap();  // the copy must always load
    if (rp::ChildElements(doc.Root(), "server").size() != reader.Servers().Items().size()) __builtin_trap();
  } catch (const rp::EGlbError&) {
  }
  return 0;
}
