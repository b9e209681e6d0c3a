#pragma once
// The block list: ranges "a.b.c.d/count", sorted by start address for the lookup.
#include <cstdint>
#include <string>
#include <vector>

namespace rp::corewire {

class IpFilter {
 public:
  static constexpr size_t kMaxEntries = 1024;
  // Replaces the table from the file; false when the file cannot be opened.
  bool Load(const std::string& fileName);
  void LoadText(const std::string& text);
  // address in network order.
  bool Blocked(uint32_t addressNetworkOrder) const;
  size_t Size() const { return ranges_.size(); }

 private:
  struct Range { uint32_t first, last; };  // host order, inclusive
  std::vector<Range> ranges_;
};

}  // namespace rp::corewire
