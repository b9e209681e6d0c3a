#pragma once
// Server-list files in the service's GLB format (scrambled with the shared unitGridmoorGLB passes).
#include <cstdint>
#include <string>
#include <vector>

namespace rp::testbed {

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
