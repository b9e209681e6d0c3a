#pragma once
// One line per figure for the summary table of `make bench` (scripts/run-benchmarks collects the
// lines that start with "@summary"; the human-readable output of a benchmark stays as it is).
#include <cmath>
#include <cstdio>
#include <string>

namespace rp::bench {

enum class Better { Higher, Lower };

// anchor or limit below 0: not measured in this run. limit is what the machine allows for the
// same workload without any library (the physical-limit line), where there is one.
inline void Summary(const std::string& workload, const std::string& unit, double ours, double anchor,
                    Better better, double limit = -1) {
  auto num = [](double v) { return v < 0 || std::isnan(v) ? std::string("-") : std::to_string(v); };
  std::printf("@summary\t%s\t%s\t%s\t%s\t%s\t%s\n", workload.c_str(), unit.c_str(), num(ours).c_str(),
              num(anchor).c_str(), better == Better::Higher ? "higher" : "lower", num(limit).c_str());
  std::fflush(stdout);
}

}  // namespace rp::bench
