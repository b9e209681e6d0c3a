/*
 * Parses a block list of "a.b.c.d/count" lines into inclusive host-order address ranges and
 * answers whether an address falls in any of them. Load reads a whole file and passes its text to
 * LoadText. LoadText builds a new table, sorts it by start address and only then replaces ranges_.
 * Blocked searches that sorted table.
 */
#include "corewire/ip_filter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/net.h"

namespace rp::corewire {

bool IpFilter::Load(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  LoadText(ss.str());
  // True even when no line parses, which leaves an empty table.
  return true;
}

void IpFilter::LoadText(const std::string& text) {
  std::vector<Range> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && table.size() < kMaxEntries) {
    if (line.size() > 256) line.resize(256);
    if (line.size() < 9) continue;
    int a, b, c, d, n;
    if (std::sscanf(line.c_str(), "%d.%d.%d.%d/%d", &a, &b, &c, &d, &n) != 5) continue;
    auto bad = [](int v) { return v < 0 || v > 255; };
    if (bad(a) || bad(b) || bad(c) || bad(d) || n < 1 || n > 256) continue;
    uint32_t first = (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
    // "through that address plus the count": the end is inclusive, saturating at the top.
    uint32_t last = first > 0xFFFFFFFFu - uint32_t(n) ? 0xFFFFFFFFu : first + uint32_t(n);
    table.push_back({first, last});
  }
  std::sort(table.begin(), table.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
  ranges_ = std::move(table);
}

bool IpFilter::Blocked(uint32_t addressNetworkOrder) const {
  uint32_t a = ntohl(addressNetworkOrder);
  // Finds the first range whose start is above a, so the walk back begins at the last range that
  // could contain it.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), a,
                             [](uint32_t v, const Range& r) { return v < r.first; });
  // Ranges may overlap: look back over every range starting at or below a.
  while (it != ranges_.begin()) {
    --it;
    if (a <= it->last) return true;
  }
  return false;
}

}  // namespace rp::corewire
