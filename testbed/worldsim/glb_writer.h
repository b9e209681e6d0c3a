#pragma once
// Server-list files in the service's GLB format, and their scrambling.
#include <cstdint>
#include <string>
#include <vector>

namespace rp::testbed {

// The constants the service scrambles its GLB files with; the client's descrambler must use the
// same values. Kept in one place so both sides can be checked against each other.
struct GlbScrambleKey {
  const char* letters = "KESTRAVAG";  // nine upper-case letters, pass 1
  uint8_t start = 0x5D;               // pass 2: start + i * step
  uint8_t step = 0x17;
  uint8_t seed = 0xA3;                // pass 3: state = state * multiplier + 1
  uint8_t multiplier = 0x8D;          // odd
};

// The inverse of the three descrambling passes (applied in reverse order), and the passes themselves.
std::string ScrambleGlb(const std::string& plain, const GlbScrambleKey& key = {});
std::string DescrambleGlb(const std::string& scrambled, const GlbScrambleKey& key = {});

struct GlbServer {
  int32_t rid = 0;
  std::string ip;  // dotted
  int32_t data1 = 0;
  int32_t data2 = 0;
  int32_t group = 0;  // DATA chunk the server goes into
  std::vector<std::pair<std::string, std::string>> fields;  // name, value
  std::vector<std::string> players;
};

// Builds an unscrambled GLB file: header, string table of every field name, one DATA chunk per
// group (in group order), one PLYR chunk per server with players, then "XXXX".
std::string BuildGlb(const std::vector<GlbServer>& servers);

}  // namespace rp::testbed
