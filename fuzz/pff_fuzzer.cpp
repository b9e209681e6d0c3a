// PFF archives: header, directory walk, entry copies, briefing dictionaries and mission summaries.
#include "fuzz/fuzz_support.h"
#include "shared/unitPFFFileObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    // The raw bytes are read as a dictionary apart from the archive run, so a format error here
    // does not stop the archive steps.
    rp::TResourceTextDictionary dictionary(bytes);
    dictionary.Lookup("MISSION:TITLE");
  } catch (const rp::EPFFFormatError&) {
  }
  const std::string path = rp::fuzz::WriteScratch("fuzz.pff", bytes);
  // Errors from opening the archive or walking its directory end the run quietly.
  try {
    rp::TPFFFileTool2 tool(path);
    // Each copy's error is caught inside the callback, so one bad entry does not end the walk.
    tool.ForEachEntry([](rp::TPFFFileTool2& t, const rp::TPFFEntry& entry) {
      std::string copy;
      try {
        t.CopyEntryTo(entry, copy);
      } catch (const rp::EPFFFormatError&) {
      }
    });
    // Modes 0 and 1 are each tried, each with its own catch.
    for (int mode = 0; mode < 2; ++mode) {
      try {
        tool.LoadTextDictionary(mode);
      } catch (const rp::EPFFFormatError&) {
      }
    }
    // A second walk reads a summary per entry, caught per entry for the same reason.
    tool.ForEachEntry([](rp::TPFFFileTool2& t, const rp::TPFFEntry& entry) {
      try {
        t.ReadMissionSummary(entry, 0);
      } catch (const rp::EPFFFormatError&) {
      }
    });
  } catch (const rp::EPFFFormatError&) {
  } catch (const rp::EPFFFileError&) {
  }
  return 0;
}
