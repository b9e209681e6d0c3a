// The stub's digest of its own code.
#include "linkwire/stub_digest.h"

#include <elf.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace rp::linkwire {

namespace {

// Writable data, never inside an executable segment; rp_stampdigest fills in the digest.
struct TStampedDigest {
  char marker[16];
  uint8_t digest[16];
};
// volatile and used keep the variable and its marker in the file. They also make each digest byte
// be read from memory, so the stamp written at build time is seen instead of the zero initialiser.
__attribute__((used)) volatile TStampedDigest g_stamped = {
    {'R', 'P', 'S', 'T', 'U', 'B', 'D', 'I', 'G', 'E', 'S', 'T', '-', 'v', '1', ':'}, {}};

}  // namespace

TStubDigest CodeSegmentsDigest(const std::string& bytes) {
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  if (!md5 || EVP_DigestInit_ex(md5, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(md5);
    throw std::runtime_error("MD5 is not available");
  }
  int segments = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    // A program header past the end stops the loop quietly, while a segment whose bytes run past
    // the end throws. The subtraction form keeps that bounds check from overflowing.
    if (at + sizeof(Elf64_Phdr) > bytes.size()) break;
    Elf64_Phdr segment;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset) {
      EVP_MD_CTX_free(md5);
      throw std::runtime_error("an executable segment runs past the end of the file");
    }
    EVP_DigestUpdate(md5, bytes.data() + segment.p_offset, segment.p_filesz);
    ++segments;
  }
  TStubDigest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(md5, digest.data(), &size);
  EVP_MD_CTX_free(md5);
  // The digest is finished and the context freed before this throw, so nothing is left allocated.
  if (segments == 0) throw std::runtime_error("no executable segment");
  return digest;
}

const TStubDigest& RecordedStubDigest() {
  static const TStubDigest recorded = [] {
    TStubDigest d{};
    // Copied byte by byte from the volatile record into an ordinary array, once, on the first
    // call.
    for (size_t i = 0; i < d.size(); ++i) d[i] = g_stamped.digest[i];
    return d;
  }();
  return recorded;
}

uint32_t DigestNumber(const TStubDigest& d) {
  // The bytes 01 02 03 04 give 0x04030201.
  return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

}  // namespace rp::linkwire
