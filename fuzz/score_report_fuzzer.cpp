// Score reports: parsed and made into rows.
#include "fuzz/fuzz_support.h"
#include "kmxWarboard/unitScoreProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    // "fuzz.score" is the name handed to the parser along with the input.
    auto games = rp::ParseScoreReport(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.score");
    // The date callback writes day first: y=1, m=2, d=3 gives "3.2.1".
    rp::FormatStatsRows(games, [](int y, int m, int d) {
      return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y);
    });
  } catch (const rp::EScoreReportError&) {
  }
  return 0;
}
