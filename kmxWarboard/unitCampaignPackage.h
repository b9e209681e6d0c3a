#pragma once
// Campaign packages (".cpf"): a 144-byte header ("FCPF", version 1, header size, item count), then
// one zlib stream at the best compression holding the items back to back, each a 16-byte item
// header ("FCPI", 16, data size, name length), the name and the data. Item 1 is the campaign file,
// the others its maps.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp {

class ECampaignPackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCampaignPackageItem {
  std::string Name;
  std::string Data;
};

inline constexpr uint32_t kPackageHeaderSize = 144;
inline constexpr uint32_t kPackageItemHeaderSize = 16;
inline constexpr int32_t kPackageVersion = 1;
// Bounds of what an import takes in: inflated bytes, items, name length.
inline constexpr uint64_t kPackageMaxInflated = 256ull << 20;
inline constexpr uint32_t kPackageMaxItems = 100000;
inline constexpr uint32_t kPackageMaxNameLength = 255;

extern const char* const kNotAPackageText;     // "Not a valid Campaign package file."
extern const char* const kNewerPackageText;    // "This package file is for a newer version."

// The whole package file.
std::string BuildCampaignPackage(const std::vector<TCampaignPackageItem>& items);
// Reads and checks the whole package (magics, sizes, counts, the size bound, the stream's end)
// before anything is returned. Throws ECampaignPackageError with the texts above, or
// "The campaign package is damaged: ..." for other faults.
std::vector<TCampaignPackageItem> ParseCampaignPackage(const std::string& bytes,
                                                       uint64_t maxInflated = kPackageMaxInflated);

}  // namespace rp
