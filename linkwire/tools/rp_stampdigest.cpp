// Writes the digest of linkwire.so's code into the file, behind its marker (a build step).
//   rp_stampdigest FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "linkwire/stub_digest.h"

// Exit codes are 0 after stamping or for --help, 1 when the file can't be read, has no single
// marker or can't be written, and 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::puts("Usage: rp_stampdigest FILE\nWrites the MD5 of FILE's executable segments behind its digest marker.");
    return argc == 2 ? 0 : 2;
  }
  const std::string path = argv[1];
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "rp_stampdigest: cannot read %s\n", path.c_str());
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Built with an explicit length so all 16 marker bytes are kept even if one is a NUL; the 16
  // digest bytes go right after them.
  const std::string marker(rp::linkwire::kStubDigestMarker, 16);
  const size_t at = bytes.find(marker);
  // A second occurrence is refused because the slot to overwrite would be ambiguous; at + 32
  // checks that the marker and its digest slot both fit in the file.
  if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos || at + 32 > bytes.size()) {
    std::fprintf(stderr, "rp_stampdigest: %s has no single digest marker\n", path.c_str());
    return 1;
  }
  try {
    const auto digest = rp::linkwire::CodeSegmentsDigest(bytes);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    // Only the 16 bytes after the marker are rewritten in place; the rest of the file is left as
    // it was.
    out.seekp(std::streamoff(at + 16));
    out.write(reinterpret_cast<const char*>(digest.data()), std::streamsize(digest.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rp_stampdigest: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
