// Stats page templates (pageforge, and pagesmith's preview): the input is a template, or a
// template and one include ("\0" between them), rendered over a small table of players with a tag
// handler, under tight time and memory limits. A render ends in a page or a template error.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "pageforge/unitRecordset.h"
#include "pageforge/unitTemplateEngine.h"
#include "platform/file_io.h"

namespace {

rp::MemoryRecordset Players() {
  using rp::TFieldType;
  return rp::MemoryRecordset({{"Name", TFieldType::String, "TEXT"},
                              {"Kills", TFieldType::Integer, "INTEGER"},
                              {"Ratio", TFieldType::Float, "REAL"}},
                             {{std::string("Hawk"), int64_t{12}, 1.5}, {std::string("R<a>ven"), int64_t{-3}, 0.25}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const rp::MemoryRecordset players = Players();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string dir = rp::fuzz::WorkDir() + "/templates";
  std::filesystem::create_directories(dir);
  const size_t nul = input.find('\0');
  rp::platform::WriteFileAtomic(dir + "/t.htf", input.substr(0, nul));
  rp::platform::WriteFileAtomic(dir + "/inc.htf", nul == std::string::npos ? std::string() : input.substr(nul + 1));

  rp::TRenderRequest request;
  request.TemplateFile = dir + "/t.htf";
  request.Data = &players;
  request.Limits.TimeLimitSeconds = 1;
  request.Limits.MemoryLimitBytes = 32ull << 20;
  request.Limits.IncludeDepth = 4;
  request.OnHtmlTag = [](const std::string& tag) { return tag.size() > 40 ? std::string() : "[" + tag + "]"; };
  try {
    rp::RenderTemplate(request);
  } catch (const rp::ETemplateError&) {
  }
  return 0;
}
